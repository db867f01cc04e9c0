'use strict';
// The projects road in a real browser (road.js), under the /crm prefix: it
// creates a project, a milestone and two tasks through their forms, sees the
// tasks on the kanban board in their columns, filters the task list in the
// page, opens a task and sees the projects dashboard's figures.
//
//   node tests/browser/projects_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const { PREFIX, runRoad, submitAndFollow } = require('./road');

const squash = (text) => text.replace(/\s+/g, ' ').trim();

// The cell texts of the visible rows of the page's first table.
async function visibleRows(page) {
  return page.locator('table tbody tr').evaluateAll((rows) =>
    rows
      .filter((row) => row.style.display !== 'none')
      .map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent.replace(/\s+/g, ' ').trim())),
  );
}

async function follow(page, url, locator) {
  await Promise.all([page.waitForURL(url), locator.click()]);
}

async function projectsRoad(page, base) {
  const home = `${base}/c/larkmoor`;
  const projectName = 'Apollo <1> & Co';

  // A project.
  await page.goto(`${home}/projects`);
  assert.equal(squash(await page.locator('h1').first().textContent()), 'Projects');
  await follow(page, `${home}/projects/new`, page.getByRole('link', { name: 'New Project' }));
  await page.fill('#name', `  ${projectName} `);
  await page.selectOption('#status', 'active');
  await page.selectOption('#priority', 'high');
  await page.fill('#budget', '1500');
  await submitAndFollow(page, 'Create Project', `${home}/projects`);
  let rows = await visibleRows(page);
  assert.equal(rows.length, 1, JSON.stringify(rows));
  const projectSid = rows[0][0];
  assert.deepEqual(rows[0].slice(1), [projectName, 'Active', 'High', '0%', '-']);

  // A milestone of the project.
  await page.goto(`${home}/milestones`);
  await follow(page, `${home}/milestones/new`, page.getByRole('link', { name: 'New Milestone' }));
  await page.fill('#name', 'Liftoff');
  await page.selectOption('#project_sid', projectSid);
  await page.selectOption('#status', 'in_progress');
  await page.fill('#due_date', '2030-05-01');
  await page.fill('#deliverables', ' Rocket \n\nFuel');
  await submitAndFollow(page, 'Create Milestone', `${home}/milestones`);
  rows = await visibleRows(page);
  assert.deepEqual(rows.map((r) => r.slice(1)), [['Liftoff', 'In Progress', '0%', '2030-05-01']]);
  const milestoneSid = rows[0][0];

  // Two tasks: one of the project and milestone, one of neither.
  await page.goto(`${home}/tasks`);
  await follow(page, `${home}/tasks/new`, page.getByRole('link', { name: 'New Task' }));
  await page.fill('#name', 'Wire the board');
  await page.selectOption('#project_sid', projectSid);
  await page.selectOption('#milestone_sid', milestoneSid);
  await page.selectOption('#status', 'in_progress');
  await page.selectOption('#priority', 'high');
  await page.fill('#estimated_hours', '2.5');
  await submitAndFollow(page, 'Create Task', `${home}/tasks`);
  await follow(page, `${home}/tasks/new`, page.getByRole('link', { name: 'New Task' }));
  await page.fill('#name', 'Paint the hull');
  await page.selectOption('#status', 'todo');
  await page.selectOption('#priority', 'low');
  await submitAndFollow(page, 'Create Task', `${home}/tasks`);

  // The kanban board shows each task in its column.
  await follow(page, `${home}/projects/kanban`, page.getByRole('link', { name: 'Kanban View' }));
  const board = await page.locator('.kanban-column').evaluateAll((columns) =>
    columns.map((c) => ({
      title: c.querySelector('.kanban-header span').textContent.trim(),
      count: c.querySelector('.kanban-count').textContent.trim(),
      cards: [...c.querySelectorAll('.kanban-card strong')].map((s) => s.textContent.trim()),
    })),
  );
  assert.deepEqual(board, [
    { title: 'Backlog', count: '0', cards: [] },
    { title: 'To Do', count: '1', cards: ['Paint the hull'] },
    { title: 'In Progress', count: '1', cards: ['Wire the board'] },
    { title: 'Review', count: '0', cards: [] },
    { title: 'Done', count: '0', cards: [] },
  ]);

  // The task list filters in the page.
  await page.goto(`${home}/tasks`);
  const count = page.locator('#taskCount');
  assert.equal(squash(await count.textContent()), 'Showing 2 tasks');
  await page.selectOption('#filterStatus', 'in_progress');
  assert.deepEqual((await visibleRows(page)).map((r) => r[1]), ['Wire the board']);
  assert.equal(squash(await count.textContent()), 'Showing 1 of 2 tasks');
  await page.selectOption('#filterStatus', '');
  await page.selectOption('#filterProject', projectSid);
  assert.deepEqual((await visibleRows(page)).map((r) => r.slice(1)), [
    ['Wire the board', 'In Progress', 'High', projectName, '-'],
  ]);
  await page.selectOption('#filterProject', '');
  await page.fill('#filterSearch', 'HULL');
  assert.deepEqual((await visibleRows(page)).map((r) => r[1]), ['Paint the hull']);
  await page.fill('#filterSearch', 'in progress');
  assert.deepEqual((await visibleRows(page)).map((r) => r[1]), ['Wire the board']);
  await page.fill('#filterSearch', '');
  assert.equal(squash(await count.textContent()), 'Showing 2 of 2 tasks');

  // A task's page: its project and milestone, its hours, the breadcrumb home.
  await follow(
    page,
    /\/tasks\/[0-9a-z]+$/,
    page.locator('tr', { hasText: 'Wire the board' }).locator('td a').first(),
  );
  const right = squash(await page.locator('.card-body .col-md-4').innerText());
  assert.match(right, /Project: Apollo <1> & Co Milestone: Liftoff Assignee: - Due Date: - Estimated Hours: 2.5 Actual Hours: -/);
  assert.equal(
    await page.locator('.breadcrumb').getByRole('link', { name: 'Dashboard' }).getAttribute('href'),
    `${PREFIX}/c/larkmoor`,
  );

  // The dashboard's figures.
  await page.goto(`${home}/projects/dashboard`);
  const metrics = await page.locator('.display-6').allTextContents();
  assert.deepEqual(metrics.map(squash), ['1', '1', '0', '0%']);
  const body = squash(await page.locator('main, body').first().textContent());
  for (const text of ['1 total projects', '2 total tasks', '0% completion', 'across active projects']) {
    assert.ok(body.includes(text), text);
  }
  const tableTexts = await page.locator('.card table tbody').evaluateAll((bodies) => bodies.map((b) => b.innerText));
  assert.equal(tableTexts.length, 3);
  assert.match(squash(tableTexts[0]), /^Apollo <1> & Co 0%$/);
  assert.match(squash(tableTexts[1]), /^Liftoff In Progress 2030-05-01$/);
  assert.match(squash(tableTexts[2]), /^Wire the board High in_progress$/);
}

runRoad('projects road', projectsRoad);
