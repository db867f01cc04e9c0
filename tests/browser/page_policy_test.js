'use strict';
// The pages' Content-Security-Policy in a real browser, through nginx under
// /crm. A record's detail page answers with a policy naming a nonce that
// every script of the page carries, fresh on every load, and is kept by no
// cache. Script that found its way into the page's markup (here a test edits
// the served page, as a missed escape would) does not run: an inline script,
// one that guesses a nonce, an onclick handler and a javascript: link are
// each refused, and the browser reports each refusal. The page's own
// controls, which act through listeners, still work by click and by
// keyboard: the Links button opens the link selector and the tenant
// switcher changes the tenant.
//
//   node tests/browser/page_policy_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { checkAccessibility } = require('./harness');
const { follow, runRoad, submitAndFollow } = require('./road');

const INJECTED = `
<script>document.documentElement.dataset.ran = 'inline script';</script>
<script nonce="AAAAAAAAAAAAAAAAAAAAAA">document.documentElement.dataset.ran = 'guessed nonce';</script>
<p><button type="button" id="injectedButton" onclick="document.documentElement.dataset.ran = 'onclick'">Injected button</button>
<a id="injectedLink" href="javascript:document.documentElement.dataset.ran = 'javascript: link'">Injected link</a></p>
`;

// The nonce the answer's policy names.
function policyNonce(response) {
  const policy = response.headers()['content-security-policy'] || '';
  const match = /script-src 'nonce-([A-Za-z0-9_-]+)'/.exec(policy);
  assert.ok(match, `a nonce in the policy: ${policy}`);
  assert.doesNotMatch(/script-src[^;]*/.exec(policy)[0], /unsafe/);
  return match[1];
}

async function policyRoad(page, base, requests) {
  const list = `${base}/c/larkmoor/persons`;
  await page.goto(`${list}/new`);
  await page.fill('#name', 'Ida Injected');
  await submitAndFollow(page, 'Save Person', list);
  await follow(page, page.locator('table tbody tr td a').first(), /\/persons\/[0-9a-z]+$/);
  const detail = page.url();

  // Two loads: each its own nonce, every script of the page carrying it.
  const nonces = new Set();
  for (let load = 0; load < 2; load += 1) {
    const response = await page.goto(detail);
    assert.equal(response.headers()['cache-control'], 'no-store');
    assert.equal(response.headers()['x-content-type-options'], 'nosniff');
    const nonce = policyNonce(response);
    nonces.add(nonce);
    const carried = await page.evaluate(() => [...document.scripts].map((s) => s.nonce));
    assert.ok(carried.length >= 10, `the page's scripts: ${carried.length}`);
    assert.deepEqual([...new Set(carried)], [nonce], 'every script carries the nonce');
  }
  assert.equal(nonces.size, 2, 'a fresh nonce on every load');
  assert.deepEqual(requests.violations, []);

  // The same page with script written into its markup.
  await page.route(detail, async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace('</main>', `${INJECTED}</main>`);
    await route.fulfill({ response, body });
  });
  await page.goto(detail);
  await page.click('#injectedButton');
  await page.click('#injectedLink');
  // The violation reports arrive as events: wait for all four.
  for (let tries = 0; requests.violations.length < 4 && tries < 100; tries += 1) await page.waitForTimeout(20);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.ran), undefined, 'no injected script ran');
  assert.equal(requests.violations.length, 4, requests.violations.join('\n'));
  for (const violation of requests.violations) assert.match(violation, /^script-src\S* blocked inline on /);
  requests.violations.length = 0;
  await page.unroute(detail);

  // The page's own controls act through listeners, by click and by keyboard.
  await page.locator('.card-footer a[title="Manage Links"]').click();
  await page.locator('#linkSelectorModal.show').waitFor();
  await page.locator('#linkSelectorColumns').waitFor({ state: 'visible' });
  await checkAccessibility(page, 'with the link selector open');
  await page.keyboard.press('Escape');
  await page.locator('#linkSelectorModal').waitFor({ state: 'hidden' });
  await page.locator('.card-footer a[title="Manage Links"]').focus();
  await page.keyboard.press('Enter');
  await page.locator('#linkSelectorModal.show').waitFor();
  await page.locator('#linkSelectorModal .btn-close').click();
  await page.locator('#linkSelectorModal').waitFor({ state: 'hidden' });

  await page.goto(list);
  await page.click('#contextDropdown');
  await Promise.all([page.waitForURL(`${base}/c/pembry/persons`), page.getByRole('link', { name: 'Pembry' }).click()]);
  assert.equal((await page.locator('#currentContextName').textContent()).trim(), 'Pembry');
  await page.focus('#contextDropdown');
  await page.keyboard.press('Enter');
  await page.locator('#contextSelector .dropdown-menu.show').waitFor();
  await page.locator('a[data-switch-context="coldane"]').focus();
  await Promise.all([page.waitForURL(`${base}/c/coldane/persons`), page.keyboard.press('Enter')]);
  assert.equal((await page.locator('#currentContextName').textContent()).trim(), 'Coldane');
}

runRoad('page policy road', policyRoad);
