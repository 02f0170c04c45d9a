import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  activityMeta,
  codeChars,
  departure,
  documentName,
  documents,
  formatCode,
  isValidEmail,
  platformOf,
  shortTime,
  showsMessage,
  skippedMeta,
  skippedPlace,
  trips,
  versionLine,
} from '../../../src/js/format.js';

// Local wall-clock times, so the same table holds in every time zone the suite runs in.
const local = (y, mo, d, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s);

test('pairing code: letters and digits upper-cased, at most eight, hyphen from the fifth on', () => {
  assert.equal(codeChars('r2 wt-9f ja-kk'), 'R2WT9FJA');
  assert.equal(codeChars('ä#ö'), '');
  assert.equal(formatCode(codeChars('r2wt9')), 'R2WT-9');
  assert.equal(formatCode('R2WT'), 'R2WT');
  assert.equal(formatCode('R2WT9FJA'), 'R2WT-9FJA');
});

describe('shortTime', () => {
  const cases = [
    ['29 seconds ago', local(2026, 9, 12, 14, 0, 0), local(2026, 9, 12, 14, 0, 29), 'gerade eben'],
    ['30 seconds ago', local(2026, 9, 12, 14, 0, 0), local(2026, 9, 12, 14, 0, 30), 'vor 1 Min.'],
    ['in the future', local(2026, 9, 12, 14, 5), local(2026, 9, 12, 14, 0), 'gerade eben'],
    ['59 min 29 s ago', local(2026, 9, 12, 10, 0, 0), local(2026, 9, 12, 10, 59, 29), 'vor 59 Min.'],
    ['59 min 40 s ago', local(2026, 9, 12, 10, 0, 0), local(2026, 9, 12, 10, 59, 40), '10:00'],
    ['earlier today', local(2026, 9, 12, 8, 5), local(2026, 9, 12, 14, 32), '08:05'],
    ['yesterday 23:59 at 00:01', local(2026, 9, 11, 23, 59), local(2026, 9, 12, 0, 1), 'vor 2 Min.'],
    ['yesterday 23:59 at 01:00', local(2026, 9, 11, 23, 59), local(2026, 9, 12, 1, 0), 'gestern'],
    ['two days ago', local(2026, 9, 10, 23, 0), local(2026, 9, 12, 8, 0), '10.09.'],
    ['an earlier year', local(2025, 12, 31, 10, 0), local(2026, 1, 2, 9, 0), '31.12.'],
    // In Berlin the day after the spring change has 23 hours since the midnight before it,
    // the day after the autumn change 25; both are still one day.
    ['across the spring change', local(2026, 3, 29, 10, 0), local(2026, 3, 30, 9, 0), 'gestern'],
    ['across the autumn change', local(2026, 10, 25, 10, 0), local(2026, 10, 26, 9, 0), 'gestern'],
    ['two days across the spring change', local(2026, 3, 28, 12, 0), local(2026, 3, 30, 9, 0), '28.03.'],
  ];
  for (const [name, at, now, expected] of cases) {
    test(name, () => assert.equal(shortTime(at.toISOString(), now), expected));
  }
  test('an RFC 3339 text with an offset is read as that instant', () => {
    assert.equal(shortTime('2026-09-12T12:00:00+02:00', new Date('2026-09-12T10:03:00Z')), 'vor 3 Min.');
  });
  test('a text that is no date gives no time', () => {
    for (const at of ['gestern', '', null, undefined]) assert.equal(shortTime(at, new Date()), '');
  });
});

test('documentName words the upload marker and drops the extension', () => {
  const cases = [
    ['Mietwagenvoucher##V30871##.pdf.pdf', 'Mietwagenvoucher (Vorgang 30871)'],
    ['E-Ticket##V30871##.pdf (unterschrieben).pdf', 'E-Ticket (Vorgang 30871) (unterschrieben)'],
    ['E-Ticket.PDF (Unterschrieben).Pdf', 'E-Ticket (Unterschrieben)'],
    ['Rechnung.PDF', 'Rechnung'],
    ['plan.pdf.pdf.pdf', 'plan.pdf'],
    ['  Reise   plan\tOktober ', 'Reise plan Oktober'],
    ['Voucher##Vabc##.pdf', 'Voucher##Vabc##'],
    ['A##V1## B##V22##.pdf', 'A (Vorgang 1) B (Vorgang 22)'],
    ['notes.pdf.txt', 'notes.pdf.txt'],
  ];
  for (const [name, expected] of cases) assert.equal(documentName(name), expected, name);
});

test('departure is the calendar date of the trip, never shifted by the time zone', () => {
  const cases = [
    [{ startDate: '2026-10-14' }, 'Abreise 14.10.2026'],
    [{ startDate: '2027-01-01' }, 'Abreise 01.01.2027'],
    [{ startDate: '2026-10-14T00:00:00Z' }, 'Abreise 14.10.2026'],
    [{ startDate: '2026-02-30' }, null],
    [{ startDate: 'bald' }, null],
    [{ startDate: null }, null],
    [{}, null],
    [null, null],
    [undefined, null],
  ];
  for (const [trip, expected] of cases) assert.equal(departure(trip), expected, JSON.stringify(trip));
});

test('counts of documents and trips', () => {
  assert.deepEqual([0, 1, 2].map(documents), ['0\u00a0Unterlagen', '1\u00a0Unterlage', '2\u00a0Unterlagen']);
  assert.deepEqual([0, 1, 12].map(trips), ['0\u00a0Reisen', '1\u00a0Reise', '12\u00a0Reisen']);
});

test('activityMeta by status, and a queued document by the state', () => {
  const online = { online: true, paused: false };
  const cases = [
    ['created', online, 'Neue Reise angelegt', 'ok'],
    ['updated', online, 'Reise aktualisiert', 'ok'],
    ['attached', online, 'Unterlage zugeordnet', 'ok'],
    ['draft', online, 'Zur Prüfung im Portal', 'warn'],
    ['duplicate', online, 'Schon übertragen', 'idle'],
    ['ignored', online, 'Keine Reiseunterlage', 'idle'],
    ['failed', online, 'Fehlgeschlagen', 'err'],
    ['queued', { online: false, paused: true }, 'Wartet auf Internet', 'idle'],
    ['queued', { online: true, paused: true }, 'Wartet, pausiert', 'idle'],
    ['queued', online, 'Wird übertragen', 'busy'],
    ['queued', undefined, 'Wird übertragen', 'busy'],
    ['toString', online, 'Unbekannter Zustand', 'idle'],
    [undefined, online, 'Unbekannter Zustand', 'idle'],
  ];
  for (const [status, state, label, tone] of cases) {
    assert.deepEqual(activityMeta(status, state), { label, tone, busy: tone === 'busy' }, `${status} ${JSON.stringify(state)}`);
  }
  assert.deepEqual(
    ['draft', 'ignored', 'failed', 'updated', 'created', 'attached', 'duplicate', 'queued'].filter(showsMessage),
    ['draft', 'ignored', 'failed', 'updated'],
  );
});

test('skippedMeta names paperwork only by its kind', () => {
  const cases = [
    [{ reason: 'paperwork', kind: 'payroll' }, 'Lohnunterlage', 'Nie übertragen', 'lock'],
    [{ reason: 'paperwork', kind: 'accounts' }, 'Buchhaltungsunterlage', 'Nie übertragen', 'lock'],
    [{ reason: 'paperwork', kind: 'tax' }, 'Steuerunterlage', 'Nie übertragen', 'lock'],
    [{ reason: 'paperwork', kind: 'bank' }, 'Bankunterlage', 'Nie übertragen', 'lock'],
    [{ reason: 'paperwork', kind: 'other' }, 'Buchhaltungsunterlage', 'Nie übertragen', 'lock'],
    [{ reason: 'paperwork', kind: null }, 'Buchhaltungsunterlage', 'Nie übertragen', 'lock'],
    [{ reason: 'list' }, 'Liste aus dem Buchungsprogramm', 'Nie übertragen', 'lock'],
    [{ reason: 'otherAgency' }, 'Ohne Bezug zu Ihrem Büro', 'Ihr Büro steht nicht darin', 'skip'],
    [{ reason: 'unreadable' }, 'Kein lesbarer Text', 'Etwa ein Scan', 'skip'],
    [{ reason: 'notTravel' }, 'Keine Reiseunterlage erkannt', 'Nicht übertragen', 'skip'],
    [{ reason: 'somethingNew' }, 'Keine Reiseunterlage erkannt', 'Nicht übertragen', 'skip'],
  ];
  for (const [item, title, why, icon] of cases) assert.deepEqual(skippedMeta(item), { title, why, icon }, JSON.stringify(item));
});

test('skippedPlace never names the booking program', () => {
  const state = {
    watchedFolders: [
      { kind: 'program', label: 'myJACK Transfer' },
      { kind: 'optional', label: 'Downloads' },
      { kind: 'own', label: 'Eingang' },
    ],
  };
  assert.equal(skippedPlace({ place: null }, state), 'Von Hand gewählt');
  assert.equal(skippedPlace({ place: 'myJACK Transfer' }, state), 'Buchungsprogramm');
  assert.equal(skippedPlace({ place: 'Downloads' }, state), 'Downloads');
  assert.equal(skippedPlace({ place: 'Eingang' }, null), 'Eingang');
});

test('versionLine', () => {
  assert.equal(versionLine('1.1.7', null), 'Brelvano Voravez 1.1.7');
  assert.equal(versionLine(null, { state: 'idle', version: '1.2.0' }), 'Brelvano Voravez');
  assert.equal(versionLine('1.1.7', { state: 'downloading', version: '1.2.0' }), 'Brelvano Voravez 1.1.7 · Update 1.2.0 wird geladen');
  assert.equal(
    versionLine('1.1.7', { state: 'ready', version: null }),
    'Brelvano Voravez 1.1.7 · Ein Update wird im nächsten ruhigen Moment installiert',
  );
});

test('isValidEmail', () => {
  const valid = ['kunde@beispiel.de', 'a.b+c@mail.example.com', 'x@y.zz', 'ü@ö.äö'];
  const invalid = ['', 'kunde@beispiel', 'kunde@beispiel.d', '@beispiel.de', 'kunde@.de', 'ku nde@beispiel.de', 'a@@b.de', ' kunde@beispiel.de', 'kunde@beispiel.de ', null];
  for (const text of valid) assert.equal(isValidEmail(text), true, text);
  for (const text of invalid) assert.equal(isValidEmail(text), false, String(text));
});

test('platform from the user-agent text', () => {
  assert.equal(platformOf('Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120'), 'windows');
  assert.equal(platformOf('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15'), 'linux');
  assert.equal(platformOf(''), 'other');
});
