'use strict';
// What a second visit to a record page costs in Chromium, through nginx under
// /crm: the first load fetches the page and its files, the second takes the
// browser libraries from the browser's cache and fetches little more than
// the page. Prints both loads' bytes and requests; fails when the second
// moves more than a tenth of the first's bytes.
//
// It measures in a fresh browser context of its own, apart from the one
// that made the record.
//
//   node tests/browser/caching_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const path = require('node:path');
const { startStack } = require('./harness');

const PREFIX = '/crm';
const CHROMIUM = '/usr/bin/chromium';

// Bytes that came over the network (headers and compressed bodies) and the
// requests that went to the server, while `load` runs and the page settles.
async function measure(page, load) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const requests = new Set();
  const fromCache = new Set();
  let bytes = 0;
  cdp.on('Network.requestWillBeSent', (e) => requests.add(e.requestId));
  cdp.on('Network.requestServedFromCache', (e) => fromCache.add(e.requestId));
  cdp.on('Network.responseReceived', (e) => {
    if (e.response.fromDiskCache || e.response.fromMemoryCache) fromCache.add(e.requestId);
  });
  cdp.on('Network.loadingFinished', (e) => {
    bytes += e.encodedDataLength;
  });
  await load();
  await page.waitForLoadState('load');
  await page.waitForTimeout(500);
  await cdp.detach();
  const sent = [...requests].filter((id) => !fromCache.has(id)).length;
  return { bytes, requests: sent, fromCache: fromCache.size };
}

async function main() {
  const [uiBinary, vaduBinary, sourceDir] = process.argv.slice(2).map((p) => path.resolve(p));
  const stack = await startStack({ uiBinary, vaduBinary, sourceDir, prefix: PREFIX });
  let browser;
  let failure;
  try {
    const { chromium } = require('playwright-core');
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--disable-dev-shm-usage'],
    });
    // A record to show, made in a context of its own so the measured one starts empty.
    const maker = await browser.newContext();
    const form = await maker.newPage();
    const list = `${stack.base}/c/larkmoor/persons`;
    await form.goto(`${list}/new`);
    await form.fill('#name', 'Cara Cached');
    await Promise.all([form.waitForURL(list), form.getByRole('button', { name: 'Save Person' }).click()]);
    const record = await form.locator('table tbody tr td a').first().getAttribute('href');
    await maker.close();

    const context = await browser.newContext();
    const page = await context.newPage();
    const url = new URL(record, stack.origin).href;
    const first = await measure(page, () => page.goto(url));
    // A second visit, as following a link to the page again.
    await page.goto('about:blank');
    const second = await measure(page, () => page.goto(url));
    console.log(`first load: ${first.bytes} bytes in ${first.requests} requests`);
    console.log(
      `second load: ${second.bytes} bytes in ${second.requests} requests (${second.fromCache} from the cache)`,
    );
    assert.ok(second.bytes * 10 < first.bytes, 'the second load moves less than a tenth of the first');
    assert.ok(first.bytes < 500000, 'the first load comes compressed');
  } catch (error) {
    failure = error;
  } finally {
    if (browser) await browser.close().catch(() => {});
  }
  await stack.stop();
  if (failure) {
    console.error(`caching failed: ${failure.stack || failure}\n${stack.logs()}`);
    console.error(`temporary folder kept: ${stack.dir}`);
    process.exitCode = 1;
    return;
  }
  require('node:fs').rmSync(stack.dir, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
