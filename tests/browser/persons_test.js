'use strict';
// The main road in a real browser: Debian's Chromium, headless, driven by
// playwright-core, through nginx with the application mounted under /crm.
// It creates a person, finds them in the list, opens their detail page, edits
// them and sees the change; then finds them again through the top bar's search
// box with a fuzzy query, and opens the link selector on their detail page,
// whose save answers that links cannot be saved. Every request a page makes is recorded: one that
// leaves the application (another origin, or a path outside the prefix), a
// failed page, style sheet, script or font, a script error, and a critical or
// serious finding of axe-core on a page or in the open link selector fail the test.
//
//   node tests/browser/persons_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { checkAccessibility } = require('./harness');
const { PREFIX, detailRows, runRoad, submitAndFollow, tableRows } = require('./road');

async function personsRoad(page, base) {
  const list = `${base}/c/larkmoor/persons`;
  // Markup characters and non-ASCII letters travel through form, store and page
  // and come back as text (unescaped, <Lovelace> would vanish into a tag).
  const name = 'Ada "Countess" <Lovelace> & Ürgüp';

  const response = await page.goto(list);
  assert.equal(response.status(), 200);
  assert.equal(await page.locator('h1').first().textContent(), 'Persons');
  assert.deepEqual(await tableRows(page), [], 'a new store lists nobody');

  // New person: the list's button, the form, the role boxes and their script.
  await Promise.all([
    page.waitForURL(`${list}/new`),
    page.getByRole('link', { name: 'New Person' }).click(),
  ]);
  assert.equal(await page.locator('h1').first().textContent(), 'New Person');
  assert.equal(await page.locator('#active').isChecked(), true, 'a new person is active');
  await page.fill('#name', `  ${name}  `);
  await page.fill('#description', 'First programmer');
  await page.fill('#emails', 'ada@example.org, countess@example.org');
  await page.fill('#phones', ' +44 20 1 ,, +44 20 2 ');
  await page.fill('#country', 'gb');
  await page.check('#role_founder');
  await page.check('#role_board_member');
  await submitAndFollow(page, 'Save Person', list);

  // The list shows the new person.
  let rows = await tableRows(page);
  assert.equal(rows.length, 1, JSON.stringify(rows));
  assert.deepEqual(rows[0].slice(1), [name, 'founder board_member', 'ada@example.org', 'GB', 'Active']);
  const link = page.locator('table tbody tr td a').first();
  const sid = (await link.textContent()).trim();
  assert.match(sid, /^[0-9a-z]{4,6}$/);
  assert.equal(await link.getAttribute('href'), `${PREFIX}/c/larkmoor/persons/${sid}`);

  // Their detail page.
  const detail = `${list}/${sid}`;
  await Promise.all([page.waitForURL(detail), link.click()]);
  assert.match(await page.title(), new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  assert.equal((await page.locator('.card-header h2').textContent()).replace(/\s+/g, ' ').trim(), `${name} Active`);
  assert.equal((await page.locator('.breadcrumb-item.active').textContent()).trim(), sid);
  assert.deepEqual(await detailRows(page), {
    ID: sid,
    Description: 'First programmer',
    Types: 'founder board_member',
    Email: 'ada@example.org, countess@example.org',
    Phone: '+44 20 1, +44 20 2',
    Country: 'GB',
  });

  // Edit: the form holds the stored values; change some of them.
  const edit = page.locator('.card-footer a[title="Edit"]');
  assert.equal(await edit.getAttribute('href'), `${PREFIX}/c/larkmoor/persons/${sid}/edit`);
  await Promise.all([page.waitForURL(`${detail}/edit`), edit.click()]);
  assert.equal(await page.locator('h1').first().textContent(), 'Edit Person');
  assert.equal(await page.inputValue('#name'), name);
  assert.equal(await page.inputValue('#emails'), 'ada@example.org, countess@example.org');
  assert.equal(await page.inputValue('#country'), 'GB');
  assert.equal(await page.isChecked('#role_founder'), true);
  assert.equal(await page.isChecked('#role_board_member'), true);
  assert.equal(await page.isChecked('#role_investor'), false);
  await page.fill('#name', 'Augusta Ada King');
  await page.fill('#emails', 'ada@example.org');
  await page.uncheck('#role_board_member');
  await page.check('#role_investor');
  await page.uncheck('#active');
  await submitAndFollow(page, 'Save Person', detail);

  // The change shows on the detail page and on the list.
  assert.equal(
    (await page.locator('.card-header h2').textContent()).replace(/\s+/g, ' ').trim(),
    'Augusta Ada King Inactive',
  );
  const changed = await detailRows(page);
  assert.equal(changed.Types, 'investor founder');
  assert.equal(changed.Email, 'ada@example.org');
  assert.equal(changed.Description, 'First programmer');
  await Promise.all([
    page.waitForURL(list),
    page.locator('.breadcrumb').getByRole('link', { name: 'Persons' }).click(),
  ]);
  rows = await tableRows(page);
  assert.deepEqual(rows, [[sid, 'Augusta Ada King', 'investor founder', 'ada@example.org', 'GB', 'Inactive']]);
  return sid;
}

async function searchAndLinksRoad(page, base, sid) {
  // The shell's search box, on the persons list: letters of the name in order.
  const search = `${base}/c/larkmoor/search?q=augking`;
  await page.fill('.topbar-search input[name="q"]', 'augking');
  await Promise.all([page.waitForURL(search), page.press('.topbar-search input[name="q"]', 'Enter')]);
  assert.equal(await page.locator('h1').first().textContent(), 'Search Results');
  assert.equal(await page.inputValue('form.mb-4 input[name="q"]'), 'augking');
  assert.equal((await page.locator('p', { hasText: 'Found' }).textContent()).trim(),
    'Found 1 results for "augking"');
  const rows = await tableRows(page);
  assert.equal(rows.length, 1, JSON.stringify(rows));
  assert.deepEqual(rows[0].slice(0, 3), ['persons', 'Augusta Ada King', 'First programmer']);
  assert.match(rows[0][3], /^[1-9][0-9]*$/, 'a positive score');
  const hit = page.locator('table tbody tr td a').first();
  assert.equal(await hit.getAttribute('href'), `${PREFIX}/c/larkmoor/persons/${sid}`);

  // The hit leads to the detail page, whose Links button opens the selector.
  await Promise.all([page.waitForURL(`${base}/c/larkmoor/persons/${sid}`), hit.click()]);
  await page.locator('.card-footer a[title="Manage Links"]').click();
  const modal = page.locator('#linkSelectorModal');
  await modal.waitFor({ state: 'visible' });
  await page.locator('#linkSelectorColumns').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#linkEntityName').textContent(), `${sid} (persons)`);
  // One column: the persons (no company exists), with the one person in it.
  const columns = page.locator('#linkSelectorColumns .link-column');
  assert.equal(await columns.count(), 1);
  assert.equal((await columns.first().locator('.link-column-header span').first().textContent()), 'Persons');
  const item = columns.first().locator('.link-item');
  assert.equal(await item.count(), 1);
  assert.equal(await item.getAttribute('title'), 'Augusta Ada King');
  assert.equal(await item.locator('.link-item-name').textContent(), 'Augusta Ada ...');
  await item.locator('.link-item-name').click();
  assert.equal(await item.locator('input[type="checkbox"]').isChecked(), true);

  // The save is refused, and the selector says why.
  const [answer] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && r.url().includes('/api/links/')),
    page.locator('#linkSelectorSave').click(),
  ]);
  assert.equal(answer.url(), `${base}/api/links/larkmoor/persons/${sid}`);
  assert.equal(answer.status(), 501);
  assert.deepEqual(JSON.parse(answer.request().postData()), {
    entity_type: 'persons', entity_id: sid, links: { persons: [sid] },
  });
  const status = page.locator('#linkSelectorStatus');
  await page.waitForFunction(() => document.getElementById('linkSelectorStatus').textContent !== '');
  assert.equal(await status.textContent(), 'Saving links is not supported');
  assert.equal(await status.evaluate((el) => el.style.color), 'var(--bs-form-invalid-color)');
  await checkAccessibility(page, 'with the link selector open, its save refused');
  assert.equal(await page.locator('#linkSelectorSave').textContent(), 'Save Links');
  assert.equal(await page.locator('#linkSelectorSave').isEnabled(), true);
}

runRoad(
  'persons road',
  async (page, base) => {
    const sid = await personsRoad(page, base);
    await searchAndLinksRoad(page, base, sid);
  },
  (requests) => {
    assert.ok(
      requests.urls.some((u) => u.includes(`${PREFIX}/static/vendor/bootstrap/css/bootstrap.min.css?v=`)),
      'the pages load their style sheet under the prefix',
    );
  },
);
