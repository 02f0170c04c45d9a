// The activity list read as trips: the core reports one entry per document, the office
// thinks in trips. Documents are grouped by the trip they went into, else by the portal
// draft they wait in, else each on its own; each group gets one state, one title, a
// filter class and a search text.

import { activityMeta, documentName } from './format.js';
import { needsEmail } from './trip-code.js';

// Groups of the activity list (newest first), in the order they were opened, so newest
// first by their newest document. The newest entry carries the trip as the service has it now.
export function tripGroups(activity) {
  const groups = new Map();
  for (const item of activity) {
    const key = groupKey(item);
    if (!groups.has(key)) groups.set(key, { key, trip: item.trip ?? null, draftId: item.draftId ?? null, items: [] });
    groups.get(key).items.push(item);
  }
  return [...groups.values()];
}

// A group's documents without repeated ones; all of them when only repeats are left.
export function groupDocuments(group) {
  const distinct = group.items.filter((item) => item.status !== 'duplicate');
  return distinct.length > 0 ? distinct : group.items;
}

// One state for the whole group; the first rule that matches wins.
export function groupState(group, state) {
  const newest = group.items[0];
  if (group.items.some((item) => item.status === 'queued')) {
    const meta = activityMeta('queued', state);
    return { kind: 'busy', label: meta.label, tone: meta.tone, busy: meta.busy, reason: null, todo: false };
  }
  if (group.trip) {
    // Without the customer's address the Reisecode opens nothing yet.
    return needsEmail(group.trip)
      ? { kind: 'app', label: 'In der App, ohne E-Mail-Adresse', tone: 'warn', busy: false, reason: null, todo: true }
      : { kind: 'app', label: 'In der App', tone: 'ok', busy: false, reason: null, todo: false };
  }
  if (group.draftId || newest.status === 'draft') {
    const explained = group.items.find((item) => item.status === 'draft') ?? newest;
    return { kind: 'review', label: 'Zur Prüfung im Portal', tone: 'warn', busy: false, reason: explained.message || null, todo: true };
  }
  const reason = newest.message || null;
  if (newest.status === 'failed') return { kind: 'notSent', label: 'Nicht übertragen', tone: 'err', busy: false, reason, todo: true };
  if (newest.status === 'duplicate') return { kind: 'notSent', label: 'Schon übertragen', tone: 'idle', busy: false, reason, todo: false };
  return { kind: 'notSent', label: 'Keine Reiseunterlage', tone: 'idle', busy: false, reason, todo: false };
}

export function groupTitle(group) {
  return group.trip?.title || group.trip?.destination || documentName(group.items[0].fileName);
}

// The trip list's filters, in their order. A busy group passes only "Alle".
export const FILTERS = [
  { id: 'all', label: 'Alle', test: () => true },
  { id: 'todo', label: 'Zu erledigen', test: (state) => state.todo },
  { id: 'app', label: 'In der App', test: (state) => state.kind === 'app' },
  { id: 'review', label: 'Zur Prüfung', test: (state) => state.kind === 'review' },
  { id: 'notSent', label: 'Nicht übertragen', test: (state) => state.kind === 'notSent' },
];

// Text made comparable for the search: no accents, lower case, no dashes or underscores,
// single blanks. So "turkei" finds "Türkei" and a Reisecode typed without hyphens finds the trip.
export function searchText(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[-\u2013\u2014_]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

// Whether every word of the query occurs somewhere in the group's text.
export function matches(group, query) {
  const words = searchText(query).split(' ').filter(Boolean);
  if (words.length === 0) return true;
  const haystack = searchText(groupText(group));
  return words.every((word) => haystack.includes(word));
}

function groupKey(item) {
  if (item.trip) return `trip-${item.trip.id}`;
  if (item.draftId) return `draft-${item.draftId}`;
  return `file-${item.id}`;
}

function groupText(group) {
  const trip = group.trip ?? {};
  const parts = [trip.title, trip.destination, trip.accessCode, trip.email];
  for (const item of group.items) parts.push(documentName(item.fileName), item.message);
  return parts.filter(Boolean).join(' ');
}
