// What the WebKitGTK runs put into every page before its own scripts (serialised like the
// stub): a record of console errors, uncaught errors and policy violations, the timer
// functions as the page had them, and the finding of elements by CSS, role, accessible name
// or label that the tests' locators ask for. WebDriver reaches it as window.__AGENT__.
export function installAgent() {
  const problems = [];
  const builtins = { requestAnimationFrame: window.requestAnimationFrame.bind(window) };
  // Resolves once the engine has drawn what the page shows now (a fake clock does not hold it).
  const painted = () => new Promise((resolve) => builtins.requestAnimationFrame(() => builtins.requestAnimationFrame(resolve)));

  const describe = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.message;
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  };
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    problems.push(`console: ${args.map(describe).join(' ')}`);
    consoleError(...args);
  };
  window.addEventListener('error', (event) => problems.push(`page error: ${event.error?.message ?? event.message}`));
  window.addEventListener('unhandledrejection', (event) => problems.push(`page error: ${event.reason?.message ?? describe(event.reason)}`));
  document.addEventListener('securitypolicyviolation', (event) => problems.push(`policy: ${event.violatedDirective} blocked ${event.blockedURI}`));

  const normalize = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();
  // A string matches as a substring in any case, unless exact; a pattern comes as its parts.
  const matcher = (wanted, exact) => {
    if (wanted === undefined || wanted === null) return () => true;
    if (typeof wanted === 'object') {
      const pattern = new RegExp(wanted.source, wanted.flags);
      return (text) => pattern.test(text);
    }
    const needle = normalize(wanted);
    return exact ? (text) => normalize(text) === needle : (text) => normalize(text).toLowerCase().includes(needle.toLowerCase());
  };

  const hiddenByStyle = (element) => {
    for (let node = element; node instanceof Element; node = node.parentElement) {
      if (getComputedStyle(node).display === 'none') return true;
    }
    return getComputedStyle(element).visibility === 'hidden';
  };
  const hiddenForAria = (element) => element.closest('[aria-hidden="true"]') !== null || hiddenByStyle(element);

  const IMPLICIT = {
    button: 'button',
    ul: 'list',
    ol: 'list',
    menu: 'list',
    li: 'listitem',
    h1: 'heading',
    h2: 'heading',
    h3: 'heading',
    h4: 'heading',
    h5: 'heading',
    h6: 'heading',
    dialog: 'dialog',
    textarea: 'textbox',
    option: 'option',
    p: 'paragraph',
    main: 'main',
    nav: 'navigation',
    header: 'banner',
    footer: 'contentinfo',
  };
  const INPUTS = { button: 'button', submit: 'button', reset: 'button', image: 'button', checkbox: 'checkbox', radio: 'radio', range: 'slider', number: 'spinbutton' };
  const roleOf = (element) => {
    const explicit = element.getAttribute('role');
    if (explicit) return explicit.trim().split(/\s+/)[0];
    const tag = element.localName;
    if (tag === 'a') return element.hasAttribute('href') ? 'link' : null;
    if (tag === 'img') return element.getAttribute('alt') === '' ? 'presentation' : 'img';
    if (tag === 'select') return element.multiple || element.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'section') return element.hasAttribute('aria-label') || element.hasAttribute('aria-labelledby') ? 'region' : null;
    if (tag === 'input') {
      const type = (element.getAttribute('type') ?? 'text').toLowerCase();
      if (INPUTS[type]) return INPUTS[type];
      if (type === 'search') return element.hasAttribute('list') ? 'combobox' : 'searchbox';
      return ['text', 'email', 'tel', 'url', ''].includes(type) ? (element.hasAttribute('list') ? 'combobox' : 'textbox') : null;
    }
    return IMPLICIT[tag] ?? null;
  };

  // The text an element gives to a name, without what is hidden from assistive technology.
  const textOf = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return node.data;
    if (!(node instanceof Element) || node.getAttribute('aria-hidden') === 'true') return '';
    if (getComputedStyle(node).display === 'none') return '';
    const label = node.getAttribute('aria-label');
    if (label && label.trim()) return label;
    if (node.localName === 'img') return node.getAttribute('alt') ?? '';
    if (node.localName === 'input') return node.value ?? '';
    return [...node.childNodes].map(textOf).join(node instanceof HTMLElement && getComputedStyle(node).display.startsWith('inline') ? '' : ' ');
  };
  const byIds = (ids) => ids.trim().split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean);
  const NAME_FROM_CONTENT = new Set(['button', 'link', 'option', 'heading', 'listitem', 'switch', 'checkbox', 'radio', 'tab', 'menuitem', 'cell', 'tooltip', 'treeitem']);
  const labelsOf = (element) => {
    const labelled = element.getAttribute('aria-labelledby');
    if (labelled) return [byIds(labelled).map((node) => [...node.childNodes].map(textOf).join('')).join(' ')];
    const label = element.getAttribute('aria-label');
    if (label && label.trim()) return [label];
    return [...(element.labels ?? [])].map((node) => textOf(node));
  };
  const nameOf = (element) => {
    const labels = labelsOf(element).map(normalize).filter(Boolean);
    if (labels.length > 0) return labels.join(' ');
    const role = roleOf(element);
    if (role === 'img' && element.localName === 'img') return normalize(element.getAttribute('alt'));
    if (NAME_FROM_CONTENT.has(role)) {
      const text = normalize([...element.childNodes].map(textOf).join(''));
      if (text) return text;
    }
    return normalize(element.getAttribute('title') ?? element.getAttribute('placeholder') ?? '');
  };

  const unique = (elements) => [...new Set(elements)].sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  const within = (roots, selector) => unique(roots.flatMap((root) => [...root.querySelectorAll(selector)]));

  // The elements a locator's steps find, in document order.
  const query = (steps) => {
    let found = [document];
    for (const step of steps) {
      if (step.css !== undefined) {
        const hasText = matcher(step.hasText, false);
        found = within(found, step.css).filter((element) => step.hasText === undefined || hasText(element.textContent));
      } else if (step.role !== undefined) {
        const name = matcher(step.name, step.exact);
        found = within(found, '*').filter((element) => roleOf(element) === step.role && !hiddenForAria(element) && name(nameOf(element)));
      } else if (step.label !== undefined) {
        const label = matcher(step.label, step.exact);
        found = within(found, 'input, textarea, select, [aria-label], [aria-labelledby]').filter((element) =>
          labelsOf(element).some((text) => label(text)),
        );
      } else if (step.nth !== undefined) {
        const element = step.nth < 0 ? found[found.length + step.nth] : found[step.nth];
        found = element ? [element] : [];
      }
    }
    return found.filter((element) => element !== document);
  };

  const visible = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== 'hidden';
  };

  // Scrolls every scrolling part as far as needed to show the element; its box afterwards.
  const reveal = (element) => {
    element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const box = element.getBoundingClientRect();
    return [box.x, box.y, box.width, box.height];
  };

  // What an action waits for before it acts on the one element found.
  const state = (steps) => {
    const found = query(steps);
    if (found.length !== 1) return { count: found.length };
    const element = found[0];
    const box = element.getBoundingClientRect();
    const disabled = element.closest(':disabled, [aria-disabled="true"]') !== null;
    return {
      count: 1,
      visible: visible(element),
      enabled: !disabled,
      editable: !disabled && !element.readOnly,
      box: [box.x, box.y, box.width, box.height],
    };
  };

  // What typing replaces a field's text with, through the editing commands, so the page sees
  // its own input events.
  const fill = (element, value) => {
    element.focus();
    if (typeof element.select === 'function') element.select();
    else document.getSelection().selectAllChildren(element);
    if (value === '') document.execCommand('delete');
    else document.execCommand('insertText', false, value);
  };

  window.__AGENT__ = { problems, builtins, painted, query, state, fill, visible, reveal };
}
