// The settings page (switches drawn only from the core's answers, folders, updates, the
// disconnect dialog) and the refusals page.
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import { MARKUP, ago, announced, appState, appTest, called, focusKey, snap, texts } from '../support/app.js';
import { settingsError as errorText, switches, toSettings } from '../support/screens.js';

const { pageTest } = useBrowser();

appTest(
  pageTest,
  'the groups follow the state: automatic import on with the booking program, its restart note',
  {
    webkit: true,
    script: {
      get_state: [
        {
          result: appState({
            windowAuftrag: true,
            windowAuftragRestart: true,
            sources: [{ id: 'myjack', label: 'myJACK', installed: true, running: true }],
            watchedFolders: [
              { path: '/tmp/myjack', label: 'myJACK', kind: 'program', id: null, on: true },
              { path: '/home/anna/Downloads', label: 'Downloads', kind: 'optional', id: 'downloads', on: false },
              { path: '/srv/ablage/مستندات/Reisen', label: 'Reisen', kind: 'own', id: null, on: true },
            ],
          }),
        },
      ],
    },
  },
  async ({ page }) => {
    await toSettings(page);
    assert.deepEqual(await texts(page, '.group-title'), ['Allgemein', 'Überwachte Ordner', 'Verbindung', 'Updates']);
    assert.deepEqual(await switches(page), [
      ['Mit dem Computer starten', 'true'],
      ['Benachrichtigungen', 'true'],
      ['Übertragung pausieren', 'false'],
      ['Vorgang erkennen', 'true'],
      ['Downloads', 'false'],
    ]);
    const recognise = page.locator('[data-key="setting-windowAuftrag"]');
    assert.equal(await recognise.getAttribute('aria-describedby'), 'setting-windowAuftrag-hint setting-windowAuftrag-note');
    assert.equal(
      await page.locator('#setting-windowAuftrag-hint').textContent(),
      'Der Knopf „An Brelvano“ im Buchungsprogramm. Erkennt außerdem, zu welchem Vorgang ein geöffnetes Dokument gehört.',
    );
    assert.equal(await page.locator('#setting-windowAuftrag-note').textContent(), 'Bitte starten Sie Ihr Buchungsprogramm einmal neu, damit das wirkt.');
    assert.deepEqual(await texts(page, '.folders-title'), ['Buchungsprogramm gefunden', 'Weitere Ordner']);
    assert.deepEqual(await texts(page, '.folder-label'), ['Downloads', 'Reisen'], 'the program\'s own folders are never listed');
    assert.equal(await page.locator('.folder-path').nth(1).getAttribute('dir'), 'ltr');
    assert.equal(await page.getByRole('button', { name: 'Ordner Reisen entfernen' }).count(), 1);
    assert.deepEqual(await texts(page, '.kv'), ['ReisebüroReisebüro Sonnenschein', 'Dieser ComputerEmpfang']);
    assert.equal(await page.locator('.update-text').textContent(), 'Sie nutzen Version 1.1.7. Updates kommen automatisch.');
    await snap(page, 'settings');
  },
);

appTest(
  pageTest,
  'without the automatic import, the booking program or names: "Übertragung" instead of folders, no pause, no "Vorgang erkennen"',
  { script: { get_state: [{ result: appState({ autoImport: false, agency: { name: '', contactEmail: null, logoUrl: null }, device: null }) }] } },
  async ({ page }) => {
    await toSettings(page);
    assert.deepEqual(await texts(page, '.group-title'), ['Allgemein', 'Übertragung', 'Verbindung', 'Updates']);
    assert.deepEqual((await switches(page)).map(([label]) => label), ['Mit dem Computer starten', 'Benachrichtigungen']);
    assert.deepEqual(await texts(page, '.folders-title'), ['Nur was Sie bestätigen']);
    assert.deepEqual(await texts(page, '.kv'), ['Reisebüro']);
    await page.getByRole('button', { name: 'Verbindung trennen' }).click();
    assert.equal(
      await page.locator('#disconnect-text').textContent(),
      'Dieser Computer überträgt danach keine Unterlagen mehr an Ihr Reisebüro. Um ihn wieder zu verbinden, brauchen Sie einen neuen Code aus dem Portal.',
    );
  },
);

appTest(
  pageTest,
  'a switch flips only with the core\'s answer, stays focusable while busy, ignores a second click; a refusal stands at the top',
  {
    webkit: true,
    script: {
      set_setting: [
        { hold: true },
        { refuse: 'Der automatische Start konnte nicht geändert werden.' },
        { result: appState({ autostart: false, notifications: false }) },
      ],
    },
  },
  async ({ page, stub }) => {
    await toSettings(page);
    const autostart = page.locator('[data-key="setting-autostart"]');
    await autostart.focus();
    await page.keyboard.press('Space');
    assert.deepEqual(
      await autostart.evaluate((button) => [button.getAttribute('aria-checked'), button.getAttribute('aria-busy'), button.disabled]),
      ['true', 'true', false],
    );
    assert.equal(await focusKey(page), 'setting-autostart');
    await page.keyboard.press('Space');
    assert.equal((await stub.commands('set_setting')).length, 1, 'no two saves of one setting overlap');

    // The core says the switch stays as it was.
    await stub.release('set_setting', { result: appState() });
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
    assert.equal(await autostart.getAttribute('aria-checked'), 'true');
    assert.equal(await focusKey(page), 'setting-autostart');

    await page.keyboard.press('Space');
    await announced(page, 'Der automatische Start konnte nicht geändert werden.');
    assert.equal(await errorText(page), 'Der automatische Start konnte nicht geändert werden.');
    assert.equal(await autostart.getAttribute('aria-checked'), 'true');

    await page.locator('[data-key="setting-notifications"]').click();
    await page.waitForFunction(() => document.querySelector('[data-key="setting-notifications"]').getAttribute('aria-checked') === 'false');
    assert.equal(await errorText(page), null, 'the next change clears the refusal');
    assert.deepEqual((await stub.commands('set_setting')).map((call) => call.args), [
      { key: 'autostart', value: false },
      { key: 'autostart', value: false },
      { key: 'notifications', value: false },
    ]);
  },
);

const withFolders = (downloadsOn) =>
  appState({
    watchedFolders: [
      { path: '/home/anna/Downloads', label: 'Downloads', kind: 'optional', id: 'downloads', on: downloadsOn },
      { path: '/home/anna/Reisen', label: 'Reisen', kind: 'own', id: null, on: true },
    ],
  });

appTest(
  pageTest,
  'folders: an optional folder\'s switch, its refusal under its row, adding and removing an own folder',
  {
    script: {
      get_state: [{ result: withFolders(false) }],
      set_folder: [{ refuse: 'Diesen Ordner gibt es auf diesem Computer nicht.' }, { result: withFolders(true) }],
      add_watch_folder: [{ refuse: 'Dieser Ordner kann nicht überwacht werden.' }],
      remove_watch_folder: [{ result: appState({ watchedFolders: [] }) }],
    },
  },
  async ({ page, stub }) => {
    await toSettings(page);
    const downloads = page.locator('[data-key="folder-downloads"]');
    await downloads.click();
    await announced(page, 'Diesen Ordner gibt es auf diesem Computer nicht.');
    assert.equal(await page.locator('#folder-downloads-error').textContent(), 'Diesen Ordner gibt es auf diesem Computer nicht.');
    assert.equal(await downloads.getAttribute('aria-describedby'), 'folder-downloads-path folder-downloads-error');
    await downloads.click();
    await announced(page, 'Ordner Downloads wird überwacht.');
    assert.equal(await page.locator('#folder-downloads-error').count(), 0);
    assert.equal(await downloads.getAttribute('aria-checked'), 'true');
    assert.equal(await focusKey(page), 'folder-downloads');
    assert.deepEqual((await stub.commands('set_folder')).map((call) => call.args), [{ id: 'downloads', on: true }, { id: 'downloads', on: true }]);

    await page.getByRole('button', { name: 'Ordner hinzufügen' }).click();
    await page.waitForFunction(() => document.querySelector('.settings > .field-error'));
    assert.equal(await errorText(page), 'Dieser Ordner kann nicht überwacht werden.');

    await page.getByRole('button', { name: 'Ordner Reisen entfernen' }).click();
    await announced(page, 'Ordner Reisen wird nicht mehr überwacht.');
    assert.deepEqual(await stub.commands('remove_watch_folder'), [{ name: 'remove_watch_folder', args: { path: '/home/anna/Reisen' } }]);
    assert.equal(await page.locator('.folder').count(), 0);
    assert.equal(await errorText(page), null);
  },
);

appTest(
  pageTest,
  'updates: the manual check and its outcomes; a download under way comes first and disables the button',
  {
    script: {
      check_update: [
        { hold: true },
        { refuse: 'Die Suche nach einer neuen Version hat nicht geklappt. Bitte versuchen Sie es später noch einmal.' },
        { result: { available: true, version: '1.2.0' } },
      ],
    },
  },
  async ({ page, stub }) => {
    await toSettings(page);
    const button = page.locator('[data-key="check-update"]');
    const line = () => page.locator('.update-line').evaluate((element) => [element.querySelector('.update-text').textContent, element.querySelector('.update-text').className]);
    await button.click();
    assert.deepEqual(await button.evaluate((element) => [element.textContent, element.disabled]), ['Sucht …', true]);
    await stub.release('check_update', { result: { available: false, version: null } });
    await page.waitForFunction(() => !document.querySelector('[data-key="check-update"]').disabled);
    assert.deepEqual(await line(), ['Sie haben die neueste Version.', 'update-text is-ok']);
    // The outcome stays when the page is left and opened again.
    await page.keyboard.press('Escape');
    await toSettings(page);
    assert.deepEqual(await line(), ['Sie haben die neueste Version.', 'update-text is-ok']);

    await stub.emit('state-changed', appState({ update: { state: 'downloading', version: null } }));
    assert.deepEqual(await line(), ['Version neu wird geladen …', 'update-text']);
    assert.equal(await button.isDisabled(), true);
    await stub.emit('state-changed', appState({ update: { state: 'ready', version: '1.2.0' } }));
    assert.equal(
      (await line())[0],
      'Version 1.2.0 ist geladen. Sie wird installiert, sobald nichts übertragen wird und dieses Fenster geschlossen ist oder eine halbe Stunde nicht benutzt wurde.',
    );
    await stub.emit('state-changed', appState());
    await button.click();
    await page.waitForFunction(() => document.querySelector('.update-text').textContent.startsWith('Die Suche'));
    await button.click();
    await page.waitForFunction(() => document.querySelector('.update-text').textContent === 'Version 1.2.0 ist verfügbar und wird geladen.');
    await page.getByRole('button', { name: 'Hilfe und Anleitung' }).click();
    await called(page, 'open_url');
    assert.deepEqual((await stub.commands('open_url'))[0].args, { target: 'help' });
  },
);

appTest(
  pageTest,
  'disconnecting: the dialog, a refusal in its text, then the setup afresh without the dropped-pairing notice',
  { webkit: true, script: { unpair: [{ refuse: `Keine Verbindung. ${MARKUP}` }, { hold: true }] } },
  async ({ page, stub }) => {
    await toSettings(page);
    await page.getByRole('button', { name: 'Verbindung trennen' }).click();
    await page.waitForSelector('dialog[open]');
    assert.equal(await focusKey(page), 'disconnect-cancel');
    assert.equal(await page.locator('#disconnect-title').textContent(), 'Verbindung trennen?');
    // Escape in the dialog closes it and leaves the page alone.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    assert.equal(await page.locator('.bar-title').textContent(), 'Einstellungen');

    await page.getByRole('button', { name: 'Verbindung trennen' }).click();
    await page.getByRole('button', { name: 'Trennen', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('#disconnect-text').classList.contains('field-error'));
    assert.equal(await page.locator('#disconnect-text').textContent(), `Keine Verbindung. ${MARKUP}`);
    assert.equal(await page.locator('img').count(), 0);
    await snap(page, 'disconnect-refused');

    await page.getByRole('button', { name: 'Trennen', exact: true }).click();
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('dialog button')].map((button) => [button.textContent, button.disabled])),
      [['Abbrechen', true], ['Wird getrennt …', true]],
    );
    // The core publishes the unpaired state before it answers the command.
    await stub.emit('state-changed', appState({ paired: false, onboarded: false, agency: null }));
    await page.waitForSelector('.screen.setup');
    await stub.release('unpair', { result: appState({ paired: false, onboarded: false, agency: null }) });
    await announced(page, 'Die Verbindung wurde getrennt.');
    await page.waitForFunction(() => !document.querySelector('dialog') && !document.querySelector('.notice'));
    assert.equal(await page.locator('.setup-title').textContent(), 'Brelvano Voravez');
  },
);

// "Trennen" pressed, then Escape while the core is still at it.
async function escapeWhileDisconnecting(page) {
  await toSettings(page);
  await page.getByRole('button', { name: 'Verbindung trennen' }).click();
  await page.getByRole('button', { name: 'Trennen', exact: true }).click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog'));
}

appTest(
  pageTest,
  'Escape while "Trennen" works closes the dialog; the disconnection still completes',
  { webkit: true, script: { unpair: [{ hold: true }] } },
  async ({ page, stub }) => {
    await escapeWhileDisconnecting(page);
    assert.equal(await page.locator('.bar-title').textContent(), 'Einstellungen');
    await stub.release('unpair', { result: appState({ paired: false, onboarded: false, agency: null }) });
    await page.waitForSelector('.screen.setup');
    assert.equal(await page.locator('.notice').count(), 0);
  },
);

appTest(
  pageTest,
  'a disconnection refused after Escape closed its dialog says so at the top of the page',
  { script: { unpair: [{ hold: true }] } },
  async ({ page, stub }) => {
    await escapeWhileDisconnecting(page);
    const sentence = 'Keine Verbindung zu Brelvano Online. Bitte prüfen Sie die Internetverbindung.';
    await stub.release('unpair', { refuse: sentence });
    await announced(page, sentence);
    assert.equal(await errorText(page), sentence);
    assert.equal(await page.locator('.bar-title').textContent(), 'Einstellungen');
    assert.equal(await page.locator('.screen.setup').count(), 0);
  },
);

const refusal = (fields) => ({ id: `s-${Math.random()}`, at: ago(3), kind: null, place: null, fileName: null, ...fields });

appTest(
  pageTest,
  'the refusals page: kinds named without file names, the program\'s folder as "Buchungsprogramm", picked files by hand',
  {
    script: {
      get_skipped: [
        {
          result: [
            refusal({ reason: 'paperwork', kind: 'payroll', place: 'Downloads' }),
            refusal({ reason: 'paperwork', kind: 'mystery', place: 'Downloads' }),
            refusal({ reason: 'list', place: 'myJACK' }),
            refusal({ reason: 'otherAgency', place: 'myJACK', fileName: 'Rechnung##V30871##.pdf' }),
            refusal({ reason: 'unreadable', fileName: `${MARKUP}.pdf` }),
            refusal({ reason: 'notTravel', place: 'Reisen' }),
          ],
        },
      ],
    },
  },
  async ({ page }) => {
    await page.locator('.more-row').click();
    assert.equal(
      await page.locator('.page-intro').textContent(),
      'Diese PDFs sind auf diesem Computer geblieben. Buchhaltung, Lohn, Steuer und Bank werden nie übertragen. Fehlt eine Reiseunterlage, ziehen Sie sie auf dieses Fenster.',
    );
    assert.equal(await page.getByRole('list', { name: 'Auf diesem Computer geblieben' }).count(), 1);
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll('.skipped .file')].map((row) => [row.querySelector('.file-name').textContent, row.querySelector('.file-sub').textContent]),
    );
    assert.deepEqual(shown, [
      ['Lohnunterlage', 'Nie übertragen · Downloads · vor 3 Min.'],
      ['Buchhaltungsunterlage', 'Nie übertragen · Downloads · vor 3 Min.'],
      ['Liste aus dem Buchungsprogramm', 'Nie übertragen · Buchungsprogramm · vor 3 Min.'],
      ['Rechnung##V30871##.pdf', 'Ohne Bezug zu Ihrem Büro · Buchungsprogramm · vor 3 Min.'],
      [`${MARKUP}.pdf`, 'Kein lesbarer Text · Von Hand gewählt · vor 3 Min.'],
      ['Keine Reiseunterlage erkannt', 'Nicht übertragen · Reisen · vor 3 Min.'],
    ]);
    assert.equal(await page.locator('img').count(), 0);
    await snap(page, 'skipped');
  },
);

appTest(pageTest, 'the refusals page without entries, and the newest 20 of 21 arriving', {}, async ({ page, stub }) => {
  await page.evaluate(() => null);
  await stub.emit('skipped', refusal({ reason: 'notTravel', place: 'Downloads' }));
  await page.locator('.more-row').click();
  for (let i = 0; i < 20; i += 1) await stub.emit('skipped', refusal({ reason: 'otherAgency', fileName: `Neu ${i}.pdf` }));
  const names = await texts(page, '.skipped .file-name');
  assert.equal(names.length, 20);
  assert.deepEqual([names[0], names[19]], ['Neu 19.pdf', 'Neu 0.pdf']);
});

// The list never empties while the window shows it, so the empty page is drawn on its own.
pageTest('an empty refusals list shows only the introduction and the note', {}, async ({ page }) => {
  await page.evaluate(async () => {
    const { skippedPage } = await import('/js/screens/skipped.js');
    document.body.append(skippedPage({ store: { skipped: [], state: null } }));
  });
  assert.deepEqual(await texts(page, '.skipped-page > *'), [
    'Diese PDFs sind auf diesem Computer geblieben. Buchhaltung, Lohn, Steuer und Bank werden nie übertragen. Fehlt eine Reiseunterlage, ziehen Sie sie auf dieses Fenster.',
    'Zurzeit ist nichts auf diesem Computer geblieben.',
  ]);
  assert.equal(await page.locator('ul').count(), 0);
});
