// The guided first start: one task per step, a title, at most one sentence of why and one
// main button, so that nobody wonders what to do next. The step reached after pairing is
// remembered, so a window closed half way opens where it left off; the core's `onboarded`
// flag ends the setup for good.

import { closeWindow, core, errorText } from '../core.js';
import { announce, h, setBusy, setDone, svg, svgNode } from '../dom.js';
import { CODE_LENGTH, codeChars, formatCode, isValidEmail, platform } from '../format.js';
import { icons } from '../icons.js';
import { leave, opening, stagger } from '../motion.js';
import { emailAddress, tripCode } from '../trip-code.js';

export const stepIds = ['welcome', 'connect', 'autostart', 'program', 'test', 'done'];
// From here on there is no way back to the code.
export const firstPairedStep = 'autostart';
// Welcome and done are the doors, not steps: they carry no number.
const countedSteps = stepIds.filter((id) => id !== 'welcome' && id !== 'done');
const wayBack = { connect: 'welcome', program: 'autostart', test: 'program' };
const STORAGE_KEY = 'connect.setupStep';
const AUTO_NEXT_MS = 1400;
const ARRIVED = ['created', 'updated', 'attached'];
// The program's mark, the same file the core writes as its tray icon.
const MARK = 'assets/mark.svg';

// True when the computer is not paired, or the core says the setup has not ended. A core
// without the `onboarded` field counts a paired computer as set up.
export function needsSetup(state) {
  return !state?.paired || state.onboarded === false;
}

// A counted step's number of the count, or null for welcome and done.
export function progress(id) {
  const n = countedSteps.indexOf(id) + 1;
  return n > 0 ? { n, count: countedSteps.length } : null;
}

export function entryStep(state) {
  if (!state?.paired) return 'welcome';
  const remembered = readRemembered();
  return stepIds.indexOf(remembered) >= stepIds.indexOf(firstPairedStep) ? remembered : firstPairedStep;
}

// The pairing code in a pasted text: a whole code of four and four characters (with one
// blank or hyphen between them, or none) wherever it stands; else what follows the last
// colon, so a label before the code is dropped.
export function pastedCode(text) {
  const upper = String(text).toUpperCase();
  const whole = /(?<![A-Z0-9])[A-Z0-9]{4}[ -]?[A-Z0-9]{4}(?![A-Z0-9])/.exec(upper);
  return codeChars(whole ? whole[0] : upper.slice(upper.lastIndexOf(':') + 1));
}

export function setupScreen(app) {
  const back = h(
    'button',
    { type: 'button', class: 'setup-back', dataset: { key: 'setup-back' }, onClick: () => goBack() },
    svg(icons.chevronLeft, { size: 20, stroke: 2.2 }),
    'Zurück',
  );
  const count = h('p', { class: 'setup-count', 'aria-live': 'polite' });
  const fill = h('span', { class: 'setup-progress-fill' });
  const top = h('div', { class: 'setup-top' }, back, count, h('div', { class: 'setup-progress', 'aria-hidden': 'true' }, fill));
  let body = h('div', { class: 'setup-body setup-step' });
  const scroll = h('div', { class: 'scroll' }, body);
  const footer = h('div', { class: 'setup-footer setup-actions' });
  const element = h('section', { class: 'screen setup' }, top, scroll, footer);

  let current = null;
  let view = null;
  let leaving = false;
  let shownNumber = null;

  const next = () => showStep(stepIds[stepIds.indexOf(current) + 1], 1);
  const goBack = () => {
    if (wayBack[current]) showStep(wayBack[current], -1);
  };
  const isCurrent = (candidate) => view === candidate;
  // The core reports a pairing this unpaired step did not make (`--pair` from a terminal):
  // the setup goes on as after a pairing here.
  const pairedOutside = (id) => stepIds.indexOf(id) < stepIds.indexOf(firstPairedStep) && app.store.state?.paired === true;
  const builders = {
    welcome: () => welcomeStep(app, next),
    connect: () => connectStep(app, next, isCurrent),
    autostart: () => autostartStep(app, next),
    program: () => programStep(app, next, () => showStep('program', 0)),
    test: () => testStep(app, next),
    done: () => doneStep(app),
  };

  // direction 1 forward, -1 back, 0 in place without motion.
  function showStep(id, direction) {
    // A second click while a step leaves must not skip the next one.
    if (leaving) return;
    current = id;
    if (direction !== 0 && body.childElementCount > 0) {
      element.classList.remove('is-opening');
      leaving = true;
      view = null;
      leave(body, direction).then(() => {
        leaving = false;
        draw(id, direction);
      });
      return;
    }
    draw(id, direction);
  }

  function draw(id, direction) {
    // Also when the pairing came while the step before was leaving.
    if (pairedOutside(id)) id = current = firstPairedStep;
    if (id !== 'done' && stepIds.indexOf(id) >= stepIds.indexOf(firstPairedStep)) remember(id);
    view = builders[id]();
    const number = progress(id);
    if ((number?.n ?? null) !== shownNumber) {
      shownNumber = number?.n ?? null;
      count.classList.toggle('is-back', direction < 0);
      count.replaceChildren(...(number ? ['Schritt ', h('span', { class: 'setup-count-n' }, number.n), ` von ${number.count}`] : []));
    }
    fill.style.transform = `scaleX(${number ? number.n / number.count : 0})`;
    back.hidden = !wayBack[id];
    top.hidden = !number && !wayBack[id];

    const entering = direction > 0 ? ' enter-forward' : direction < 0 ? ' enter-back' : '';
    const fresh = h('div', { class: `setup-body setup-step${entering}` }, view.body);
    body.replaceWith(fresh);
    body = fresh;
    footer.replaceChildren();
    footer.append(...[view.footer].flat().filter(Boolean));
    stagger(footer.children, stagger(body.children));
    scroll.scrollTop = 0;
    const target = view.focus ?? body.querySelector('.setup-title');
    // The first step is drawn before the screen is in the page.
    if (element.isConnected) target?.focus({ preventScroll: true });
    else queueMicrotask(() => target?.focus({ preventScroll: true }));
  }

  showStep(entryStep(app.store.state), 0);
  opening(element);
  return {
    element,
    update: (state) => {
      if (pairedOutside(current) && !view?.pairs?.()) showStep(firstPairedStep, 1);
      else view?.update?.(state);
    },
  };
}

// ---- the steps. Each returns { body, footer, focus?, update?, pairs? }.

function welcomeStep(app, next) {
  return {
    body: [
      app.store.disconnected &&
        h('div', { class: 'notice', role: 'status' }, svg(icons.info), h('span', null, 'Die Verbindung wurde getrennt. Bitte verbinden Sie neu.')),
      h('img', { class: 'setup-icon', src: 'assets/app-icon.png', width: '104', height: '104', alt: '' }),
      title('Brelvano Voravez'),
      why('In zwei Minuten eingerichtet.'),
    ],
    footer: primaryButton('Los geht’s', next),
  };
}

function connectStep(app, next, isCurrent) {
  let chars = '';
  let pairing = false;
  let paired = false;
  const feedback = h('div', { id: 'connect-feedback', class: 'step-feedback' });
  const mark = stepMark(icons.link, 'coral');
  const button = primaryButton('Verbinden', () => (paired ? next() : pair()));
  button.disabled = true;
  const cells = codeCells({
    describedBy: 'connect-feedback',
    onChange: (value) => {
      chars = value;
      button.disabled = value.length !== CODE_LENGTH;
      if (!pairing) feedback.replaceChildren();
      if (value.length === CODE_LENGTH) pair();
    },
  });
  const self = {
    body: [
      mark,
      title('Mit Ihrem Reisebüro verbinden'),
      why('Den Code zeigt Ihnen das Brelvano-Portal.'),
      h(
        'button',
        {
          type: 'button',
          class: 'btn btn-secondary portal-button',
          dataset: { key: 'portal' },
          onClick: () => core.openUrl('connect').catch(() => null),
        },
        svg(icons.external),
        'Code im Portal holen',
      ),
      cells.element,
      feedback,
    ],
    footer: button,
    focus: cells.input,
    // Its own pairing goes on by itself once it succeeded.
    pairs: () => pairing || paired,
  };

  async function pair() {
    if (pairing || paired || chars.length < CODE_LENGTH) return;
    pairing = true;
    cells.setState('busy');
    setBusy(button, true, 'Wird verbunden …');
    feedback.replaceChildren();
    try {
      const state = await core.pair(formatCode(chars));
      app.store.state = state;
      app.store.disconnected = false;
      paired = true;
      cells.setState('ok');
      setDone(button, 'Verbunden');
      button.focus();
      mark.classList.add('is-done');
      const name = state?.agency?.name || 'Ihrem Reisebüro';
      feedback.replaceChildren(statusLine('ok', `Verbunden mit ${name}`));
      announce(`Verbunden mit ${name}.`);
      setTimeout(() => {
        if (isCurrent(self)) next();
      }, AUTO_NEXT_MS);
    } catch (failure) {
      setBusy(button, false);
      cells.setState('error');
      feedback.replaceChildren(errorLine(errorText(failure)));
      cells.selectAll();
    } finally {
      pairing = false;
    }
  }
  return self;
}

function autostartStep(app, next) {
  let on = false;
  let switching = false;
  const mark = stepMark(icons.power, 'coral');
  const feedback = h('div', { class: 'step-feedback' });
  const later = laterButton('Später', next);
  const button = primaryButton('Einschalten', async () => {
    if (on || app.store.state?.autostart === true) {
      next();
      return;
    }
    switching = true;
    setBusy(button, true, 'Wird eingeschaltet …');
    feedback.replaceChildren();
    try {
      app.store.state = await core.setSetting('autostart', true);
      show(true);
      setDone(button, 'Eingeschaltet', 'Weiter');
    } catch (failure) {
      setBusy(button, false);
      feedback.replaceChildren(errorLine(errorText(failure)));
    } finally {
      switching = false;
    }
    button.focus();
  });
  // The step shows the core's word: a pairing from a terminal switches autostart on after
  // the step was drawn.
  function show(wanted) {
    on = wanted;
    mark.classList.toggle('is-done', on);
    const keepFocus = on && document.activeElement === later;
    later.hidden = on;
    if (keepFocus) button.focus();
    button.replaceChildren(on ? 'Weiter' : 'Einschalten');
    feedback.replaceChildren(...(on ? [statusLine('ok', 'Eingeschaltet')] : []));
  }
  show(app.store.state?.autostart === true);
  return {
    body: [mark, title('Mit dem Computer starten'), why('Damit keine Buchung verloren geht, auch nach einem Neustart.'), feedback],
    footer: [button, later],
    update: (state) => {
      const now = state?.autostart === true;
      if (!switching && now !== on) show(now);
    },
  };
}

// Every booking program counts the same, and the window never names one.
function programStep(app, next, redraw) {
  const found = programFound(app.store.state);
  return {
    body: found
      ? [
          stepMark(icons.check, 'ok'),
          title('Buchungsprogramm gefunden'),
          why('Was Sie dort anzeigen, drucken oder speichern, kommt von selbst an.'),
        ]
      : [
          stepMark(icons.computer, 'idle'),
          title('Buchungsprogramm'),
          why('Ihr Buchungsprogramm wird erkannt, sobald Sie es öffnen. Als PDF gespeicherte Unterlagen kommen auch so an.'),
        ],
    footer: primaryButton('Weiter', next),
    // The core detects booking programs anew from time to time; the step follows it.
    update: (state) => {
      if (programFound(state) !== found) redraw();
    },
  };
}

function testStep(app, next) {
  let sent = false;
  const agencyAddress = app.store.state?.agency?.contactEmail ?? '';
  const mark = stepMark(icons.send, 'coral');
  const input = h('input', {
    id: 'test-email',
    class: 'text-input',
    type: 'email',
    autocomplete: 'email',
    spellcheck: 'false',
    dataset: { key: 'test-email' },
  });
  input.value = agencyAddress;
  const field = h(
    'div',
    { class: 'setup-field' },
    h('label', { class: 'field-label', for: 'test-email' }, 'Die Testreise erscheint im Tourlotse von'),
    input,
  );
  const feedback = h('div', { class: 'step-feedback', 'aria-live': 'polite' });
  const later = laterButton('Überspringen', next);
  const button = primaryButton('Testbuchung senden', async () => {
    if (sent) {
      next();
      return;
    }
    const address = input.value.trim();
    if (address !== '' && !isValidEmail(address)) {
      input.setAttribute('aria-invalid', 'true');
      feedback.replaceChildren(errorLine('Bitte prüfen Sie die E-Mail-Adresse.'));
      input.focus();
      return;
    }
    input.removeAttribute('aria-invalid');
    feedback.replaceChildren();
    setBusy(button, true, 'Wird gesendet …');
    try {
      const item = await core.sendTestBooking(address);
      app.upsertActivity(item);
      sent = true;
      setDone(button, 'Gesendet', 'Weiter');
      // The result names the address, and the mark gives its room to the Reisecode.
      later.hidden = true;
      field.hidden = true;
      mark.hidden = true;
      feedback.replaceChildren(testResult(item, address || agencyAddress));
    } catch (failure) {
      setBusy(button, false);
      feedback.replaceChildren(errorLine(errorText(failure)));
    }
    button.focus();
  });
  return {
    body: [mark, title('Einmal ausprobieren'), why('Eine Testreise zeigt, dass alles ankommt.'), field, feedback],
    footer: [button, later],
  };
}

function testResult(item, recipient) {
  if (!ARRIVED.includes(item?.status)) return errorLine(item?.message || 'Die Testbuchung ist nicht angekommen.');
  const trip = item.trip ?? null;
  const withoutAddress = trip !== null && ((trip.hasEmail == null && !recipient) || trip.hasEmail === false);
  const line =
    recipient && !withoutAddress
      ? ['In der Tourlotse-App mit ', emailAddress(recipient), ' anmelden und den Reisecode eingeben.']
      : ['Mit der E-Mail-Adresse Ihres Kunden reicht in der Tourlotse-App der Reisecode.'];
  return h(
    'div',
    { class: 'result', role: 'status' },
    svg(icons.check, { size: 22, stroke: 2.4, className: 'icon icon-draw' }),
    h(
      'div',
      { class: 'result-main' },
      h('p', { class: 'result-title' }, 'Testreise angelegt'),
      trip?.accessCode && tripCode(trip, { key: 'test' }),
      h('p', { class: 'result-next' }, line),
      trip &&
        h(
          'button',
          {
            type: 'button',
            class: 'link',
            dataset: { key: 'test-portal' },
            onClick: () => core.openUrl('trip', trip.id).catch(() => null),
          },
          'Im Portal ansehen',
        ),
    ),
  );
}

// Reaching this step ends the setup, even when the window is then closed by its own button.
function doneStep(app) {
  forgetRemembered();
  try {
    core.setSetting('onboarded', true).then(
      (state) => {
        app.store.state = state;
      },
      () => null,
    );
  } catch {
    // Without the page interface there is nothing to tell.
  }
  const windows = platform === 'windows';
  return {
    body: [
      stepMark(icons.check, 'ok'),
      title('Alles eingerichtet.'),
      why(
        windows
          ? 'Brelvano Voravez arbeitet jetzt unten rechts in der Taskleiste.'
          : 'Brelvano Voravez arbeitet jetzt im Hintergrund weiter, mit seinem Symbol im Statusbereich der Leiste.',
      ),
      trayFigure(windows),
      h(
        'p',
        { class: 'setup-next' },
        svg(icons.info),
        h('span', null, 'Zeigen Sie in Ihrem Buchungsprogramm eine Reisebestätigung an. Die Reise kommt von selbst an.'),
      ),
    ],
    footer: primaryButton('Fenster schließen', async () => {
      // Closing the window never ends the program; where the window cannot close itself,
      // the overview says where the program lives.
      const closed = await closeWindow().catch(() => false);
      if (closed) return;
      app.store.trayHint = true;
      app.go('main');
    }),
  };
}

function programFound(state) {
  return (state?.sources ?? []).some((source) => source.installed);
}

// ---- common parts of a step

function title(text) {
  return h('h1', { class: 'setup-title', tabindex: '-1' }, text);
}

function why(text) {
  return h('p', { class: 'setup-why' }, text);
}

function primaryButton(label, onClick) {
  return h('button', { type: 'button', class: 'btn btn-primary', dataset: { key: 'next' }, onClick }, label);
}

function laterButton(label, onClick) {
  return h('button', { type: 'button', class: 'btn btn-later', dataset: { key: 'later' }, onClick }, label);
}

function statusLine(tone, text) {
  return h(
    'p',
    { class: `step-status is-${tone}`, role: 'status' },
    svg(tone === 'ok' ? icons.check : icons.info, { size: 22, stroke: 2.4 }),
    h('span', null, text),
  );
}

function errorLine(text) {
  return h('p', { class: 'step-error', role: 'alert' }, svg(icons.alert), h('span', null, text));
}

// The circular mark above a title, with a ring that draws itself closed when the step is done.
function stepMark(icon, tone, done = false) {
  const ring = svgNode(
    'svg',
    { class: 'mark-ring', viewBox: '0 0 80 80', 'aria-hidden': 'true' },
    svgNode('circle', { cx: 40, cy: 40, r: 38, pathLength: 1 }),
  );
  const drawn = icon === icons.check ? { stroke: 2.4, className: 'icon icon-draw' } : {};
  return h('div', { class: `step-mark is-${tone}${done ? ' is-done' : ''}` }, ring, svg(icon, { size: 30, ...drawn }));
}

// ---- the eight code boxes: one real input lies invisibly over eight drawn boxes, so
// typing, pasting, screen readers and autofill all work on a plain text field, and the
// boxes only draw what it holds. Editing happens at the end, which is all a code needs.

const CARET_KEYS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End'];

function codeCells({ describedBy, onChange }) {
  const boxes = Array.from({ length: CODE_LENGTH }, (_, index) => {
    const box = h('span', { class: 'cell' });
    box.style.setProperty('--i', String(index));
    return box;
  });
  const half = CODE_LENGTH / 2;
  const row = h('div', { class: 'cells-row', 'aria-hidden': 'true' }, boxes.slice(0, half), h('span', { class: 'cells-dash' }), boxes.slice(half));
  let state = null;
  let drawn = '';

  const take = (text) => {
    input.value = text;
    input.setSelectionRange(text.length, text.length);
    if (state === 'error') setState(null);
    draw();
    onChange(text);
  };
  const caretToEnd = () => {
    if (input.selectionStart === input.selectionEnd) input.setSelectionRange(input.value.length, input.value.length);
    draw();
  };
  const input = h('input', {
    class: 'cells-input',
    type: 'text',
    autocomplete: 'one-time-code',
    autocapitalize: 'characters',
    autocorrect: 'off',
    spellcheck: 'false',
    maxlength: '16',
    'aria-label': 'Code aus dem Portal, 8 Zeichen',
    'aria-describedby': describedBy,
    dataset: { key: 'code' },
    onInput: () => take(codeChars(input.value)),
    onPaste: (event) => {
      const text = event.clipboardData?.getData('text') ?? '';
      if (text === '') return;
      event.preventDefault();
      take(pastedCode(text));
    },
    onKeydown: (event) => {
      if (CARET_KEYS.includes(event.key)) event.preventDefault();
    },
    onFocus: caretToEnd,
    onBlur: caretToEnd,
    onClick: caretToEnd,
    onSelect: caretToEnd,
    onKeyup: caretToEnd,
  });
  const element = h('div', { class: 'cells' }, row, input);

  function draw() {
    const value = input.value;
    // Characters new in their box pop in, one after the other for a pasted code.
    let arrival = 0;
    boxes.forEach((box, index) => {
      const char = value[index] ?? '';
      if (char !== (drawn[index] ?? '')) {
        if (char === '') {
          box.replaceChildren();
        } else {
          const glyph = h('span', { class: 'cell-char' }, char);
          glyph.style.setProperty('--d', String(arrival));
          arrival += 1;
          box.replaceChildren(glyph);
        }
      }
      box.classList.toggle('is-filled', char !== '');
    });
    drawn = value;
    const focused = document.activeElement === input;
    const whole = focused && value.length > 0 && input.selectionStart === 0 && input.selectionEnd === value.length;
    const activeAt = focused && !whole && value.length < CODE_LENGTH ? value.length : -1;
    boxes.forEach((box, index) => box.classList.toggle('is-active', index === activeAt));
    row.classList.toggle('is-selected', whole);
  }

  // busy and ok disable the field; error draws red borders and shakes the row once more.
  function setState(next) {
    state = next;
    for (const name of ['busy', 'ok', 'error']) element.classList.toggle(`is-${name}`, next === name);
    input.disabled = next === 'busy' || next === 'ok';
    row.classList.remove('shake');
    if (next === 'error') {
      void row.offsetWidth; // restarts the shake on every refusal
      row.classList.add('shake');
    }
    draw();
  }

  function selectAll() {
    input.focus();
    input.select();
    draw();
  }

  draw();
  return { element, input, setState, selectAll };
}

// ---- where the program lives after the setup

function trayFigure(windows) {
  return h(
    'figure',
    { class: 'tray-figure' },
    windows ? taskbarDrawing() : panelDrawing(),
    windows &&
      h('figcaption', null, 'Nicht zu sehen? Auf den kleinen Pfeil ', h('span', { class: 'caret' }, '^'), ' klicken.'),
  );
}

// The right end of the Windows taskbar: the overflow arrow (where the icon may hide), the
// program's icon ringed in coral, the network, the clock and the date.
function taskbarDrawing() {
  return drawing('Taskleiste unten rechts mit dem Brelvano-Voravez-Symbol', 190, [
    svgNode('circle', { cx: 150, cy: 80, r: 15, fill: 'none', stroke: '#e5694c', 'stroke-width': 1.5, 'stroke-dasharray': '3 3' }),
    svgNode('path', { d: 'M144 83l6-6 6 6', fill: 'none', stroke: '#4b5058', 'stroke-width': 1.8, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }),
    trayIcon(190, 80),
    networkSketch(224, 80),
    svgNode('text', { class: 'tray-menu-text', x: 262, y: 84.5, 'text-anchor': 'middle' }, 'DEU'),
    svgNode('text', { class: 'tray-clock', x: 326, y: 77, 'text-anchor': 'middle' }, '09:41'),
    svgNode('text', { class: 'tray-date', x: 326, y: 93, 'text-anchor': 'middle' }, '23.09.2026'),
  ]);
}

// The status area of a desktop panel: the program's icon ringed in coral, the network and
// the clock. Panels differ between desktops; what they share is the status area.
function panelDrawing() {
  return drawing('Statusbereich der Leiste mit dem Brelvano-Voravez-Symbol', 214, [
    trayIcon(214, 80),
    networkSketch(250, 80),
    svgNode('text', { class: 'tray-clock', x: 316, y: 85, 'text-anchor': 'middle' }, '09:41'),
  ]);
}

// A warm grey bar with the program's label above its icon, joined by a coral line.
function drawing(name, iconX, parts) {
  return svgNode(
    'svg',
    { class: 'tray-drawing', viewBox: '0 0 360 104', role: 'img', 'aria-label': name },
    svgNode('rect', { x: 0, y: 56, width: 360, height: 48, fill: '#ebe8e4' }),
    svgNode('path', { d: `M${iconX} 58V34`, stroke: '#e5694c', 'stroke-width': 1.5 }),
    svgNode('text', { class: 'tray-label', x: iconX, y: 24, 'text-anchor': 'middle' }, 'Brelvano Voravez'),
    parts,
  );
}

// The program's icon as the tray shows it: the very picture the core gives the tray (its
// 22-unit mark), ringed coral with one pulse to draw the eye.
function trayIcon(x, y) {
  return svgNode(
    'g',
    { transform: `translate(${x} ${y})` },
    svgNode('circle', { r: 19, fill: '#fbe8e2', stroke: '#e5694c', 'stroke-width': 2 }),
    svgNode('circle', { class: 'tray-pulse', r: 19, fill: 'none', stroke: '#e5694c', 'stroke-width': 2 }),
    svgNode('image', { class: 'tray-mark', href: MARK, x: -11, y: -11, width: 22, height: 22 }),
  );
}

function networkSketch(x, y) {
  return svgNode(
    'g',
    { transform: `translate(${x} ${y})`, fill: 'none', stroke: '#4b5058', 'stroke-width': 1.6, 'stroke-linecap': 'round' },
    svgNode('path', { d: 'M-8 -2a11.5 11.5 0 0 1 16 0' }),
    svgNode('path', { d: 'M-5 1.5a7 7 0 0 1 10 0' }),
    svgNode('circle', { cx: 0, cy: 5, r: 1.3, fill: '#4b5058', stroke: 'none' }),
  );
}

// ---- the remembered step (failures count as nothing stored and are otherwise ignored)

function readRemembered() {
  try {
    return globalThis.localStorage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function remember(id) {
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, id);
  } catch {
    // The setup then restarts after pairing, which is harmless.
  }
}

function forgetRemembered() {
  try {
    globalThis.localStorage?.removeItem(STORAGE_KEY);
  } catch {
    // As above.
  }
}
