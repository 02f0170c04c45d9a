import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FILTERS, groupDocuments, groupState, groupTitle, matches, searchText, tripGroups } from '../../../src/js/trips.js';

const online = { online: true, paused: false };
const trip = (id, fields = {}) => ({ id, title: null, destination: null, startDate: null, accessCode: null, email: null, hasEmail: true, ...fields });
let serial = 0;
const item = (status, fields = {}) => ({ id: `a${(serial += 1)}`, at: '2026-09-12T10:00:00Z', fileName: 'Reise.pdf', status, message: '', trip: null, draftId: null, ...fields });
const group = (...items) => tripGroups(items)[0];

test('tripGroups: by trip, else draft, else each on its own, newest group first', () => {
  const newest = trip('t1', { title: 'Türkei Rundreise' });
  const activity = [
    item('updated', { id: 'n1', trip: newest }),
    item('ignored', { id: 'n2' }),
    item('draft', { id: 'n3', draftId: 'd1' }),
    item('created', { id: 'n4', trip: trip('t1', { title: 'Alter Titel' }) }),
    item('draft', { id: 'n5', draftId: 'd1' }),
    item('failed', { id: 'n6' }),
  ];
  const groups = tripGroups(activity);
  assert.deepEqual(
    groups.map((g) => [g.key, g.items.map((i) => i.id)]),
    [
      ['trip-t1', ['n1', 'n4']],
      ['file-n2', ['n2']],
      ['draft-d1', ['n3', 'n5']],
      ['file-n6', ['n6']],
    ],
  );
  assert.equal(groups[0].trip, newest);
  assert.equal(groups[2].draftId, 'd1');
});

test('groupDocuments leaves out repeats unless nothing else is left', () => {
  const t = trip('t');
  assert.deepEqual(groupDocuments(group(item('duplicate', { id: 'x', trip: t }), item('duplicate', { id: 'y', trip: t }))).map((i) => i.id), ['x', 'y']);
  assert.deepEqual(groupDocuments(group(item('duplicate', { trip: t }), item('created', { id: 'c', trip: t }))).map((i) => i.id), ['c']);
});

describe('groupState, first matching rule wins', () => {
  const complete = trip('t', { email: 'kunde@beispiel.de', hasEmail: true });
  const cases = [
    ['a queued document makes even a complete trip busy', group(item('queued', { trip: complete }), item('created', { trip: complete })), online,
      { kind: 'busy', label: 'Wird übertragen', tone: 'busy', busy: true, reason: null, todo: false }],
    ['busy while offline says why it waits', group(item('queued')), { online: false, paused: false },
      { kind: 'busy', label: 'Wartet auf Internet', tone: 'idle', busy: false, reason: null, todo: false }],
    ['a trip with the address', group(item('created', { trip: complete })), online,
      { kind: 'app', label: 'In der App', tone: 'ok', busy: false, reason: null, todo: false }],
    ['a trip whose address is unknown (null) still needs it', group(item('created', { trip: trip('t', { hasEmail: null }) })), online,
      { kind: 'app', label: 'In der App, ohne E-Mail-Adresse', tone: 'warn', busy: false, reason: null, todo: true }],
    ['a draft group takes the reason of its first draft entry', group(item('failed', { draftId: 'd', message: 'Zeitüberschreitung' }), item('draft', { draftId: 'd', message: 'Bitte prüfen' })), online,
      { kind: 'review', label: 'Zur Prüfung im Portal', tone: 'warn', busy: false, reason: 'Bitte prüfen', todo: true }],
    ['a draft without a sentence has no reason', group(item('draft')), online,
      { kind: 'review', label: 'Zur Prüfung im Portal', tone: 'warn', busy: false, reason: null, todo: true }],
    ['newest failed', group(item('failed', { message: 'Abgelehnt.' })), online,
      { kind: 'notSent', label: 'Nicht übertragen', tone: 'err', busy: false, reason: 'Abgelehnt.', todo: true }],
    ['newest is a repeat', group(item('duplicate')), online,
      { kind: 'notSent', label: 'Schon übertragen', tone: 'idle', busy: false, reason: null, todo: false }],
    ['anything else is no travel document', group(item('ignored', { message: 'Kein Reisebezug.' })), online,
      { kind: 'notSent', label: 'Keine Reiseunterlage', tone: 'idle', busy: false, reason: 'Kein Reisebezug.', todo: false }],
  ];
  for (const [name, g, state, expected] of cases) test(name, () => assert.deepEqual(groupState(g, state), expected));
});

test('groupTitle: title, else destination, else the newest document in words', () => {
  assert.equal(groupTitle(group(item('created', { trip: trip('t', { title: 'Rundreise', destination: 'Türkei' }) }))), 'Rundreise');
  assert.equal(groupTitle(group(item('created', { trip: trip('t', { title: '', destination: 'Türkei' }) }))), 'Türkei');
  assert.equal(groupTitle(group(item('failed', { fileName: 'Voucher##V42##.pdf.pdf' }))), 'Voucher (Vorgang 42)');
});

test('FILTERS in order, and a busy group only under "Alle"', () => {
  assert.deepEqual(FILTERS.map((f) => [f.id, f.label]), [
    ['all', 'Alle'],
    ['todo', 'Zu erledigen'],
    ['app', 'In der App'],
    ['review', 'Zur Prüfung'],
    ['notSent', 'Nicht übertragen'],
  ]);
  const passing = (g) => FILTERS.filter((f) => f.test(groupState(g, online))).map((f) => f.id);
  assert.deepEqual(passing(group(item('queued', { trip: trip('t', { hasEmail: false }) }))), ['all']);
  assert.deepEqual(passing(group(item('created', { trip: trip('t', { hasEmail: false }) }))), ['all', 'todo', 'app']);
  assert.deepEqual(passing(group(item('draft'))), ['all', 'todo', 'review']);
  assert.deepEqual(passing(group(item('duplicate'))), ['all', 'notSent']);
});

test('searchText folds accents, case, dashes and blanks', () => {
  assert.equal(searchText('  Türkei –  Côte_d’Azur—R2WT-9FJA '), 'turkei coted’azurr2wt9fja');
  assert.equal(searchText(null), '');
});

test('matches: every word somewhere in the trip, its code, address, documents or sentences', () => {
  const g = group(
    item('created', {
      fileName: 'Hotelvoucher##V30871##.pdf',
      message: 'Reise angelegt.',
      trip: trip('t', { title: 'Türkei Rundreise', destination: 'Antalya', accessCode: 'R2WT-9FJA', email: 'kunde@beispiel.de' }),
    }),
  );
  const cases = [
    ['turkei', true],
    ['TÜRKEI rund', true],
    ['r2wt9fja', true],
    ['r2wt-9fja', true],
    ['vorgang 30871', true],
    ['beispiel', true],
    ['angelegt', true],
    ['talya', true],
    ['', true],
    [' - – ', true],
    ['turkei spanien', false],
  ];
  for (const [query, expected] of cases) assert.equal(matches(g, query), expected, query);
});
