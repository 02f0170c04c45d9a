import assert from 'node:assert/strict';
import { freezeClock, useBrowser } from '../support/browser.js';

const { pageTest } = useBrowser();
const MARKUP = '<img src=x onerror=alert(1)>';

pageTest('h: attributes, dataset, listeners and children', {}, async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { h } = await import('/js/dom.js');
    const existing = document.createElement('em');
    let clicks = 0;
    const button = h(
      'button',
      { class: 'btn btn-primary', dataset: { key: 'k', group: 'g', gone: null }, disabled: false, hidden: null, 'aria-label': 'Los', tabindex: -1, onClick: () => (clicks += 1) },
      0, false, null, undefined, ['a', ['b', ['c', existing]]], 'd',
    );
    button.click();
    return {
      attributes: Object.fromEntries([...button.attributes].map((a) => [a.name, a.value])),
      text: button.textContent,
      kept: button.querySelector('em') === existing,
      clicks,
      disabled: h('button', { disabled: true }).getAttribute('disabled'),
    };
  });
  assert.deepEqual(result.attributes, { class: 'btn btn-primary', 'data-key': 'k', 'data-group': 'g', 'aria-label': 'Los', tabindex: '-1' });
  assert.equal(result.text, '0abcd');
  assert.equal(result.kept, true);
  assert.equal(result.clicks, 1);
  assert.equal(result.disabled, '');
});

pageTest('h refuses handlers that are not functions and never parses markup', {}, async ({ page, expectError }) => {
  expectError(/onClick on <button> is not a function/);
  expectError(/onerror on <img> is not a function/);
  expectError(/ONMOUSEOVER on <div> is not a function/);
  const result = await page.evaluate(async (markup) => {
    const { h, append } = await import('/js/dom.js');
    window.fired = false;
    const root = h(
      'div',
      { title: `"${markup}`, ONMOUSEOVER: 'window.fired = true' },
      h('button', { onClick: 'window.fired = true' }, markup),
      h('img', { onerror: 'window.fired = true', src: 'data:,' }),
    );
    append(root, [markup, [[markup]]]);
    document.body.append(root);
    root.querySelector('button').click();
    root.dispatchEvent(new MouseEvent('mouseover'));
    await new Promise((resolve) => setTimeout(resolve, 50));
    return {
      handlerAttributes: [...root.querySelectorAll('*'), root].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => /^on/i.test(n)),
      images: root.querySelectorAll('img').length,
      text: root.textContent,
      fired: window.fired,
    };
  }, MARKUP);
  assert.deepEqual(result.handlerAttributes, []);
  assert.equal(result.images, 1, 'only the img built by h, none from the text');
  assert.equal(result.text, MARKUP.repeat(3));
  assert.equal(result.fired, false);
});

pageTest('svg: namespace, sizes, stroke, and hidden unless labelled', {}, async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { svg } = await import('/js/dom.js');
    const { icons } = await import('/js/icons.js');
    const describe = (el) => ({
      ns: el.namespaceURI,
      attributes: Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
      shapes: [...el.children].map((c) => [c.namespaceURI === el.namespaceURI, c.localName]),
    });
    return { plain: describe(svg(icons.alert)), labelled: describe(svg(icons.check, { size: 18, stroke: 2.4, className: 'icon x', label: 'Erledigt' })) };
  });
  const ns = 'http://www.w3.org/2000/svg';
  assert.equal(result.plain.ns, ns);
  assert.deepEqual(result.plain.attributes, {
    viewBox: '0 0 24 24', width: '20', height: '20', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.9',
    'stroke-linecap': 'round', 'stroke-linejoin': 'round', class: 'icon', 'aria-hidden': 'true',
  });
  assert.deepEqual(result.plain.shapes, [[true, 'path'], [true, 'path'], [true, 'circle']]);
  assert.equal(result.labelled.attributes.role, 'img');
  assert.equal(result.labelled.attributes['aria-label'], 'Erledigt');
  assert.equal(result.labelled.attributes['aria-hidden'], undefined);
  assert.deepEqual([result.labelled.attributes.width, result.labelled.attributes['stroke-width'], result.labelled.attributes.class], ['18', '2.4', 'icon x']);
});

pageTest('announce reads the same sentence twice', {}, async ({ page }) => {
  const seen = await page.evaluate(async () => {
    const { announce } = await import('/js/dom.js');
    const announcer = document.getElementById('announcer');
    const seen = [];
    new MutationObserver(() => seen.push(announcer.textContent)).observe(announcer, { childList: true, characterData: true, subtree: true });
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    announce('Kopiert.');
    await frame();
    announce('Kopiert.');
    await frame();
    announcer.remove();
    announce('Niemand hört zu.');
    await frame();
    return seen;
  });
  // Emptied in between, so the region changes and the sentence is read again.
  assert.deepEqual(seen.filter((text, i) => text !== seen[i - 1]), ['Kopiert.', '', 'Kopiert.']);
});

pageTest('setDone shows the tick, then the next label after 900 ms, only while the button is in the page', {}, async ({ page }) => {
  await freezeClock(page);
  await page.evaluate(async () => {
    const { h, setDone, setBusy } = await import('/js/dom.js');
    const make = (key) => document.body.appendChild(h('button', { dataset: { key } }, 'Speichern'));
    const kept = make('kept');
    setBusy(kept, true, 'Speichern …');
    setDone(kept, 'Gespeichert', 'Speichern');
    const removed = make('removed');
    setDone(removed, 'Gespeichert', 'Speichern');
    removed.remove();
    window.removed = removed;
    // A newer state of the button wins over the pending switch.
    const again = make('again');
    setDone(again, 'Gespeichert', 'Speichern');
    setBusy(again, true, 'Speichern …');
  });
  const state = () =>
    page.evaluate(() =>
      ['kept', 'again'].map((key) => document.querySelector(`[data-key=${key}]`)).concat(window.removed).map((b) => ({
        html: b.innerHTML.replace(/<svg[^]*<\/svg>/, '<svg/>'),
        disabled: b.disabled,
        busy: b.classList.contains('is-busy'),
        label: b.dataset.label ?? null,
      })),
    );
  const [kept] = await state();
  assert.deepEqual(kept, { html: '<svg/><span class="btn-label">Gespeichert</span>', disabled: false, busy: false, label: null });
  assert.match(await page.evaluate(() => document.querySelector('[data-key=kept] svg').getAttribute('class')), /^icon icon-draw btn-tick$/);
  await page.clock.runFor(899);
  assert.equal((await state())[0].html, '<svg/><span class="btn-label">Gespeichert</span>');
  await page.clock.runFor(1);
  const [after, again, removed] = await state();
  assert.equal(after.html, '<span class="btn-label">Speichern</span>');
  assert.deepEqual(again, { html: '<span class="spinner" aria-hidden="true"></span>Speichern …', disabled: true, busy: true, label: 'Gespeichert' });
  assert.equal(removed.html, '<svg/><span class="btn-label">Gespeichert</span>');
});

pageTest('setBusy saves the text once and gives it back; a button never busy is only enabled', {}, async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { h, setBusy } = await import('/js/dom.js');
    const button = h('button', null, 'Ordner hinzufügen');
    setBusy(button, true, 'Ordner wählen …');
    setBusy(button, true, 'Ordner wählen …');
    const busy = { html: button.innerHTML, disabled: button.disabled };
    setBusy(button, false);
    const idle = h('button', { disabled: true, class: 'btn is-busy' }, h('b', null, 'Fett'));
    setBusy(idle, false);
    return { busy, back: [button.textContent, button.disabled, button.className, 'label' in button.dataset], idle: [idle.innerHTML, idle.disabled, idle.className] };
  });
  assert.deepEqual(result.busy, { html: '<span class="spinner" aria-hidden="true"></span>Ordner wählen …', disabled: true });
  assert.deepEqual(result.back, ['Ordner hinzufügen', false, '', false]);
  assert.deepEqual(result.idle, ['<b>Fett</b>', false, 'btn']);
});

// Each case copies from a click (the copy command needs the user's gesture) and reports
// the answer, where the focus went and whether the off-screen buffer is gone.
const copyCases = [
  ['through the clipboard', () => {}, true, 'R2WT-9FJA'],
  ['through the copy command when the clipboard is refused', () => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
  }, true, 'R2WT-9FJA'],
  ['not at all when the copy command fails too', () => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
    document.execCommand = () => {
      throw new Error('no copy');
    };
  }, false, 'vorher'],
];
for (const [name, prepare, copied, clipboard] of copyCases) {
  pageTest(`copyText ${name}`, { clipboard: true }, async ({ page }) => {
    await page.evaluate(() => navigator.clipboard.writeText('vorher'));
    await page.evaluate(prepare);
    await page.evaluate(async () => {
      const { h, copyText } = await import('/js/dom.js');
      const button = h('button', { onClick: async () => (window.copied = await copyText('R2WT-9FJA')) }, 'Kopieren');
      document.body.append(button);
    });
    await page.getByRole('button', { name: 'Kopieren' }).click();
    await page.waitForFunction(() => window.copied !== undefined);
    const result = await page.evaluate(async () => ({
      copied: window.copied,
      focus: document.activeElement.textContent,
      buffers: document.querySelectorAll('textarea').length,
    }));
    assert.deepEqual(result, { copied, focus: 'Kopieren', buffers: 0 });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), clipboard);
  });
}

pageTest('byKey finds keys holding paths and quotes without a selector', {}, async ({ page }) => {
  const found = await page.evaluate(async () => {
    const { h, byKey } = await import('/js/dom.js');
    const keys = ['C:\\Reisen\\"Kunde"]', "a'] , *", '/home/kunde/Reise [2].pdf'];
    const root = h('div', null, keys.map((key) => h('button', { dataset: { key } }, key)));
    return [...keys.map((key) => byKey(root, key)?.textContent ?? null), byKey(root, 'fehlt')];
  });
  assert.deepEqual(found, ['C:\\Reisen\\"Kunde"]', "a'] , *", '/home/kunde/Reise [2].pdf', null]);
});
