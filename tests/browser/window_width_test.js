'use strict';
// The record forms and long typed text in a window of one width, chosen by
// ZORV_BROWSER_WINDOW: "phone" (390x844, touch, as a phone shows the pages)
// or "desktop" (1366x768). With nothing stored in the browser, it checks the
// sidebar's first state and its toggle, then sends a form of every record
// type (on the desktop, of DESKTOP_TYPES) by pressing its button as a person
// would (a tap on the phone, never forced), naming the records with words
// longer than the window; every page on the way must fit the window's width
// (on the phone, every list and record page at 320 px too) and hold no link
// to an empty id. On the phone, the dashboards fit too and the roadmap shows
// a transaction whose contract has no company without a link. Last, a
// 3,000-character search fits the window.
//
// The page shell on the way: on every page each control of the top bar lies
// in the window where a tap reaches it, with no other control or the status
// dot over it. On the phone, on the home page, a list and a record page, the
// search box shows what it is, tapped it is wide enough to read, and a tap
// where Logout was sends no search and gives the bar back; the opened
// sidebar lies over the page, which keeps the window's width, until a tap
// outside or where ☰ was closes it; on the record page ☰ tells the
// sidebar's state, Tab stops at nothing under the opened sidebar and goes
// round its links and ☰ both ways, and Escape closes it, giving the focus
// back to ☰, then the chat panel under it; the record's chat panel fits the
// window, covers nothing Tab stops at, lies under the opened sidebar and
// closes by its button. The home page is checked in a window of 320x568
// too, and the last record type's form, list and page are visited in one,
// where the search box is checked as above and Logout is tapped. On a
// contract's page, in the phone's window and at 320x568, the debug window,
// the link selector and the source editor each keep every control inside
// the window without scrolling sideways, the editor's Save saves when
// tapped, and a tap on each close button closes its window.
// On the desktop, Tab walks a form and a record page without a stop out of
// sight or on a hidden control; typing goes on into a form's field and the
// search box as the window narrows to 683 px; the debug window and the chat
// panel, opened by Enter and closed by Escape, give the focus back to their
// buttons; from 768 to 1024 px the top bar keeps its controls in reach on
// one line, and up to 834 px shows the tenant's name; on a list and a
// record page, in windows of 300 to 329 px whose page has a 12 px
// scrollbar, the top bar's controls lie clear of each other and of the
// status dot; the chat panel opened at full width takes typing once the
// window narrows to 390 px; and the search page, loaded at 683 px and
// widened, shows the sidebar as a page loaded wide does.
//
//   ZORV_BROWSER_WINDOW=phone node tests/browser/window_width_test.js <zorv_biz_ui> <vadu-local> <source dir>

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runBrowserTest, checkAccessibility, measureContrast } = require('./harness');
const { PREFIX, submitAndFollow } = require('./road');

const WINDOWS = {
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
  // Chromium draws a desktop's scrollbars (and the road hides them but in
  // one check, below).
  desktop: { viewport: { width: 1366, height: 768 }, ignoreDefaultArgs: ['--hide-scrollbars'] },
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

// The page is no wider than the window, none of its links into the
// application names an empty id (a path with an empty segment), and every
// control of the top bar lies in the page (beside a desktop's scrollbar, if
// it has one), on top where a tap lands (but under the phone's opened
// sidebar and its backdrop), with no other control or the status dot over
// any part of it. A control folded out of sight (clipped to nothing, its
// name still read) is none to tap.
async function checkPage(page, what, { topBar = true, pageWidth = true } = {}) {
  const width = page.viewportSize().width;
  const { scrollWidth, emptyIds, outOfReach, overlaps } = await page.evaluate(() => {
    const controls = [...document.querySelectorAll('.topbar :is(a, button, input, .topbar-user)')]
      .filter((control) => control.getClientRects().length > 0 &&
        getComputedStyle(control).clip !== 'rect(0px, 0px, 0px, 0px)')
      .map((control) => ({
        control,
        box: control.getBoundingClientRect(),
        name: control.id || control.getAttribute('aria-label') || control.textContent.trim(),
      }));
    const dot = document.getElementById('status-dot');
    const boxes = [...controls, { box: dot.getBoundingClientRect(), name: 'the status dot' }];
    const overlap = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) &&
      Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);
    return {
      scrollWidth: document.documentElement.scrollWidth,
      emptyIds: [...document.querySelectorAll('a[href]')]
        .filter((a) => a.origin === window.location.origin)
        .map((a) => a.pathname)
        .filter((path) => path.endsWith('/') || path.includes('//')),
      outOfReach: controls
        .map(({ control, box, name }) => {
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return box.left >= 0 && box.right <= document.documentElement.clientWidth && control.contains(hit)
            ? null
            : `${name} at x=${Math.round(box.left)}-${Math.round(box.right)}`;
        })
        .filter(Boolean),
      overlaps: boxes.flatMap((a, i) => boxes.slice(i + 1).filter((b) => overlap(a.box, b.box)).map((b) => `${a.name} and ${b.name}`)),
    };
  });
  if (pageWidth) assert.ok(scrollWidth <= width, `${what} (${page.url()}) is ${scrollWidth} px wide in a ${width} px window`);
  assert.deepEqual(emptyIds, [], `links to an empty id on ${what}`);
  if (!topBar) return;
  assert.deepEqual(outOfReach, [], `top bar controls out of reach on ${what}`);
  assert.deepEqual(overlaps, [], `top bar controls over each other on ${what}`);
}

// Waits for the page's next frame: by then it has met a new window size
// (its width rules have run).
const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));

// Ends the page's transitions (the sidebar's, the chat panel's) at once, so
// what follows sees where they lead without waiting for them.
const settled = (page) =>
  page.evaluate(() => document.getAnimations().filter((a) => a instanceof CSSTransition).forEach((a) => a.finish()));

// The search box shows what it is (its placeholder whole, or a magnifier),
// and, tapped in its middle, takes the focus and is wide enough to read; a
// tap where Logout was then sends no search and gives the bar back as it
// was, with Logout there.
async function checkSearchBox(page, what) {
  const search = page.locator('.topbar-search input');
  const before = await search.evaluate((input) => {
    const box = input.getBoundingClientRect();
    const style = getComputedStyle(input);
    const canvas = document.createElement('canvas').getContext('2d');
    canvas.font = style.font;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const placeholderWhole = getComputedStyle(input, '::placeholder').color !== 'rgba(0, 0, 0, 0)' &&
      canvas.measureText(input.placeholder).width <= room;
    const magnifier = getComputedStyle(input.form, '::before').content.includes('\uf52a') ||
      [...input.form.querySelectorAll('.bi-search')].some((icon) => icon.checkVisibility());
    // A search sent from here is counted, and kept from leaving the page.
    window.searchesSent = 0;
    input.form.addEventListener('submit', (event) => {
      if (event.defaultPrevented) return;
      window.searchesSent += 1;
      event.preventDefault();
    });
    const logout = [...document.querySelectorAll('.topbar a')].find((a) => a.textContent.trim() === 'Logout')
      .getBoundingClientRect();
    return {
      x: box.left + box.width / 2, y: box.top + box.height / 2, shows: placeholderWhole || magnifier,
      logout: { x: logout.left + logout.width / 2, y: logout.top + logout.height / 2 },
    };
  });
  assert.ok(before.shows, `the search box on ${what} shows neither its whole placeholder nor a magnifier`);
  await page.touchscreen.tap(before.x, before.y);
  const { focused, width } = await search.evaluate((input) => (
    { focused: document.activeElement === input, width: input.getBoundingClientRect().width }));
  assert.ok(focused, `the search box on ${what} takes the focus when tapped`);
  assert.ok(width >= 120, `the tapped search box on ${what} is ${width} px wide`);
  const url = page.url();
  await page.touchscreen.tap(before.logout.x, before.logout.y);
  const after = await page.evaluate(({ x, y }) => ({
    sent: window.searchesSent,
    focused: document.activeElement === document.querySelector('.topbar-search input'),
    there: document.elementFromPoint(x, y).closest('a')?.textContent.trim(),
  }), before.logout);
  assert.deepEqual({ ...after, url: page.url() }, { sent: 0, focused: false, there: 'Logout', url },
    `a tap where Logout was, with the search box focused, on ${what}`);
}

// The narrowest window the pages are made for: on the phone, the home page
// is checked in it too, and the last record type's pages are visited in it.
// There the tapped search box is wide enough.
const NARROWEST = { width: 320, height: 568 };

async function checkNarrowest(page, what) {
  await page.setViewportSize(NARROWEST);
  await checkPage(page, `${what} at 320 px`);
  await checkSearchBox(page, `${what} at 320 px`);
  await page.setViewportSize(WINDOW.viewport);
}

// The phone's shell on this page: the tapped search box is wide enough to
// read; the opened sidebar lies over the page, which keeps the window's
// width, and a tap outside it closes it, as does a tap where ☰ was; the
// chat panel, where the page has one, opens inside the window, Tab stops at
// nothing under it, the sidebar opens over it, and its button closes it.
async function checkPhoneShell(page, what) {
  await checkSearchBox(page, what);

  const url = page.url();
  const toggle = page.locator('#sidebarToggle');
  const toggleBox = await toggle.boundingBox();
  await press(toggle);
  assert.equal(await collapsed(page), false, `the sidebar opened on ${what}`);
  await settled(page);
  await checkPage(page, `${what} with the sidebar open`, { topBar: false });
  assert.equal((await page.locator('main.main-content').boundingBox()).x, 60, `the content under the opened sidebar on ${what}`);
  await page.touchscreen.tap(WIDTH - 10, 600);
  assert.equal(await collapsed(page), true, `the sidebar after a tap outside it on ${what}`);
  assert.equal(page.url(), url, 'a tap outside the sidebar only closes it');
  await settled(page);

  const spot = { x: toggleBox.x + toggleBox.width / 2, y: toggleBox.y + toggleBox.height / 2 };
  await page.touchscreen.tap(spot.x, spot.y);
  assert.equal(await collapsed(page), false, `the sidebar opened again on ${what}`);
  await settled(page);
  // What lies there now is a button (☰ itself on top, or one of the
  // sidebar's), not a link that would leave the page.
  const there = await page.evaluate(({ x, y }) => {
    const hit = document.elementFromPoint(x, y);
    return hit.closest('button') ? 'a button' : `${hit.tagName} "${hit.textContent.trim()}"`;
  }, spot);
  assert.equal(there, 'a button', `where ☰ was with the sidebar open on ${what}`);
  await page.touchscreen.tap(spot.x, spot.y);
  assert.equal(await collapsed(page), true, `the sidebar after a tap where ☰ was on ${what}`);
  assert.equal(page.url(), url, 'a tap where ☰ was only closes the sidebar');
  await settled(page);

  const chat = page.locator('#chatToggle');
  if (!(await chat.isVisible())) return;
  const chatOpen = () => page.evaluate(() => document.getElementById('chatPanel').classList.contains('open'));
  await press(chat);
  await settled(page);
  const panel = await page.locator('#chatPanel').boundingBox();
  assert.ok(panel.x >= 0 && panel.x + panel.width <= WIDTH,
    `the chat panel on ${what} lies at x=${panel.x}-${panel.x + panel.width} in a ${WIDTH} px window`);
  await checkPage(page, `${what} with the chat open`);
  await checkTabStops(page, `${what} with the chat open`);
  // ☰ opens the sidebar over the chat panel; a tap outside closes it alone.
  await press(toggle);
  await settled(page);
  assert.equal(await page.evaluate(() => document.elementFromPoint(100, 300).closest('#sidebar') !== null), true,
    `the sidebar opened over the chat panel on ${what}`);
  await page.touchscreen.tap(WIDTH - 10, 600);
  assert.equal(await collapsed(page), true, `the sidebar over the chat panel after a tap outside it on ${what}`);
  assert.equal(await chatOpen(), true, `the chat panel after the sidebar over it closed on ${what}`);
  // The chat button, where it opened the panel, closes it.
  await press(chat);
  assert.equal(await chatOpen(), false, `the chat panel after a second tap on its button on ${what}`);
  await settled(page);
}

// Tab from the page's start round to it again: no stop out of sight or
// covered (by the fixed top bar) once its page or box has scrolled to it,
// and none on a hidden control, each measured as it takes the focus (the
// phone's search button shows only while the search box has it).
async function checkTabStops(page, what) {
  await page.evaluate(() => {
    // Each stop is measured at once, not in the middle of a smooth scroll.
    document.documentElement.style.scrollBehavior = 'auto';
    window.tabFaults = [];
    document.removeEventListener('focusin', window.onTabStop);
    window.onTabStop = ({ target: stop }) => {
      stop.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
      const box = stop.getBoundingClientRect();
      const name = stop.id || stop.getAttribute('title') || stop.getAttribute('aria-label') || stop.textContent.trim().slice(0, 30);
      if (!stop.checkVisibility({ visibilityProperty: true, opacityProperty: true }) || box.width === 0 || box.height === 0) {
        window.tabFaults.push(`${name} (hidden)`);
        return;
      }
      // Scroll offsets are whole pixels: a box may end a fraction past the edge.
      const inWindow = box.left > -1 && box.top > -1 && box.right < window.innerWidth + 1 && box.bottom < window.innerHeight + 1;
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!inWindow || !(stop.contains(hit) || (hit && hit.contains(stop)))) {
        window.tabFaults.push(`${name} at x=${Math.round(box.left)}-${Math.round(box.right)}, y=${Math.round(box.top)}`);
      }
    };
    document.addEventListener('focusin', window.onTabStop);
    if (document.activeElement) document.activeElement.blur();
  });
  // Enough presses to come round: one a control that is laid out and not
  // inert.
  const candidates = await page.evaluate(() => [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
    .filter((control) => control.getClientRects().length > 0 && !control.closest('[inert]')).length);
  // The presses go to Chromium at once, which handles them in order.
  const session = await page.context().newCDPSession(page);
  const tab = { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 };
  await Promise.all(Array.from({ length: candidates + 1 }, () => [
    session.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...tab }),
    session.send('Input.dispatchKeyEvent', { type: 'keyUp', ...tab }),
  ]).flat());
  await session.detach();
  const faults = await page.evaluate(() => [...new Set(window.tabFaults)]);
  assert.deepEqual(faults, [], `Tab stops out of sight on ${what}`);
}

// The debug window, opened and closed by the keyboard, gives the focus back
// to its button.
async function checkDebugWindowFocus(page) {
  // Bootstrap ignores Escape while the window is still fading in; with
  // reduced motion it does not fade.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.evaluate(() => {
    const modal = document.getElementById('debugModal');
    const next = (name) => new Promise((resolve) => {
      modal.addEventListener(name, () => setTimeout(resolve, 0), { once: true });
      setTimeout(() => resolve(`no ${name} in 10 s`), 10000);
    });
    window.debugShown = next('shown.bs.modal');
    window.debugHidden = next('hidden.bs.modal');
  });
  await page.focus('#debugBtn');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.debugShown), undefined);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.debugHidden), undefined);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'debugBtn', 'the focus after the debug window closed');
  await page.emulateMedia({ reducedMotion: null });
}

// What the panels show and where the focus is: the sidebar open, ☰'s
// aria-expanded, the chat panel open, the focused element's id or class.
const panels = (page) => page.evaluate(() => ({
  sidebar: !document.body.classList.contains('sidebar-collapsed'),
  expanded: document.getElementById('sidebarToggle').getAttribute('aria-expanded'),
  chat: document.getElementById('chatPanel').classList.contains('open'),
  focus: document.activeElement.id || document.activeElement.className,
}));

// The phone's sidebar by keyboard: opened by Enter on ☰ (which tells it is
// open), Tab stops at nothing under it, and the focus stays between its
// links and ☰ both ways round; Escape closes it with the focus back on ☰.
// Opened over the chat panel, a first Escape closes it and a second the
// chat panel, each giving the focus back to its button.
async function checkPhoneSidebarKeys(page, what) {
  await page.focus('#sidebarToggle');
  assert.equal((await panels(page)).expanded, 'false', `☰ of the closed sidebar on ${what}`);
  await page.keyboard.press('Enter');
  assert.deepEqual(await panels(page), { sidebar: true, expanded: 'true', chat: false, focus: 'sidebar-brand' },
    `the sidebar opened by Enter on ${what}`);
  await settled(page);
  await checkTabStops(page, `${what} with the sidebar open`);
  await page.focus('#sidebar a[href]');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await panels(page)).focus, 'sidebarToggle', `Shift+Tab from the sidebar's first link on ${what}`);
  await page.keyboard.press('Tab');
  assert.equal((await panels(page)).focus, 'sidebar-brand', `Tab from ☰ with the sidebar open on ${what}`);
  await page.keyboard.press('Escape');
  assert.deepEqual(await panels(page), { sidebar: false, expanded: 'false', chat: false, focus: 'sidebarToggle' },
    `after Escape closed the sidebar on ${what}`);
  await settled(page);

  await page.focus('#chatToggle');
  await page.keyboard.press('Enter');
  await page.focus('#sidebarToggle');
  await page.keyboard.press('Enter');
  await settled(page);
  await page.keyboard.press('Escape');
  assert.deepEqual(await panels(page), { sidebar: false, expanded: 'false', chat: true, focus: 'sidebarToggle' },
    `after a first Escape with the sidebar over the chat panel on ${what}`);
  await page.keyboard.press('Escape');
  assert.deepEqual(await panels(page), { sidebar: false, expanded: 'false', chat: false, focus: 'chatToggle' },
    `after a second Escape on ${what}`);
  await settled(page);
}

// A desktop window narrowed to half a screen while a person types: the
// text goes on into the field they were in (a form's, then the search box),
// and the sidebar folds, leaving nothing out of reach; widened again, the
// sidebar is back as it was. (The form is filled afresh afterwards.)
async function checkNarrowingWhileTyping(page, what) {
  for (const field of ['#name', '.topbar-search input']) {
    await page.focus(field);
    await page.keyboard.type('Abc');
    await page.setViewportSize({ width: 683, height: WINDOW.viewport.height });
    await nextFrame(page);
    await page.keyboard.type('Def');
    const narrowed = await page.evaluate((selector) => ({
      value: document.querySelector(selector).value,
      focused: document.activeElement === document.querySelector(selector),
      inert: document.querySelectorAll('[inert]').length,
    }), field);
    assert.deepEqual(narrowed, { value: 'AbcDef', focused: true, inert: 0 }, `${field} on ${what} narrowed to 683 px`);
    await page.setViewportSize(WINDOW.viewport);
    await nextFrame(page);
    assert.equal(await collapsed(page), false, `the sidebar on ${what} widened again`);
  }
  await settled(page);
}

// The chat panel opened on a desktop, whose window then narrows to a
// phone's width, takes typing and clicks.
async function checkNarrowingUnderChat(page, what) {
  await press(page.locator('#chatToggle'));
  await settled(page);
  await page.setViewportSize({ width: 390, height: WINDOW.viewport.height });
  await nextFrame(page);
  await settled(page);
  await page.keyboard.type('Hi');
  await page.locator('#chatText').click({ timeout: 5000 });
  await page.keyboard.type('!');
  assert.equal(await page.locator('#chatText').inputValue(), 'Hi!', `the chat panel on ${what} narrowed to 390 px`);
  await page.locator('#chatClose').click();
  await page.setViewportSize(WINDOW.viewport);
  await settled(page);
}

// The chat panel opened by Enter takes the focus; Escape closes it and gives
// the focus back to its button.
async function checkChatFocus(page) {
  await page.focus('#chatToggle');
  await page.keyboard.press('Enter');
  assert.ok(await page.evaluate(() => document.getElementById('chatPanel').contains(document.activeElement)),
    'the focus after the chat panel opened by Enter');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('chatPanel').classList.contains('open')), false,
    'the chat panel after Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chatToggle', 'the focus after Escape closed the chat panel');
  await settled(page);
}

// A tablet's widths beside the expanded sidebar: the top bar's controls lie
// within reach on one line (none as tall as one and a half search boxes),
// and up to 834 px the tenant's name shows whole beside a search box of
// 120 px or more. The page passes the accessibility check at 768 px.
async function checkTabletTopBar(page, what) {
  for (const width of [768, 820, 834, 1024]) {
    await page.setViewportSize({ width, height: WINDOW.viewport.height });
    await checkPage(page, `${what} at ${width} px`);
    const { tall, name, search } = await page.evaluate(() => {
      const input = document.querySelector('.topbar-search input').getBoundingClientRect();
      const tenant = document.getElementById('currentContextName');
      return {
        tall: [...document.querySelectorAll('.topbar :is(a, button, input, .topbar-user)')]
          .filter((control) => control.getClientRects().length > 0 && control.getBoundingClientRect().height >= 1.5 * input.height)
          .map((control) => `${control.id || control.textContent.trim()} (${control.getBoundingClientRect().height} px)`),
        // Whole: its box is laid out and the text no wider (a pixel's rounding apart).
        name: tenant.getBoundingClientRect().width > 1 && tenant.scrollWidth <= tenant.clientWidth + 1 ? tenant.textContent : 'folded or cut',
        search: input.width,
      };
    });
    assert.deepEqual(tall, [], `top bar controls on two lines on ${what} at ${width} px`);
    if (width <= 834) {
      assert.equal(name, 'Larkmoor', `the tenant's name on ${what} at ${width} px`);
      assert.ok(search >= 120, `the search box beside the tenant's name on ${what} at ${width} px is ${search} px wide`);
    }
    if (width === 768) await checkAccessibility(page, 'at 768 px');
  }
  await page.setViewportSize(WINDOW.viewport);
}

// The desktop window shows no scrollbar, as Chromium's headless windows of
// the other roads do (every page starts with a sheet that hides it), except
// where a check gives the page a desktop scrollbar of Firefox's 12 px.
const NO_SCROLLBAR = '::-webkit-scrollbar { display: none }';
const SCROLLBAR = 'html { overflow-y: scroll } ::-webkit-scrollbar { width: 12px } ::-webkit-scrollbar-thumb { background: #888 }';
const hideScrollbars = (context) => context.addInitScript((rule) => {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(rule);
  document.adoptedStyleSheets = [sheet];
}, NO_SCROLLBAR);
const setScrollbar = (page, rule) => page.evaluate((r) => document.adoptedStyleSheets[0].replaceSync(r), rule);

// A desktop window of 300 to 340 px whose page has a 12 px scrollbar: the
// page's width, not the window's, decides the top bar's fit, so each of its
// controls lies beside the scrollbar, clear of the others and of the status
// dot (the narrowest window, 320 px where the phone's width rules still
// hold, and 329 px, the last of the widths where the controls close up).
async function checkTopBarBesideScrollbar(page, what) {
  await setScrollbar(page, SCROLLBAR);
  for (const width of [300, 320, 329]) {
    await page.setViewportSize({ width, height: WINDOW.viewport.height });
    // The new width reaches the page's width listeners (which fold the
    // sidebar) in its next frame; their transitions start only then.
    await nextFrame(page);
    await settled(page);
    await checkPage(page, `${what} at ${width} px beside a 12 px scrollbar`, { pageWidth: false });
  }
  await setScrollbar(page, NO_SCROLLBAR);
  await page.setViewportSize(WINDOW.viewport);
  await settled(page);
}

// Each window a page opens, in a phone's window: every control in it lies
// inside the window, scrolled into view only up or down within it (none
// sideways, so the editor's Save is in reach), on top where a tap lands and
// clear of the status dot; a tap on the editor's Save saves, and a tap on
// the close button closes the window. The windows open and close without
// fading (reduced motion); `ready` tells when a window shows what it read.
const PHONE_WINDOWS = [
  {
    name: 'the debug window', id: 'debugModal',
    open: (page) => press(page.locator('#debugBtn')),
    ready: () => document.getElementById('debugModal').classList.contains('show'),
  },
  {
    name: 'the link selector', id: 'linkSelectorModal',
    open: (page) => press(page.locator('.card-footer a[title="Manage Links"]')),
    ready: () => document.getElementById('linkSelectorModal').classList.contains('show') &&
      document.getElementById('linkSelectorColumns').style.display === '',
  },
  {
    name: 'the source editor', id: 'editModal',
    open: (page) => page.evaluate((file) => openSourceEditor(file, 2), PHONE_FILE),
    ready: () => document.getElementById('editModal').classList.contains('show') &&
      !document.getElementById('editSaveBtn').disabled,
  },
];
// The phone's windows open on the page of a contract: its debug window reads
// the record (not every type has one), and its link selector has a column
// of each type sent before.
const PHONE_WINDOWS_TYPE = 'contracts';
// A file of the data folder for the editor, with a name too long for one
// line of a phone.
const PHONE_FILE = 'notes/minutes-of-the-quarterly-review.md';

async function checkPhoneWindows(page, what) {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const until = (predicate, arg) => page.waitForFunction(predicate, arg, { polling: 'raf' });
  const tap = ({ x, y }) => page.touchscreen.tap(x, y);
  for (const size of [WINDOW.viewport, NARROWEST]) {
    await page.setViewportSize(size);
    for (const modal of PHONE_WINDOWS) {
      const where = `${modal.name} on ${what} at ${size.width}x${size.height}`;
      await modal.open(page);
      await until(modal.ready);
      const { faults, spots } = await page.evaluate((id) => {
        const dialog = document.getElementById(id);
        const dot = document.getElementById('status-dot').getBoundingClientRect();
        const overlap = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) &&
          Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);
        const sideways = (node) => {
          let offset = window.scrollX;
          for (let n = node.parentElement; n; n = n.parentElement) offset += n.scrollLeft;
          return offset;
        };
        const width = document.documentElement.clientWidth;
        const spots = {};
        // The editor's own text box is CodeMirror's whole area.
        const faults = [...dialog.querySelectorAll('a[href], button, input, select, textarea, summary, .CodeMirror')]
          .filter((control) => (control.matches('.CodeMirror') || !control.closest('.CodeMirror')) &&
            control.checkVisibility({ visibilityProperty: true }))
          .map((control) => {
            control.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
            const box = control.getBoundingClientRect();
            const centre = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
            if (control.matches('.modal-header .btn-close')) spots.close = centre;
            if (control.id === 'editSaveBtn') spots.save = centre;
            const name = control.matches('.CodeMirror') ? "the editor's text"
              : (control.id || control.getAttribute('aria-label') || control.placeholder || control.textContent.trim()).slice(0, 30);
            const hit = document.elementFromPoint(centre.x, centre.y);
            const inWindow = box.left > -1 && box.top > -1 && box.right < width + 1 && box.bottom < window.innerHeight + 1;
            if (inWindow && sideways(control) === 0 && hit && control.contains(hit) && !overlap(box, dot)) return null;
            return `${name} at x=${Math.round(box.left)}-${Math.round(box.right)}, y=${Math.round(box.top)}` +
              (sideways(control) ? ` after scrolling ${sideways(control)} px sideways` : '') +
              (overlap(box, dot) ? ' under the status dot' : '');
          })
          .filter(Boolean);
        return { faults, spots };
      }, modal.id);
      assert.deepEqual(faults, [], `controls out of reach in ${where}`);
      // Save is tapped once, in the narrowest window; in both it is in reach.
      if (spots.save && size === NARROWEST) {
        await tap(spots.save);
        await until(() => document.getElementById('editStatus').textContent === 'Saved');
      }
      await tap(spots.close);
      await until((id) => getComputedStyle(document.getElementById(id)).display === 'none', modal.id);
    }
  }
  await page.setViewportSize(WINDOW.viewport);
  await page.emulateMedia({ reducedMotion: null });
}

// A page loaded in a window of 683 px, whose sidebar starts folded, then
// widened: the sidebar shows as a page loaded at the new width starts.
async function checkWidenedAfterLoad(page, url, what) {
  await page.setViewportSize({ width: 683, height: WINDOW.viewport.height });
  await page.goto(url);
  assert.equal(await collapsed(page), true, `the sidebar of ${what} loaded at 683 px`);
  await page.setViewportSize(WINDOW.viewport);
  await nextFrame(page);
  await settled(page);
  assert.deepEqual({ collapsed: await collapsed(page), x: (await page.locator('main.main-content').boundingBox()).x },
    { collapsed: false, x: 220 }, `the sidebar of ${what} loaded at 683 px and widened to ${WIDTH} px`);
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
  // Its colours are measured; the home page's next loads show no others.
  measureContrast(page, false);

  await press(page.locator('#sidebarToggle'));
  assert.equal(await collapsed(page), !PHONE, 'after the toggle');
  await page.goto(home);
  assert.equal(await collapsed(page), true, 'the next page');
  if (PHONE) {
    // Expanded by a tap over the page, and closed by a tap outside it.
    await checkPhoneShell(page, 'the home page');
    await checkNarrowest(page, 'the home page');
  } else {
    await press(page.locator('#sidebarToggle'));
    await page.goto(home);
    assert.equal(await collapsed(page), false, 'expanded again, as stored');
  }
}

async function windowRoad(page, base, dataDir) {
  const home = `${base}/c/larkmoor`;
  if (PHONE) {
    fs.mkdirSync(path.join(dataDir, path.dirname(PHONE_FILE)), { recursive: true });
    fs.writeFileSync(path.join(dataDir, PHONE_FILE), '# Minutes\n\n- figures for the quarter\n');
  } else {
    await hideScrollbars(page.context());
  }
  await sidebarRoad(page, home);

  const sids = {};
  for (const record of ROAD_RECORDS) {
    const list = `${home}/${record.plural}`;
    const first = record === ROAD_RECORDS[0];
    // Colour contrast is measured on the home page, the first type's form,
    // list and record page, a project's pages, the dashboards and the search
    // page: the other types' pages are drawn from the same parts in the same
    // colours (and the other roads measure them all at a desktop's width).
    measureContrast(page, first || record.plural === 'projects');
    const narrowest = PHONE && record === ROAD_RECORDS[ROAD_RECORDS.length - 1];
    if (narrowest) await page.setViewportSize(NARROWEST);
    // On the phone every list and record page is checked at 320 px too.
    const check = async (what, { alsoNarrowest = false } = {}) => {
      await checkPage(page, narrowest ? `${what} at 320 px` : what);
      if (narrowest) await checkSearchBox(page, `${what} at 320 px`);
      if (!alsoNarrowest || !PHONE || narrowest) return;
      await page.setViewportSize(NARROWEST);
      await checkPage(page, `${what} at 320 px`);
      await page.setViewportSize(WINDOW.viewport);
    };
    await page.goto(`${list}/new`);
    await check(`the new ${record.plural} form`);
    if (first && !PHONE) {
      await checkTabStops(page, `the new ${record.plural} form`);
      await checkNarrowingWhileTyping(page, `the new ${record.plural} form`);
    }
    await record.fill(page, sids);
    await submitAndFollow(page, record.button, list, press);
    await check(`the ${record.plural} list`, { alsoNarrowest: true });
    if (first && PHONE) await checkPhoneShell(page, `the ${record.plural} list`);
    if (first && !PHONE) await checkTopBarBesideScrollbar(page, `the ${record.plural} list`);
    const sid = page.locator('table tbody tr td a').first();
    sids[record.plural] = squash(await sid.textContent());
    await Promise.all([page.waitForURL(`${list}/${sids[record.plural]}`), press(sid)]);
    await check(`the ${record.plural} page`, { alsoNarrowest: true });
    if (first && PHONE) {
      await checkPhoneShell(page, `the ${record.plural} page`);
      await checkPhoneSidebarKeys(page, `the ${record.plural} page`);
    }
    if (record.plural === PHONE_WINDOWS_TYPE) await checkPhoneWindows(page, `the ${record.plural} page`);
    if (first && !PHONE) {
      await checkTabStops(page, `the ${record.plural} page`);
      await checkDebugWindowFocus(page);
      await checkChatFocus(page);
      await checkTabletTopBar(page, `the ${record.plural} page`);
      await checkTopBarBesideScrollbar(page, `the ${record.plural} page`);
      await checkNarrowingUnderChat(page, `the ${record.plural} page`);
    }
  }

  if (PHONE) {
    // Logout, tapped on the last record's page at 320 px.
    await Promise.all([page.waitForURL(`${base}/login`), press(page.getByRole('link', { name: 'Logout' }))]);
    await page.setViewportSize(WINDOW.viewport);
  }

  measureContrast(page, true);
  if (PHONE) await phoneDashboards(page, home, sids);

  // A long search, echoed whole, wraps in the window; on the desktop its
  // page is loaded at 683 px and widened.
  const query = 'ab'.repeat(1500);
  if (PHONE) await page.goto(`${home}/search?q=${query}`);
  else await checkWidenedAfterLoad(page, `${home}/search?q=${query}`, 'the search page');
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

runBrowserTest({
  name: `${windowName} window road`,
  prefix: PREFIX,
  road: (page, stack) => windowRoad(page, stack.base, path.join(stack.dir, 'data')),
  window: WINDOW,
});
