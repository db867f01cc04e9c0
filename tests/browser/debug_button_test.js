'use strict';
// The debug button of a record page in a real browser, through nginx under
// /crm: on a pembry record it opens the debug window with that record's
// context, read in the page's own tenant. axe-core checks the page with the
// window open.
//
//   node tests/browser/debug_button_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { checkAccessibility } = require('./harness');
const { follow, runRoad, submitAndFollow } = require('./road');

// Clicks the debug button and checks what the window shows.
async function debugWindowShows(page, sid, name, alerts) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().includes('/api/debug/')),
    page.click('#debugBtn'),
  ]);
  assert.equal(response.status(), 200, 'the debug endpoint finds the record');
  await page.locator('#debugModal.show').waitFor();
  assert.deepEqual(alerts, [], 'no alert');
  assert.match(response.url(), new RegExp(`/crm/api/debug/persons/${sid}\\?context=pembry$`));
  assert.equal(await page.locator('#debugMarkdown').textContent(), `# ${name}\n\nDebugged in Pembry`);
  assert.equal(await page.locator('#debugStats').textContent(), `Entity: persons/${sid} | Linked: 0 | Chats: 0`);
  await checkAccessibility(page, 'with the debug window open');
  await page.locator('#debugModal .btn-close').click();
  await page.locator('#debugModal').waitFor({ state: 'hidden' });
}

runRoad('debug button road', async (page, base) => {
  const alerts = [];
  page.on('dialog', async (dialog) => {
    alerts.push(dialog.message());
    await dialog.dismiss();
  });
  const list = `${base}/c/pembry/persons`;
  const name = 'Pia Pembry';
  await page.goto(`${list}/new`);
  await page.fill('#name', name);
  await page.fill('#description', 'Debugged in Pembry');
  await submitAndFollow(page, 'Save Person', list);
  await follow(page, page.locator('table tbody tr td a').first(), /\/c\/pembry\/persons\/[0-9a-z]+$/);
  const sid = page.url().split('/').pop();

  await debugWindowShows(page, sid, name, alerts);
});
