'use strict';
// The record forms and long typed text in a window of one width, chosen by
// ZORV_BROWSER_WINDOW: "phone" (390x844, touch, as a phone shows the pages)
// or "desktop" (1280x720). With nothing stored in the browser, it checks the
// sidebar's first state and its toggle, then sends a form of every record
// type (on the desktop, of DESKTOP_TYPES) by pressing its button as a person
// would (a tap on the phone, never forced), naming the records with words
// longer than the window; every page on the way must fit the window's width
// and hold no link to an empty id. On the phone, the dashboards fit too and
// the roadmap shows a transaction whose contract has no company without a
// link. Last, a 3,000-character search fits the window.
//
//   ZORV_BROWSER_WINDOW=phone node tests/browser/window_width_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { runBrowserTest } = require('./harness');
const { PREFIX, submitAndFollow } = require('./road');

const WINDOWS = {
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
  desktop: { viewport: { width: 1280, height: 720 } },
};
const windowName = process.env.ZORV_BROWSER_WINDOW || 'desktop';
const WINDOW = WINDOWS[windowName];
if (!WINDOW) throw new Error(`ZORV_BROWSER_WINDOW must be one of ${Object.keys(WINDOWS).join(', ')}`);
const WIDTH = WINDOW.viewport.width;
const PHONE = windowName === 'phone';

// A press as this window's person makes it: a tap on the phone, a click on
// the desktop. Neither is forced, so an element covered by another fails.
const press = (locator) => (PHONE ? locator.tap() : locator.click());

// A word far wider than either window, as a person may type or paste one.
const word = (prefix) => `${prefix}${'W'.repeat(160)}`;

const squash = (text) => text.replace(/\s+/g, ' ').trim();

// The page is no wider than the window, and none of its links into the
// application names an empty id (a path with an empty segment).
async function checkPage(page, what) {
  const { scrollWidth, emptyIds } = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    emptyIds: [...document.querySelectorAll('a[href]')]
      .filter((a) => a.origin === window.location.origin)
      .map((a) => a.pathname)
      .filter((path) => path.endsWith('/') || path.includes('//')),
  }));
  assert.ok(scrollWidth <= WIDTH, `${what} (${page.url()}) is ${scrollWidth} px wide in a ${WIDTH} px window`);
  assert.deepEqual(emptyIds, [], `links to an empty id on ${what}`);
}

// One record of every type, in an order that lets each name the ones before.
const RECORDS = [
  {
    plural: 'companies', button: 'Save Company',
    fill: async (page) => {
      await page.fill('#name', `Acme <Mills> & ${word('Co')}`);
      await page.fill('#tags', word('tag'));
    },
  },
  {
    plural: 'persons', button: 'Save Person',
    fill: async (page, sids) => {
      await page.fill('#name', word('Ada'));
      await page.selectOption('#company_sid', sids.companies);
    },
  },
  {
    plural: 'contacts', button: 'Save Contact',
    fill: async (page, sids) => {
      await page.fill('#contact_date', '2024-05-01');
      await page.fill('#subject', word('Call'));
      await page.selectOption('#person_sid', sids.persons);
    },
  },
  {
    plural: 'opportunities', button: 'Create Opportunity',
    fill: async (page, sids) => {
      await page.fill('#name', word('Round'));
      await page.selectOption('#company_sid', sids.companies);
    },
  },
  {
    plural: 'deals', button: 'Create Deal',
    fill: async (page) => {
      await page.fill('#name', word('Deal'));
      await page.fill('#close_date', '2024-06-30');
    },
  },
  {
    plural: 'instruments', button: 'Create Instrument',
    fill: async (page, sids) => {
      await page.fill('#name', word('Note'));
      await page.selectOption('#company_sid', sids.companies);
    },
  },
  {
    // No company: the roadmap below has none to show for its transaction.
    plural: 'contracts', button: 'Create Contract',
    fill: async (page) => {
      await page.fill('#name', word('Agreement'));
    },
  },
  {
    plural: 'transactions', button: 'Create Transaction',
    fill: async (page, sids) => {
      await page.selectOption('#contract_sid', sids.contracts);
      await page.selectOption('#transaction_type', 'investment');
      await page.fill('#amount', '250');
      await page.fill('#date', '2024-02-01');
    },
  },
  {
    plural: 'projects', button: 'Create Project',
    fill: async (page) => {
      await page.fill('#name', word('Apollo'));
      await page.fill('#tags', word('tag'));
    },
  },
  {
    plural: 'milestones', button: 'Create Milestone',
    fill: async (page, sids) => {
      await page.fill('#name', word('Liftoff'));
      await page.selectOption('#project_sid', sids.projects);
    },
  },
  {
    plural: 'tasks', button: 'Create Task',
    fill: async (page, sids) => {
      await page.fill('#name', word('Wire'));
      await page.selectOption('#project_sid', sids.projects);
      await page.selectOption('#milestone_sid', sids.milestones);
    },
  },
];

// The desktop's forms are sent by the other roads; here it sends two, whose
// long names must wrap in its pages too.
const DESKTOP_TYPES = new Set(['companies', 'projects']);
const ROAD_RECORDS = PHONE ? RECORDS : RECORDS.filter((record) => DESKTOP_TYPES.has(record.plural));

const collapsed = (page) => page.evaluate(() => document.body.classList.contains('sidebar-collapsed'));

// With nothing stored, the sidebar comes up collapsed on the phone and
// expanded on the desktop; the toggle works and its choice is kept, but on
// the phone a stored "expanded" leaves the next page collapsed.
async function sidebarRoad(page, home) {
  await page.goto(home);
  assert.equal(await collapsed(page), PHONE, 'the first state with nothing stored');
  const main = await page.locator('main.main-content').boundingBox();
  assert.equal(main.x, PHONE ? 60 : 220, 'the content starts beside the sidebar');
  await checkPage(page, 'the home page');

  await press(page.locator('#sidebarToggle'));
  assert.equal(await collapsed(page), !PHONE, 'after the toggle');
  await page.goto(home);
  assert.equal(await collapsed(page), true, 'the next page');
  if (PHONE) {
    // Expanded by a tap, and collapsed again by the next.
    await press(page.locator('#sidebarToggle'));
    assert.equal(await collapsed(page), false);
    await press(page.locator('#sidebarToggle'));
  } else {
    await press(page.locator('#sidebarToggle'));
    await page.goto(home);
    assert.equal(await collapsed(page), false, 'expanded again, as stored');
  }
}

async function windowRoad(page, base) {
  const home = `${base}/c/larkmoor`;
  await sidebarRoad(page, home);

  const sids = {};
  for (const record of ROAD_RECORDS) {
    const list = `${home}/${record.plural}`;
    await page.goto(`${list}/new`);
    await checkPage(page, `the new ${record.plural} form`);
    await record.fill(page, sids);
    await submitAndFollow(page, record.button, list, press);
    await checkPage(page, `the ${record.plural} list`);
    const sid = page.locator('table tbody tr td a').first();
    sids[record.plural] = squash(await sid.textContent());
    await Promise.all([page.waitForURL(`${list}/${sids[record.plural]}`), press(sid)]);
    await checkPage(page, `the ${record.plural} page`);
  }

  if (PHONE) await phoneDashboards(page, home, sids);

  // A long search, echoed whole, wraps in the window.
  const query = 'ab'.repeat(1500);
  await page.goto(`${home}/search?q=${query}`);
  assert.equal(squash(await page.locator('main p').first().textContent()), `Found 0 results for "${query}"`);
  await checkPage(page, 'the search page of a 3,000-character query');
}

// The dashboards and the roadmap, over a record of every type.
async function phoneDashboards(page, home, sids) {
  for (const path of ['', '/crm/dashboard', '/investments/dashboard', '/projects/dashboard', '/projects/kanban']) {
    await page.goto(`${home}${path}`);
    await checkPage(page, `the page ${path || 'home'}`);
  }

  // The transaction's contract names no company: "-", and no link.
  await page.goto(`${home}/investments/roadmap`);
  await checkPage(page, 'the roadmap');
  const item = page.locator('.timeline-item');
  assert.equal(await item.count(), 1);
  assert.equal(squash(await item.locator('p').first().textContent()), 'Company: -');
  assert.equal(await item.locator('p').first().locator('a').count(), 0, 'a missing company is no link');
  assert.equal(
    await item.locator('h6 a').getAttribute('href'),
    `${PREFIX}/c/larkmoor/transactions/${sids.transactions}`,
  );
}

runBrowserTest({ name: `${windowName} window road`, prefix: PREFIX, road: (page, stack) => windowRoad(page, stack.base), window: WINDOW });
