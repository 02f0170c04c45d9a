// The pure rules of the main window's screens: which setup step opens, how a pasted code is
// read, the status line, how a file of the manual trip reads, and the update text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { entryStep, needsSetup, pastedCode, progress } from '../../../src/js/screens/onboarding.js';
import { statusLine } from '../../../src/js/screens/overview.js';
import { fileState } from '../../../src/js/screens/booking.js';
import { updateText } from '../../../src/js/screens/settings.js';
import { trayPlaceOf } from '../../../src/js/format.js';

test('needsSetup: not paired, or onboarded exactly false; a core without the field counts as set up', () => {
  assert.equal(needsSetup(null), true);
  assert.equal(needsSetup({ paired: false, onboarded: true }), true);
  assert.equal(needsSetup({ paired: true, onboarded: false }), true);
  assert.equal(needsSetup({ paired: true, onboarded: true }), false);
  assert.equal(needsSetup({ paired: true }), false);
});

test('entryStep: welcome unpaired; paired, the remembered step from autostart on, else autostart', () => {
  const storage = new Map();
  globalThis.localStorage = { getItem: (key) => storage.get(key) ?? null, setItem: (key, value) => storage.set(key, value), removeItem: (key) => storage.delete(key) };
  try {
    storage.set('connect.setupStep', 'test');
    assert.equal(entryStep({ paired: false }), 'welcome');
    assert.equal(entryStep({ paired: true }), 'test');
    for (const remembered of ['connect', 'welcome', 'nonsense']) {
      storage.set('connect.setupStep', remembered);
      assert.equal(entryStep({ paired: true }), 'autostart', remembered);
    }
    storage.clear();
    assert.equal(entryStep({ paired: true }), 'autostart');
    // A storage that fails counts as nothing stored.
    globalThis.localStorage = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    assert.equal(entryStep({ paired: true }), 'autostart');
  } finally {
    delete globalThis.localStorage;
  }
});

test('progress: four counted steps; welcome and done carry no number', () => {
  assert.deepEqual(['welcome', 'connect', 'autostart', 'program', 'test', 'done'].map(progress), [
    null, { n: 1, count: 4 }, { n: 2, count: 4 }, { n: 3, count: 4 }, { n: 4, count: 4 }, null,
  ]);
});

test('pastedCode: a whole code anywhere, else what follows the last colon', () => {
  for (const [pasted, code] of [
    ['Ihr Code: r2wt-9fja', 'R2WT9FJA'],
    ['r2wt 9fja', 'R2WT9FJA'],
    ['R2WT9FJA', 'R2WT9FJA'],
    ['Code (gültig bis 12:00): R2WT-9FJA.', 'R2WT9FJA'],
    ['Kunde: 12 | Code: ab-cd ef', 'ABCDEF'],
    ['xR2WT-9FJA', 'XR2WT9FJ'],
    ['  ', ''],
  ]) {
    assert.equal(pastedCode(pasted), code, pasted);
  }
});

test('statusLine: offline, pause and queue only with the automatic import, the manual trip first', () => {
  const line = (state, sending = false) => statusLine({ store: { state: { online: true, paused: false, autoImport: true, pendingUploads: 0, lastTransferAt: null, ...state }, booking: { sending } } });
  assert.deepEqual(line({ online: false, paused: true }), { tone: 'warn', text: 'Keine Internetverbindung' });
  assert.deepEqual(line({ paused: true, pendingUploads: 2 }, true), { tone: 'warn', text: 'Pausiert' });
  assert.deepEqual(line({ paused: true, autoImport: false }, true), { tone: 'busy', text: 'Die neue Reise wird übertragen …' });
  assert.deepEqual(line({ pendingUploads: 2, autoImport: false }), { tone: 'ok', text: 'Verbunden · Noch nichts übertragen' });
  assert.deepEqual(line({ pendingUploads: 1 }), { tone: 'busy', text: '1\u00a0Unterlage wird übertragen …' });
  assert.deepEqual(line({ lastTransferAt: 'no date' }), { tone: 'ok', text: 'Verbunden · Noch nichts übertragen' });
});

test('fileState: while sending, the first ready file is on its way and later ones wait', () => {
  const files = ['sent', 'ready', 'refused', 'ready', 'checking', 'odd'].map((state, index) => ({ id: `f${index}`, state }));
  const read = (sending) => files.map((file) => fileState(file, { files, sending }).label);
  assert.deepEqual(read(false), ['Übertragen', 'Bereit', 'Wird nicht übertragen', 'Bereit', 'Wird geprüft …', 'Wird geprüft …']);
  assert.deepEqual(read(true), ['Übertragen', 'Wird übertragen …', 'Wird nicht übertragen', 'Wartet', 'Wird geprüft …', 'Wird geprüft …']);
});

test('updateText: a download or install under way comes before the manual check', () => {
  const state = (update) => ({ version: '1.1.7', update });
  assert.deepEqual(updateText(state({ state: 'idle', version: null }), null), { text: 'Sie nutzen Version 1.1.7. Updates kommen automatisch.', ok: false });
  assert.deepEqual(updateText(state({ state: 'idle' }), { result: { available: false } }), { text: 'Sie haben die neueste Version.', ok: true });
  assert.equal(updateText(state({ state: 'idle' }), { result: { available: true, version: '1.2.0' } }).text, 'Version 1.2.0 ist verfügbar und wird geladen.');
  assert.equal(updateText(state({ state: 'idle' }), { error: 'Die Suche hat nicht geklappt.' }).text, 'Die Suche hat nicht geklappt.');
  assert.equal(updateText(state({ state: 'downloading', version: null }), { result: { available: false } }).text, 'Version neu wird geladen …');
  assert.match(updateText(state({ state: 'ready', version: '1.2.0' }), { error: 'x' }).text, /^Version 1\.2\.0 ist geladen\. Sie wird installiert/);
});

test('trayPlaceOf: the taskbar corner on Windows, the panel\'s status area elsewhere', () => {
  assert.equal(trayPlaceOf('windows'), 'unten rechts neben der Uhr (eventuell hinter dem kleinen Pfeil)');
  assert.equal(trayPlaceOf('linux'), 'als Symbol im Statusbereich der Leiste');
});
