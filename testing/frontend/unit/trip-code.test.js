import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  addressProblem,
  needsEmail,
  primaryLabel,
  queuedAnnouncement,
  tripAnnouncement,
  tripChanged,
  tripFacts,
  tripName,
} from '../../../src/js/trip-code.js';

test('needsEmail unless the service holds the address', () => {
  assert.deepEqual([true, false, null, undefined].map((hasEmail) => needsEmail({ hasEmail })), [false, true, true, true]);
});

test('a trip in words: name, facts and the announcements', () => {
  const full = { title: 'Rundreise', destination: 'Türkei', startDate: '2026-10-14', accessCode: 'R2WT-9FJA' };
  const bare = { title: '', destination: null, startDate: null, accessCode: null };
  assert.equal(tripName(full), 'Rundreise');
  assert.equal(tripName({ ...bare, destination: 'Kreta' }), 'Kreta');
  assert.equal(tripName(bare), 'Reise');
  assert.equal(tripFacts(full), 'Türkei · Abreise 14.10.2026');
  assert.equal(tripFacts({ ...bare, startDate: '2026-10-14' }), 'Abreise 14.10.2026');
  assert.equal(tripFacts(bare), '');
  assert.equal(tripAnnouncement(full), 'Neue Reise übernommen: Rundreise. Reisecode R2WT-9FJA.');
  assert.equal(tripAnnouncement(bare), 'Neue Reise übernommen: Reise. Reisecode .');
  assert.equal(queuedAnnouncement(full), 'Noch eine neue Reise übernommen: Rundreise. Sie folgt nach dieser.');
});

test('the address sentences', () => {
  assert.equal(addressProblem(''), 'Bitte tragen Sie die E-Mail-Adresse Ihres Kunden ein.');
  assert.equal(addressProblem('kunde@beispiel'), 'Bitte prüfen Sie die E-Mail-Adresse.');
  assert.equal(addressProblem('kunde@beispiel.de'), null);
});

test('the primary button names the trips still waiting', () => {
  assert.deepEqual([0, 1, 3].map(primaryLabel), ['Fertig', 'Nächste Reise (1 weitere)', 'Nächste Reise (3 weitere)']);
});

test('an offered trip redraws the dialog only when something it shows changed', () => {
  const shown = { id: 't', title: 'A', destination: 'B', startDate: '2026-10-14', accessCode: 'C', hasEmail: false, email: null };
  assert.equal(tripChanged(shown, { ...shown }), false);
  assert.equal(tripChanged(shown, { id: 't', title: 'A' }), false);
  for (const field of ['title', 'destination', 'startDate', 'accessCode', 'email']) {
    assert.equal(tripChanged(shown, { ...shown, [field]: 'X' }), true, field);
  }
  assert.equal(tripChanged(shown, { ...shown, hasEmail: true }), true);
});
