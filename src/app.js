// The main window: its one store, the start, the guided setup and the main screen with its
// pages, the core's events and the shell's drag events, and the operations the screens call
// back into. A page is rebuilt whole from the store after every change; focus, caret,
// scroll position and the open filter list survive through the elements' focus keys.

import { appVersion, core, errorText, listen } from './js/core.js';
import { announce, byKey, h, setBusy, svg } from './js/dom.js';
import { documentName, fileCount, versionLine } from './js/format.js';
import { icons } from './js/icons.js';
import { closeDialog, opening, stagger } from './js/motion.js';
import { newTripDialog } from './js/trip-code.js';
import { groupState, groupTitle, tripGroups } from './js/trips.js';
import { bookingPage, confirmButton } from './js/screens/booking.js';
import { needsSetup, setupScreen } from './js/screens/onboarding.js';
import { overviewPage, statusLine } from './js/screens/overview.js';
import { disconnectDialog, settingsPage } from './js/screens/settings.js';
import { skippedPage } from './js/screens/skipped.js';

const ACTIVITY_LIMIT = 50;
const SKIPPED_LIMIT = 20;
const ENTRANCE_MS = 700;
const MINUTE_MS = 60_000;
const RECENT_POLL_MS = 3000;
const USE_REPORT_MS = 20_000;

// The pages of the main screen: the top bar's title, the page, and the focus key of the
// element on the overview that leads there (the focus goes back to it on return).
const VIEWS = {
  overview: { title: null, page: overviewPage, from: null },
  booking: { title: 'Neue Reise', page: bookingPage, from: 'add' },
  settings: { title: 'Einstellungen', page: settingsPage, from: 'settings' },
  skipped: { title: 'Auf diesem Computer geblieben', page: skippedPage, from: 'skipped' },
};

const emptyBooking = () => ({ files: [], sending: false, error: null });

const store = {
  state: null,
  activity: [],
  skipped: [],
  screen: 'setup',
  opened: false,
  view: 'overview',
  overviewTop: 0,
  query: '',
  filter: 'all',
  filterMenu: { open: false, active: 'all' },
  expanded: new Set(),
  disconnected: false,
  trayHint: false,
  dragOver: false,
  dropMessage: null,
  booking: emptyBooking(),
  recent: [],
  settingsError: null,
  savingSetting: null,
  savingFolder: null,
  folderError: null,
  updateCheck: null,
  fresh: new Set(),
  shown: null,
};

const root = document.getElementById('app');
// The screen on show: the main screen's parts, or the setup with its update operation.
let main = null;
let setup = null;
// The first main screen's entrance, and whether a rebuild waits for its end.
const entrance = { playing: false, waiting: false };
// The last answer of recent_documents as JSON text, kept across pages.
let lastRecent = null;
let lastUse = Number.NEGATIVE_INFINITY;
// "booking" events so far: a command's answer is kept only when none came meanwhile.
let bookingEvents = 0;
// The lists of a late pairing are on their way; the setup is not handed any state.
let joining = false;

const app = {
  store,
  go,
  show,
  refresh: (focus) => render({ focus }),
  upsertActivity,
  setSetting,
  setFolder,
  addFolder,
  removeFolder,
  checkUpdate,
  confirmDisconnect: () => disconnectDialog(app),
  afterUnpair,
  pickFiles: () => bookingCommand(null, () => core.pickForBooking()),
  addRecent,
  removeFile: (file) => bookingCommand(`${documentName(file.fileName)} entfernt.`, () => core.removeFromBooking(file.id)),
  takeAnyway: (file) => bookingCommand(`${documentName(file.fileName)} wird mitgenommen.`, () => core.takeAnyway(file.id)),
  discardBooking: () => bookingCommand('Die Unterlagen wurden verworfen.', () => core.discardBooking()),
  confirmBooking: () => bookingCommand(null, () => core.confirmBooking()),
  setQuery,
  resetFilter,
  toggleTrip,
  filterMenu: {
    open: (active) => setFilterMenu(true, active, 'filter-list'),
    move: (active) => setFilterMenu(true, active, 'filter-list'),
    pick: (id) => {
      store.filter = id;
      setFilterMenu(false, id, 'filter');
    },
    // After Tab the key's own default moves the focus on from the filter button.
    close: () => setFilterMenu(false, store.filterMenu.active, 'filter'),
  },
};

start();

async function start() {
  try {
    store.state = await core.getState();
    if (store.state?.paired) Object.assign(store, await pairedLists());
  } catch (failure) {
    await startFailed(failure);
    return;
  }
  root.removeAttribute('aria-busy');
  await Promise.all([
    listen('state-changed', onStateChanged),
    listen('activity', (item) => {
      upsertActivity(item);
      render();
    }),
    listen('skipped', onSkipped),
    listen('booking', onBooking),
    listen('new-trip', lookForNewTrips),
    listen('show-trip', showTrip),
    listen('show-booking', onShowBooking),
  ]);
  await wireWindow();
  writeVersion();
  setInterval(() => render(), MINUTE_MS);
  await appear();
  enter();
}

// The lists of a paired computer, asked for in this order.
async function pairedLists() {
  const activity = await core.getActivity();
  const skipped = await core.getSkipped();
  const booking = await core.getBooking();
  return { activity, skipped, booking };
}

// The screen the kept state asks for: the guided setup, or the main screen.
function enter() {
  go(needsSetup(store.state) ? 'setup' : 'main');
  // A window opened for a new trip or by a notification click was not there yet when the
  // core announced it.
  pollRecent();
  lookForNewTrips();
  showTrip();
}

// A pairing that a set-up computer reports after the start (its keyring opened late): the
// window goes where a paired start goes, once the lists are in. The setup waits meanwhile.
async function enterPaired() {
  joining = true;
  let lists = null;
  try {
    lists = await pairedLists();
  } catch (failure) {
    console.error('lists after a late pairing failed', failure);
  } finally {
    joining = false;
  }
  // The pairing ended again while the lists were on their way, or an earlier late pairing
  // has left the setup already.
  if (store.screen !== 'setup' || needsSetup(store.state)) return;
  if (lists) Object.assign(store, lists);
  enter();
}

// The start-failure screen: final until the window is opened again; nothing else runs.
async function startFailed(failure) {
  const sentence = errorText(failure);
  const version = await appVersion().catch(() => null);
  document.getElementById('version').textContent = versionLine(version, null);
  await appear();
  root.replaceChildren(
    h(
      'section',
      { class: 'screen' },
      h('div', { class: 'setup-body' }, h('h1', { class: 'title' }, 'Start fehlgeschlagen'), h('p', { class: 'lead' }, sentence)),
    ),
  );
  root.removeAttribute('aria-busy');
}

// A new main window starts hidden: it is shown once the fonts are in, so the entrance plays
// in a visible window and no text changes its face while it arrives.
async function appear() {
  await Promise.all([...document.fonts].map((face) => face.load().catch(() => null)));
  try {
    await core.showWindow();
  } catch (failure) {
    console.error('show_window failed', failure);
  }
}

async function wireWindow() {
  // Only the shell's drag events carry real file paths; the whole window takes a drop.
  await Promise.all([
    listen('drag-enter', onDragOver),
    listen('drag-over', onDragOver),
    listen('drag-leave', () => setDragOver(false)),
    listen('drag-drop', (payload) => {
      setDragOver(false);
      const paths = Array.isArray(payload?.paths) ? payload.paths : [];
      if (store.screen === 'main' && paths.length > 0) addPaths(paths);
    }),
  ]);
  document.addEventListener('keydown', onEscape);
  document.addEventListener('click', onClickOutsideFilter, true);
  for (const type of ['pointerdown', 'keydown', 'wheel']) {
    window.addEventListener(type, reportUse, { capture: true, passive: true });
  }
  setInterval(pollRecent, RECENT_POLL_MS);
  window.addEventListener('focus', pollRecent);
  document.addEventListener('visibilitychange', pollRecent);
}

// ---- screens and pages

function go(screen) {
  store.screen = screen;
  main = null;
  setup = null;
  entrance.playing = false;
  entrance.waiting = false;
  if (screen === 'setup') {
    setup = setupScreen(app);
    root.replaceChildren(setup.element);
    return;
  }
  const panel = h('div', { class: 'scroll', id: 'panel' });
  const placeholder = () => document.createTextNode('');
  main = { bar: placeholder(), panel, page: null, foot: placeholder(), overlay: placeholder() };
  main.element = h('div', { class: 'screen main' }, main.bar, panel, main.foot, main.overlay);
  root.replaceChildren(main.element);
  render();
  if (store.opened) return;
  store.opened = true;
  const handle = main;
  stagger(handle.page.querySelectorAll('.trip'), stagger(handle.page.children));
  entrance.playing = true;
  opening(handle.element, ENTRANCE_MS, () => {
    if (main !== handle) return;
    entrance.playing = false;
    if (entrance.waiting) {
      entrance.waiting = false;
      render();
    }
  });
}

function show(view) {
  if (store.view === view) {
    render();
    return;
  }
  const left = store.view;
  if (left === 'overview' && main) store.overviewTop = main.panel.scrollTop;
  store.view = view;
  store.settingsError = null;
  store.folderError = null;
  store.filterMenu = { open: false, active: store.filterMenu.active };
  if (view !== 'booking') store.dropMessage = null;
  if (store.screen !== 'main' || !main) return;
  const back = view === 'overview';
  render({ focus: back ? VIEWS[left].from : 'back', top: back ? store.overviewTop : 0 });
  pollRecent();
}

// Rebuilds the main screen's parts. `focus` names the element to focus; without it the
// focused element keeps the focus, found again by its key, and its text selection.
function render({ focus, top } = {}) {
  if (store.screen !== 'main' || !main) return;
  if (entrance.playing && focus === undefined) {
    entrance.waiting = true;
    return;
  }
  const active = document.activeElement;
  const focusedKey = active !== null && main.element.contains(active) ? active.dataset?.key : undefined;
  const key = focus ?? focusedKey;
  // The caret belongs to the element that keeps the focus, also when a rebuild names it
  // (every keystroke in the search field does), so typing mid-text never jumps to the end.
  const selection = key !== undefined && key === focusedKey ? selectionOf(active) : null;
  const scrollTop = top ?? main.panel.scrollTop;

  const known = keysOf(main.page);
  swap('bar', topBar());
  main.page = VIEWS[store.view].page(app);
  main.panel.replaceChildren(main.page);
  settle(main.page, known);
  swap('foot', foot());
  swap('overlay', overlay());
  const shown = store.shown;
  store.fresh.clear();
  store.shown = null;

  main.panel.scrollTop = scrollTop;
  if (shown) scrollRowToTop(shown);
  const target = key === undefined ? null : byKey(main.element, key);
  if (target) {
    target.focus({ preventScroll: true });
    if (selection) restoreSelection(target, selection);
  }
}

// The focus keys and ids on a page: what a rebuild draws again rather than anew.
function keysOf(page) {
  const keys = new Set();
  for (const element of page?.querySelectorAll('[data-key], [id]') ?? []) {
    if (element.dataset.key) keys.add(element.dataset.key);
    if (element.id) keys.add(element.id);
  }
  return keys;
}

// An element that was on the page before shows at once: an opened trip, an address line or
// an open list fades in when it appears, not again with every rebuild.
function settle(page, known) {
  for (const element of page.querySelectorAll('[data-key], [id]')) {
    if (!known.has(element.dataset.key) && !known.has(element.id)) continue;
    for (const animation of element.getAnimations({ subtree: true })) {
      // A spinner turns for as long as it is busy.
      if (animation.effect?.getComputedTiming().endTime !== Infinity) animation.finish();
    }
  }
}

function swap(part, node) {
  main[part].replaceWith(node);
  main[part] = node;
}

function topBar() {
  const view = VIEWS[store.view];
  if (view.title) {
    return h(
      'header',
      { class: 'bar is-sub' },
      h(
        'button',
        {
          type: 'button',
          class: 'icon-btn bar-back',
          'aria-label': 'Zurück zur Übersicht',
          dataset: { key: 'back', tip: 'Zurück' },
          onClick: () => show('overview'),
        },
        svg(icons.chevronLeft, { size: 22, stroke: 2.2 }),
      ),
      h('h1', { class: 'bar-title' }, view.title),
    );
  }
  const status = statusLine(app);
  return h(
    'header',
    { class: 'bar' },
    h(
      'div',
      { class: 'bar-text' },
      h('h1', { class: 'bar-title' }, store.state?.agency?.name || 'Ihr Reisebüro'),
      h(
        'p',
        { class: 'status' },
        status.tone === 'busy'
          ? h('span', { class: 'spinner', 'aria-hidden': 'true' })
          : h('span', { class: `dot tone-${status.tone}`, 'aria-hidden': 'true' }),
        status.text,
      ),
    ),
    h(
      'button',
      {
        type: 'button',
        class: 'icon-btn bar-settings',
        'aria-label': 'Einstellungen',
        dataset: { key: 'settings', tip: 'Einstellungen' },
        onClick: () => show('settings'),
      },
      svg(icons.settings, { size: 22, stroke: 1.8 }),
    ),
  );
}

function foot() {
  let button = null;
  if (store.view === 'overview') {
    button = h(
      'button',
      { type: 'button', class: 'btn btn-secondary', dataset: { key: 'add' }, onClick: () => show('booking') },
      svg(icons.plus, { size: 20, stroke: 2.2 }),
      'Unterlagen hinzufügen',
    );
  } else if (store.view === 'booking') {
    button = confirmButton(app);
  }
  return button ? h('div', { class: 'actionbar' }, button) : document.createTextNode('');
}

function overlay() {
  if (!store.dragOver) return document.createTextNode('');
  return h(
    'div',
    { class: 'drop-overlay', 'aria-hidden': 'true' },
    svg(icons.upload, { size: 32, stroke: 1.8 }),
    h('p', { class: 'drop-overlay-title' }, 'Loslassen zum Hinzufügen'),
    h('p', { class: 'drop-overlay-sub' }, 'Die PDFs kommen in die neue Reise.'),
  );
}

// The overview at its top, unsearched and unfiltered, with no trip opened.
function resetMain() {
  store.view = 'overview';
  store.overviewTop = 0;
  store.query = '';
  store.filter = 'all';
  store.filterMenu = { open: false, active: 'all' };
  store.expanded = new Set();
}

function afterUnpair(state) {
  keepState(state);
  forgetPairing();
  store.disconnected = false;
  resetMain();
  go('setup');
}

function forgetPairing() {
  store.activity = [];
  store.skipped = [];
  store.booking = emptyBooking();
}

// ---- settings and folders

async function setSetting(key, value) {
  store.savingSetting = key;
  store.settingsError = null;
  render();
  try {
    keepState(await core.setSetting(key, value));
    if (key === 'paused') announce(value ? 'Übertragung pausiert.' : 'Übertragung läuft wieder.');
  } catch (failure) {
    store.settingsError = errorText(failure);
    announce(store.settingsError);
  }
  store.savingSetting = null;
  render();
}

async function setFolder(folder, on) {
  store.savingFolder = folder.id;
  store.folderError = null;
  render();
  try {
    keepState(await core.setFolder(folder.id, on));
    announce(on ? `Ordner ${folder.label} wird überwacht.` : `Ordner ${folder.label} wird nicht mehr überwacht.`);
  } catch (failure) {
    store.folderError = { id: folder.id, text: errorText(failure) };
    announce(store.folderError.text);
  }
  store.savingFolder = null;
  render();
}

async function addFolder(button) {
  store.settingsError = null;
  setBusy(button, true, 'Ordner wählen …');
  try {
    keepState(await core.addWatchFolder());
  } catch (failure) {
    store.settingsError = errorText(failure);
  }
  render();
}

async function removeFolder(folder, button) {
  store.settingsError = null;
  setBusy(button, true, 'Entfernen …');
  try {
    keepState(await core.removeWatchFolder(folder.path));
    announce(`Ordner ${folder.label} wird nicht mehr überwacht.`);
  } catch (failure) {
    store.settingsError = errorText(failure);
  }
  render();
}

async function checkUpdate() {
  store.updateCheck = { busy: true };
  render();
  try {
    store.updateCheck = { result: await core.checkUpdate() };
  } catch (failure) {
    store.updateCheck = { error: errorText(failure) };
  }
  render();
}

// ---- the manual trip

async function bookingCommand(sentence, command) {
  store.dropMessage = null;
  if (sentence) announce(sentence);
  const eventsBefore = bookingEvents;
  try {
    const answer = await command();
    // The core sends the event of each change before it answers, so an event that came
    // meanwhile is at least as new as the answer (a quick check or a whole sending).
    if (bookingEvents === eventsBefore) store.booking = answer;
  } catch (failure) {
    store.dropMessage = errorText(failure);
    announce(store.dropMessage);
  }
  render();
}

async function addRecent(file) {
  await bookingCommand(`${documentName(file.fileName)} hinzugefügt.`, () => core.addToBooking([file.path]));
  pollRecent();
}

// Dropped or handed-in paths: the PDFs join the manual trip, the others are named.
async function addPaths(paths) {
  const pdfs = paths.filter((path) => /\.pdf$/i.test(path));
  const others = paths.length - pdfs.length;
  show('booking');
  if (pdfs.length > 0) await bookingCommand(null, () => core.addToBooking(pdfs));
  if (others === 0) return;
  store.dropMessage = notPdfSentence(pdfs.length, others);
  announce(store.dropMessage);
  render();
}

function notPdfSentence(pdfs, others) {
  if (pdfs === 0) return 'Nur PDF-Dateien können übertragen werden.';
  return others === 1
    ? `${fileCount(1)} ist kein PDF und wurde nicht hinzugefügt.`
    : `${fileCount(others)} sind kein PDF und wurden nicht hinzugefügt.`;
}

// Documents the booking program showed lately, asked for only while "Neue Reise" shows in a
// visible window and nothing is taken by itself.
async function pollRecent() {
  if (store.screen !== 'main' || store.view !== 'booking' || document.visibilityState !== 'visible') return;
  if (!store.state?.paired || store.state.autoImport) return;
  try {
    const list = await core.recentDocuments();
    const text = JSON.stringify(list);
    if (text === lastRecent) return;
    lastRecent = text;
    store.recent = Array.isArray(list) ? list : [];
    render();
  } catch (failure) {
    console.error('recent_documents failed', failure);
  }
}

// ---- the trip list

function setQuery(text, focus) {
  store.query = text;
  render({ focus });
}

function resetFilter() {
  store.query = '';
  store.filter = 'all';
  store.filterMenu = { open: false, active: 'all' };
  render({ focus: 'search' });
}

function setFilterMenu(open, active, focus) {
  store.filterMenu = { open, active };
  render({ focus });
}

function toggleTrip(key) {
  if (store.expanded.has(key)) store.expanded.delete(key);
  else store.expanded.add(key);
  render({ focus: `open-${key}` });
  if (store.expanded.has(key)) bringIntoView(rowOf(key));
}

function rowOf(key) {
  return [...(main?.page.querySelectorAll('.trip') ?? [])].find((row) => row.dataset.group === key) ?? null;
}

// As much of an opened row as fits, its head first.
function bringIntoView(row) {
  if (!row) return;
  const area = main.panel.getBoundingClientRect();
  const box = row.getBoundingClientRect();
  if (box.top < area.top) main.panel.scrollTop -= area.top - box.top;
  else if (box.bottom > area.bottom) main.panel.scrollTop += Math.min(box.bottom - area.bottom, box.top - area.top);
}

function scrollRowToTop(key) {
  const row = rowOf(key);
  if (row) main.panel.scrollTop += row.getBoundingClientRect().top - main.panel.getBoundingClientRect().top;
}

function upsertActivity(item) {
  const at = store.activity.findIndex((entry) => entry.id === item.id);
  if (at >= 0) {
    store.activity[at] = item;
    return;
  }
  store.activity.unshift(item);
  store.fresh.add(item.id);
  store.activity.length = Math.min(store.activity.length, ACTIVITY_LIMIT);
}

// ---- the core's events

function keepState(state) {
  store.state = state;
  writeVersion();
}

function onStateChanged(state) {
  const wasPaired = store.state?.paired === true;
  keepState(state);
  if (wasPaired && !state?.paired) {
    // Revoked in the portal, or the token stopped working.
    for (const dialog of document.querySelectorAll('dialog[open]')) closeDialog(dialog);
    forgetPairing();
    store.disconnected = true;
    resetMain();
    go('setup');
    return;
  }
  if (!wasPaired && store.screen === 'setup' && !needsSetup(state)) {
    enterPaired();
    return;
  }
  if (!joining) setup?.update(state);
  render();
}

// One new refusal, or the whole list after the core took one out (a file of the manual
// trip taken anyway).
function onSkipped(payload) {
  if (Array.isArray(payload)) store.skipped = payload.slice(0, SKIPPED_LIMIT);
  else store.skipped.unshift(payload);
  store.skipped.length = Math.min(store.skipped.length, SKIPPED_LIMIT);
  render();
}

function onBooking(booking) {
  bookingEvents += 1;
  const wasSending = store.booking.sending;
  store.booking = booking;
  if (wasSending && !booking.sending) {
    announce(booking.error || 'Die Unterlagen wurden übertragen.');
    if (!booking.error && booking.files.length === 0 && store.screen === 'main' && store.view === 'booking') {
      // The trip is on top of the overview now.
      store.overviewTop = 0;
      show('overview');
      return;
    }
  }
  render();
  pollRecent();
}

async function lookForNewTrips() {
  if (store.screen !== 'main') return;
  try {
    for (const item of await core.pendingNewTrips()) {
      if (item?.trip) newTripDialog(item);
    }
  } catch (failure) {
    console.error('pending_new_trips failed', failure);
  }
}

async function showTrip() {
  if (store.screen !== 'main') return;
  let id = null;
  try {
    id = await core.tripToShow();
  } catch (failure) {
    console.error('trip_to_show failed', failure);
  }
  if (!id) return;
  const group = tripGroups(store.activity).find((candidate) => candidate.trip?.id === id);
  if (!group) {
    show('overview');
    core.openUrl('trip', id).catch((failure) => console.error('open_url failed', failure));
    return;
  }
  store.query = '';
  store.filter = 'all';
  store.filterMenu = { open: false, active: 'all' };
  store.expanded.add(group.key);
  // The rebuild that shows the row scrolls it to the top and highlights it once.
  store.shown = group.key;
  if (store.view === 'overview') render();
  else show('overview');
  announce(`${groupTitle(group)}: ${groupState(group, store.state).label}.`);
}

function onShowBooking(sentence) {
  if (store.screen !== 'main') return;
  show('booking');
  store.dropMessage = typeof sentence === 'string' && sentence.trim() !== '' ? sentence : null;
  if (store.dropMessage) announce(store.dropMessage);
  render();
  const target = main.page.querySelector(store.dropMessage ? '.drop-message' : '.booking');
  target?.scrollIntoView({ block: 'nearest' });
}

// ---- the window

function onDragOver() {
  if (store.screen === 'main') setDragOver(true);
}

function setDragOver(over) {
  if (store.dragOver === over) return;
  store.dragOver = over;
  render();
}

function onEscape(event) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  if (store.screen !== 'main' || store.view === 'overview') return;
  if (document.querySelector('dialog[open]')) return;
  show('overview');
}

function onClickOutsideFilter(event) {
  if (!store.filterMenu.open || event.target.closest?.('.select')) return;
  store.filterMenu = { open: false, active: store.filterMenu.active };
  render();
}

// Tells the core the window is in use, so a downloaded update does not restart the program
// under the user's hands; at most once every 20 seconds.
function reportUse() {
  const now = Date.now();
  if (now - lastUse < USE_REPORT_MS) return;
  lastUse = now;
  core.windowUsed().catch((failure) => console.error('window_used failed', failure));
}

function writeVersion() {
  document.getElementById('version').textContent = store.state
    ? versionLine(store.state.version, store.state.update)
    : '';
}

function selectionOf(element) {
  try {
    if (typeof element.selectionStart !== 'number') return null;
    return [element.selectionStart, element.selectionEnd, element.selectionDirection];
  } catch {
    return null;
  }
}

function restoreSelection(element, [start, end, direction]) {
  try {
    element.setSelectionRange(start, end, direction);
  } catch {
    // An e-mail field keeps no caret position.
  }
}
