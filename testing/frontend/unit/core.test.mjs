// js/core under node's test runner, with a fake page interface in the global scope.
import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";

import { FALLBACK_SENTENCE, appVersion, closeWindow, core, errorText, invoke, listen } from "../../../src/js/core.js";

let calls;

function install(extra = {}) {
  calls = [];
  globalThis.__BRELVANO__ = {
    core: { invoke: (name, args) => (calls.push(args === undefined ? [name] : [name, args]), Promise.resolve("ok")) },
    event: {
      listen: (name, handler) => {
        calls.push(["listen", name]);
        handler({ event: name, payload: { n: 1 } });
        return Promise.resolve(() => {});
      },
    },
    ...extra,
  };
}

beforeEach(() => install());
afterEach(() => delete globalThis.__BRELVANO__);

describe("invoke and listen", () => {
  test("pass name and arguments unchanged", async () => {
    const args = { key: "paused", value: true };
    assert.equal(await invoke("set_setting", args), "ok");
    assert.equal(calls[0][1], args);
  });

  test("listeners get the payload only", async () => {
    const seen = [];
    const unlisten = await listen("state-changed", (payload) => seen.push(payload));
    assert.deepEqual(seen, [{ n: 1 }]);
    assert.equal(typeof unlisten, "function");
  });

  test("throw synchronously without the page interface", () => {
    for (const broken of [undefined, {}, { core: {} }, { core: { invoke() {} } }, { event: { listen() {} } }]) {
      globalThis.__BRELVANO__ = broken;
      assert.throws(() => invoke("get_state"), /__BRELVANO__/);
      assert.throws(() => listen("dock", () => {}), /__BRELVANO__/);
    }
  });
});

describe("errorText", () => {
  test("keeps a sentence, trimmed", () => {
    assert.equal(errorText("  Diese Reise wurde nicht gefunden.  "), "Diese Reise wurde nicht gefunden.");
  });

  test("falls back for anything else and logs it", (t) => {
    const logged = t.mock.method(console, "error", () => {});
    const error = new Error("bridge");
    for (const reason of ["", "   ", error, null, undefined, { message: "x" }, 42])
      assert.equal(errorText(reason), FALLBACK_SENTENCE);
    assert.equal(logged.mock.calls[2].arguments[0], error);
    assert.equal(FALLBACK_SENTENCE, "Das hat leider nicht geklappt. Bitte versuchen Sie es noch einmal.");
  });
});

describe("window and version", () => {
  test("closeWindow without a window group resolves false", async () => {
    assert.equal(await closeWindow(), false);
    install({ window: { getCurrentWindow: () => null } });
    assert.equal(await closeWindow(), false);
  });

  test("closeWindow closes the current window", async () => {
    let closed = 0;
    install({ window: { getCurrentWindow: () => ({ close: async () => void closed++ }) } });
    assert.equal(await closeWindow(), true);
    assert.equal(closed, 1);
  });

  test("appVersion is null without an app group", async () => {
    assert.equal(await appVersion(), null);
    delete globalThis.__BRELVANO__;
    assert.equal(await appVersion(), null);
    install({ app: { getVersion: async () => "1.1.7" } });
    assert.equal(await appVersion(), "1.1.7");
  });
});

describe("command wrappers", () => {
  const cases = [
    [() => core.sendTestBooking(""), ["send_test_booking", {}]],
    [() => core.sendTestBooking(), ["send_test_booking", {}]],
    [() => core.sendTestBooking("a@b.de"), ["send_test_booking", { email: "a@b.de" }]],
    [() => core.openUrl("draft"), ["open_url", { target: "draft" }]],
    [() => core.openUrl("draft", null), ["open_url", { target: "draft" }]],
    [() => core.openUrl("draft", "d1"), ["open_url", { target: "draft", id: "d1" }]],
    [() => core.getState(), ["get_state"]],
    [() => core.pair("ABCD-EFGH"), ["pair", { code: "ABCD-EFGH" }]],
    [() => core.setSetting("paused", true), ["set_setting", { key: "paused", value: true }]],
    [() => core.setFolder("downloads", false), ["set_folder", { id: "downloads", on: false }]],
    [() => core.setTripEmail("t1", "x@y.de"), ["set_trip_email", { tripId: "t1", email: "x@y.de" }]],
    [() => core.newTripsSeen(["t1"]), ["new_trips_seen", { tripIds: ["t1"] }]],
    [() => core.addToBooking(["/a.pdf"]), ["booking_add", { paths: ["/a.pdf"] }]],
    [() => core.removeFromBooking("f1"), ["booking_remove", { id: "f1" }]],
    [() => core.takeAnyway("f1"), ["booking_take_anyway", { id: "f1" }]],
    [() => core.removeWatchFolder("/x"), ["remove_watch_folder", { path: "/x" }]],
    [() => core.dockFit(120), ["dock_fit", { height: 120 }]],
    [() => core.dockKeep(["A"]), ["dock_keep", { documents: ["A"] }]],
    [() => core.dockSend(["A"]), ["dock_send", { documents: ["A"] }]],
    [() => core.showWindow(), ["show_window"]],
    [() => core.windowUsed(), ["window_used"]],
    [() => core.tripToShow(), ["trip_to_show"]],
  ];
  for (const [call, expected] of cases) {
    test(`${expected[0]} ${JSON.stringify(expected[1] ?? "none")}`, async () => {
      await call();
      assert.deepEqual(calls, [expected]);
    });
  }

  test("no wrapper for quit_app", () => {
    assert.equal(Object.values(core).length, 33);
    assert.ok(!("quitApp" in core));
  });
});
