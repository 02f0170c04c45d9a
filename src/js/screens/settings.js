// The page "Einstellungen": the user's switches, the watched folders, the connection to the
// agency and the program's version with its updates, and the dialog "Verbindung trennen?".
// Every switch writes through a command and then shows what the core answered, never what
// was clicked: switches and folder rows are drawn from the state the core returned.

import { core, errorText } from '../core.js';
import { announce, h, setBusy, svg } from '../dom.js';
import { icons } from '../icons.js';
import { animateDialogClose, closeDialog } from '../motion.js';

export function settingsPage(app) {
  const { state, settingsError } = app.store;
  return h(
    'div',
    { class: 'page settings' },
    settingsError && h('p', { class: 'field-error', role: 'alert' }, svg(icons.alert, { size: 18 }), h('span', null, settingsError)),
    generalGroup(app),
    state?.autoImport ? foldersGroup(app) : transferGroup(),
    connectionGroup(app),
    updatesGroup(app),
    h(
      'div',
      { class: 'footer-links' },
      h('button', { type: 'button', class: 'link', dataset: { key: 'help' }, onClick: () => core.openUrl('help').catch(() => null) }, 'Hilfe und Anleitung'),
    ),
  );
}

// The dialog "Verbindung trennen?", modal, with the focus trap and Escape of the native dialog.
export function disconnectDialog(app) {
  const name = app.store.state?.agency?.name || 'Ihr Reisebüro';
  const text = h(
    'p',
    { class: 'dialog-text', id: 'disconnect-text' },
    `Dieser Computer überträgt danach keine Unterlagen mehr an ${name}. Um ihn wieder zu verbinden, brauchen Sie einen neuen Code aus dem Portal.`,
  );
  const cancel = h('button', { type: 'button', class: 'btn btn-secondary', dataset: { key: 'disconnect-cancel' }, onClick: () => closeDialog(dialog) }, 'Abbrechen');
  const confirm = h(
    'button',
    {
      type: 'button',
      class: 'btn btn-danger-solid',
      dataset: { key: 'disconnect-confirm' },
      onClick: async () => {
        setBusy(confirm, true, 'Wird getrennt …');
        cancel.disabled = true;
        let state;
        try {
          state = await core.unpair();
        } catch (failure) {
          const sentence = errorText(failure);
          if (!dialog.open || dialog.dataset.closing) {
            // Closed by Escape meanwhile: the page says it, where the disconnection began.
            app.store.settingsError = sentence;
            announce(sentence);
            app.refresh();
            return;
          }
          setBusy(confirm, false);
          cancel.disabled = false;
          text.className = 'dialog-text field-error';
          text.textContent = sentence;
          return;
        }
        // Closed by Escape meanwhile, the disconnection still completes.
        closeDialog(dialog);
        announce('Die Verbindung wurde getrennt.');
        app.afterUnpair(state);
      },
    },
    'Trennen',
  );
  const dialog = h(
    'dialog',
    { 'aria-labelledby': 'disconnect-title', 'aria-describedby': 'disconnect-text' },
    h('h2', { class: 'dialog-title', id: 'disconnect-title' }, 'Verbindung trennen?'),
    text,
    h('div', { class: 'dialog-actions' }, cancel, confirm),
  );
  animateDialogClose(dialog);
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
  cancel.focus();
}

// ---- groups

function group(title, ...rows) {
  return [h('h2', { class: 'group-title' }, title), h('div', { class: 'card group' }, rows)];
}

function generalGroup(app) {
  const { state } = app.store;
  const windowAuftrag = typeof state?.windowAuftrag === 'boolean';
  return group(
    'Allgemein',
    settingRow(app, 'autostart', 'Mit dem Computer starten', 'Startet unsichtbar im Hintergrund, sobald Sie sich anmelden.'),
    settingRow(app, 'notifications', 'Benachrichtigungen', 'Eine kurze Meldung, wenn eine neue Reise angelegt wurde.'),
    // Pausing holds back what the program takes by itself; without that there is nothing to hold.
    state?.autoImport && settingRow(app, 'paused', 'Übertragung pausieren', 'Neue Unterlagen werden gesammelt und erst danach übertragen.'),
    windowAuftrag &&
      settingRow(
        app,
        'windowAuftrag',
        'Vorgang erkennen',
        state.autoImport
          ? 'Der Knopf „An Brelvano“ im Buchungsprogramm. Erkennt außerdem, zu welchem Vorgang ein geöffnetes Dokument gehört.'
          : 'Der Knopf „An Brelvano“ im Buchungsprogramm.',
        state.windowAuftragRestart ? 'Bitte starten Sie Ihr Buchungsprogramm einmal neu, damit das wirkt.' : null,
      ),
  );
}

function foldersGroup(app) {
  const { state, folderError } = app.store;
  const found = (state.sources ?? []).some((source) => source.installed);
  const folders = state.watchedFolders ?? [];
  return group(
    'Überwachte Ordner',
    // The booking program's folders in one sentence: the core names them after the program.
    folderSection(
      found ? 'Buchungsprogramm gefunden' : 'Kein Buchungsprogramm gefunden',
      found
        ? 'Was Sie darin anzeigen, drucken oder speichern, wird übertragen. Seine Ordner werden immer überwacht.'
        : 'Es wird erkannt, sobald Sie es öffnen. Bis dahin wird übertragen, was in den eingeschalteten Ordnern ankommt.',
    ),
    folderSection('Weitere Ordner', 'Nur eingeschaltete Ordner werden geprüft. Übertragen werden nur Reiseunterlagen Ihres Reisebüros.'),
    folders
      .filter((folder) => folder.kind === 'optional')
      .map((folder) => [
        optionalFolderRow(app, folder),
        folderError?.id === folder.id &&
          h(
            'p',
            { class: 'field-error folder-error', role: 'alert', id: `folder-${folder.id}-error` },
            svg(icons.alert, { size: 18 }),
            h('span', null, folderError.text),
          ),
      ]),
    folders.filter((folder) => folder.kind === 'own').map((folder) => ownFolderRow(app, folder)),
    h(
      'div',
      { class: 'group-action' },
      h(
        'button',
        {
          type: 'button',
          class: 'btn btn-add',
          dataset: { key: 'add-folder' },
          onClick: (event) => app.addFolder(event.currentTarget),
        },
        svg(icons.plus, { stroke: 2.2 }),
        'Ordner hinzufügen',
      ),
    ),
  );
}

function transferGroup() {
  return group(
    'Übertragung',
    folderSection(
      'Nur was Sie bestätigen',
      'Ihr Reisebüro hat die automatische Übernahme ausgeschaltet. Brelvano Voravez überwacht keine Ordner und überträgt nur Unterlagen, die Sie selbst übergeben und als Reise bestätigen.',
    ),
  );
}

function connectionGroup(app) {
  const { state } = app.store;
  return group(
    'Verbindung',
    keyValue('Reisebüro', state?.agency?.name ?? ''),
    state?.device?.name && keyValue('Dieser Computer', state.device.name),
    h(
      'div',
      { class: 'disconnect' },
      h('p', null, 'Nach dem Trennen überträgt dieser Computer nichts mehr, bis Sie ihn mit einem neuen Code verbinden.'),
      h(
        'button',
        { type: 'button', class: 'btn btn-danger btn-small', dataset: { key: 'disconnect' }, onClick: () => app.confirmDisconnect() },
        'Verbindung trennen',
      ),
    ),
  );
}

function updatesGroup(app) {
  const { state, updateCheck } = app.store;
  const checking = updateCheck?.busy === true;
  const idle = (state?.update?.state ?? 'idle') === 'idle';
  const { text, ok } = updateText(state, updateCheck);
  return group(
    'Updates',
    h(
      'div',
      { class: 'update-line', 'aria-live': 'polite' },
      h('p', { class: ok ? 'update-text is-ok' : 'update-text' }, text),
      h(
        'button',
        {
          type: 'button',
          class: checking ? 'btn btn-secondary btn-small is-busy' : 'btn btn-secondary btn-small',
          disabled: checking || !idle,
          dataset: { key: 'check-update' },
          onClick: () => app.checkUpdate(),
        },
        checking && h('span', { class: 'spinner', 'aria-hidden': 'true' }),
        checking ? 'Sucht …' : 'Nach Updates suchen',
      ),
    ),
  );
}

// The first text that applies: a running download or install comes before the manual check.
export function updateText(state, check) {
  const update = state?.update;
  const offered = update?.version || 'neu';
  if (update?.state === 'downloading') return { text: `Version ${offered} wird geladen …`, ok: false };
  if (update?.state === 'ready') {
    return {
      text: `Version ${offered} ist geladen. Sie wird installiert, sobald nichts übertragen wird und dieses Fenster geschlossen ist oder eine halbe Stunde nicht benutzt wurde.`,
      ok: false,
    };
  }
  if (check?.error) return { text: check.error, ok: false };
  if (check?.result?.available) return { text: `Version ${check.result.version} ist verfügbar und wird geladen.`, ok: false };
  if (check?.result) return { text: 'Sie haben die neueste Version.', ok: true };
  return { text: `Sie nutzen Version ${state?.version ?? ''}. Updates kommen automatisch.`, ok: false };
}

// ---- rows

// A switch is never disabled while it saves (that would drop the keyboard focus); it is
// marked busy and ignores clicks instead.
function settingRow(app, key, label, hint, note = null) {
  const { state, savingSetting } = app.store;
  const on = state?.[key] === true;
  const id = `setting-${key}`;
  return h(
    'div',
    { class: 'setting' },
    h(
      'div',
      { class: 'setting-text' },
      h('span', { class: 'setting-label', id: `${id}-label` }, label),
      h('span', { class: 'setting-hint', id: `${id}-hint` }, hint),
      note && h('span', { class: 'setting-note', id: `${id}-note` }, svg(icons.alert, { size: 16 }), h('span', null, note)),
    ),
    switchButton({
      on,
      busy: savingSetting === key,
      labelledBy: `${id}-label`,
      describedBy: note ? `${id}-hint ${id}-note` : `${id}-hint`,
      focusKey: id,
      onToggle: () => app.setSetting(key, !on),
    }),
  );
}

function optionalFolderRow(app, folder) {
  const { savingFolder, folderError } = app.store;
  const id = `folder-${folder.id}`;
  const failed = folderError?.id === folder.id;
  return h(
    'div',
    { class: 'folder' },
    svg(icons.folder),
    folderText(folder, id),
    switchButton({
      on: folder.on === true,
      busy: savingFolder === folder.id,
      labelledBy: `${id}-label`,
      describedBy: failed ? `${id}-path ${id}-error` : `${id}-path`,
      focusKey: id,
      onToggle: () => app.setFolder(folder, !folder.on),
    }),
  );
}

function ownFolderRow(app, folder) {
  return h(
    'div',
    { class: 'folder' },
    svg(icons.folder),
    folderText(folder),
    h(
      'button',
      {
        type: 'button',
        class: 'btn btn-secondary btn-small',
        'aria-label': `Ordner ${folder.label} entfernen`,
        dataset: { key: `remove-${folder.path}` },
        onClick: (event) => app.removeFolder(folder, event.currentTarget),
      },
      'Entfernen',
    ),
  );
}

// The whole path, isolated left to right so its separators stay in order. It wraps after
// a separator, and inside a name (at a hyphen, say) only when that name alone is wider
// than the row: each name with its separator is one box.
function folderText(folder, id) {
  return h(
    'div',
    { class: 'folder-text' },
    h('span', { class: 'folder-label', id: id && `${id}-label` }, folder.label),
    h('span', { class: 'folder-path', id: id && `${id}-path`, dir: 'ltr' }, pathParts(folder.path)),
  );
}

function pathParts(path) {
  return path.split(/(?<=\/)/).map((part) => h('span', { class: 'path-part' }, part));
}

function folderSection(title, line) {
  return h('div', { class: 'folders-section' }, h('p', { class: 'folders-title' }, title), h('p', { class: 'folders-sub' }, line));
}

function keyValue(key, value) {
  return h('div', { class: 'kv' }, h('span', { class: 'kv-key' }, key), h('span', { class: 'kv-value' }, value));
}

function switchButton({ on, busy, labelledBy, describedBy, focusKey, onToggle }) {
  return h(
    'button',
    {
      type: 'button',
      class: 'switch',
      role: 'switch',
      'aria-checked': on ? 'true' : 'false',
      'aria-labelledby': labelledBy,
      'aria-describedby': describedBy,
      'aria-busy': busy ? 'true' : null,
      dataset: { key: focusKey },
      onClick: () => {
        // No two saves of one setting overlap.
        if (!busy) onToggle();
      },
    },
    h('span', { class: 'switch-knob', 'aria-hidden': 'true' }),
  );
}
