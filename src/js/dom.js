// Building elements, icons, the screen-reader announcer, button states and the clipboard.
// Pages are built element by element from these helpers: text from outside (file names,
// the service's sentences, agency names) always ends up in text nodes, and no helper
// accepts markup text.

import { icons } from './icons.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const DONE_SWITCH_MS = 900;

// A button's pending switch from "done" to its next label. A later state of the same
// button cancels it, so an old timer never overwrites a newer busy or done state.
const pendingSwitch = new WeakMap();

// A new HTML element from a tag, a property record (may be null) and any children.
export function h(tag, props, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props ?? {})) setProperty(element, name, value);
  return append(element, children);
}

// Appends children by the rules of `h`: lists flattened, null/undefined/false skipped,
// nodes inserted unchanged, everything else as a text node.
export function append(element, children) {
  for (const child of [children].flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return element;
}

// An icon as inline vector graphics; hidden from assistive technology unless labelled.
export function svg(icon, { size = 20, stroke = 1.9, className = 'icon', label } = {}) {
  const element = svgElement('svg', {
    viewBox: '0 0 24 24',
    width: size,
    height: size,
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': stroke,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    class: className,
  });
  if (label) {
    element.setAttribute('role', 'img');
    element.setAttribute('aria-label', label);
  } else {
    element.setAttribute('aria-hidden', 'true');
  }
  for (const [tag, attributes] of icon) element.append(svgElement(tag, attributes));
  return element;
}

// A vector-graphics element other than an icon (a drawing, a ring), with its attributes
// and child elements; like `h`, it takes no markup text.
export function svgNode(tag, attributes, ...children) {
  const element = svgElement(tag, attributes ?? {});
  return append(element, children);
}

// Reads a sentence to screen-reader users through the window's polite live region. The
// region is emptied first and filled on the next frame, so a repeated sentence is read again.
export function announce(sentence) {
  const announcer = document.getElementById('announcer');
  if (!announcer) return;
  announcer.textContent = '';
  requestAnimationFrame(() => {
    announcer.textContent = sentence;
  });
}

// Shows success on a button: a tick that draws itself and the label; with a next label the
// button says that instead 900 ms later, unless it has left the page meanwhile.
export function setDone(button, label, next) {
  cancelSwitch(button);
  button.disabled = false;
  button.classList.remove('is-busy');
  delete button.dataset.label;
  button.replaceChildren(
    svg(icons.check, { size: 20, stroke: 2.6, className: 'icon icon-draw btn-tick' }),
    h('span', { class: 'btn-label' }, label),
  );
  if (next === undefined || next === null) return;
  pendingSwitch.set(
    button,
    setTimeout(() => {
      pendingSwitch.delete(button);
      if (button.isConnected) button.replaceChildren(h('span', { class: 'btn-label' }, next));
    }, DONE_SWITCH_MS),
  );
}

// Puts a button into its busy state (spinner and busy label, disabled) or takes it out,
// giving back the text it had before as plain text.
export function setBusy(button, busy, busyLabel) {
  cancelSwitch(button);
  if (busy) {
    // A second busy call must not save the busy label as the text to come back to.
    if (!button.classList.contains('is-busy')) button.dataset.label = button.textContent.trim();
    button.disabled = true;
    button.classList.add('is-busy');
    button.replaceChildren(h('span', { class: 'spinner', 'aria-hidden': 'true' }), busyLabel);
    return;
  }
  button.disabled = false;
  button.classList.remove('is-busy');
  if ('label' in button.dataset) {
    button.textContent = button.dataset.label;
    delete button.dataset.label;
  }
}

// Puts text on the clipboard: the asynchronous clipboard first and, where the web view
// refuses it, the document's copy command on an off-screen text area. Resolves whether
// the text got there; the focus stays where it was.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return copyWithCommand(text);
  }
}

// The element below `root` whose focus key is `key`. Keys hold paths and service ids, so
// they are compared as values and never spliced into a selector.
export function byKey(root, key) {
  for (const element of root.querySelectorAll('[data-key]')) {
    if (element.dataset.key === key) return element;
  }
  return null;
}

function setProperty(element, name, value) {
  if (value === null || value === undefined || value === false) return;
  if (/^on/i.test(name)) {
    // Only functions become listeners: a text here would be an inline handler.
    if (typeof value === 'function') {
      element.addEventListener(name.slice(2).toLowerCase(), value);
    } else {
      console.error(`h: ${name} on <${element.localName}> is not a function and was left out`);
    }
    return;
  }
  if (name === 'class') {
    element.className = String(value);
  } else if (name === 'dataset') {
    for (const [key, entry] of Object.entries(value)) {
      if (entry !== null && entry !== undefined && entry !== false) element.dataset[key] = String(entry);
    }
  } else {
    element.setAttribute(name, value === true ? '' : String(value));
  }
}

function svgElement(tag, attributes) {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

function cancelSwitch(button) {
  clearTimeout(pendingSwitch.get(button));
  pendingSwitch.delete(button);
}

function copyWithCommand(text) {
  const area = h('textarea', { class: 'copy-buffer', readonly: true, 'aria-hidden': 'true', tabindex: '-1' });
  area.value = text;
  const focused = document.activeElement;
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  if (focused && focused !== document.body && typeof focused.focus === 'function') {
    focused.focus({ preventScroll: true });
  }
  return copied;
}
