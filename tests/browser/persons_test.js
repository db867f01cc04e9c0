'use strict';
// The main road in a real browser (road.js: Chromium through nginx, the
// application under /crm, no request leaving it): it creates a person, finds
// them in the list, opens their detail page, edits them and sees the change.
//
//   node tests/browser/persons_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { PREFIX, detailRows, main, submitAndFollow, tableRows } = require('./road');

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
}

main('persons road', personsRoad);
