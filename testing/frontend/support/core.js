// Test-only stand-in for src/js/core.js, served (and resolved in node) only while the real
// command client is not in src/. It follows the same contract for the commands the main
// window's pages reach: the page interface is looked up at every call, refusals pass
// through unchanged.

const FALLBACK = 'Das hat leider nicht geklappt. Bitte versuchen Sie es noch einmal.';

function pageInterface() {
  const api = globalThis.__BRELVANO__;
  if (typeof api?.core?.invoke !== 'function' || typeof api?.event?.listen !== 'function') {
    throw new Error('window.__BRELVANO__ is missing: is the shell option that publishes it to pages on?');
  }
  return api;
}

export function invoke(name, args) {
  return pageInterface().core.invoke(name, args);
}

export function listen(name, callback) {
  return pageInterface().event.listen(name, (event) => callback(event.payload));
}

export function errorText(failure) {
  if (typeof failure === 'string' && failure.trim() !== '') return failure.trim();
  console.error(failure);
  return FALLBACK;
}

export async function closeWindow() {
  const current = globalThis.__BRELVANO__?.window?.getCurrentWindow?.();
  if (!current) return false;
  await current.close();
  return true;
}

export async function appVersion() {
  const app = globalThis.__BRELVANO__?.app;
  if (typeof app?.getVersion !== 'function') return null;
  return app.getVersion();
}

export const core = {
  getState: () => invoke('get_state'),
  pair: (code) => invoke('pair', { code }),
  unpair: () => invoke('unpair'),
  sendTestBooking: (email) => invoke('send_test_booking', typeof email === 'string' && email !== '' ? { email } : {}),
  getBooking: () => invoke('get_booking'),
  addToBooking: (paths) => invoke('booking_add', { paths }),
  pickForBooking: () => invoke('booking_pick'),
  recentDocuments: () => invoke('recent_documents'),
  removeFromBooking: (id) => invoke('booking_remove', { id }),
  takeAnyway: (id) => invoke('booking_take_anyway', { id }),
  discardBooking: () => invoke('booking_discard'),
  confirmBooking: () => invoke('booking_confirm'),
  getActivity: () => invoke('get_activity'),
  getSkipped: () => invoke('get_skipped'),
  setSetting: (key, value) => invoke('set_setting', { key, value }),
  addWatchFolder: () => invoke('add_watch_folder'),
  removeWatchFolder: (path) => invoke('remove_watch_folder', { path }),
  setFolder: (id, on) => invoke('set_folder', { id, on }),
  setTripEmail: (tripId, email) => invoke('set_trip_email', { tripId, email }),
  pendingNewTrips: () => invoke('pending_new_trips'),
  newTripsSeen: (tripIds) => invoke('new_trips_seen', { tripIds }),
  tripToShow: () => invoke('trip_to_show'),
  openUrl: (target, id) => invoke('open_url', id === undefined || id === null ? { target } : { target, id }),
  checkUpdate: () => invoke('check_update'),
  showWindow: () => invoke('show_window'),
  windowUsed: () => invoke('window_used'),
};
