'use strict';
// What the record-page roads share: the prefix they run under, the harness
// that starts the stack and Chromium (harness.js), and the 303 check of a
// form post.
//
//   runRoad('projects road', async (page, base) => { ... });   // argv: <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { runBrowserTest } = require('./harness');

const PREFIX = '/crm';

// Clicks the form's button and checks that the post answered 303 and the
// browser followed it to `expectedUrl`.
async function submitAndFollow(page, buttonName, expectedUrl) {
  const [response] = await Promise.all([
    page.waitForNavigation({ url: expectedUrl }),
    page.getByRole('button', { name: buttonName }).click(),
  ]);
  assert.equal(response.status(), 200, `the page after "${buttonName}"`);
  const redirect = response.request().redirectedFrom();
  assert.ok(redirect, `"${buttonName}" did not redirect`);
  assert.equal((await redirect.response()).status(), 303);
  assert.equal(redirect.method(), 'POST');
}

// Runs `road(page, base)` in Chromium against a fresh stack under PREFIX.
function runRoad(name, road, check) {
  runBrowserTest({ name, prefix: PREFIX, road: (page, stack) => road(page, stack.base), check });
}

module.exports = { PREFIX, runRoad, submitAndFollow };
