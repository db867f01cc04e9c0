'use strict';
// What every browser road shares: Debian's Chromium, headless, driven by
// playwright-core, through nginx with the application mounted under a
// prefix. Every request a page makes is recorded: one that leaves the
// application (another origin, or a path outside the prefix), a failed page,
// style sheet, script or font, and a script error fail the road.
//
//   runRoad('persons road', async (page, base) => { ... });
//
// The script is run as `node <road>.js <zorv_biz_ui> <vadu-local> <source dir>`.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startStack } = require('./harness');

const PREFIX = '/crm';
const CHROMIUM = '/usr/bin/chromium';

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (_) {
    throw new Error('playwright-core is missing from tests/browser/node_modules: run scripts/setup');
  }
}

// What the pages ask for, and what went wrong on the way.
class RequestLog {
  constructor(origin) {
    this.origin = origin;
    this.urls = [];
    this.faults = [];
  }

  // Pages and their files must stay under the prefix of the application's origin.
  allowed(url) {
    if (url.startsWith('data:') || url === 'about:blank') return true;
    return url.startsWith(`${this.origin}${PREFIX}/`);
  }

  attach(context) {
    // Anything else is refused before it leaves the browser, and recorded.
    context.route('**/*', (route) => {
      const url = route.request().url();
      if (this.allowed(url)) return route.continue();
      this.faults.push(`request outside the application: ${url}`);
      return route.abort('blockedbyclient');
    });
    context.on('request', (request) => this.urls.push(request.url()));
    context.on('response', (response) => {
      const type = response.request().resourceType();
      if (response.status() >= 400 && ['document', 'stylesheet', 'script', 'font', 'image'].includes(type)) {
        this.faults.push(`${type} ${response.url()} answered ${response.status()}`);
      }
    });
    context.on('requestfailed', (request) => {
      if (this.allowed(request.url())) {
        this.faults.push(`${request.resourceType()} ${request.url()} failed: ${request.failure()?.errorText}`);
      }
    });
  }

  watch(page) {
    page.on('pageerror', (error) => this.faults.push(`script error on ${page.url()}: ${error.message}`));
  }
}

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

// Submits the page's form with the button and waits for the page the 303 leads to.
async function submitAndFollow(page, buttonName, expectedUrl) {
  const [response] = await Promise.all([
    page.waitForNavigation({ url: expectedUrl }),
    page.getByRole('button', { name: buttonName }).click(),
  ]);
  assert.equal(response.status(), 200, `the page after "${buttonName}"`);
  // The form answered 303 and the browser followed it.
  const redirect = response.request().redirectedFrom();
  assert.ok(redirect, `"${buttonName}" did not redirect`);
  assert.equal((await redirect.response()).status(), 303);
  assert.equal(redirect.method(), 'POST');
}

// Clicks the link and waits for the page at `url`.
async function follow(page, link, url) {
  await Promise.all([page.waitForURL(url), link.click()]);
}

// Starts the stack, walks `road(page, base)` in Chromium and stops
// everything; the process fails when the road, a request or the
// application's exit does.
async function runRoad(name, road) {
  if (process.argv.length !== 5) {
    throw new Error(`usage: ${path.basename(process.argv[1])} <zorv_biz_ui> <vadu-local> <source dir>`);
  }
  // The processes run in folders of their own.
  const [uiBinary, vaduBinary, sourceDir] = process.argv.slice(2).map((p) => path.resolve(p));
  const vendorCss = path.join(sourceDir, 'static/vendor/bootstrap/css/bootstrap.min.css');
  if (!fs.existsSync(vendorCss)) throw new Error('static/vendor is missing: run scripts/setup');
  const { chromium } = loadPlaywright();

  const started = Date.now();
  const stack = await startStack({ uiBinary, vaduBinary, sourceDir, prefix: PREFIX });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-chromium-'));
  let context;
  let failure;
  const requests = new RequestLog(stack.origin);
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        // Shared memory may be small where tests run in containers.
        '--disable-dev-shm-usage',
      ],
      timeout: 60000,
    });
    context.setDefaultTimeout(30000);
    requests.attach(context);
    const page = context.pages()[0] || (await context.newPage());
    requests.watch(page);

    await road(page, stack.base);

    assert.ok(
      requests.urls.some((u) => u.endsWith(`${PREFIX}/static/vendor/bootstrap/css/bootstrap.min.css`)),
      'the pages load their style sheet under the prefix',
    );
    assert.deepEqual(requests.faults, [], 'requests and scripts of the pages');
  } catch (error) {
    failure = error;
  } finally {
    if (context) await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const statuses = await stack.stop();
  const logs = stack.logs();
  if (!failure) {
    // The sanitizer build reports leaks and errors through the exit status.
    try {
      assert.deepEqual(statuses.zorv_biz_ui, { code: 0, signal: null }, 'zorv_biz_ui stopped cleanly');
    } catch (error) {
      failure = error;
    }
  }
  if (failure) {
    console.error(logs);
    console.error(`requests: ${requests.urls.length}\n${requests.urls.join('\n')}`);
    console.error(`temporary folder kept: ${stack.dir}`);
    throw failure;
  }
  fs.rmSync(stack.dir, { recursive: true, force: true });
  console.log(
    `${name} in Chromium: ${requests.urls.length} requests, all inside ${PREFIX}; ` +
      `${((Date.now() - started) / 1000).toFixed(1)} s`,
  );
}

// Runs the road as the script's whole work.
function main(name, road) {
  runRoad(name, road).catch((error) => {
    console.error(error.stack || String(error));
    process.exit(1);
  });
}

module.exports = { PREFIX, detailRows, follow, main, submitAndFollow, tableRows };
