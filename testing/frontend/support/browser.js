// Browser tests: the Debian Chromium, driven by playwright-core, against the static server;
// with BRELVANO_ENGINE=webkit the same tests in WebKitGTK through its WebDriver (only those
// marked `webkit`: the main road). Each test gets a fresh context and the blank test page
// with the page-interface stub in place, or, with `core`, the shell's page script talking
// to a fresh contract harness. A test fails on any console error, uncaught page error or
// policy violation that it did not declare with expectError.
import { mkdtemp, rm } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { installHarnessShell, startHarness } from './harness.js';
import { startServer } from './server.js';
import { installStub } from './stub.js';
import { openWebKitPage, startWebKitDriver } from './webkit.js';

export const ENGINE = process.env.BRELVANO_ENGINE ?? 'chromium';
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// The machine is closed to the outside: no background networking, no component updates.
const FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Chromium makes its single-instance socket in a new folder under its TMPDIR, and a
// socket's path has at most 108 bytes: it gets a short TMPDIR of its own in /tmp, whatever
// TMPDIR the tests run with, removed once the browser is gone.
async function startChromium() {
  const temp = await mkdtemp('/tmp/brelvano-chromium-');
  const removeTemp = () => rm(temp, { recursive: true, force: true });
  try {
    const browser = await chromium.launch({
      executablePath: CHROMIUM, headless: true, chromiumSandbox: false, args: FLAGS, env: { ...process.env, TMPDIR: temp },
    });
    return {
      newContext: (options) => browser.newContext(options),
      close: () => browser.close().finally(removeTemp),
    };
  } catch (error) {
    await removeTemp();
    throw error;
  }
}

// With `core`, each test runs against its own harness, which the body gets as `core`.
export function useBrowser({ core: withCore = false } = {}) {
  let browser;
  let server;
  // In WebKitGTK only the main road runs: a file without such a test starts nothing.
  const start = async () => {
    server ??= await startServer();
    browser ??= ENGINE === 'webkit' ? await startWebKitDriver() : await startChromium();
  };
  if (ENGINE !== 'webkit') before(start);
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // options: skip (false, or why the test cannot run), script (the stub's answers), clipboard (grant the clipboard), page (the page to
  // open instead of the blank test page), clock (a time: fake timers installed before the
  // page loads, running until the test pauses them, or standing still from the start with
  // paused), reducedMotion, viewport, userAgent, timezoneId; with a harness, prepare (run
  // with it before the page opens), window (the window the page speaks for, "main"
  // unless named); webkit (the test is on the main road and runs in WebKitGTK as well).
  function pageTest(name, options, body) {
    if (ENGINE === 'webkit' && !options.webkit) return;
    test(name, async () => {
      await start();
      const core = withCore ? await startHarness() : null;
      server.core = core?.origin ?? null;
      try {
        await options.prepare?.(core);
        await runPage(options, body, core);
      } catch (error) {
        if (core) {
          const report = (promise) => promise.catch((failure) => failure.message);
          error.message += `\n--- the core's log ---\n${await report(core.log())}`;
          error.message += `\n--- what the service holds ---\n${JSON.stringify(await report(core.service()))}`;
        }
        throw error;
      } finally {
        await core?.close();
      }
    });
  }

  async function runPage(options, body, core) {
    if (ENGINE === 'webkit') return runWebKitPage(options, body, core);
    const context = await browser.newContext({
      reducedMotion: options.reducedMotion ?? 'no-preference',
      permissions: options.clipboard ? ['clipboard-read', 'clipboard-write'] : [],
      viewport: options.viewport,
      userAgent: options.userAgent,
      timezoneId: options.timezoneId,
    });
    try {
      const shell = core ? (page) => installHarnessShell(page, core, options.window) : undefined;
      const { page, problems } = await openPage(context, server.origin, { ...options, shell });
      await runBody(page, body, core, async () => {
        // One more round trip, so console messages of the last step have arrived.
        await page.evaluate(() => null);
        return problems;
      });
    } finally {
      await context.close();
    }
  }
  // The same in a MiniBrowser window of its own; its agent records the problems.
  async function runWebKitPage(options, body, core) {
    const page = await openWebKitPage(browser, server, options);
    try {
      if (core) await installHarnessShell(page, core);
      else await page.addInitScript(installStub, options.script ?? {});
      await installClock(page, options);
      await page.goto(`${server.origin}${options.page ?? BLANK}`);
      await runBody(page, body, core, () => page.collectProblems());
    } finally {
      await page.close();
      server.initScript = null;
    }
  }
  return { pageTest };
}

const BLANK = '/__test__/page.html';

// The test's body, then every problem of the page must have been declared.
async function runBody(page, body, core, problemsSoFar) {
  const expected = [];
  const expectError = (pattern) => expected.push(pattern);
  await body({ page, expectError, ...(core ? { core } : { stub: stubSide(page) }) });
  checkProblems(await problemsSoFar(), expected);
}

// A paused clock is installed a little earlier, so it can stand still exactly at `clock`
// however long the install took.
async function installClock(page, { clock, paused }) {
  if (clock !== undefined) await page.clock.install({ time: paused ? clock - 5000 : clock });
  if (paused) await page.clock.pauseAt(clock);
}

// Fake timers that stand still until the test moves them with page.clock.runFor.
export async function freezeClock(page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
}

// The problems collected in one page: console errors, page errors and policy violations.
// `shell` installs the page interface; the stub with `script` by default.
export async function openPage(context, origin, { script, shell, page: path = BLANK, clock, paused } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.exposeBinding('__reportViolation', (_source, text) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) =>
      window.__reportViolation(`${event.violatedDirective} blocked ${event.blockedURI}`),
    );
  });
  if (shell) await shell(page);
  else await page.addInitScript(installStub, script ?? {});
  await installClock(page, { clock, paused });
  await page.goto(`${origin}${path}`);
  return { page, problems };
}

// Every problem must be declared, and every declared one must have happened.
export function checkProblems(problems, expected) {
  const unexpected = problems.filter((problem) => !expected.some((pattern) => pattern.test(problem)));
  const missing = expected.filter((pattern) => !problems.some((problem) => pattern.test(problem)));
  if (unexpected.length > 0 || missing.length > 0) {
    throw new Error(
      [...unexpected.map((problem) => `unexpected ${problem}`), ...missing.map((pattern) => `expected but not seen: ${pattern}`)].join('\n'),
    );
  }
}

function stubSide(page) {
  return {
    calls: () => page.evaluate(() => window.__BRELVANO_STUB__.calls),
    commands: (name) => page.evaluate((wanted) => window.__BRELVANO_STUB__.calls.filter((call) => call.name === wanted), name),
    script: (name, answers) => page.evaluate(([command, list]) => window.__BRELVANO_STUB__.script(command, list), [name, answers]),
    emit: (name, payload) => page.evaluate(([event, value]) => window.__BRELVANO_STUB__.emit(event, value), [name, payload]),
    release: (name, answer) => page.evaluate(([command, value]) => window.__BRELVANO_STUB__.release(command, value), [name, answer]),
  };
}
