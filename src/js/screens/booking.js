// The page "Neue Reise": the PDFs of one booking put together by hand, checked one by one
// by the core and confirmed as one trip. Files dropped anywhere on the window, opened with
// the program or picked from the tray land here too. The page keeps no state of its own.

import { h, svg } from '../dom.js';
import { documentName, fileCount, shortTime } from '../format.js';
import { icons } from '../icons.js';

const FILE_STATES = {
  checking: { label: 'Wird geprüft …', tone: 'busy' },
  ready: { label: 'Bereit', tone: 'ok' },
  sent: { label: 'Übertragen', tone: 'ok' },
  refused: { label: 'Wird nicht übertragen', tone: 'idle' },
};

// How a file reads. While the trip is sent the files go one at a time in list order: the
// first ready one is on its way, the later ones wait for it.
export function fileState(file, booking) {
  if (booking.sending && file.state === 'ready') {
    const first = booking.files.find((candidate) => candidate.state === 'ready');
    return first === file ? { label: 'Wird übertragen …', tone: 'busy' } : { label: 'Wartet', tone: 'idle' };
  }
  return Object.hasOwn(FILE_STATES, file.state) ? FILE_STATES[file.state] : FILE_STATES.checking;
}

export function bookingPage(app) {
  const { booking, dropMessage } = app.store;
  const hasFiles = booking.files.length > 0;
  return h(
    'div',
    { class: 'page booking-page' },
    !hasFiles &&
      h('p', { class: 'page-intro' }, 'Fügen Sie alle PDFs einer Buchung hinzu, etwa aus einer E-Mail, und bestätigen Sie sie als eine Reise.'),
    hasFiles && tripCard(app),
    dropMessage && h('p', { class: 'field-error drop-message', role: 'status' }, svg(icons.alert, { size: 18 }), h('span', null, dropMessage)),
    !app.store.state?.autoImport && recentSection(app),
    dropZone(app, hasFiles),
  );
}

// The foot's button: counts only what goes and waits for the checks.
export function confirmButton(app) {
  const { files, sending } = app.store.booking;
  if (files.length === 0) return null;
  const going = files.filter((file) => file.state === 'ready' || file.state === 'sent');
  const sent = files.filter((file) => file.state === 'sent').length;
  const checking = files.some((file) => file.state === 'checking');
  const label = sending
    ? `Wird übertragen … ${sent} von ${going.length}`
    : `Reise bestätigen (${fileCount(going.length)})`;
  return h(
    'button',
    {
      type: 'button',
      class: sending ? 'btn btn-primary is-busy' : 'btn btn-primary',
      disabled: going.length === 0 || checking || sending,
      dataset: { key: 'confirm' },
      onClick: () => app.confirmBooking(),
    },
    sending && h('span', { class: 'spinner', 'aria-hidden': 'true' }),
    label,
  );
}

function tripCard(app) {
  const { booking } = app.store;
  return h(
    'section',
    { class: 'card booking', 'aria-labelledby': 'booking-title' },
    h(
      'div',
      { class: 'booking-head' },
      h('h2', { class: 'section-title', id: 'booking-title' }, 'Unterlagen dieser Reise'),
      // Throws the whole trip away at once, without asking.
      !booking.sending &&
        h('button', { type: 'button', class: 'btn btn-quiet btn-small', dataset: { key: 'discard' }, onClick: () => app.discardBooking() }, 'Verwerfen'),
    ),
    booking.error && h('p', { class: 'field-error booking-error', role: 'alert' }, svg(icons.alert, { size: 18 }), h('span', null, booking.error)),
    h('ul', { class: 'booking-files' }, booking.files.map((file) => fileRow(app, file))),
  );
}

function fileRow(app, file) {
  const { booking } = app.store;
  const shown = fileState(file, booking);
  const name = documentName(file.fileName);
  const refused = file.state === 'refused';
  return h(
    'li',
    { class: 'file' },
    mark(shown.tone),
    h(
      'div',
      { class: 'file-text' },
      h('span', { class: 'file-name', title: file.fileName }, name),
      h('span', { class: 'file-sub' }, h('span', { class: `file-state tone-${shown.tone}` }, shown.label), refused && file.message && `. ${file.message}`),
      // Refused only for not reading as a travel document: the office decides it belongs.
      refused &&
        file.overridable &&
        !booking.sending &&
        h(
          'button',
          { type: 'button', class: 'btn btn-secondary btn-small file-anyway', dataset: { key: `anyway-${file.id}` }, onClick: () => app.takeAnyway(file) },
          'Trotzdem mitnehmen',
        ),
    ),
    !booking.sending &&
      h(
        'button',
        {
          type: 'button',
          class: 'icon-btn',
          'aria-label': `${name} entfernen`,
          title: 'Entfernen',
          dataset: { key: `remove-${file.id}` },
          onClick: () => app.removeFile(file),
        },
        svg(icons.close),
      ),
  );
}

function mark(tone) {
  return tone === 'busy'
    ? h('span', { class: 'spinner', 'aria-hidden': 'true' })
    : h('span', { class: `dot tone-${tone}`, 'aria-hidden': 'true' });
}

// Documents the booking program showed lately; nothing here goes anywhere by itself.
function recentSection(app) {
  const { recent, booking } = app.store;
  return h(
    'section',
    { class: 'recent-section' },
    h('h2', { class: 'section-title' }, 'Gerade im Buchungsprogramm geöffnet'),
    recent.length > 0
      ? h('ul', { class: 'card recent' }, recent.map((file) => h('li', null, recentEntry(app, file, booking.sending))))
      : h(
          'p',
          { class: 'section-note recent-empty' },
          booking.files.length > 0
            ? 'Alles, was Sie zuletzt geöffnet haben, ist schon in dieser Reise.'
            : 'Zeigen oder drucken Sie eine Unterlage in Ihrem Buchungsprogramm. Sie erscheint dann hier.',
        ),
  );
}

function recentEntry(app, file, sending) {
  const name = documentName(file.fileName);
  return h(
    'button',
    {
      type: 'button',
      class: 'file recent-add',
      'aria-label': `${name} hinzufügen`,
      title: 'Zur neuen Reise hinzufügen',
      disabled: sending,
      dataset: { key: `recent-${file.path}` },
      onClick: () => app.addRecent(file),
    },
    svg(icons.file),
    h('span', { class: 'file-text' }, h('span', { class: 'file-name' }, name), h('span', { class: 'file-sub' }, shortTime(file.at))),
    h('span', { class: 'recent-plus' }, svg(icons.plus, { size: 18, stroke: 2.2 })),
  );
}

function dropZone(app, hasFiles) {
  return h(
    'section',
    { class: hasFiles ? 'drop is-compact' : 'drop', 'aria-label': 'Unterlagen hinzufügen' },
    svg(icons.upload, { size: 28 }),
    h('p', { class: 'drop-title' }, hasFiles ? 'Fehlt etwas?' : 'PDFs hierher ziehen'),
    h(
      'p',
      { class: 'drop-sub' },
      hasFiles ? 'Ziehen Sie es auf das Fenster oder wählen Sie es aus.' : 'Alle PDFs einer Buchung: Bestätigung, Tickets, Gutscheine.',
    ),
    h(
      'button',
      { type: 'button', class: 'btn btn-secondary btn-small', dataset: { key: 'pick' }, onClick: () => app.pickFiles() },
      hasFiles ? 'Weitere Dateien' : 'Dateien auswählen',
    ),
  );
}
