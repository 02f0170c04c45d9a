// The only door between the pages and the core. Every command name, argument key and
// event name the pages use stands here; the module keeps no state of its own.

export const FALLBACK_SENTENCE = "Das hat leider nicht geklappt. Bitte versuchen Sie es noch einmal.";

function pageInterface() {
  const shell = globalThis.__BRELVANO__;
  if (!shell || typeof shell.core?.invoke !== "function" || typeof shell.event?.listen !== "function") {
    throw new Error(
      "window.__BRELVANO__ is missing: is the shell's page interface switched on for this page?",
    );
  }
  return shell;
}

// Throws at once (not as a rejection) when the page interface is missing.
export function invoke(name, args) {
  return pageInterface().core.invoke(name, args);
}

export function listen(name, callback) {
  return pageInterface().event.listen(name, (event) => callback(event.payload));
}

export function errorText(reason) {
  if (typeof reason === "string" && reason.trim() !== "") return reason.trim();
  console.error(reason);
  return FALLBACK_SENTENCE;
}

export async function closeWindow() {
  const current = globalThis.__BRELVANO__?.window?.getCurrentWindow?.();
  if (!current) return false;
  await current.close();
  return true;
}

export async function appVersion() {
  const app = globalThis.__BRELVANO__?.app;
  if (typeof app?.getVersion !== "function") return null;
  return app.getVersion();
}

export const core = Object.freeze({
  dockView: () => invoke("dock_view"),
  dockOpen: () => invoke("dock_open"),
  dockClose: () => invoke("dock_close"),
  dockFit: (height) => invoke("dock_fit", { height }),
  dockKeep: (documents) => invoke("dock_keep", { documents }),
  dockSend: (documents) => invoke("dock_send", { documents }),
  getState: () => invoke("get_state"),
  pair: (code) => invoke("pair", { code }),
  unpair: () => invoke("unpair"),
  sendTestBooking: (email) =>
    invoke("send_test_booking", typeof email === "string" && email !== "" ? { email } : {}),
  getBooking: () => invoke("get_booking"),
  addToBooking: (paths) => invoke("booking_add", { paths }),
  pickForBooking: () => invoke("booking_pick"),
  recentDocuments: () => invoke("recent_documents"),
  removeFromBooking: (id) => invoke("booking_remove", { id }),
  takeAnyway: (id) => invoke("booking_take_anyway", { id }),
  discardBooking: () => invoke("booking_discard"),
  confirmBooking: () => invoke("booking_confirm"),
  getActivity: () => invoke("get_activity"),
  getSkipped: () => invoke("get_skipped"),
  setSetting: (key, value) => invoke("set_setting", { key, value }),
  addWatchFolder: () => invoke("add_watch_folder"),
  removeWatchFolder: (path) => invoke("remove_watch_folder", { path }),
  setFolder: (id, on) => invoke("set_folder", { id, on }),
  setTripEmail: (tripId, email) => invoke("set_trip_email", { tripId, email }),
  pendingNewTrips: () => invoke("pending_new_trips"),
  newTripsSeen: (tripIds) => invoke("new_trips_seen", { tripIds }),
  tripToShow: () => invoke("trip_to_show"),
  requestNotifications: () => invoke("request_notifications"),
  openUrl: (target, id) => invoke("open_url", id === undefined || id === null ? { target } : { target, id }),
  checkUpdate: () => invoke("check_update"),
  showWindow: () => invoke("show_window"),
  windowUsed: () => invoke("window_used"),
});
