// Pages in WebKitGTK, the engine the program ships: Debian's WebKitWebDriver drives its
// MiniBrowser on the X display the run provides (testing/frontend/run starts it under
// scripts/gui-test). A WebKitPage offers the part of Playwright's page that the tests use,
// so one test body runs in both engines. Scripts that must run before a page's own (the
// agent, the fake clock, the stub or the shell's page script) reach the page through the
// static server, which puts one script of its own origin in front of every HTML page.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import webdriver from 'selenium-webdriver';
import { installAgent } from './webkit-agent.js';

const { Builder, Key, Origin, error: errors } = webdriver;
const DRIVER = process.env.WEBKIT_DRIVER ?? 'WebKitWebDriver';
const MINIBROWSER = process.env.MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const START_LIMIT_MS = 30_000;
// As Playwright's: how long an action or a wait may take before it fails.
const TIMEOUT_MS = 30_000;
const POLL_MS = 25;
// The timers the fake clock takes over: those Playwright's clock fakes (WebKit has no idle callbacks).
const FAKED = ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'requestIdleCallback', 'cancelIdleCallback', 'performance'];
const KEYS = {
  Escape: Key.ESCAPE,
  Enter: Key.ENTER,
  Tab: Key.TAB,
  Space: ' ',
  Backspace: Key.BACK_SPACE,
  Delete: Key.DELETE,
  ArrowDown: Key.ARROW_DOWN,
  ArrowUp: Key.ARROW_UP,
  ArrowLeft: Key.ARROW_LEFT,
  ArrowRight: Key.ARROW_RIGHT,
  Home: Key.HOME,
  End: Key.END,
  Shift: Key.SHIFT,
  Control: Key.CONTROL,
  Alt: Key.ALT,
};
// Failures of a WebDriver click that a moment later may not happen: the element was covered,
// moving or redrawn.
const PASSING = [errors.ElementClickInterceptedError, errors.ElementNotInteractableError, errors.StaleElementReferenceError];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// MiniBrowser's bar would keep its window at least 447 pixels wide, wider than the narrowest
// window of the program; shrunk to nothing, it leaves the page area free to take any size.
const BROWSER_STYLE = '* { min-width: 0; min-height: 0; margin: 0; padding: 0; border-width: 0; font-size: 1px; -gtk-icon-transform: scale(0.1); }';

// Starts WebKitWebDriver on a free loopback port; close() ends it.
export async function startWebKitDriver() {
  const port = await freePort();
  const config = await mkdtemp(join(tmpdir(), 'brelvano-webkit-'));
  await mkdir(join(config, 'gtk-3.0'));
  await writeFile(join(config, 'gtk-3.0', 'gtk.css'), BROWSER_STYLE);
  const env = { ...process.env, XDG_CONFIG_HOME: config };
  const child = spawn(DRIVER, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'], env });
  let output = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => {
    output = (output + chunk).slice(-20_000);
  });
  const exited = once(child, 'exit');
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + START_LIMIT_MS;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`${DRIVER} ended at its start (${child.exitCode}):\n${output}`);
    const ready = await fetch(`${url}/status`).then((answer) => answer.ok, () => false);
    if (ready) break;
    if (Date.now() > deadline) throw new Error(`${DRIVER} did not answer within ${START_LIMIT_MS} ms:\n${output}`);
    await sleep(50);
  }
  return {
    url,
    async close() {
      if (child.exitCode === null) child.kill();
      await exited;
      await rm(config, { recursive: true, force: true });
    },
  };
}

// A MiniBrowser window for one test, with the options of a Playwright context that apply.
export async function openWebKitPage(driver, server, options = {}) {
  if (options.reducedMotion === 'reduce') throw new Error('WebKitGTK runs cannot ask for reduced motion');
  if (options.clipboard) throw new Error('WebKitGTK runs cannot grant the clipboard');
  const args = ['--automation'];
  if (options.timezoneId) args.push(`--time-zone=${options.timezoneId}`);
  if (options.userAgent) args.push(`--user-agent=${options.userAgent}`);
  const session = await new Builder()
    .usingServer(driver.url)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args } })
    .build();
  try {
    await session.manage().setTimeouts({ script: 10 * TIMEOUT_MS });
    await fitViewport(session, options.viewport ?? { width: 1280, height: 720 });
  } catch (error) {
    await session.quit();
    throw error;
  }
  return new WebKitPage(session, server);
}

// The window is sized so that its page area has the size asked for: MiniBrowser's own bar
// and the window frame come on top. The window manager takes its time with a new size.
async function fitViewport(session, { width, height }) {
  const window = session.manage().window();
  let inner = null;
  for (const deadline = Date.now() + START_LIMIT_MS; Date.now() < deadline; await sleep(50)) {
    inner = await session.executeScript('return [window.innerWidth, window.innerHeight]');
    if (inner[0] === width && inner[1] === height) return;
    const outer = await window.getRect();
    await window.setRect({ width: outer.width + width - inner[0], height: outer.height + height - inner[1] });
  }
  throw new Error(`the page area is ${inner.join(' × ')}, not ${width} × ${height}`);
}

class WebKitPage {
  constructor(session, server) {
    this.session = session;
    this.server = server;
    this.address = 'about:blank';
    this.loaded = false;
    this.scripts = [];
    this.problems = [];
    this.keyboard = new Keyboard(session);
    this.mouse = new Mouse(session);
    this.clock = new Clock(this);
  }

  // The window takes the size the core would give it.
  async setViewportSize(size) {
    await fitViewport(this.session, size);
  }

  async addInitScript(script, arg) {
    this.scripts.push(typeof script === 'function' ? `(${script})(${JSON.stringify(arg)});` : script.content);
  }

  async goto(url) {
    await this.leave();
    await this.session.get(url);
    this.address = url;
    this.loaded = true;
  }

  async reload() {
    await this.leave();
    await this.session.navigate().refresh();
  }

  url() {
    return this.address;
  }

  // Runs a function in the page with one argument and gives back its (awaited) result.
  evaluate(fn, arg) {
    return this.call(`(${fn})`, arg);
  }

  async waitForFunction(fn, arg, { timeout = TIMEOUT_MS } = {}) {
    return poll(() => this.evaluate(fn, arg), (value) => value, timeout, () => `waitForFunction(${fn})`);
  }

  waitForSelector(selector, options) {
    return this.locator(selector).waitFor(options);
  }

  waitForTimeout(ms) {
    return sleep(ms);
  }

  locator(selector, { hasText } = {}) {
    return new Locator(this, [{ css: selector, hasText }]);
  }

  getByRole(role, options) {
    return new Locator(this, []).getByRole(role, options);
  }

  getByLabel(text, options) {
    return new Locator(this, []).getByLabel(text, options);
  }

  addStyleTag({ content }) {
    return this.evaluate((css) => document.head.append(Object.assign(document.createElement('style'), { textContent: css })), content);
  }

  async emulateMedia() {
    throw new Error('WebKitGTK runs cannot emulate media features');
  }

  async screenshot({ path }) {
    await this.call('(() => window.__AGENT__?.painted())');
    const png = Buffer.from(await this.session.takeScreenshot(), 'base64');
    if (path) await writeFile(path, png);
    return png;
  }

  // Everything the agent recorded in the page so far.
  async collectProblems() {
    if (this.loaded) this.problems.push(...(await this.call('(() => window.__AGENT__?.problems.splice(0) ?? [])')));
    return this.problems;
  }

  close() {
    return this.session.quit();
  }

  // Before the page goes away: its problems are kept, the clock's time goes on in the next
  // page, and the scripts for that page are handed to the server.
  async leave() {
    await this.collectProblems();
    if (this.loaded) await this.clock.remember();
    this.server.initScript = await this.initScript();
  }

  async initScript() {
    const parts = [`(${installAgent})();`];
    if (this.clock.plan) parts.push(await fakeTimers(), this.clock.installation());
    return [...parts, ...this.scripts].join('\n');
  }

  async call(source, ...args) {
    const answer = await this.session.executeAsyncScript(
      `const args = Array.prototype.slice.call(arguments, 0, -1);
       const done = arguments[arguments.length - 1];
       Promise.resolve()
         .then(() => ${source}.apply(null, args))
         .then((value) => done({ value: value === undefined ? null : value }), (error) => done({ error: String(error) + ' ' + (error && error.stack) }));`,
      ...args,
    );
    if ('error' in answer) throw new Error(`evaluation failed: ${answer.error}`);
    return answer.value;
  }
}

// Playwright's locator, as far as the tests use it: CSS with hasText, role with name, label,
// nth; actions wait until the one element found can take them.
class Locator {
  constructor(page, steps) {
    this.page = page;
    this.steps = steps;
  }

  locator(selector, { hasText } = {}) {
    return this.then({ css: selector, hasText });
  }

  getByRole(role, { name, exact = false } = {}) {
    return this.then({ role, name: name instanceof RegExp ? { source: name.source, flags: name.flags } : name, exact });
  }

  getByLabel(label, { exact = false } = {}) {
    return this.then({ label, exact });
  }

  first() {
    return this.nth(0);
  }

  last() {
    return this.nth(-1);
  }

  nth(index) {
    return this.then({ nth: index });
  }

  count() {
    return this.page.call('((steps) => window.__AGENT__.query(steps).length)', this.steps);
  }

  async textContent() {
    return this.on((element) => element.textContent);
  }

  allTextContents() {
    return this.all((elements) => elements.map((element) => element.textContent));
  }

  getAttribute(name) {
    return this.on((element, attribute) => element.getAttribute(attribute), name);
  }

  inputValue() {
    return this.on((element) => element.value);
  }

  isDisabled() {
    return this.on((element) => element.closest(':disabled, [aria-disabled="true"]') !== null);
  }

  async isVisible() {
    const state = await this.state();
    return state.count === 1 && state.visible;
  }

  focus() {
    return this.on((element) => element.focus());
  }

  evaluate(fn, arg) {
    return this.on(fn, arg);
  }

  evaluateAll(fn, arg) {
    return this.all(fn, arg);
  }

  async waitFor({ state = 'visible', timeout = TIMEOUT_MS } = {}) {
    const reached = {
      attached: (found) => found.count === 1,
      visible: (found) => found.count === 1 && found.visible,
      detached: (found) => found.count === 0,
      hidden: (found) => found.count === 0 || (found.count === 1 && !found.visible),
    }[state];
    await poll(() => this.state(), (found) => this.strict(found) && reached(found), timeout, () => `${this} to be ${state}`);
  }

  // As Playwright: once the element can take it; with `force` at once, wherever it is.
  async click({ timeout = TIMEOUT_MS, force = false } = {}) {
    if (force) {
      const [x, y, width, height] = await this.on((element) => window.__AGENT__.reveal(element));
      await this.page.mouse.click(x + width / 2, y + height / 2);
      return;
    }
    const deadline = Date.now() + timeout;
    for (;;) {
      await this.actionable({ enabled: true, stable: true }, deadline);
      // WebDriver brings the page into view, not a scrolling part of it.
      const element = await this.page.session.executeScript(
        'const element = window.__AGENT__.query(arguments[0])[0]; window.__AGENT__.reveal(element); return element;',
        this.steps,
      );
      try {
        await element.click();
        return;
      } catch (error) {
        if (!PASSING.some((kind) => error instanceof kind) || Date.now() > deadline) throw error;
      }
      await sleep(POLL_MS);
    }
  }

  async hover({ timeout = TIMEOUT_MS } = {}) {
    await this.actionable({ stable: true }, Date.now() + timeout);
    const [x, y, width, height] = await this.on((element) => window.__AGENT__.reveal(element));
    await this.page.mouse.move(x + width / 2, y + height / 2);
  }

  async fill(value, { timeout = TIMEOUT_MS } = {}) {
    await this.actionable({ enabled: true, editable: true }, Date.now() + timeout);
    await this.page.call('((steps, value) => window.__AGENT__.fill(window.__AGENT__.query(steps)[0], value))', this.steps, value);
  }

  async press(key) {
    await this.focus();
    await this.page.keyboard.press(key);
  }

  toString() {
    return this.steps
      .map((step) => {
        if (step.css !== undefined) return `locator(${JSON.stringify(step.css)}${step.hasText === undefined ? '' : `, hasText ${JSON.stringify(step.hasText)}`})`;
        if (step.role !== undefined) return `getByRole(${JSON.stringify(step.role)}, name ${JSON.stringify(step.name)})`;
        if (step.label !== undefined) return `getByLabel(${JSON.stringify(step.label)})`;
        return `nth(${step.nth})`;
      })
      .join('.');
  }

  then(step) {
    return new Locator(this.page, [...this.steps, step]);
  }

  state() {
    return this.page.call('((steps) => window.__AGENT__.state(steps))', this.steps);
  }

  // Playwright's strictness: an action on a locator that finds several elements is a fault.
  strict(found) {
    if (found.count > 1) throw new Error(`strict mode violation: ${this} finds ${found.count} elements`);
    return true;
  }

  // Runs fn on the one element, once it is there.
  async on(fn, arg) {
    await this.waitFor({ state: 'attached' });
    return this.page.call(`((steps, arg) => (${fn})(window.__AGENT__.query(steps)[0], arg))`, this.steps, arg);
  }

  all(fn, arg) {
    return this.page.call(`((steps, arg) => (${fn})(window.__AGENT__.query(steps), arg))`, this.steps, arg);
  }

  // Waits until the one element is visible, enabled (and editable) as asked, and has kept
  // its place between two looks.
  async actionable(needs, deadline) {
    let box = null;
    await poll(
      () => this.state(),
      (found) => {
        this.strict(found);
        const ready = found.count === 1 && found.visible && (!needs.enabled || found.enabled) && (!needs.editable || found.editable);
        if (!ready || !needs.stable) return ready;
        const settled = box !== null && found.box.every((value, i) => Math.abs(value - box[i]) < 0.5);
        box = found.box;
        return settled;
      },
      deadline - Date.now(),
      () => `${this} to be visible${needs.enabled ? ', enabled' : ''}${needs.stable ? ' and still' : ''}`,
    );
  }
}

class Keyboard {
  constructor(session) {
    this.session = session;
  }

  async press(combination) {
    const keys = combination.split('+').map((name) => KEYS[name] ?? (name.length === 1 ? name : unknownKey(name)));
    let actions = this.session.actions({ async: true });
    for (const key of keys) actions = actions.keyDown(key);
    for (const key of [...keys].reverse()) actions = actions.keyUp(key);
    await actions.perform();
  }

  async type(text) {
    await this.session.actions({ async: true }).sendKeys(text).perform();
  }
}

function unknownKey(name) {
  throw new Error(`no WebDriver key for ${name}`);
}

class Mouse {
  constructor(session) {
    this.session = session;
    this.at = { x: 0, y: 0 };
  }

  move(x, y) {
    this.at = { x: Math.round(x), y: Math.round(y) };
    return this.session.actions({ async: true }).move({ ...this.at, origin: Origin.VIEWPORT }).perform();
  }

  async click(x, y) {
    await this.move(x, y);
    await this.session.actions({ async: true }).press().release().perform();
  }

  down() {
    return this.session.actions({ async: true }).press().perform();
  }

  up() {
    return this.session.actions({ async: true }).release().perform();
  }

  wheel(deltaX, deltaY) {
    return this.session.actions({ async: true }).scroll(this.at.x, this.at.y, Math.round(deltaX), Math.round(deltaY), Origin.VIEWPORT).perform();
  }
}

// Playwright's page clock over @sinonjs/fake-timers: installed before the page's scripts,
// running with real time until paused, moved on by the test.
class Clock {
  constructor(page) {
    this.page = page;
    this.plan = null;
  }

  async install({ time = Date.now() } = {}) {
    this.plan = { now: time, paused: false };
    if (this.page.loaded) await this.page.call(`(() => { ${await fakeTimers()} ${this.installation()} })`);
  }

  pauseAt(time) {
    if (!this.page.loaded) {
      this.plan = { now: time, paused: true };
      return Promise.resolve();
    }
    this.plan.paused = true;
    return this.page.evaluate((to) => {
      const clock = window.__CLOCK__;
      if (to < clock.now) throw new Error('cannot pause in the past');
      clock.setTickMode({ mode: 'manual' });
      clock.jump(to - clock.now);
    }, time);
  }

  runFor(ms) {
    return this.page.evaluate(async (ticks) => {
      const clock = window.__CLOCK__;
      const mode = clock.tickMode.mode;
      clock.setTickMode({ mode: 'manual' });
      try {
        await clock.tickAsync(ticks);
      } finally {
        if (mode !== 'manual') clock.setTickMode({ mode, delta: 20 });
      }
    }, ms);
  }

  resume() {
    this.plan.paused = false;
    return this.page.evaluate(() => window.__CLOCK__.setTickMode({ mode: 'interval', delta: 20 }));
  }

  // Where the clock stands, for the next page.
  async remember() {
    if (!this.plan) return;
    const now = await this.page.evaluate(() => window.__CLOCK__?.now ?? null);
    if (now !== null) this.plan.now = now;
  }

  installation() {
    const config = { now: this.plan.now, toFake: FAKED, ignoreMissingTimers: true, shouldAdvanceTime: !this.plan.paused, advanceTimeDelta: 20 };
    return `window.__CLOCK__ = window.__FAKE_TIMERS__.withGlobal(window).install(${JSON.stringify(config)});`;
  }
}

let fakeTimersSource = null;
// The library is CommonJS for node; in the page it gets the one module it asks for.
async function fakeTimers() {
  if (fakeTimersSource === null) {
    const file = createRequire(import.meta.url).resolve('@sinonjs/fake-timers');
    fakeTimersSource = `(() => {
      const module = { exports: {} };
      const exports = module.exports;
      const require = (name) => {
        if (name === '@sinonjs/commons') return { global: globalThis };
        throw new Error('not in the page: ' + name);
      };
      ${await readFile(file, 'utf8')}
      window.__FAKE_TIMERS__ = module.exports;
    })();`;
  }
  return fakeTimersSource;
}

// Asks until `done` holds for an answer, or fails after `timeout` ms.
async function poll(ask, done, timeout, what) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const answer = await ask();
    if (done(answer)) return answer;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what()}`);
    await sleep(POLL_MS);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}
