// The main window's start: the order of the first commands, which screen shows (also when
// the pairing comes after the start), the start-failure screen, the version line, the
// minute rebuild and the use reports.
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import { MARKUP, appState, appTest, booking, called, file, focusKey, item, snap, startedWindow, trip, unpairedState } from '../support/app.js';

const { pageTest } = useBrowser();

const commandNames = async (stub) =>
  (await stub.calls()).filter((call) => !call.name.startsWith('listen:')).map((call) => call.name);
const screen = (page) =>
  page.evaluate(() => {
    const root = document.getElementById('app');
    if (root.querySelector('.screen.setup')) return 'setup';
    if (root.querySelector('.screen.main')) return 'main';
    return root.querySelector('.title')?.textContent ?? null;
  });

appTest(
  pageTest,
  'paired: get_state, then activity, refusals and the manual trip in this order; the window appears; the overview shows',
  {
    webkit: true,
    script: {
      get_activity: [{ result: [item('a1', { trip: trip('t1') })] }],
      get_skipped: [{ result: [{ id: 's1', at: '2026-09-23T07:00:00Z', reason: 'paperwork', kind: 'payroll', place: 'Downloads', fileName: null }] }],
      get_booking: [{ result: booking([file('f1')]) }],
    },
  },
  async ({ page, stub }) => {
    await called(page, 'trip_to_show');
    const names = await commandNames(stub);
    assert.deepEqual(names.slice(0, 5), ['get_state', 'get_activity', 'get_skipped', 'get_booking', 'show_window']);
    assert.deepEqual(names.slice(5).sort(), ['pending_new_trips', 'trip_to_show']);
    const calls = await stub.calls();
    const listened = calls.filter((call) => call.name.startsWith('listen:')).map((call) => call.name.slice(7));
    assert.deepEqual(listened.slice(0, 7), ['state-changed', 'activity', 'skipped', 'booking', 'new-trip', 'show-trip', 'show-booking']);
    assert.deepEqual(listened.slice(7).sort(), ['drag-drop', 'drag-enter', 'drag-leave', 'drag-over']);
    // Subscribed before the window shows, so no event of the start is missed.
    assert.ok(calls.findIndex((call) => call.name === 'show_window') > calls.findIndex((call) => call.name === 'listen:drag-drop'));
    assert.equal(await screen(page), 'main');
    assert.equal(await page.locator('.bar-title').textContent(), 'Reisebüro Sonnenschein');
    assert.equal(await page.locator('#version').textContent(), 'Brelvano Voravez 1.1.7');
    assert.equal(await page.locator('.trip-title').textContent(), 'Reise t1');
    assert.match(await page.locator('.notice-card[data-notice="booking"]').textContent(), /1\u00a0Unterlage/);
    assert.equal(await page.locator('.more-sub').textContent(), '1\u00a0Datei, etwa Buchhaltung oder Lohn, die nie übertragen wird');
    await snap(page, 'overview');
  },
);

appTest(pageTest, 'not paired: only get_state runs at the start, and the guided setup shows', { webkit: true, script: { get_state: [{ result: unpairedState() }] } }, async ({ page, stub }) => {
  await called(page, 'show_window');
  assert.deepEqual(await commandNames(stub), ['get_state', 'show_window']);
  assert.equal(await screen(page), 'setup');
  assert.equal(await page.locator('.setup-title').textContent(), 'Brelvano Voravez');
});

// The keyring opened only after the start: the core had no token yet, then reports a pairing
// whose setup was finished long ago.
appTest(
  pageTest,
  'paired after the start with the setup finished: the overview shows with its lists, as at a paired start',
  {
    script: {
      get_state: [{ result: unpairedState() }],
      get_activity: [{ result: [item('a1', { trip: trip('t1') })] }],
      get_booking: [{ result: booking([file('f1')]) }],
    },
  },
  async ({ page, stub }) => {
    await called(page, 'show_window');
    await stub.emit('state-changed', appState());
    await page.waitForFunction(() => document.querySelector('.screen.main') || document.querySelector('.setup-count')?.textContent);
    assert.equal(await screen(page), 'main');
    await called(page, 'trip_to_show');
    const names = await commandNames(stub);
    assert.deepEqual(names.slice(0, 5), ['get_state', 'show_window', 'get_activity', 'get_skipped', 'get_booking']);
    assert.deepEqual(names.slice(5).sort(), ['pending_new_trips', 'trip_to_show']);
    assert.equal(await page.locator('.bar-title').textContent(), 'Reisebüro Sonnenschein');
    assert.equal(await page.locator('.trip-title').textContent(), 'Reise t1');
    assert.match(await page.locator('.notice-card[data-notice="booking"]').textContent(), /1\u00a0Unterlage/);
  },
);

for (const [onboarded, expected] of [[false, 'setup'], [true, 'main'], [undefined, 'main']]) {
  const state = appState({ onboarded });
  if (onboarded === undefined) delete state.onboarded;
  appTest(pageTest, `paired with onboarded ${onboarded}: the ${expected} screen shows`, { script: { get_state: [{ result: state }] } }, async ({ page }) => {
    assert.equal(await screen(page), expected);
  });
}

appTest(
  pageTest,
  'a refused get_skipped fails the whole start with its sentence; nothing else runs',
  { started: false, script: { get_skipped: [{ refuse: `Brelvano Online ist gerade nicht erreichbar. ${MARKUP}` }] } },
  async ({ page, stub }) => {
    await page.waitForSelector('#app:not([aria-busy]) .title');
    assert.equal(await screen(page), 'Start fehlgeschlagen');
    assert.equal(await page.locator('.lead').textContent(), `Brelvano Online ist gerade nicht erreichbar. ${MARKUP}`);
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.locator('#version').textContent(), 'Brelvano Voravez 1.1.7');
    assert.deepEqual(await commandNames(stub), ['get_state', 'get_activity', 'get_skipped', 'show_window']);
    assert.equal((await stub.calls()).some((call) => call.name.startsWith('listen:')), false);
    await snap(page, 'start-failed');
  },
);

appTest(
  pageTest,
  'a start that fails without a sentence says the fallback sentence and logs the fault',
  { started: false, script: { get_state: [{ refuse: { code: 500 } }] } },
  async ({ page, expectError }) => {
    expectError(/^console: /);
    await page.waitForSelector('#app:not([aria-busy]) .title');
    assert.equal(await page.locator('.lead').textContent(), 'Das hat leider nicht geklappt. Bitte versuchen Sie es noch einmal.');
  },
);

pageTest('without the page interface the start fails at once with the fallback sentence', {}, async ({ page, expectError }) => {
  expectError(/^console: .*__BRELVANO__ is missing/);
  await page.addInitScript(() => {
    delete window.__BRELVANO__;
  });
  await page.goto(new URL('/index.html', page.url()).href);
  await page.waitForSelector('#app:not([aria-busy]) .title');
  assert.equal(await page.locator('.lead').textContent(), 'Das hat leider nicht geklappt. Bitte versuchen Sie es noch einmal.');
  assert.equal(await page.locator('#version').textContent(), 'Brelvano Voravez');
});

appTest(pageTest, 'the version line follows every state, with the update on its way', {}, async ({ page, stub }) => {
  await stub.emit('state-changed', appState({ update: { state: 'downloading', version: '1.2.0' } }));
  assert.equal(await page.locator('#version').textContent(), 'Brelvano Voravez 1.1.7 · Update 1.2.0 wird geladen');
  await stub.emit('state-changed', appState({ update: { state: 'ready', version: null } }));
  assert.equal(await page.locator('#version').textContent(), 'Brelvano Voravez 1.1.7 · Ein Update wird im nächsten ruhigen Moment installiert');
});

appTest(
  pageTest,
  'the minute rebuild keeps relative times true',
  { script: { get_activity: [{ result: [item('a1', { trip: trip('t1') })] }] } },
  async ({ page }) => {
    await page.clock.pauseAt(Date.parse('2026-09-23T09:41:30+02:00'));
    const time = () => page.locator('.trip-state').textContent();
    assert.match(await time(), /vor 3 Min\.$/);
    await page.clock.runFor(60_000);
    assert.match(await time(), /vor 4 Min\.$/);
  },
);

appTest(pageTest, 'many keys and clicks within 20 seconds report the use once', {}, async ({ page, stub }) => {
  await page.clock.pauseAt(Date.parse('2026-09-23T09:42:00+02:00'));
  for (let i = 0; i < 5; i += 1) await page.keyboard.press('Tab');
  await page.mouse.click(200, 300);
  await page.mouse.wheel(0, 40);
  assert.equal((await stub.commands('window_used')).length, 1);
  await page.clock.runFor(19_000);
  await page.keyboard.press('Tab');
  assert.equal((await stub.commands('window_used')).length, 1);
  await page.clock.runFor(1_000);
  await page.keyboard.press('Tab');
  assert.equal((await stub.commands('window_used')).length, 2);
});

appTest(
  pageTest,
  'a failed window_used, show_window or trip_to_show is only logged',
  {
    started: false,
    script: {
      show_window: [{ refuse: 'nein' }],
      trip_to_show: [{ refuse: 'nein' }],
      pending_new_trips: [{ refuse: 'nein' }],
      window_used: [{ refuse: 'nein' }],
    },
  },
  async ({ page, stub, expectError }) => {
    expectError(/^console: show_window failed/);
    expectError(/^console: trip_to_show failed/);
    expectError(/^console: pending_new_trips failed/);
    expectError(/^console: window_used failed/);
    await startedWindow(page);
    await called(page, 'trip_to_show');
    await page.keyboard.press('Tab');
    await called(page, 'window_used');
    assert.equal(await screen(page), 'main');
    assert.equal(await focusKey(page), 'settings');
    assert.equal((await stub.commands('show_window')).length, 1);
  },
);
