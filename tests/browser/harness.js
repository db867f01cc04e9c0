'use strict';
// The three processes of ./run for a browser test: the local record store, the
// application on its Unix socket and nginx in front of it, mounted under a
// path prefix; all in a temporary folder, on free ports, stopped together.
// runBrowserTest drives one road through them in Debian's Chromium, and every
// page the road comes to is checked by axe-core (checkAccessibility); every
// breach of a page's Content-Security-Policy is counted (watchPagePolicy).

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it answers a truthy value; gives up at once when the
// process that should answer has ended.
async function eventually(what, check, { child, timeoutMs = 20000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (_) {
      // not yet
    }
    if (child && child.exited) throw new Error(`${what} ended: ${JSON.stringify(child.exited)}`);
    if (Date.now() > deadline) throw new Error(`${what} did not come up in ${timeoutMs} ms`);
    await sleep(25);
  }
}

// A loopback port that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class Child {
  // The child goes down with this process however it ends (setpriv's parent
  // death signal), so a killed test leaves nothing running.
  constructor(name, argv, { cwd, env, logDir }) {
    this.name = name;
    this.logFile = path.join(logDir, `${name}.log`);
    const log = fs.openSync(this.logFile, 'w');
    this.process = spawn('/usr/bin/setpriv', ['--pdeathsig', 'TERM', '--', ...argv], {
      cwd,
      env: { ...process.env, ...env },
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    this.exit = new Promise((resolve) => {
      this.process.on('exit', (code, signal) => resolve({ code, signal }));
    });
    this.exited = null;
    this.exit.then((status) => {
      this.exited = status;
    });
  }

  log() {
    try {
      return fs.readFileSync(this.logFile, 'utf8');
    } catch (_) {
      return '';
    }
  }

  // SIGTERM, then SIGKILL when it has not ended in `graceMs`; the exit status.
  async stop(graceMs = 10000) {
    if (this.exited) return this.exited;
    this.process.kill('SIGTERM');
    const timer = setTimeout(() => this.process.kill('SIGKILL'), graceMs);
    const status = await this.exit;
    clearTimeout(timer);
    return status;
  }
}

// Starts vadu-local, zorv_biz_ui and nginx with `prefix` (such as "/crm").
// Answers { origin, base, dir, stop() }; `base` is origin + prefix.
async function startStack({ uiBinary, vaduBinary, sourceDir, prefix }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-browser-'));
  const logDir = path.join(dir, 'log');
  for (const sub of ['log', 'vadu', 'data', 'sockets', 'nginx']) {
    fs.mkdirSync(path.join(dir, sub));
  }
  const children = [];
  const stack = {
    dir,
    children,
    async stop() {
      // Front to back, so no request reaches a process that is gone.
      const statuses = {};
      for (const child of [...children].reverse()) statuses[child.name] = await child.stop();
      return statuses;
    },
    logs() {
      return children.map((c) => `--- ${c.name} (${c.logFile}) ---\n${c.log()}`).join('\n');
    },
  };
  try {
    const vadu = new Child(
      'vadu-local',
      [vaduBinary, '--port', '0', '--db', path.join(dir, 'vadu', 'records.db')],
      { cwd: dir, env: {}, logDir },
    );
    children.push(vadu);
    const vaduUrl = await eventually(
      'vadu-local',
      () => {
        const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(vadu.log());
        return m && m[1];
      },
      { child: vadu },
    );

    const socket = path.join(dir, 'sockets', 'zorv_biz', 'ui.sock');
    const ui = new Child('zorv_biz_ui', [uiBinary], {
      cwd: path.join(dir, 'data'),
      env: {
        ZORV_SOCKET_DIR: path.join(dir, 'sockets'),
        ZORV_VADU_URL: vaduUrl,
        ZORV_LOG: 'warn',
        NO_COLOR: '1',
        BASE_PATH: '',
      },
      logDir,
    });
    children.push(ui);
    await eventually('zorv_biz_ui', () => fs.existsSync(socket), { child: ui });

    const port = await freePort();
    const nginxDir = path.join(dir, 'nginx');
    const conf = execFileSync(path.join(sourceDir, 'scripts', 'nginx-conf'), [
      '--port', String(port), '--socket', socket, '--dir', nginxDir, '--prefix', prefix,
    ]);
    fs.writeFileSync(path.join(nginxDir, 'nginx.conf'), conf);
    const nginx = new Child(
      'nginx',
      ['/usr/sbin/nginx', '-p', nginxDir, '-c', path.join(nginxDir, 'nginx.conf'), '-e',
        path.join(nginxDir, 'error.log')],
      { cwd: nginxDir, env: {}, logDir },
    );
    children.push(nginx);
    const origin = `http://127.0.0.1:${port}`;
    await eventually('nginx', async () => (await fetch(`${origin}${prefix}/health`)).status === 200, {
      child: nginx,
    });
    stack.origin = origin;
    stack.base = origin + prefix;
    return stack;
  } catch (error) {
    const logs = stack.logs();
    await stack.stop();
    error.message += `\n${logs}`;
    throw error;
  }
}

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Shared memory may be small where tests run in containers.
  '--disable-dev-shm-usage',
  // The application is reached at 127.0.0.1; no other host name resolves.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

// axe-core from tests/browser/node_modules, given to every page before its
// own scripts (nothing is fetched).
const AXE_SOURCE = path.join(__dirname, 'node_modules', 'axe-core', 'axe.min.js');

// A critical or serious finding fails the road, text too faint for its
// background (color-contrast) included. The moderate and minor faults the
// pages knowingly keep are listed in docs/testing.md, "Browser roads".
const AXE_FAILING_IMPACTS = new Set(['critical', 'serious']);
// The elements' selectors, a fifth of a run, are made only to name a
// failing page's findings.
const AXE_OPTIONS = { resultTypes: ['violations'], selectors: false };

// The rules axe runs by default that can find a critical or serious fault,
// read from the first page that has axe: the others could never fail a road
// and took a third of a check's time. null runs every default rule (an axe
// whose rules are not laid out as this one's, so they cannot be told apart).
let axeFailingRules;
function readAxeFailingRules(page) {
  return page.evaluate((failing) => {
    const audit = window.axe && window.axe._audit;
    if (!audit || !Array.isArray(audit.rules) || !audit.data || !audit.data.checks) return null;
    const impactOf = (id) => (audit.data.checks[id] || {}).impact;
    return audit.rules
      .filter((rule) => rule.enabled !== false && !rule.tags.includes('experimental'))
      .filter((rule) => [rule.impact, ...[...rule.any, ...rule.all, ...rule.none]
        .map((check) => impactOf(typeof check === 'string' ? check : check.id))]
        .some((impact) => failing.includes(impact)))
      .map((rule) => rule.id);
  }, [...AXE_FAILING_IMPACTS]);
}

// Whether the checks of `page` measure colour contrast (they do unless a
// road says otherwise): the rule takes a fifth of a check's time, and a
// road that comes to the same kinds of page again may measure only some.
const contrastOff = new WeakSet();
function measureContrast(page, on) {
  if (on) contrastOff.delete(page);
  else contrastOff.add(page);
}

// Runs axe-core over the page as it stands once the loading overlay has
// faded and its transitions have ended; throws on a critical or serious
// violation, naming the rule and the elements. `when` says what the page
// shows (for the message).
async function checkAccessibility(page, when = 'at load') {
  for (let attempt = 0; ; attempt += 1) {
    try {
      await page.waitForFunction(() => {
        const overlay = document.getElementById('contextLoadingOverlay');
        if (document.readyState !== 'complete') return false;
        if (overlay && overlay.classList.contains('show')) return false;
        // Fades and colour changes under way (the overlay's, a window's as
        // it opens, a sidebar link's as it is marked active) are ended at
        // once rather than waited for: a colour half-way is none the page
        // keeps; so is one that ending another started. Endless ones (a
        // spinner) stay.
        const moving = () => document.getAnimations().filter((animation) =>
          animation.playState !== 'finished' && animation.effect &&
          animation.effect.getComputedTiming().endTime !== Infinity);
        moving().forEach((animation) => animation.finish());
        return moving().length === 0 && (!overlay || getComputedStyle(overlay).visibility === 'hidden');
      });
      // null where the page has no axe yet (one opened by the page itself).
      const violations = (options) => page.evaluate(
        (o) => (typeof window.axe === 'object' ? window.axe.run(document, o).then((r) => r.violations) : null),
        options);
      const failingWith = async (options) => {
        let found = await violations(options);
        if (found === null) {
          await page.addScriptTag({ path: AXE_SOURCE });
          found = await violations(options);
        }
        return found.filter((v) => AXE_FAILING_IMPACTS.has(v.impact));
      };
      if (axeFailingRules === undefined) {
        if (await page.evaluate(() => typeof window.axe !== 'object')) await page.addScriptTag({ path: AXE_SOURCE });
        axeFailingRules = await readAxeFailingRules(page);
        assert.ok(axeFailingRules === null || axeFailingRules.includes('color-contrast'), 'axe runs color-contrast');
      }
      const rules = axeFailingRules && contrastOff.has(page)
        ? axeFailingRules.filter((rule) => rule !== 'color-contrast') : axeFailingRules;
      const options = rules ? { ...AXE_OPTIONS, runOnly: { type: 'rule', values: rules } }
        : contrastOff.has(page) ? { ...AXE_OPTIONS, rules: { 'color-contrast': { enabled: false } } } : AXE_OPTIONS;
      if ((await failingWith(options)).length === 0) return;
      const failing = await failingWith({ ...options, selectors: true });
      const lines = failing.map((v) =>
        `  ${v.id} (${v.impact}): ${v.help}\n` +
          v.nodes.slice(0, 5).map((n) => `    ${n.target.join(' ')}: ${n.html.slice(0, 160)}`).join('\n'));
      throw new assert.AssertionError({
        message: `accessibility of ${page.url()} ${when}:\n${lines.join('\n')}`,
        operator: 'checkAccessibility',
      });
    } catch (error) {
      // The road moved on to another page while this one was checked: check
      // that one instead.
      if (attempt < 2 && /Execution context was destroyed|Cannot find context/.test(error.message)) {
        await page.waitForLoadState('load');
        continue;
      }
      throw error;
    }
  }
}

// Every page the road comes to through these is checked once it has loaded.
async function checkEveryPage(context, page) {
  await context.addInitScript({ path: AXE_SOURCE });
  for (const name of ['goto', 'waitForURL', 'waitForNavigation']) {
    const original = page[name].bind(page);
    page[name] = async (...args) => {
      const answer = await original(...args);
      await checkAccessibility(page);
      return answer;
    };
  }
}

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (_) {
    throw new Error('playwright-core is missing from tests/browser/node_modules: run scripts/setup');
  }
}

function requireAxe() {
  if (!fs.existsSync(AXE_SOURCE)) throw new Error('axe-core is missing from tests/browser/node_modules: run scripts/setup');
}

// What the pages ask for, and what went wrong on the way.
class RequestLog {
  constructor(origin, prefix) {
    this.origin = origin;
    this.prefix = prefix;
    this.urls = [];
    this.faults = [];
    // What the pages' policy refused ("script-src-elem blocked inline on <url>").
    this.violations = [];
  }

  // Pages and their files must stay under the prefix of the application's origin.
  allowed(url) {
    if (url.startsWith('data:') || url === 'about:blank') return true;
    return url.startsWith(`${this.origin}${this.prefix}/`);
  }

  attach(context) {
    // Anything else is recorded; it leaves no further than the browser, which
    // resolves no host name (CHROMIUM_ARGS). The requests are watched rather
    // than routed through the test, which would turn the browser's cache off:
    // the roads load pages as a person's browser does.
    context.on('request', (request) => {
      const url = request.url();
      this.urls.push(url);
      if (!this.allowed(url)) this.faults.push(`request outside the application: ${url}`);
    });
    context.on('response', (response) => {
      const type = response.request().resourceType();
      if (response.status() >= 400 && ['document', 'stylesheet', 'script', 'font', 'image'].includes(type)) {
        this.faults.push(`${type} ${response.url()} answered ${response.status()}`);
      }
    });
    context.on('requestfailed', (request) => {
      if (!this.allowed(request.url())) return;
      const type = request.resourceType();
      const error = request.failure()?.errorText;
      // A page's own fetch still in flight when the browser leaves the page
      // (the status dot polls /health every few seconds) is cut off by the
      // navigation, not failed by the application.
      if ((type === 'fetch' || type === 'xhr') && error === 'net::ERR_ABORTED') return;
      this.faults.push(`${type} ${request.url()} failed: ${error}`);
    });
  }

  watch(page) {
    page.on('pageerror', (error) => this.faults.push(`script error on ${page.url()}: ${error.message}`));
  }

  // Every securitypolicyviolation event of every page and window of the
  // context, from before the page's own scripts run (an init script, which
  // the page's policy does not govern).
  async watchPagePolicy(context) {
    await context.exposeBinding('__zorvPolicyViolation', (source, v) => {
      this.violations.push(`${v.directive} blocked ${v.blocked || '(none)'} on ${v.url}` +
        (v.sample ? `: ${v.sample}` : ''));
    });
    await context.addInitScript(() => {
      window.addEventListener('securitypolicyviolation', (event) => {
        window.__zorvPolicyViolation({
          directive: event.effectiveDirective,
          blocked: event.blockedURI,
          sample: event.sample,
          url: document.location.href,
        });
      }, true);
    });
  }
}

// The body of a test script run as
//   node <script> <zorv_biz_ui> <vadu-local> <source dir>
// It starts the stack under `prefix`, runs `road(page, stack, requests)` in a fresh
// Chromium profile, then `check(requests)`; a request outside the
// application, a failed page or file, a script error, a page with a critical
// or serious accessibility violation or an unclean stop of the application
// fails the test, and so does any breach of a page's policy that the road
// or `check` does not take out of `requests.violations` as one it caused on
// purpose.
// The folder is kept when it fails. `window` holds Playwright's
// context options for the window (viewport, isMobile, hasTouch); the default
// is a desktop window of 1280x720.
function runBrowserTest({ name, prefix, road, check, window = {} }) {
  async function main() {
    if (process.argv.length !== 5) {
      throw new Error(`usage: ${path.basename(process.argv[1])} <zorv_biz_ui> <vadu-local> <source dir>`);
    }
    // The processes run in folders of their own.
    const [uiBinary, vaduBinary, sourceDir] = process.argv.slice(2).map((p) => path.resolve(p));
    const vendorCss = path.join(sourceDir, 'static/vendor/bootstrap/css/bootstrap.min.css');
    if (!fs.existsSync(vendorCss)) throw new Error('static/vendor is missing: run scripts/setup');
    const { chromium } = loadPlaywright();
    requireAxe();

    const started = Date.now();
    // Chromium starts while the stack does.
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-chromium-'));
    const launching = chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      timeout: 60000,
      ...window,
    });
    launching.catch(() => {}); // its failure is met where it is awaited
    let stack;
    try {
      stack = await startStack({ uiBinary, vaduBinary, sourceDir, prefix });
    } catch (error) {
      await launching.then((context) => context.close(), () => {});
      fs.rmSync(profile, { recursive: true, force: true });
      throw error;
    }
    let context;
    let failure;
    const requests = new RequestLog(stack.origin, prefix);
    try {
      context = await launching;
      context.setDefaultTimeout(30000);
      requests.attach(context);
      await requests.watchPagePolicy(context);
      const page = context.pages()[0] || (await context.newPage());
      requests.watch(page);
      await checkEveryPage(context, page);

      await road(page, stack, requests);

      if (check) check(requests);
      assert.deepEqual(requests.faults, [], 'requests and scripts of the pages');
      assert.deepEqual(requests.violations, [], "breaches of the pages' policy");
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
      // The reason first: a long log below may be cut where the output is shortened.
      console.error(`${name} failed: ${failure.stack || failure}`);
      console.error(logs);
      console.error(`requests: ${requests.urls.length}\n${requests.urls.join('\n')}`);
      console.error(`temporary folder kept: ${stack.dir}`);
      process.exitCode = 1;
      return;
    }
    fs.rmSync(stack.dir, { recursive: true, force: true });
    console.log(
      `${name} in Chromium: ${requests.urls.length} requests, all inside ${prefix}, ` +
        `no breach of the pages' policy; ` +
        `${((Date.now() - started) / 1000).toFixed(1)} s`,
    );
  }

  main().catch((error) => {
    console.error(error.stack || String(error));
    process.exit(1);
  });
}

module.exports = { startStack, eventually, freePort, sleep, runBrowserTest, checkAccessibility, measureContrast };
