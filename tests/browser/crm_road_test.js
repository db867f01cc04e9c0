'use strict';
// The CRM road in a real browser (road.js: Chromium through nginx, the
// application under /crm, no request leaving it): it creates a company, a
// person at that company, an opportunity and a deal for them; follows the
// links between their detail pages; and sees them counted on the CRM
// dashboard, which axe checks again in dark mode.
//
//   node tests/browser/crm_road_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { checkAccessibility } = require('./harness');
const { PREFIX, detailRows, follow, runRoad, submitAndFollow, tableRows } = require('./road');

// The sid of the list's only row, with its cells.
async function onlyRow(page) {
  const rows = await tableRows(page);
  assert.equal(rows.length, 1, JSON.stringify(rows));
  assert.match(rows[0][0], /^[0-9a-z]{4,6}$/);
  return rows[0];
}

// A figure card of the dashboard: its subtitle and its large number.
async function figure(page, colour) {
  const card = page.locator(`.card.${colour}`);
  return [(await card.locator('small').textContent()).trim(), (await card.locator('.display-6').textContent()).trim()];
}

// The rows of a dashboard table card, found by its title.
async function cardRows(page, title) {
  const card = page.locator('.card', { has: page.locator('.card-header', { hasText: title }) });
  return card.locator('tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent.trim())),
  );
}

async function crmRoad(page, base) {
  const home = `${base}/c/larkmoor`;
  const at = (path) => `${PREFIX}/c/larkmoor${path}`;
  // Markup characters survive the road as text.
  const companyName = 'Acme <Labs> & Co';
  const personName = 'Grace "Amazing" Hopper';

  // A company, from the companies list's button.
  await page.goto(`${home}/companies`);
  await follow(page, page.getByRole('link', { name: 'New Company' }), `${home}/companies/new`);
  await page.fill('#name', companyName);
  await page.check('#type_tech');
  await page.check('#type_fund');
  await submitAndFollow(page, 'Save Company', `${home}/companies`);
  const [company] = await onlyRow(page);

  // A person at that company.
  await page.goto(`${home}/persons/new`);
  await page.fill('#name', personName);
  await page.selectOption('#company_sid', company);
  await submitAndFollow(page, 'Save Person', `${home}/persons`);
  const [person] = await onlyRow(page);

  // An opportunity for both.
  await page.goto(`${home}/opportunities`);
  assert.deepEqual(await tableRows(page), []);
  await follow(page, page.getByRole('link', { name: 'New Opportunity' }), `${home}/opportunities/new`);
  await page.fill('#name', 'Series A');
  await page.selectOption('#opportunity_type', 'fundraise');
  await page.selectOption('#company_sid', company);
  await page.selectOption('#person_sid', person);
  await page.selectOption('#stage', 'negotiation');
  await page.fill('#amount', '250000.5');
  await page.fill('#probability', '60');
  await submitAndFollow(page, 'Create Opportunity', `${home}/opportunities`);
  const opportunityRow = await onlyRow(page);
  const [opportunity] = opportunityRow;
  assert.deepEqual(opportunityRow.slice(1), ['Series A', 'fundraise', 'negotiation', '250000.50 EUR']);

  // A deal for them, from that opportunity.
  await page.goto(`${home}/deals`);
  await follow(page, page.getByRole('link', { name: 'New Deal' }), `${home}/deals/new`);
  await page.fill('#name', 'Series A closing');
  await page.selectOption('#deal_type', 'investment');
  await page.selectOption('#company_sid', company);
  await page.selectOption('#person_sid', person);
  await page.selectOption('#opportunity_sid', opportunity);
  await page.fill('#amount', '1234.5');
  await page.fill('#close_date', '2024-06-30');
  await submitAndFollow(page, 'Create Deal', `${home}/deals`);
  const dealRow = await onlyRow(page);
  const [deal] = dealRow;
  assert.deepEqual(dealRow.slice(1), ['Series A closing', 'investment', '1234.50 EUR', '2024-06-30']);

  // The deal's page links its company and person by name.
  await follow(page, page.locator('table tbody a', { hasText: deal }), `${home}/deals/${deal}`);
  assert.deepEqual(await detailRows(page), {
    ID: deal,
    Type: 'investment',
    Company: companyName,
    Person: personName,
    Amount: '1234.50 EUR',
    'Close Date': '2024-06-30',
    Description: '',
  });
  const dealCompany = page.locator('.card-body dl a', { hasText: companyName });
  assert.equal(await dealCompany.getAttribute('href'), at(`/companies/${company}`));
  assert.equal(
    await page.locator('.card-body dl a', { hasText: personName }).getAttribute('href'),
    at(`/persons/${person}`),
  );
  await follow(page, dealCompany, `${home}/companies/${company}`);
  assert.equal((await page.locator('.card-header h2').textContent()).trim(), companyName);

  // The person's form holds their company.
  await page.goto(`${home}/persons/${person}/edit`);
  assert.equal(await page.inputValue('#company_sid'), company);

  // The opportunity's page links them too; its person link leads to the person.
  await page.goto(`${home}/opportunities/${opportunity}`);
  const shown = await detailRows(page);
  assert.equal(shown.Company, companyName);
  assert.equal(shown.Person, personName);
  assert.equal(shown.Stage, 'negotiation');
  assert.equal(shown.Probability, '60%');
  await follow(page, page.locator('.card-body dl a', { hasText: personName }), `${home}/persons/${person}`);
  assert.equal((await page.locator('.breadcrumb-item.active').textContent()).trim(), person);

  // The dashboard counts them all; money is rounded half to even.
  await page.goto(`${home}/crm/dashboard`);
  assert.equal((await page.locator('h1').first().textContent()).trim(), 'CRM Dashboard');
  assert.deepEqual(await figure(page, 'text-bg-primary'), ['1 active / 1 total', '1']);
  assert.deepEqual(await figure(page, 'text-bg-success'), ['1 active / 1 total', '1']);
  assert.deepEqual(await figure(page, 'text-bg-warning'), ['1 opportunities', '250000']);
  assert.deepEqual(await figure(page, 'text-bg-info'), ['1 deals', '1234']);
  assert.deepEqual(await cardRows(page, 'Top Opportunities'), [['Series A', 'Negotiation', '250000']]);
  assert.deepEqual(await cardRows(page, 'Recent Deals'), [['Series A closing', '1234', '2024-06-30']]);
  assert.deepEqual(await cardRows(page, 'Recent Activities'), []);
  assert.deepEqual(await cardRows(page, 'Companies by Type'), [['fund', '1'], ['tech', '1']]);
  // Its outline buttons, badges, figure cards and tinted boxes keep their
  // contrast in the dark mode a framing page may ask for.
  await page.evaluate(() => window.postMessage({ type: 'zorv:theme', vars: {}, mode: 'dark' }, '*'));
  await page.waitForFunction(() => document.documentElement.getAttribute('data-bs-theme') === 'dark');
  await checkAccessibility(page, 'in dark mode');
  await follow(
    page,
    page.locator('.card', { hasText: 'Top Opportunities' }).getByRole('link', { name: 'Series A' }),
    `${home}/opportunities/${opportunity}`,
  );
  await page.goto(`${home}/crm/dashboard`);
  await follow(page, page.getByRole('link', { name: 'View All Deals' }), `${home}/deals`);
}

runRoad('CRM road', crmRoad);
