// The main window under test: index.html in a window of its real size, started against a
// page interface whose answers each test scripts (the tests reach it only through the
// stub's side: script, emit, release, commands), or against the real core.
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { ENGINE } from './browser.js';

// The page's clock starts here, in Berlin time, so relative times are fixed.
export const NOW = Date.parse('2026-09-23T09:41:00+02:00');
const WINDOW = { width: 460, height: 680 };
export const NARROW = { width: 400, height: 560 };
export const MARKUP = '<img src=x onerror=alert(1)>';
// Screenshots, one folder per engine: the build's artifacts when the run names them.
const ARTIFACTS = `${process.env.BRELVANO_ARTIFACTS ?? fileURLToPath(new URL('../artifacts/', import.meta.url))}/${ENGINE}/`;

// An RFC 3339 text `minutes` before NOW.
export const ago = (minutes) => new Date(NOW - minutes * 60_000).toISOString();

export function appState(fields = {}) {
  return {
    paired: true,
    onboarded: true,
    agency: { name: 'Reisebüro Sonnenschein', logoUrl: null, contactEmail: 'info@sonnenschein.de' },
    device: { name: 'Empfang' },
    online: true,
    paused: false,
    autostart: true,
    notifications: true,
    version: '1.1.7',
    lastTransferAt: null,
    pendingUploads: 0,
    sources: [{ id: 'myjack', label: 'myJACK', installed: false, running: false }],
    watchedFolders: [
      { path: '/tmp/myjack', label: 'myJACK', kind: 'program', id: null, on: true },
      { path: '/home/anna/Downloads', label: 'Downloads', kind: 'optional', id: 'downloads', on: false },
      { path: '/home/anna/Schreibtisch', label: 'Schreibtisch', kind: 'optional', id: 'desktop', on: true },
    ],
    update: { state: 'idle', version: null },
    windowAuftrag: null,
    windowAuftragRestart: false,
    autoImport: true,
    ...fields,
  };
}

export const unpairedState = (fields = {}) =>
  appState({ paired: false, onboarded: false, agency: null, device: null, lastTransferAt: null, ...fields });

export function trip(id, fields = {}) {
  return { id, title: `Reise ${id}`, destination: 'Mallorca', startDate: '2026-10-14', accessCode: 'R2WT-9FJA', email: 'kunde@beispiel.de', hasEmail: true, ...fields };
}

export function item(id, fields = {}) {
  return { id, at: ago(3), fileName: `${id}.pdf`, status: 'created', message: 'Neue Reise angelegt.', trip: null, draftId: null, ...fields };
}

export function file(id, fields = {}) {
  return { id, fileName: `${id}.pdf`, sha256: null, source: `/home/anna/${id}.pdf`, state: 'ready', message: null, overridable: false, ...fields };
}

export function booking(files = [], fields = {}) {
  return { files, sending: false, error: null, ...fields };
}

// The answers a started window needs; a test replaces what it is about.
function appScript(overrides = {}) {
  const ok = (result) => [{ result }];
  return {
    get_state: ok(appState()),
    get_activity: ok([]),
    get_skipped: ok([]),
    get_booking: ok(booking()),
    show_window: ok(null),
    window_used: ok(null),
    pending_new_trips: ok([]),
    trip_to_show: ok(null),
    recent_documents: ok([]),
    new_trips_seen: ok(null),
    open_url: ok(null),
    ...overrides,
  };
}

// A test of the whole window against the stub: options as pageTest's, with `script` merged
// over appScript, on the page's clock standing at NOW.
export function appTest(pageTest, name, options, body) {
  const { script, ...rest } = options;
  windowTest(pageTest, name, { clock: NOW, ...rest, script: appScript(script) }, body);
}

// The main window at its size in Berlin time. The body runs once the start has ended and a
// screen shows (unless `started` is false).
export function windowTest(pageTest, name, options, body) {
  const { started = true, ...rest } = options;
  pageTest(name, { page: '/index.html', viewport: WINDOW, timezoneId: 'Europe/Berlin', ...rest }, async (context) => {
    if (started) await startedWindow(context.page, { entrance: !rest.paused });
    await body(context);
  });
}

// The start has ended and a screen shows; with `entrance`, its entrance has played too (a
// rebuild that is not asked for waits for it).
export async function startedWindow(page, { entrance = true } = {}) {
  await page.waitForSelector('#app:not([aria-busy]) > .screen');
  if (entrance) await page.waitForFunction(() => !document.querySelector('.is-opening'));
}

// The element with the focus, by its focus key.
export const focusKey = (page) => page.evaluate(() => document.activeElement?.dataset?.key ?? null);

export const announced = (page, sentence) =>
  page.waitForFunction((text) => document.getElementById('announcer').textContent === text, sentence);

// Records every sentence the live region shows from now on, so that one replaced within
// a frame by the next is still seen; heardSince waits for one of them.
export const recordAnnouncements = (page) =>
  page.evaluate(() => {
    const announcer = document.getElementById('announcer');
    const heard = (window.__announcements = []);
    new MutationObserver(() => announcer.textContent && heard.push(announcer.textContent)).observe(announcer, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
export const heardSince = (page, sentence) =>
  page.waitForFunction((text) => window.__announcements.includes(text), sentence);

export const texts = (page, selector) => page.locator(selector).allTextContents();

// Waits until the stub has seen `count` calls of a command.
export const called = (page, name, count = 1) =>
  page.waitForFunction(
    ([wanted, n]) => window.__BRELVANO_STUB__.calls.filter((call) => call.name === wanted).length >= n,
    [name, count],
  );

// Screenshots are test artifacts, never committed.
export async function snap(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: `${ARTIFACTS}${name}.png` });
}
