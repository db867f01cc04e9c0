'use strict';
// The chat panel keeps a record's notes under the record's own tenant, in
// Chromium through nginx under /crm: a person made in larkmoor and one made
// in pembry, a note sent from each one's page, and each note only in its
// tenant's flows (flows/<tenant>/persons/<sid>/1.md), none in the layout
// that named no tenant (flows/persons/...).
//
//   node tests/browser/chat_tenants_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { eventually, runBrowserTest } = require('./harness');

const PREFIX = '/crm';

runBrowserTest({
  name: 'chat tenants',
  prefix: PREFIX,
  async road(page, stack) {
    const flows = path.join(stack.dir, 'data', 'flows');
    for (const tenant of ['larkmoor', 'pembry']) {
      const list = `${stack.base}/c/${tenant}/persons`;
      await page.goto(`${list}/new`);
      await page.fill('#name', `Chat ${tenant}`);
      await Promise.all([page.waitForURL(list), page.getByRole('button', { name: 'Save Person' }).click()]);
      const record = await page.locator('table tbody tr td a').first().getAttribute('href');
      const sid = record.split('/').pop();
      await page.goto(new URL(record, stack.origin).href);
      await page.locator('#chatToggle').click();
      await page.locator('#chatText').fill(`note from ${tenant}`);
      await page.locator('#chatSend').click();
      const file = path.join(flows, tenant, 'persons', sid, '1.md');
      await eventually(`the note in ${file}`, () => fs.readFileSync(file, 'utf8').includes(`note from ${tenant}`));
    }
    for (const tenant of ['larkmoor', 'pembry']) {
      const other = tenant === 'larkmoor' ? 'pembry' : 'larkmoor';
      for (const sid of fs.readdirSync(path.join(flows, tenant, 'persons'))) {
        const text = fs.readFileSync(path.join(flows, tenant, 'persons', sid, '1.md'), 'utf8');
        assert.ok(!text.includes(`note from ${other}`), `${other}'s note among ${tenant}'s flows`);
      }
    }
    assert.deepEqual(fs.readdirSync(flows).sort(), ['larkmoor', 'pembry'], 'the folders under flows/');
  },
});
