// The real core behind the pages: the contract harness (its path in BRELVANO_HARNESS) runs
// the program's Core and command layer against the loopback service in a temporary home.
// A page reaches it through the static server's /__core__/ paths with the shell's own page
// script; the test drives the world around the program through the harness's controls.
import { spawn } from 'node:child_process';
import { once } from 'node:events';

export const HARNESS = process.env.BRELVANO_HARNESS;
const START_LIMIT_MS = 60_000;
const OUTPUT_LIMIT = 200_000;

// Starts a fresh harness; close() ends it and fails when it did not end cleanly (the
// sanitizers report there).
export async function startHarness() {
  if (!HARNESS) throw new Error('BRELVANO_HARNESS is not set: the path of brelvano-contract-harness');
  const child = spawn(HARNESS, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk).slice(-OUTPUT_LIMIT);
  };
  child.stderr.setEncoding('utf8').on('data', keep);
  const exited = once(child, 'exit');
  const port = await new Promise((resolve, reject) => {
    let first = '';
    const timer = setTimeout(() => reject(new Error(`the harness did not start:\n${output}`)), START_LIMIT_MS);
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      if (first === null) return keep(chunk);
      first += chunk;
      const end = first.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      keep(first.slice(end + 1));
      resolve(Number(first.slice(0, end)));
      first = null;
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the harness ended at its start (${code ?? signal}):\n${output}`));
    });
  });
  const origin = `http://127.0.0.1:${port}`;

  async function request(method, path, body) {
    const response = await fetch(`${origin}${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return response.headers.get('content-type')?.startsWith('application/json') ? JSON.parse(text) : text;
  }

  return {
    origin,
    // The script the shell injects into its pages.
    pageScript: () => request('GET', '/page-interface.js'),
    // A command as the page of a window calls it ("main" unless named): resolves with its
    // result, rejects with its refusal.
    async invoke(name, args = {}, window = 'main') {
      const answer = await request('POST', `/message?window=${encodeURIComponent(window)}`, { op: 'invoke', command: name, args });
      if (answer.ok) return answer.value;
      throw answer.error;
    },
    paths: () => request('GET', '/control/paths'),
    // A booking confirmation of the service's agency, put into the folder in one step.
    pdf: async (folder, name, variant = 0) => (await request('POST', '/control/pdf', { folder, name, variant })).path,
    service: () => request('GET', '/control/service'),
    setService: (fields) => request('POST', '/control/service', fields),
    // The answer of the next file dialogs: paths, or null for a cancelled dialog.
    answerDialogs: (paths) => request('POST', '/control/dialog', { paths }),
    // One of the shell's drag events over the main window.
    drag: (event, fields) => request('POST', '/control/drag', { event, position: { x: 120, y: 160 }, ...fields }),
    log: () => request('GET', '/control/log'),
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.stdin.end();
      const [code, signal] = await exited;
      if (code !== 0) throw new Error(`the harness ended with ${code ?? signal}:\n${output}`);
    },
  };
}

// Installs the page interface before the page loads: the shell's own script, posting its
// messages to the harness as the page of `label`'s window and taking that window's events
// from it. As from the shell, every answer's text comes back as the message's refusal.
export async function installHarnessShell(page, harness, label = 'main') {
  await page.addInitScript((windowLabel) => {
    const as = `window=${encodeURIComponent(windowLabel)}`;
    const post = (text) => fetch(`/__core__/message?${as}`, { method: 'POST', body: text })
      .then((response) => response.text())
      .then((answer) => { throw new Error(answer); });
    window.webkit = { messageHandlers: { brelvano: { postMessage: post } } };
    const events = (query) => fetch(`/__core__/events?${as}&${query}`).then((response) => response.json());
    (async () => {
      // Events sent before this page existed were not for it.
      const past = await events('wait=0');
      let after = past.length > 0 ? past[past.length - 1].index : -1;
      for (;;) {
        for (const { index, event, payload } of await events(`after=${after}`)) {
          after = index;
          window.__BRELVANO_DELIVER__(event, JSON.stringify(payload));
        }
      }
    })();
  }, label);
  await page.addInitScript({ content: await harness.pageScript() });
}
