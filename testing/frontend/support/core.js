// Test-only stand-in for src/js/core.js, served (and resolved in node) only while the real
// command client is not in src/. It follows the same contract for the commands these tests
// reach: the page interface is looked up at every call, refusals pass through unchanged.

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

export const core = {
  setTripEmail: (tripId, email) => invoke('set_trip_email', { tripId, email }),
  newTripsSeen: (tripIds) => invoke('new_trips_seen', { tripIds }),
  openUrl: (target, id) => invoke('open_url', id === undefined ? { target } : { target, id }),
};
