// The page "Auf diesem Computer geblieben": the PDFs found in the watched folders and kept
// on this computer, with when, why and from which folder. Payslips, bank statements and
// the booking program's lists are named by their kind only; the core never hands their
// file names over.

import { h, svg } from '../dom.js';
import { shortTime, skippedMeta, skippedPlace } from '../format.js';
import { icons } from '../icons.js';

export function skippedPage(app) {
  const { skipped } = app.store;
  return h(
    'div',
    { class: 'page skipped-page' },
    h(
      'p',
      { class: 'page-intro' },
      'Diese PDFs sind auf diesem Computer geblieben. Buchhaltung, Lohn, Steuer und Bank werden nie übertragen. Fehlt eine Reiseunterlage, ziehen Sie sie auf dieses Fenster.',
    ),
    skipped.length > 0
      ? h('ul', { class: 'card skipped', 'aria-label': 'Auf diesem Computer geblieben' }, skipped.map((item) => row(item, app.store.state)))
      : h('p', { class: 'section-note' }, 'Zurzeit ist nichts auf diesem Computer geblieben.'),
  );
}

function row(item, state) {
  const meta = skippedMeta(item);
  const named = Boolean(item.fileName);
  return h(
    'li',
    { class: 'file' },
    svg(icons[meta.icon], { size: 18 }),
    h(
      'div',
      { class: 'file-text' },
      // The name exactly as stored, extension and all.
      h('span', { class: 'file-name' }, named ? item.fileName : meta.title),
      h('span', { class: 'file-sub' }, [named ? meta.title : meta.why, skippedPlace(item, state), shortTime(item.at)].filter(Boolean).join(' · ')),
    ),
  );
}
