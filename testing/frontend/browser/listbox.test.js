import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';

const { pageTest } = useBrowser();

// A caller as the pages are: it keeps the view, rebuilds on every operation and finds the
// focus again through the data-key. Keys that reach the page behind the list are logged
// after the choice's own handling, with whether their default was suppressed.
async function mountFilter(page, value = 'todo') {
  await page.evaluate(async (chosen) => {
    const { listbox } = await import('/js/listbox.js');
    const { byKey, h } = await import('/js/dom.js');
    const options = [
      { id: 'all', label: 'Alle', count: 7 },
      { id: 'todo', label: 'Zu erledigen', count: 0 },
      { id: 'app', label: 'In der App' },
    ];
    const view = { value: chosen, open: false, active: chosen };
    const log = [];
    const root = h('div');
    document.body.append(h('button', { dataset: { key: 'before' } }, 'Vorher'), root, h('button', { dataset: { key: 'after' } }, 'Danach'));
    const render = (focusKey) => {
      root.replaceChildren(listbox({ id: 'filter', label: 'Filter', options, view, on }));
      if (focusKey) byKey(document, focusKey).focus();
    };
    const on = {
      open: (active) => (log.push(['open', active]), Object.assign(view, { open: true, active }), render('filter-list')),
      move: (active) => (log.push(['move', active]), (view.active = active), render('filter-list')),
      pick: (id) => (log.push(['pick', id]), Object.assign(view, { value: id, open: false, active: id }), render('filter')),
      close: ({ keepFocus }) => (log.push(['close', keepFocus]), (view.open = false), render(keepFocus ? null : 'filter')),
    };
    document.addEventListener('keydown', (event) => log.push(['page', event.key, event.defaultPrevented]));
    window.filter = { log };
    render();
  }, value);
}

const snapshot = (page) =>
  page.evaluate(() => {
    const button = document.querySelector('.select-button');
    const list = document.querySelector('.select-list');
    return {
      block: document.querySelector('.select').className,
      button: ['aria-expanded', 'aria-controls', 'aria-label', 'aria-haspopup'].map((name) => button.getAttribute(name)),
      list: list && [list.id, list.getAttribute('role'), list.getAttribute('tabindex'), list.getAttribute('aria-label'), list.getAttribute('aria-activedescendant')],
      options: list && [...list.children].map((option) => [option.id, option.className, option.getAttribute('aria-selected'), option.querySelector('.select-check svg') !== null, option.textContent]),
      focus: document.activeElement.dataset.key ?? null,
      log: window.filter.log.splice(0),
    };
  });

pageTest('closed, the choice is its button; a value that matches nothing shows the first option', {}, async ({ page }) => {
  await mountFilter(page, 'gibt-es-nicht');
  assert.deepEqual(await snapshot(page), {
    block: 'select', button: ['false', null, 'Filter: Alle', 'listbox'], list: null, options: null, focus: null, log: [],
  });
});

pageTest('keyboard: open on the chosen option, move without wrapping, Home and End, pick with Enter and Space', {}, async ({ page }) => {
  await mountFilter(page);
  await page.getByRole('button', { name: 'Filter: Zu erledigen' }).focus();
  await page.keyboard.press('ArrowDown');
  const opened = await snapshot(page);
  assert.deepEqual(opened.button, ['true', 'filter-list', 'Filter: Zu erledigen', 'listbox']);
  assert.deepEqual(opened.list, ['filter-list', 'listbox', '-1', 'Filter', 'filter-option-todo']);
  assert.deepEqual(opened.options, [
    ['filter-option-all', 'select-option', 'false', false, 'Alle7'],
    ['filter-option-todo', 'select-option is-active', 'true', true, 'Zu erledigen0'],
    ['filter-option-app', 'select-option', 'false', false, 'In der App'],
  ]);
  assert.equal(opened.focus, 'filter-list');
  assert.deepEqual(opened.log, [['open', 'todo'], ['page', 'ArrowDown', true]]);

  const press = async (key) => {
    await page.keyboard.press(key);
    const state = await snapshot(page);
    return [state.log, state.list?.[4] ?? null, state.focus];
  };
  assert.deepEqual(await press('ArrowDown'), [[['move', 'app']], 'filter-option-app', 'filter-list']);
  assert.deepEqual(await press('ArrowDown'), [[], 'filter-option-app', 'filter-list']);
  assert.deepEqual(await press('Home'), [[['move', 'all']], 'filter-option-all', 'filter-list']);
  assert.deepEqual(await press('ArrowUp'), [[], 'filter-option-all', 'filter-list']);
  assert.deepEqual(await press('End'), [[['move', 'app']], 'filter-option-app', 'filter-list']);
  assert.deepEqual(await press('Enter'), [[['pick', 'app']], null, 'filter']);
  assert.deepEqual(await press('ArrowUp'), [[['open', 'app'], ['page', 'ArrowUp', true]], 'filter-option-app', 'filter-list']);
  assert.deepEqual(await press('ArrowUp'), [[['move', 'todo']], 'filter-option-todo', 'filter-list']);
  assert.deepEqual(await press('Space'), [[['pick', 'todo']], null, 'filter']);
});

pageTest('Escape closes the list and goes no further; Tab closes it and lets the focus move on', {}, async ({ page }) => {
  await mountFilter(page);
  await page.getByRole('button', { name: 'Filter: Zu erledigen' }).click();
  await page.keyboard.press('Escape');
  const escaped = await snapshot(page);
  assert.deepEqual([escaped.log, escaped.list, escaped.focus], [[['open', 'todo'], ['close', false]], null, 'filter']);

  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Tab');
  const tabbed = await snapshot(page);
  assert.deepEqual([tabbed.log, tabbed.list], [[['open', 'todo'], ['page', 'ArrowUp', true], ['close', true], ['page', 'Tab', false]], null]);
  assert.notEqual(tabbed.focus, null, 'the focus moved on to an element, not into nowhere');
});

pageTest('pointer: pressing an option keeps the focus on the list, a click picks it, the button closes', {}, async ({ page }) => {
  await mountFilter(page);
  await page.getByRole('button', { name: 'Filter: Zu erledigen' }).click();
  await page.getByRole('button', { name: 'Filter: Zu erledigen' }).click();
  assert.deepEqual((await snapshot(page)).log, [['open', 'todo'], ['close', false]]);
  await page.getByRole('button', { name: 'Filter: Zu erledigen' }).click();
  const option = page.getByRole('option', { name: 'In der App' });
  await option.hover();
  await page.mouse.down();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'filter-list');
  await page.mouse.up();
  const picked = await snapshot(page);
  assert.deepEqual([picked.log, picked.button[2], picked.focus], [[['open', 'todo'], ['pick', 'app']], 'Filter: In der App', 'filter']);
});
