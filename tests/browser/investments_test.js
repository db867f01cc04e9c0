'use strict';
// The investments road in a real browser (road.js), under the /crm prefix:
// it creates a company, an instrument, a contract and two transactions
// through their forms, opens the contract and a transaction, and sees the
// investment dashboard's and the roadmap's figures.
//
//   node tests/browser/investments_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { PREFIX, detailRows, runRoad, submitAndFollow } = require('./road');

const squash = (text) => text.replace(/\s+/g, ' ').trim();

// The cell texts of the rows of the page's first table.
async function tableRows(page) {
  return page
    .locator('table')
    .first()
    .locator('tbody tr')
    .evaluateAll((rows) =>
      rows.map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent.replace(/\s+/g, ' ').trim())),
    );
}

async function follow(page, url, locator) {
  await Promise.all([page.waitForURL(url), locator.click()]);
}

// The only record of a list page: its sid.
async function onlySid(page) {
  const rows = await tableRows(page);
  assert.equal(rows.length, 1, JSON.stringify(rows));
  return rows[0][0];
}

async function investmentsRoad(page, base) {
  const home = `${base}/c/larkmoor`;

  // A company to invest in.
  await page.goto(`${home}/companies/new`);
  await page.fill('#name', 'Acme <Rockets> & Co');
  await submitAndFollow(page, 'Save Company', `${home}/companies`);
  const companySid = await onlySid(page);

  // An instrument of the company.
  await page.goto(`${home}/instruments`);
  await follow(page, `${home}/instruments/new`, page.getByRole('link', { name: 'New Instrument' }));
  assert.equal(await page.inputValue('#currency'), 'eur');
  await page.fill('#name', 'Seed SAFE');
  await page.selectOption('#company_sid', companySid);
  await page.selectOption('#instrument_type', 'safe');
  await page.selectOption('#status', 'active');
  await page.fill('#amount', '2500');
  await submitAndFollow(page, 'Create Instrument', `${home}/instruments`);
  const instrumentSid = await onlySid(page);
  assert.deepEqual((await tableRows(page))[0].slice(1), ['safe', companySid, '2500.00 eur', 'active']);

  // A contract on the instrument, with a web link and one that is not.
  await page.goto(`${home}/contracts/new`);
  await page.fill('#name', 'Seed agreement');
  await page.fill('#description', 'Seed round');
  await page.selectOption('#company_sid', companySid);
  await page.selectOption('#instrument_sid', instrumentSid);
  await page.selectOption('#status', 'signed');
  await page.fill('#amount', '200');
  await page.fill('#links', 'https://docs.example.com/seed.pdf\njavascript:alert(1)');
  await submitAndFollow(page, 'Create Contract', `${home}/contracts`);
  const contractSid = await onlySid(page);
  await follow(page, `${home}/contracts/${contractSid}`, page.locator('table tbody a').first());
  const contract = await detailRows(page);
  assert.equal(contract.Company, 'Acme <Rockets> & Co');
  assert.equal(contract.Instrument, instrumentSid);
  assert.equal(contract.Amount, '200.00 eur');
  const links = page.locator('.card-body dd ul li');
  assert.equal(await links.count(), 2);
  assert.equal(await links.nth(0).locator('a').getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await links.nth(1).locator('a').count(), 0, 'a javascript: entry is no link');

  // Two investments, entered latest first.
  for (const [amount, date] of [['50', '2024-06-01'], ['100.25', '2024-01-15']]) {
    await page.goto(`${home}/transactions/new`);
    await page.selectOption('#contract_sid', contractSid);
    await page.selectOption('#transaction_type', 'investment');
    await page.fill('#amount', amount);
    await page.fill('#date', date);
    await submitAndFollow(page, 'Create Transaction', `${home}/transactions`);
  }
  const transactions = await tableRows(page);
  assert.deepEqual(
    transactions.map((r) => r.slice(1)).sort(),
    [
      ['investment', contractSid, '100.25 eur', '2024-01-15'],
      ['investment', contractSid, '50 eur', '2024-06-01'],
    ],
  );
  await follow(page, `${home}/transactions/${transactions[0][0]}`, page.locator('table tbody a').first());
  assert.equal((await detailRows(page)).Contract, contractSid);

  // The dashboard: totals without decimals, the company's group, recent ones latest first.
  await page.goto(`${home}/investments/dashboard`);
  assert.equal(squash(await page.locator('h1').first().textContent()), 'Investment Dashboard');
  const metric = async (title) => {
    const card = page.locator('.card', { has: page.locator('h6', { hasText: title }) });
    return squash(await card.locator('.display-6').textContent());
  };
  assert.equal(await metric('Invested'), '150');
  assert.equal(await metric('Repaid'), '0');
  assert.equal(await metric('Net Position'), '150');
  assert.equal(squash(await page.locator('p.display-4').first().textContent()), '-100.0%');
  const byCompany = page.locator('.card', { has: page.locator('.card-header', { hasText: 'By Company' }) });
  assert.deepEqual(
    await byCompany.locator('tbody td').allTextContents(),
    ['Acme <Rockets> & Co', '150.25'],
  );
  const recent = page.locator('.card', { has: page.locator('.card-header', { hasText: 'Recent Transactions' }) });
  assert.deepEqual(
    await recent.locator('tbody tr td:first-child').allTextContents(),
    ['2024-06-01', '2024-01-15'],
  );

  // The roadmap, reached from the dashboard: oldest first with the running total.
  await follow(page, `${home}/investments/roadmap`, page.locator('a.btn', { hasText: 'Roadmap' }));
  assert.equal(squash(await page.locator('h1').first().textContent()), 'Investment Roadmap');
  assert.deepEqual(
    (await page.locator('.timeline-item .text-muted').allTextContents()).map(squash),
    ['Cumulative: 100 eur', 'Cumulative: 150 eur'],
  );
  assert.deepEqual(
    (await page.locator('.timeline-date').allTextContents()).map(squash),
    ['2024-01-15', '2024-06-01'],
  );
  assert.equal(
    squash(await page.locator('.timeline-item').first().locator('p').first().textContent()),
    'Company: Acme <Rockets> & Co',
  );
  assert.equal(
    await page.locator('a.btn', { hasText: 'Dashboard' }).getAttribute('href'),
    `${PREFIX}/c/larkmoor/investments/dashboard`,
  );
}

runRoad('investments road', investmentsRoad);
