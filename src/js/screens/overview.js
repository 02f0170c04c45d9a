// The main screen's home page: first what needs the office, only when something does, then
// the trips handed over, newest first, with search and a filter. A trip opens in place to
// show its Reisecode, the customer's address and its documents. The page keeps no state of
// its own: search, filter, opened trips and highlights live in the application's store.

import { core } from '../core.js';
import { h, svg } from '../dom.js';
import { activityMeta, departure, documentName, documents, fileCount, shortTime, showsMessage, trayPlace, trips } from '../format.js';
import { icons } from '../icons.js';
import { listbox } from '../listbox.js';
import { tripCode } from '../trip-code.js';
import { FILTERS, groupDocuments, groupState, groupTitle, matches, tripGroups } from '../trips.js';

const NOTICE_ICONS = { warn: icons.alert, info: icons.info, action: icons.fileNew };

// The one line under the agency's name. With the automatic import off no folder is
// watched, so pause and queue are not mentioned.
export function statusLine(app) {
  const { state, booking } = app.store;
  const pending = state?.pendingUploads ?? 0;
  if (state && !state.online) return { tone: 'warn', text: 'Keine Internetverbindung' };
  if (state?.autoImport && state.paused) return { tone: 'warn', text: 'Pausiert' };
  if (booking.sending) return { tone: 'busy', text: 'Die neue Reise wird übertragen …' };
  if (state?.autoImport && pending > 0) {
    return { tone: 'busy', text: `${documents(pending)} ${pending === 1 ? 'wird' : 'werden'} übertragen …` };
  }
  const last = shortTime(state?.lastTransferAt);
  return { tone: 'ok', text: `Verbunden · ${last ? `Letzte Übertragung ${last}` : 'Noch nichts übertragen'}` };
}

export function overviewPage(app) {
  const groups = tripGroups(app.store.activity).map((group) => ({ group, state: groupState(group, app.store.state) }));
  const filter = FILTERS.find((entry) => entry.id === app.store.filter) ?? FILTERS[0];
  const query = app.store.query.trim();
  const narrowed = query !== '' || filter !== FILTERS[0];
  const shown = groups.filter(({ group, state }) => filter.test(state) && matches(group, app.store.query));
  return h(
    'div',
    { class: 'page home' },
    notices(app),
    tripsSection(app, { groups, shown, filter, query, narrowed }),
    !narrowed && app.store.skipped.length > 0 && skippedRow(app),
  );
}

// ---- notices

function notices(app) {
  const { state, booking } = app.store;
  const pending = state?.pendingUploads ?? 0;
  const cards = [];
  if (state && !state.online) cards.push(notice('warn', 'offline', offlineSentence(state.autoImport, pending)));
  if (state?.autoImport && state.paused) {
    cards.push(
      notice(
        'warn',
        'paused',
        'Die Übertragung ist pausiert. Neue Unterlagen werden gesammelt und übertragen, sobald Sie fortsetzen.',
        noticeButton('Fortsetzen', 'resume', () => app.setSetting('paused', false)),
      ),
    );
  }
  if (state?.windowAuftragRestart) {
    cards.push(notice('warn', 'restart', 'Bitte starten Sie Ihr Buchungsprogramm einmal neu. Danach steht dort der Knopf „An Brelvano“ bereit.'));
  }
  if (booking.files.length > 0) {
    cards.push(
      notice(
        'action',
        'booking',
        booking.sending
          ? 'Die neue Reise wird gerade übertragen.'
          : `Eine neue Reise mit ${documents(booking.files.length)} ist noch nicht bestätigt.`,
        noticeButton(booking.sending ? 'Ansehen' : 'Weiter', 'booking-open', () => app.show('booking')),
      ),
    );
  }
  if (app.store.trayHint) {
    cards.push(
      notice(
        'info',
        'tray',
        `Sie können das Fenster schließen. Brelvano Voravez läuft weiter und ist ${trayPlace} zu finden.`,
        h(
          'button',
          {
            type: 'button',
            class: 'icon-btn',
            'aria-label': 'Hinweis ausblenden',
            title: 'Hinweis ausblenden',
            dataset: { key: 'hint-close' },
            onClick: () => {
              app.store.trayHint = false;
              app.refresh();
            },
          },
          svg(icons.close),
        ),
      ),
    );
  }
  return cards.length > 0 ? h('div', { class: 'notices' }, cards) : null;
}

function offlineSentence(autoImport, pending) {
  if (!autoImport) {
    return 'Keine Internetverbindung. Unterlagen können Sie schon hinzufügen; bestätigen lässt sich die Reise, sobald das Internet wieder da ist.';
  }
  if (pending > 0) {
    const one = pending === 1;
    return `Keine Internetverbindung. ${documents(pending)} ${one ? 'wartet' : 'warten'} und ${one ? 'wird' : 'werden'} übertragen, sobald das Internet wieder da ist.`;
  }
  return 'Keine Internetverbindung. Neue Unterlagen werden übertragen, sobald das Internet wieder da ist.';
}

function notice(tone, key, sentence, action) {
  return h(
    'div',
    { class: `notice-card tone-${tone}`, role: tone === 'info' ? 'note' : null, dataset: { notice: key } },
    svg(NOTICE_ICONS[tone]),
    h('p', { class: 'notice-body' }, sentence),
    action,
  );
}

function noticeButton(label, key, onClick) {
  return h('button', { type: 'button', class: 'btn btn-secondary btn-small', dataset: { key }, onClick }, label);
}

// ---- the trip list

function tripsSection(app, { groups, shown, filter, query, narrowed }) {
  const autoImport = app.store.state?.autoImport;
  let content;
  if (groups.length === 0) {
    content = emptyBlock(
      'Noch keine Reise übertragen',
      autoImport
        ? 'Sobald Sie in Ihrem Buchungsprogramm eine Unterlage anzeigen, drucken oder speichern, erscheint die Reise hier.'
        : 'Sobald Sie Unterlagen an Brelvano übergeben haben, erscheint die Reise hier.',
    );
  } else if (shown.length === 0) {
    const what = [query !== '' && `zu „${query}“`, filter !== FILTERS[0] && `unter „${filter.label}“`].filter(Boolean);
    content = emptyBlock(
      `Keine Reise ${what.join(' ')}`,
      h('button', { type: 'button', class: 'link', dataset: { key: 'reset' }, onClick: () => app.resetFilter() }, 'Alle Reisen zeigen'),
    );
  } else {
    content = h('ul', { class: 'trips' }, shown.map(({ group, state }) => tripRow(app, group, state)));
  }
  return h(
    'section',
    { class: 'trips-section', 'aria-labelledby': 'trips-title' },
    h(
      'div',
      { class: 'trips-head trips-bar' },
      h('h2', { class: 'section-title', id: 'trips-title' }, 'Reisen'),
      h(
        'button',
        {
          type: 'button',
          class: 'btn btn-secondary btn-small',
          'aria-label': 'Alle Reisen im Portal öffnen',
          dataset: { key: 'portal' },
          onClick: () => core.openUrl('trips').catch(() => null),
        },
        svg(icons.external),
        'Alle im Portal',
      ),
    ),
    groups.length > 0 && h('div', { class: 'trips-tools', role: 'search' }, searchField(app), filterChoice(app, groups)),
    narrowed && shown.length > 0 && h('p', { class: 'trips-count', role: 'status' }, `${shown.length} von ${trips(groups.length)}`),
    content,
  );
}

function emptyBlock(title, body) {
  return h('div', { class: 'empty' }, h('p', { class: 'empty-title' }, title), h('p', null, body));
}

function searchField(app) {
  const query = app.store.query;
  const clear = () => app.setQuery('', 'search');
  const input = h('input', {
    class: 'search-input',
    type: 'search',
    placeholder: 'Suchen',
    'aria-label': 'Reisen durchsuchen: Reise, Kunde, Reisecode oder Unterlage',
    autocomplete: 'off',
    spellcheck: 'false',
    dataset: { key: 'search' },
    onInput: () => app.setQuery(input.value, 'search'),
    onKeydown: (event) => {
      if (event.key !== 'Escape' || input.value === '') return;
      // Handled here: the page's own Escape must not also leave.
      event.preventDefault();
      event.stopPropagation();
      clear();
    },
  });
  input.value = query;
  return h(
    'div',
    { class: 'search' },
    svg(icons.search),
    input,
    query !== '' &&
      h(
        'button',
        { type: 'button', class: 'search-clear', 'aria-label': 'Suche löschen', dataset: { key: 'search-clear' }, onClick: clear },
        svg(icons.close, { size: 18 }),
      ),
  );
}

// Counted before the search, so the numbers do not change while typing.
function filterChoice(app, groups) {
  return listbox({
    id: 'filter',
    label: 'Filter',
    options: FILTERS.map((filter) => ({
      id: filter.id,
      label: filter.label,
      count: groups.filter(({ state }) => filter.test(state)).length,
    })),
    view: { value: app.store.filter, open: app.store.filterMenu.open, active: app.store.filterMenu.active },
    on: app.filterMenu,
  });
}

function tripRow(app, group, state) {
  const { store } = app;
  const opens = group.trip !== null || state.kind === 'review';
  const expanded = opens && store.expanded.has(group.key);
  const title = groupTitle(group);
  const main = h(
    'span',
    { class: 'trip-main' },
    h('span', { class: 'trip-title' }, title),
    group.trip
      ? h('span', { class: 'trip-facts' }, tripFacts(group, title))
      : state.reason && h('span', { class: 'trip-reason' }, state.reason),
    stateLine(state, group.items[0]),
  );
  const head = opens
    ? h(
        'button',
        {
          type: 'button',
          class: 'trip-head',
          'aria-expanded': expanded ? 'true' : 'false',
          'aria-controls': expanded ? `details-${group.key}` : null,
          dataset: { key: `open-${group.key}` },
          onClick: () => app.toggleTrip(group.key),
        },
        main,
        svg(icons.chevronDown, { className: 'icon trip-chevron' }),
      )
    : h('div', { class: 'trip-head' }, main);
  const highlight = group.items.some((item) => store.fresh.has(item.id))
    ? ' is-new'
    : store.shown === group.key
      ? ' is-shown'
      : '';
  return h(
    'li',
    { class: `trip${expanded ? ' is-expanded' : ''}${highlight}`, dataset: { group: group.key } },
    head,
    expanded && tripDetails(app, group, state),
  );
}

// "Mallorca · Abreise 14.10.2026 · 2 Unterlagen"; the destination only when the title
// does not already say it.
function tripFacts(group, title) {
  const { destination } = group.trip;
  return [
    destination && !title.includes(destination) && destination,
    departure(group.trip),
    documents(groupDocuments(group).length),
  ]
    .filter(Boolean)
    .join(' · ');
}

function stateLine(state, newest) {
  const time = shortTime(newest.at);
  return h(
    'span',
    { class: 'trip-state' },
    state.busy ? h('span', { class: 'spinner', 'aria-hidden': 'true' }) : h('span', { class: `dot tone-${state.tone}`, 'aria-hidden': 'true' }),
    h('span', { class: `trip-state-label tone-${state.tone}` }, state.label),
    time && ` · ${time}`,
  );
}

function tripDetails(app, group, state) {
  const docsTitle = `docs-${group.key}`;
  const review = state.kind === 'review';
  return h(
    'div',
    { class: 'trip-details', id: `details-${group.key}` },
    group.trip?.accessCode && tripCode(group.trip, { key: group.key }),
    h(
      'div',
      { class: 'docs-block' },
      h('h3', { class: 'docs-title', id: docsTitle }, 'Unterlagen'),
      h('ul', { class: 'docs', 'aria-labelledby': docsTitle }, groupDocuments(group).map((item) => documentRow(app, item))),
    ),
    h(
      'div',
      { class: 'trip-actions' },
      h(
        'button',
        {
          type: 'button',
          class: 'btn btn-secondary btn-small trip-portal',
          dataset: { key: `portal-${group.key}` },
          onClick: () => {
            const opened = review ? core.openUrl('draft', group.draftId) : core.openUrl('trip', group.trip?.id);
            opened.catch(() => null);
          },
        },
        svg(icons.external),
        review ? 'Im Portal prüfen' : 'Im Portal öffnen',
      ),
    ),
  );
}

function documentRow(app, item) {
  const meta = activityMeta(item.status, app.store.state);
  const time = shortTime(item.at);
  return h(
    'li',
    { class: 'doc' },
    svg(icons.file),
    h(
      'span',
      { class: 'doc-text' },
      h('span', { class: 'doc-name' }, documentName(item.fileName)),
      h(
        'span',
        { class: 'doc-sub' },
        h('span', { class: `doc-state tone-${meta.tone}` }, meta.label),
        showsMessage(item.status) && item.message && `. ${item.message}`,
        time && ` · ${time}`,
      ),
    ),
  );
}

function skippedRow(app) {
  const count = app.store.skipped.length;
  return h(
    'button',
    { type: 'button', class: 'more-row', dataset: { key: 'skipped' }, onClick: () => app.show('skipped') },
    h(
      'span',
      { class: 'more-text' },
      h('span', { class: 'more-title' }, 'Auf diesem Computer geblieben'),
      h(
        'span',
        { class: 'more-sub' },
        `${fileCount(count)}, etwa Buchhaltung oder Lohn, die nie übertragen ${count === 1 ? 'wird' : 'werden'}`,
      ),
    ),
    svg(icons.chevronRight),
  );
}
