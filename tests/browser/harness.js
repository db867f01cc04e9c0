'use strict';
// The three processes of ./run for a browser test: the local record store, the
// application on its Unix socket and nginx in front of it, mounted under a
// path prefix; all in a temporary folder, on free ports, stopped together.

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

module.exports = { startStack, eventually, freePort, sleep };
