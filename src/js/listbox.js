// A drop-down choice drawn by the page with the keyboard and accessibility behaviour of a
// native selection list. It holds no state: the caller keeps `view` and rebuilds the page
// from it after every operation, finding the focus again through the data-key.

import { h, svg } from './dom.js';
import { icons } from './icons.js';

export function listbox({ id, label, options, view, on }) {
  const chosen = options.find((option) => option.id === view.value) ?? options[0];
  const active = options.find((option) => option.id === view.active) ?? options[0];
  const listId = `${id}-list`;
  const optionId = (option) => `${id}-option-${option.id}`;

  const button = h(
    'button',
    {
      class: 'select-button',
      type: 'button',
      'aria-haspopup': 'listbox',
      'aria-expanded': view.open ? 'true' : 'false',
      'aria-controls': view.open ? listId : null,
      'aria-label': `${label}: ${chosen.label}`,
      dataset: { key: id },
      onClick: () => (view.open ? on.close({ keepFocus: false }) : on.open(chosen.id)),
      onKeydown: (event) => {
        if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
        event.preventDefault();
        on.open(chosen.id);
      },
    },
    h('span', { class: 'select-value' }, chosen.label),
    svg(icons.chevronDown, { size: 18, stroke: 2.2 }),
  );
  if (!view.open) return h('div', { class: 'select' }, button);

  const list = h(
    'div',
    {
      class: 'select-list',
      id: listId,
      role: 'listbox',
      tabindex: '-1',
      'aria-label': label,
      'aria-activedescendant': optionId(active),
      dataset: { key: listId },
      onKeydown: (event) => listKey(event, options, active, on),
    },
    options.map((option) =>
      h(
        'div',
        {
          class: option === active ? 'select-option is-active' : 'select-option',
          id: optionId(option),
          role: 'option',
          'aria-selected': option === chosen ? 'true' : 'false',
          // Pressing must not take the focus from the list, or its keys would stop working.
          onPointerdown: (event) => event.preventDefault(),
          onClick: () => on.pick(option.id),
        },
        h('span', { class: 'select-check' }, option === chosen && svg(icons.check, { size: 18, stroke: 2.4 })),
        h('span', { class: 'select-label' }, option.label),
        option.count !== undefined && option.count !== null && h('span', { class: 'select-count' }, option.count),
      ),
    ),
  );
  return h('div', { class: 'select is-open' }, button, list);
}

function listKey(event, options, active, on) {
  if (event.key === 'Tab') {
    // The focus moves on by the key's default; the caller only closes the list.
    on.close({ keepFocus: true });
    return;
  }
  const index = options.indexOf(active);
  const last = options.length - 1;
  const targets = { ArrowDown: Math.min(index + 1, last), ArrowUp: Math.max(index - 1, 0), Home: 0, End: last };
  const target = Object.hasOwn(targets, event.key) ? targets[event.key] : undefined;
  if (target === undefined && !['Enter', ' ', 'Escape'].includes(event.key)) return;
  // Handled here only: Escape must close the list, not the page behind it.
  event.preventDefault();
  event.stopPropagation();
  if (target !== undefined) {
    if (target !== index) on.move(options[target].id);
  } else if (event.key === 'Escape') {
    on.close({ keepFocus: false });
  } else {
    on.pick(active.id);
  }
}
