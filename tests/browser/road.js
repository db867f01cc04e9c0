'use strict';
// What the record-page roads share: the prefix they run under, the harness
// that starts the stack and Chromium (harness.js), and the 303 check of a
// form post.
//
//   runRoad('projects road', async (page, base) => { ... });   // argv: <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { runBrowserTest } = require('./harness');

const PREFIX = '/crm';

// The cell texts of the page's first table, one array a row.
async function tableRows(page) {
  return page.locator('table tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent.trim())),
  );
}

// The detail page's definition list as { label: value }.
async function detailRows(page) {
  return page.locator('.card-body dl').evaluate((dl) => {
    const out = {};
    for (const dt of dl.querySelectorAll('dt')) {
      const dd = dt.nextElementSibling;
      out[dt.textContent.trim()] = dd ? dd.textContent.replace(/\s+/g, ' ').trim() : '';
    }
    return out;
  });
}

// Clicks the link and waits for the page at `url`.
async function follow(page, link, url) {
  await Promise.all([page.waitForURL(url), link.click()]);
}

// Clicks the form's button (or presses it with `press`, such as a tap) and
// checks that the post answered 303 and the browser followed it to
// `expectedUrl`.
async function submitAndFollow(page, buttonName, expectedUrl, press = (button) => button.click()) {
  const [response] = await Promise.all([
    page.waitForNavigation({ url: expectedUrl }),
    press(page.getByRole('button', { name: buttonName })),
  ]);
  assert.equal(response.status(), 200, `the page after "${buttonName}"`);
  const redirect = response.request().redirectedFrom();
  assert.ok(redirect, `"${buttonName}" did not redirect`);
  assert.equal((await redirect.response()).status(), 303);
  assert.equal(redirect.method(), 'POST');
}

// Runs `road(page, base, requests)` in Chromium against a fresh stack under
// PREFIX (`requests`: what the pages asked for, see harness.js).
function runRoad(name, road, check) {
  runBrowserTest({
    name,
    prefix: PREFIX,
    road: (page, stack, requests) => road(page, stack.base, requests),
    check,
  });
}

module.exports = { PREFIX, detailRows, follow, runRoad, submitAndFollow, tableRows };
