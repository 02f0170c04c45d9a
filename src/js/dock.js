// The dock window: the button "An Brelvano" that the core docks into the booking program's
// order window, and, open, the card with the order's documents or what a hand-over
// became. The core sizes and places the window; the page draws the core's view, sends the
// user's choice back and reports one number, the real height of its open list.

import { core, errorText, listen } from './core.js';
import { h } from './dom.js';
import { isValidEmail } from './format.js';

// The heights the core's sizing of the window counts on (logical pixels). dock.css draws
// them; the page tests hold the two together.
export const LAYOUT = Object.freeze({
  width: 400,
  head: 64,
  foot: 68,
  heading: 34,
  row: 56,
  listMax: 392,
  message: 92,
  result: 104,
  address: 92,
});

const RESULT_TITLES = {
  created: 'Reise angelegt',
  updated: 'Reise aktualisiert',
  attached: 'Zur Reise gelegt',
  duplicate: 'Schon bei der Reise',
};
const BAD_ADDRESS = 'Diese E-Mail-Adresse sieht nicht richtig aus.';
// Below this size the closed button's caption would not be read; there it gives way.
const CAPTION_SMALLEST = 8;

// The page's own state; everything else is the core's view, replaced whole.
let view = null;
let chosen = new Set();
let wasOpen = false;
let waiting = false;
let problem = null;
let address = '';
let addressProblem = null;

// "1 Dokument", "4 Dokumente".
function plural(count, one, many) {
  return count === 1 ? `1 ${one}` : `${count} ${many}`;
}

// "ab 14.10.2026, Mallorca": the start date read from the first ten characters, and the
// destination; empty when the trip has neither.
function tripLine(trip) {
  const date = /^(\d{4})-(\d{2})-(\d{2})/.exec(trip.startDate ?? '');
  return [date && `ab ${date[3]}.${date[2]}.${date[1]}`, trip.destination].filter(Boolean).join(', ');
}

// How many kept files go with the trip (a refused one stays behind).
function keptGoing(current) {
  return current.kept.filter((file) => file.state !== 'refused').length;
}

// The documents ticked for the trip, in list order; kept ones are already in it.
function tickedDocuments(current) {
  return current.documents.filter((doc) => !doc.kept && chosen.has(doc.description));
}

function render() {
  const root = document.getElementById('dock');
  const open = view.open === true;
  const opening = open && !wasOpen;
  if (opening) {
    chosen = new Set(view.documents.filter((doc) => doc.chosen).map((doc) => doc.description));
    problem = null;
    address = '';
    addressProblem = null;
  }
  wasOpen = open;
  document.body.classList.toggle('is-closed', !open);
  const focused = root.contains(document.activeElement) ? document.activeElement : null;
  // The list drawn again stays where the user scrolled it; a list just opened starts at its top.
  const scrolled = opening ? 0 : (root.querySelector('.dock-list')?.scrollTop ?? 0);
  const content = !open ? closedButton(view) : view.result ? resultPanel(view.result) : documentsPanel(view);
  keepAddressField(focused, content);
  root.replaceChildren(content);
  fitCaption();
  fitRefusal();
  fitList();
  const list = root.querySelector('.dock-list');
  if (list) list.scrollTop = scrolled;
  // Focusing must not scroll: the page may draw before the window has its new size, and a
  // list scrolled to a row then would stay so once the window has grown.
  const again = focused?.id && document.getElementById(focused.id);
  if (again) again.focus({ preventScroll: true });
  else if (open && !root.contains(document.activeElement)) firstFocus(root)?.focus({ preventScroll: true });
}

// The address field being typed in stays the same element through a render: an e-mail
// field gives no caret position to put back, and a new one would take the caret to the start.
function keepAddressField(focused, content) {
  const next = focused?.id === 'dock-address' && content.querySelector('#dock-address');
  if (!next) return;
  for (const name of ['aria-invalid', 'aria-describedby']) {
    if (next.hasAttribute(name)) focused.setAttribute(name, next.getAttribute(name));
    else focused.removeAttribute(name);
  }
  next.replaceWith(focused);
}

// The first enabled field of the panel, else its primary action.
function firstFocus(root) {
  return root.querySelector('input:not(:disabled), .dock-action.is-primary');
}

function closedButton(current) {
  const busy = current.phase === 'collecting' || current.phase === 'sending';
  const count = keptGoing(current);
  const caption = current.phase === 'collecting' ? 'Einen Moment …' : current.phase === 'sending' ? 'Wird übergeben …' : 'An Brelvano';
  const tooltip = busy
    ? null
    : count > 0
      ? `${plural(count, 'Dokument', 'Dokumente')} für die Reise gemerkt`
      : 'Dokumente dieses Vorgangs an Brelvano übergeben';
  return h(
    'button',
    {
      type: 'button',
      class: `dock-button is-${current.phase}`,
      title: tooltip,
      'aria-busy': busy && 'true',
      onClick: () => {
        if (!busy) core.dockOpen().catch((failure) => console.error('dock_open failed', failure));
      },
    },
    busy ? h('span', { class: 'dock-ring', 'aria-hidden': 'true' }) : mark('mark-app'),
    h('span', { class: 'dock-caption' }, caption),
    !busy && count > 0 && h('span', { class: 'dock-count', 'aria-label': `${count} gemerkt` }, count),
  );
}

function documentsPanel(current) {
  const ticked = tickedDocuments(current);
  // What "Übergeben" would make into one trip.
  const total = keptGoing(current) + ticked.length;
  const message = problem ?? (current.phase === 'failed' ? current.message : null);
  const keptFiles = current.kept.length > 0;
  return h(
    'section',
    { class: 'dock-panel', 'aria-labelledby': 'dock-title' },
    head(
      'mark-app',
      'An Brelvano übergeben',
      total > 0 ? `${plural(total, 'Dokument wird', 'Dokumente werden')} eine Reise` : `Auftrag ${current.auftrag}`,
      h('button', { type: 'button', class: 'dock-close', 'aria-label': 'Schließen', onClick: closeList }, mark('mark-close')),
    ),
    message && h('p', { class: 'dock-message', role: 'alert' }, h('span', { class: 'dock-message-text' }, message)),
    h(
      'div',
      { class: 'dock-list' },
      h(
        'div',
        { class: 'dock-list-body' },
        keptFiles && [
          h('h2', { class: 'dock-section' }, 'Für diese Reise gemerkt'),
          h('ul', { class: 'dock-rows' }, current.kept.map(keptRow)),
          h('h2', { class: 'dock-section' }, `Auftrag ${current.auftrag}`),
        ],
        current.documents.length === 0
          ? h('p', { class: 'dock-empty' }, 'Dieser Vorgang hat noch keine Dokumente.')
          : h('ul', { class: 'dock-rows' }, current.documents.map(documentRow)),
      ),
    ),
    h(
      'footer',
      { class: 'dock-foot' },
      h(
        'button',
        {
          type: 'button',
          class: 'dock-action',
          title: 'Die gewählten Dokumente merken und im nächsten Auftrag weitermachen',
          disabled: waiting || ticked.length === 0,
          onClick: () => handOver(core.dockKeep, ticked),
        },
        'Weiteren Auftrag dazu',
      ),
      h(
        'button',
        { type: 'button', class: 'dock-action is-primary', disabled: waiting || total === 0, onClick: () => handOver(core.dockSend, ticked) },
        'Übergeben',
      ),
    ),
  );
}

// The ticked descriptions in list order; an empty list sends the kept files alone.
function handOver(command, ticked) {
  problem = null;
  run(() => command(ticked.map((doc) => doc.description)));
}

function keptRow(file) {
  const refused = file.state === 'refused';
  const state = refused
    ? file.overridable
      ? 'Nicht als Reiseunterlage erkannt'
      : 'Wird nicht übergeben'
    : file.state === 'checking'
      ? 'Wird geprüft …'
      : null;
  return h(
    'li',
    { class: 'dock-row is-kept' },
    h('span', { class: refused ? 'dock-dot is-refused' : 'dock-dot', 'aria-hidden': 'true' }),
    h(
      'div',
      { class: 'dock-doc' },
      h('span', { class: 'dock-doc-kind' }, file.name),
      state && h('span', { class: refused ? 'dock-doc-sub is-refused' : 'dock-doc-sub' }, state),
    ),
    h(
      'div',
      { class: 'dock-row-actions' },
      refused &&
        file.overridable &&
        h(
          'button',
          {
            type: 'button',
            class: 'dock-remove is-anyway',
            'aria-label': `${file.name} trotzdem mitnehmen`,
            disabled: waiting,
            onClick: () => run(() => core.takeAnyway(file.id)),
          },
          'Trotzdem mitnehmen',
        ),
      h(
        'button',
        { type: 'button', class: 'dock-remove', 'aria-label': `${file.name} entfernen`, disabled: waiting, onClick: () => run(() => core.removeFromBooking(file.id)) },
        'Entfernen',
      ),
    ),
  );
}

function documentRow(doc, index) {
  const id = `doc-${index}`;
  const name = [doc.kind, doc.number].filter(Boolean).join(' ') || doc.description;
  const badge = doc.kept ? 'gemerkt' : doc.sent ? 'übergeben' : null;
  return h(
    'li',
    null,
    h(
      'label',
      { class: doc.kept ? 'dock-row is-done' : 'dock-row', for: id },
      h('input', {
        type: 'checkbox',
        id,
        class: 'dock-tick',
        checked: doc.kept || chosen.has(doc.description),
        disabled: doc.kept,
        onChange: (event) => {
          if (event.target.checked) chosen.add(doc.description);
          else chosen.delete(doc.description);
          // A click on the row leaves the focus on the row in every engine, so the next
          // Space ticks the row in view and the redraw keeps the focus there.
          event.target.focus({ preventScroll: true });
          render();
        },
      }),
      h(
        'span',
        { class: 'dock-doc' },
        h('span', { class: 'dock-doc-kind' }, name),
        h('span', { class: 'dock-doc-sub' }, doc.created ? `erstellt am ${doc.created}` : doc.description),
      ),
      badge && h('span', { class: 'dock-badge' }, badge),
    ),
  );
}

function resultPanel(result) {
  const { trip } = result;
  const handed = `${plural(result.documents, 'Dokument', 'Dokumente')} übergeben`;
  const askAddress = trip && trip.hasEmail === false;
  const line = trip && tripLine(trip);
  return h(
    'section',
    { class: 'dock-panel', 'aria-labelledby': 'dock-title' },
    trip
      ? head('mark-done', RESULT_TITLES[result.status] ?? 'Übergeben', handed)
      : head('mark-review', 'Zur Prüfung im Portal', handed),
    h(
      'div',
      { class: 'dock-result' },
      trip
        ? [
            h('p', { class: 'dock-result-title' }, trip.title || 'Reise'),
            line && h('p', { class: 'dock-result-line' }, line),
            trip.email && !askAddress && h('p', { class: 'dock-result-line' }, `Kunde: ${trip.email}`),
          ]
        : h('p', { class: 'dock-result-line' }, result.message),
      // A refused portal opening would otherwise leave the click without an answer.
      problem && h('p', { class: 'dock-result-line is-problem', role: 'alert' }, problem),
    ),
    askAddress && addressForm(trip),
    h(
      'footer',
      { class: 'dock-foot' },
      h('button', { type: 'button', class: 'dock-action', onClick: closeList }, 'Schließen'),
      h(
        'button',
        { type: 'button', class: 'dock-action is-primary', onClick: () => openPortal(result) },
        trip ? 'Im Portal öffnen' : 'Im Portal prüfen',
      ),
    ),
  );
}

function addressForm(trip) {
  return h(
    'form',
    { class: 'dock-address', novalidate: true, onSubmit: (event) => saveAddress(event, trip) },
    h('label', { class: 'dock-address-label', for: 'dock-address' }, 'E-Mail des Kunden für die App'),
    h(
      'div',
      { class: 'dock-address-row' },
      h('input', {
        type: 'email',
        id: 'dock-address',
        class: 'dock-address-input',
        value: address,
        autocomplete: 'off',
        spellcheck: 'false',
        placeholder: 'kunde@beispiel.de',
        'aria-invalid': addressProblem !== null && 'true',
        'aria-describedby': 'dock-address-hint',
        onInput: (event) => {
          address = event.target.value;
        },
      }),
      h('button', { type: 'submit', class: 'dock-action dock-address-save', disabled: waiting }, 'Speichern'),
    ),
    addressProblem
      ? h('p', { class: 'dock-address-hint is-problem', id: 'dock-address-hint', role: 'alert' }, addressProblem)
      : h('p', { class: 'dock-address-hint', id: 'dock-address-hint' }, 'Damit die Reise beim Kunden in der App erscheint.'),
  );
}

function saveAddress(event, trip) {
  event.preventDefault();
  const typed = address.trim();
  if (!isValidEmail(typed)) {
    addressProblem = BAD_ADDRESS;
    render();
    return;
  }
  addressProblem = null;
  run(
    () => core.setTripEmail(trip.id, typed),
    (reason) => {
      addressProblem = errorText(reason);
    },
  );
}

// The trip, or the draft waiting for review; once the portal opened, the list is done.
async function openPortal(result) {
  problem = null;
  await run(() => (result.trip ? core.openUrl('trip', result.trip.id) : core.openUrl('draft', result.draftId)));
  if (problem === null) closeList();
}

function head(markName, title, subtitle, closeButton) {
  return h(
    'header',
    { class: 'dock-head' },
    mark(markName),
    h('div', { class: 'dock-head-text' }, h('h1', { class: 'dock-title', id: 'dock-title' }, title), h('p', { class: 'dock-sub' }, subtitle)),
    closeButton,
  );
}

function mark(name) {
  return document.getElementById(name).content.firstElementChild.cloneNode(true);
}

function closeList() {
  core.dockClose().catch((failure) => console.error('dock_close failed', failure));
}

// A command the user started: its actions wait meanwhile; a refusal goes to `refused`,
// by default into the message place above the documents.
async function run(command, refused = (reason) => {
  problem = errorText(reason);
}) {
  waiting = true;
  render();
  try {
    await command();
  } catch (reason) {
    refused(reason);
  } finally {
    waiting = false;
    render();
  }
}

// The closed button's caption at the largest size, up to the style's, that fits the button
// place the booking program's row leaves (120 to 150 px wide), so that its words show whole.
function fitCaption() {
  const caption = document.querySelector('.dock-caption');
  if (!caption) return;
  caption.style.removeProperty('font-size');
  let size = parseFloat(getComputedStyle(caption).fontSize);
  const text = document.createRange();
  text.selectNodeContents(caption);
  const over = () => text.getBoundingClientRect().width / caption.getBoundingClientRect().width;
  // The text's width goes with its size: the first guess is near, the steps make sure.
  for (let ratio = over(); ratio > 1 && size > CAPTION_SMALLEST; ratio = over()) {
    size = Math.max(CAPTION_SMALLEST, Math.min(size - 0.5, Math.floor((2 * size) / ratio) / 2));
    caption.style.fontSize = `${size}px`;
  }
}

// A refused portal opening stands under the trip's lines where it fits, else in their
// place, else not at all: the block's height is the core's, and a sentence cut off says
// nothing.
function fitRefusal() {
  const block = document.querySelector('.dock-result');
  const refusal = block?.querySelector('.is-problem');
  if (!refusal) return;
  const fits = () => refusal.getBoundingClientRect().bottom <= block.getBoundingClientRect().bottom;
  block.classList.remove('is-refusal-alone');
  if (fits()) return;
  block.classList.add('is-refusal-alone');
  if (fits()) return;
  block.classList.remove('is-refusal-alone');
  refusal.remove();
}

// Tells the core how high the open list wants to be, so the window fits it; marks the
// list as scrolling where it cannot.
function fitList() {
  const list = document.querySelector('.dock-list');
  // At the button's width names would wrap and every row read too tall.
  if (!list || window.innerWidth < LAYOUT.width) return;
  const content = list.firstElementChild.getBoundingClientRect().height;
  const room = list.clientHeight;
  list.classList.toggle('is-scrolling', content > room + 1);
  const wanted = Math.min(content, LAYOUT.listMax);
  if (Math.abs(wanted - room) > 1) core.dockFit(wanted).catch(() => {});
}

async function start() {
  await listen('dock', (next) => {
    view = next;
    render();
  });
  const fit = () => {
    fitCaption();
    fitList();
  };
  window.addEventListener('resize', fit);
  // Inter arrives after the first drawing and can change how names wrap and captions fit.
  document.fonts?.addEventListener('loadingdone', fit);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && view?.open) closeList();
  });
  try {
    view = await core.dockView();
    render();
  } catch (failure) {
    // The page stays as it is until the first "dock" event.
    console.error('dock_view failed', failure);
  }
}

if (globalThis.document?.getElementById('dock')) start();
