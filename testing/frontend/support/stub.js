// The page interface the shell injects, as a stub installed before the page loads. Every
// call is logged; commands answer from a script per command (answers are used in order,
// the last one repeats); the test emits events. An unscripted command rejects with an
// error object, which the pages write to the console, so the test fails.
//
// A scripted answer is { result } (resolve), { refuse } (reject with that value) or
// { hold: true } (stays pending until the test calls release(name, answer)).
export function installStub(script) {
  const calls = [];
  const listeners = new Map();
  const answers = new Map(Object.entries(script ?? {}));
  const held = [];

  const settle = (answer) =>
    'refuse' in answer ? Promise.reject(answer.refuse) : Promise.resolve(structuredClone(answer.result ?? null));

  window.__BRELVANO__ = {
    core: {
      invoke(name, args) {
        calls.push({ name, args: args === undefined ? undefined : structuredClone(args) });
        const list = answers.get(name);
        if (!list || list.length === 0) return Promise.reject(new Error(`unscripted command ${name}`));
        const answer = list.length > 1 ? list.shift() : list[0];
        if (!answer.hold) return settle(answer);
        return new Promise((resolve) => held.push({ name, resolve }));
      },
    },
    event: {
      listen(name, callback) {
        calls.push({ name: `listen:${name}` });
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(callback);
        return Promise.resolve(() => listeners.get(name).delete(callback));
      },
    },
    window: {
      getCurrentWindow: () => ({
        close() {
          calls.push({ name: 'window:close' });
          return Promise.resolve();
        },
      }),
    },
    app: { getVersion: () => Promise.resolve('1.1.7') },
  };

  // The test's side, reached through page.evaluate.
  window.__BRELVANO_STUB__ = {
    calls,
    script(name, list) {
      answers.set(name, [...list]);
    },
    emit(name, payload) {
      for (const callback of listeners.get(name) ?? []) callback({ event: name, payload });
    },
    release(name, answer) {
      const index = held.findIndex((entry) => entry.name === name);
      if (index < 0) throw new Error(`no held answer for ${name}`);
      held.splice(index, 1)[0].resolve(settle(answer));
    },
  };
}
