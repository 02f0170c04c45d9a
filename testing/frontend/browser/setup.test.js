// The guided setup end to end: the code boxes, pairing with its busy, error and success
// states, the automatic step, the remembered step, autostart, the booking program, the
// test booking and the done step.
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import { MARKUP, NOW, announced, appState, appTest, called, focusKey, item, snap, startedWindow, trip, unpairedState } from '../support/app.js';
import { APP_ICON_SQUARE, MARK, assertDrawnAs } from '../support/pictures.js';
import { cells, paste, step, toConnect, waitForTitle } from '../support/screens.js';

const { pageTest } = useBrowser();
const unpaired = { get_state: [{ result: unpairedState() }] };
const notOnboarded = (fields = {}) => ({ get_state: [{ result: appState({ onboarded: false, autostart: false, ...fields }) }] });

appTest(pageTest, 'welcome leads to the code; typing is upper-cased, hyphens dropped, the active box follows', { webkit: true, script: unpaired }, async ({ page }) => {
  assert.deepEqual(await step(page), { title: 'Brelvano Voravez', count: '', top: false, back: false, buttons: [['Los geht’s', false]], feedback: null });
  // The application icon is the program's one mark, the tray's.
  await assertDrawnAs(page, '.setup-icon', MARK, APP_ICON_SQUARE);
  await snap(page, 'setup-welcome');
  await toConnect(page);
  assert.deepEqual(await step(page), {
    title: 'Mit Ihrem Reisebüro verbinden', count: 'Schritt 1 von 4', top: true, back: true, buttons: [['Verbinden', true]], feedback: '',
  });
  assert.equal(await focusKey(page), 'code');
  await page.keyboard.type('r2wt-');
  assert.deepEqual(await cells(page), {
    value: 'R2WT', chars: 'R2WT', filled: 4, active: 4, selected: false, state: [], shaking: false, disabled: false, focused: true,
  });
  // The arrow keys do nothing; editing happens at the end.
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('9');
  assert.equal((await cells(page)).value, 'R2WT9');
  await page.getByRole('button', { name: 'Zurück' }).click();
  await waitForTitle(page, 'Brelvano Voravez');
});

appTest(
  pageTest,
  'a pasted label, colon and code in lower case fill all boxes and pair at once; busy, then success and the step after 1.4 s',
  { webkit: true, script: { ...unpaired, pair: [{ hold: true }] } },
  async ({ page, stub }) => {
    await toConnect(page);
    await page.clock.pauseAt(NOW + 60_000);
    await paste(page, 'Ihr Code: r2wt-9fja');
    await called(page, 'pair');
    assert.deepEqual(await stub.commands('pair'), [{ name: 'pair', args: { code: 'R2WT-9FJA' } }]);
    let boxes = await cells(page);
    assert.deepEqual([boxes.chars, boxes.state, boxes.disabled], ['R2WT9FJA', ['is-busy'], true]);
    assert.deepEqual((await step(page)).buttons, [['Wird verbunden …', true]]);
    // A second pairing cannot start while one runs.
    await page.getByRole('button', { name: 'Wird verbunden …' }).click({ force: true });
    assert.equal((await stub.commands('pair')).length, 1);

    await stub.release('pair', { result: appState({ onboarded: false, autostart: false, agency: { name: MARKUP, contactEmail: null, logoUrl: null } }) });
    await page.clock.runFor(20);
    await announced(page, `Verbunden mit ${MARKUP}.`);
    boxes = await cells(page);
    assert.deepEqual([boxes.state, boxes.disabled], [['is-ok'], true]);
    assert.deepEqual(await step(page), {
      title: 'Mit Ihrem Reisebüro verbinden', count: 'Schritt 1 von 4', top: true, back: true, buttons: [['Verbunden', false]], feedback: `Verbunden mit ${MARKUP}`,
    });
    assert.equal(await page.locator('img:not(.setup-icon)').count(), 0);
    await snap(page, 'setup-paired');
    await page.clock.runFor(1_300);
    assert.equal((await step(page)).title, 'Mit Ihrem Reisebüro verbinden');
    await page.clock.runFor(100);
    await waitForTitle(page, 'Mit dem Computer starten');
    const shown = await step(page);
    assert.deepEqual([shown.count, shown.back], ['Schritt 2 von 4', false]);
  },
);

appTest(pageTest, 'pasting without a whole code keeps what follows the last colon', { script: unpaired }, async ({ page, stub }) => {
  await toConnect(page);
  await paste(page, 'Kunde: 12 | Code: ab-cd ef');
  const boxes = await cells(page);
  assert.deepEqual([boxes.value, boxes.active], ['ABCDEF', 6]);
  assert.deepEqual(await stub.commands('pair'), []);
});

appTest(
  pageTest,
  'a refused code: red boxes that shake, the sentence, the code selected for retyping; a keystroke clears the error look',
  { script: { ...unpaired, pair: [{ refuse: 'Der Code hat acht Zeichen, zum Beispiel R2WT-9FJA. Bitte prüfen Sie die Eingabe.' }] } },
  async ({ page, stub }) => {
    await toConnect(page);
    await page.keyboard.type('R2WT9FJX');
    await page.waitForFunction(() => document.querySelector('.step-error'));
    let boxes = await cells(page);
    assert.deepEqual([boxes.state, boxes.shaking, boxes.disabled, boxes.focused, boxes.selected], [['is-error'], true, false, true, true]);
    assert.equal(await page.locator('#connect-feedback').textContent(), 'Der Code hat acht Zeichen, zum Beispiel R2WT-9FJA. Bitte prüfen Sie die Eingabe.');
    assert.deepEqual((await step(page)).buttons, [['Verbinden', false]]);
    await snap(page, 'setup-code-refused');

    // The whole selection is replaced by what is typed next.
    await page.keyboard.type('r');
    boxes = await cells(page);
    assert.deepEqual([boxes.value, boxes.state, boxes.shaking], ['R', [], false]);
    assert.equal(await page.locator('#connect-feedback').textContent(), '');
    await page.keyboard.type('2wt9fja');
    await page.waitForFunction(() => document.querySelector('.cells.is-error'));
    assert.equal((await stub.commands('pair')).length, 2);
    assert.equal((await cells(page)).shaking, true, 'the shake starts again on every refusal');
  },
);

appTest(
  pageTest,
  'pressing "Verbunden" before 1.4 s moves on once; the timer then does nothing',
  { script: { ...unpaired, pair: [{ result: appState({ onboarded: false, autostart: false }) }] } },
  async ({ page }) => {
    await toConnect(page);
    await page.clock.pauseAt(NOW + 60_000);
    await page.keyboard.type('R2WT9FJA');
    await page.getByRole('button', { name: 'Verbunden' }).click();
    await waitForTitle(page, 'Mit dem Computer starten');
    await page.clock.runFor(2_000);
    assert.equal((await step(page)).title, 'Mit dem Computer starten');
  },
);

// A pairing from a terminal (`brelvano-connect --pair CODE`) while the setup asks for the code:
// the core's new state says paired, not yet onboarded.
const pairedOutside = appState({ onboarded: false, autostart: false });
for (const [where, script, prepare] of [
  ['on the welcome', unpaired, async () => {}],
  [
    'on the code boxes with half a code typed',
    unpaired,
    async (page) => {
      await toConnect(page);
      await page.keyboard.type('R2WT');
    },
  ],
  [
    'on the welcome that says the pairing was dropped',
    { get_state: [{ result: appState() }] },
    async (page, stub) => {
      await stub.emit('state-changed', unpairedState());
      await page.waitForSelector('.setup .notice');
    },
  ],
]) {
  appTest(pageTest, `paired outside the window ${where}: the setup goes on at its first paired step`, { webkit: where === 'on the welcome', script }, async ({ page, stub }) => {
    await prepare(page, stub);
    await stub.emit('state-changed', pairedOutside);
    await waitForTitle(page, 'Mit dem Computer starten');
    const shown = await step(page);
    assert.deepEqual([shown.count, shown.back], ['Schritt 2 von 4', false]);
    assert.equal(await page.locator('.setup .notice').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('connect.setupStep')), 'autostart');
    assert.deepEqual(await stub.commands('pair'), []);
  });
}

// After `--pair` from a terminal the core switches autostart on, then `onboarded`, each
// published on its own, after the state that reported the pairing drew the autostart step;
// the step shows the core's word after each state, also when autostart goes off again.
const ON = { buttons: [['Weiter', false]], feedback: 'Eingeschaltet', ring: 1, later: false };
const OFF = { buttons: [['Einschalten', false], ['Später', false]], feedback: '', ring: 0, later: true };
const autostartStepShows = async (page) => {
  const { buttons, feedback } = await step(page);
  return { buttons, feedback, ring: await page.locator('.step-mark.is-done').count(), later: await page.locator('.btn-later').isVisible() };
};
for (const [order, states] of [
  ['in the order the core publishes them', [[appState({ onboarded: false, autostart: true }), ON], [appState({ onboarded: true, autostart: true }), ON]]],
  ['in one state', [[appState({ onboarded: true, autostart: true }), ON]]],
  ['and autostart then off again', [[appState({ onboarded: true, autostart: true }), ON], [appState({ onboarded: true, autostart: false }), OFF]]],
]) {
  appTest(pageTest, `paired from a terminal, autostart and onboarded set ${order}: the autostart step follows`, { webkit: order === 'in the order the core publishes them', script: unpaired }, async ({ page, stub }) => {
    await toConnect(page);
    await stub.emit('state-changed', pairedOutside);
    await waitForTitle(page, 'Mit dem Computer starten');
    await page.waitForFunction(() => !document.querySelector('.setup-step').getAnimations().length);
    assert.deepEqual(await autostartStepShows(page), OFF);
    for (const [state, shows] of states) {
      await stub.emit('state-changed', state);
      assert.deepEqual(await autostartStepShows(page), shows, JSON.stringify(state));
    }
    if (states.at(-1)[1] === ON) {
      await snap(page, 'setup-autostart-paired-outside');
      // On already: "Weiter" goes on without asking the core again.
      await page.getByRole('button', { name: 'Weiter' }).click();
      await waitForTitle(page, 'Buchungsprogramm');
      assert.deepEqual(await stub.commands('set_setting'), []);
    }
  });
}

appTest(
  pageTest,
  'a pairing in the window is not cut short by the state that reports it: its success shows, then the step after 1.4 s',
  { script: { ...unpaired, pair: [{ hold: true }] } },
  async ({ page, stub }) => {
    await toConnect(page);
    await page.clock.pauseAt(NOW + 60_000);
    await page.keyboard.type('R2WT9FJA');
    await called(page, 'pair');
    await stub.emit('state-changed', pairedOutside);
    assert.deepEqual((await step(page)).buttons, [['Wird verbunden …', true]]);
    await stub.release('pair', { result: pairedOutside });
    await page.clock.runFor(20);
    await page.waitForFunction(() => document.querySelector('.cells.is-ok'));
    await stub.emit('state-changed', pairedOutside);
    assert.equal((await step(page)).feedback, 'Verbunden mit Reisebüro Sonnenschein');
    await page.clock.runFor(1_400);
    await waitForTitle(page, 'Mit dem Computer starten');
  },
);

appTest(
  pageTest,
  'the remembered step: "program" opens there with "Zurück" to autostart; "connect" or nothing opens at autostart',
  { script: notOnboarded() },
  async ({ page }) => {
    assert.deepEqual(await step(page), {
      title: 'Mit dem Computer starten', count: 'Schritt 2 von 4', top: true, back: false, buttons: [['Einschalten', false], ['Später', false]], feedback: '',
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('connect.setupStep')), 'autostart');

    await page.evaluate(() => localStorage.setItem('connect.setupStep', 'program'));
    await page.reload();
    await startedWindow(page);
    const shown = await step(page);
    assert.deepEqual([shown.title, shown.count, shown.back], ['Buchungsprogramm', 'Schritt 3 von 4', true]);
    await page.getByRole('button', { name: 'Zurück' }).click();
    await waitForTitle(page, 'Mit dem Computer starten');

    await page.evaluate(() => localStorage.setItem('connect.setupStep', 'connect'));
    await page.reload();
    await startedWindow(page);
    assert.equal((await step(page)).title, 'Mit dem Computer starten');
  },
);

appTest(
  pageTest,
  'autostart: switched on through the core, the tick, then "Weiter"; a refusal keeps "Später"',
  {
    webkit: true,
    script: {
      ...notOnboarded(),
      set_setting: [
        { refuse: 'Der automatische Start konnte nicht geändert werden.' },
        { result: appState({ onboarded: false, autostart: true }) },
      ],
    },
  },
  async ({ page, stub }) => {
    const main = page.locator('.setup-actions .btn-primary');
    await main.click();
    await page.waitForFunction(() => document.querySelector('.step-error'));
    assert.deepEqual(await step(page), {
      title: 'Mit dem Computer starten', count: 'Schritt 2 von 4', top: true, back: false,
      buttons: [['Einschalten', false], ['Später', false]], feedback: 'Der automatische Start konnte nicht geändert werden.',
    });
    await main.click();
    await page.waitForFunction(() => document.querySelector('.step-mark.is-done'));
    assert.deepEqual(await stub.commands('set_setting'), [
      { name: 'set_setting', args: { key: 'autostart', value: true } },
      { name: 'set_setting', args: { key: 'autostart', value: true } },
    ]);
    let shown = await step(page);
    assert.deepEqual([shown.buttons, shown.feedback], [[['Eingeschaltet', false]], 'Eingeschaltet']);
    assert.equal(await focusKey(page), 'next');
    await page.waitForFunction(() => document.querySelector('.setup-actions .btn-primary').textContent === 'Weiter');
    await main.click();
    await waitForTitle(page, 'Buchungsprogramm');
    assert.equal((await stub.commands('set_setting')).length, 2);
    shown = await step(page);
    assert.deepEqual([shown.count, shown.back], ['Schritt 3 von 4', true]);
  },
);

appTest(pageTest, 'autostart already on: "Weiter", the closed ring and "Eingeschaltet", without "Später"', { script: notOnboarded({ autostart: true }) }, async ({ page }) => {
  const shown = await step(page);
  assert.deepEqual([shown.buttons, shown.feedback], [[['Weiter', false]], 'Eingeschaltet']);
  assert.equal(await page.locator('.step-mark.is-done').count(), 1);
  assert.equal(await page.locator('.btn-later').isVisible(), false);
});

appTest(
  pageTest,
  'the program step turns to "gefunden" in place when the core reports the program installed',
  { script: notOnboarded({ autostart: true }) },
  async ({ page, stub }) => {
    await page.getByRole('button', { name: 'Weiter' }).click();
    await waitForTitle(page, 'Buchungsprogramm');
    await page.waitForFunction(() => !document.querySelector('.setup-step').getAnimations().length);
    await stub.emit('state-changed', appState({ onboarded: false, sources: [{ id: 'myjack', label: 'myJACK', installed: true, running: false }] }));
    await waitForTitle(page, 'Buchungsprogramm gefunden');
    assert.equal(await page.locator('.setup-step').getAttribute('class'), 'setup-body setup-step');
    assert.equal(await page.locator('.step-mark.is-ok').count(), 1);
    assert.equal((await step(page)).count, 'Schritt 3 von 4');
  },
);

const testStepScript = (answer) => ({
  ...notOnboarded({ autostart: true }),
  send_test_booking: [answer],
});
async function toTest(page) {
  await page.evaluate(() => localStorage.setItem('connect.setupStep', 'test'));
  await page.reload();
  await startedWindow(page);
  await waitForTitle(page, 'Einmal ausprobieren');
}

appTest(
  pageTest,
  'test booking: a wrong address is refused on the page; the sent trip shows its Reisecode and where to sign in',
  { webkit: true, script: testStepScript({ result: item('test-1', { fileName: 'Testbuchung', trip: trip('t-test', { title: 'Testreise', accessCode: 'TEST-2026' }) }) }) },
  async ({ page, stub }) => {
    await toTest(page);
    assert.equal(await page.locator('#test-email').inputValue(), 'info@sonnenschein.de');
    await page.locator('#test-email').fill('kunde@beispiel');
    await page.getByRole('button', { name: 'Testbuchung senden' }).click();
    assert.equal(await page.locator('.step-error').textContent(), 'Bitte prüfen Sie die E-Mail-Adresse.');
    assert.equal(await page.locator('#test-email').getAttribute('aria-invalid'), 'true');
    assert.equal(await focusKey(page), 'test-email');
    assert.deepEqual(await stub.commands('send_test_booking'), []);

    await page.locator('#test-email').fill(' anna@beispiel.de ');
    await page.getByRole('button', { name: 'Testbuchung senden' }).click();
    await page.waitForSelector('.result');
    assert.deepEqual(await stub.commands('send_test_booking'), [{ name: 'send_test_booking', args: { email: 'anna@beispiel.de' } }]);
    assert.equal(await page.locator('.result-title').textContent(), 'Testreise angelegt');
    assert.equal(await page.locator('.result .trip-code-value').textContent(), 'TEST-2026');
    assert.equal(await page.locator('.result-next').textContent(), 'In der Tourlotse-App mit anna@beispiel.de anmelden und den Reisecode eingeben.');
    assert.deepEqual(
      await page.evaluate(() => ['.setup-field', '.step-mark', '.btn-later'].map((selector) => document.querySelector(selector).hidden)),
      [true, true, true],
    );
    assert.equal(await focusKey(page), 'next');
    // The mark gives its room to the result, which fits the window whole.
    assert.equal(await page.locator('.step-mark').isVisible(), false);
    const [resultBottom, areaBottom] = await page.locator('.result').evaluate((result) => {
      let area = result.parentElement;
      while (!['auto', 'scroll'].includes(getComputedStyle(area).overflowY)) area = area.parentElement;
      return [result.getBoundingClientRect().bottom, area.getBoundingClientRect().bottom];
    });
    assert.ok(resultBottom <= areaBottom, `the result ends at ${resultBottom}, below the visible ${areaBottom}`);
    await snap(page, 'setup-test-result');
    await page.getByRole('button', { name: 'Im Portal ansehen' }).click();
    await called(page, 'open_url');
    assert.deepEqual((await stub.commands('open_url'))[0].args, { target: 'trip', id: 't-test' });
    await page.waitForFunction(() => document.querySelector('.setup-actions .btn-primary').textContent === 'Weiter');
  },
);

appTest(
  pageTest,
  'test booking without an address sends none; a trip without an address says the Reisecode suffices',
  { script: testStepScript({ result: item('test-1', { trip: trip('t-test', { hasEmail: false, email: null }) }) }) },
  async ({ page, stub }) => {
    await toTest(page);
    await page.locator('#test-email').fill('');
    await page.getByRole('button', { name: 'Testbuchung senden' }).click();
    await page.waitForSelector('.result');
    assert.deepEqual(await stub.commands('send_test_booking'), [{ name: 'send_test_booking', args: {} }]);
    assert.equal(await page.locator('.result-next').textContent(), 'Mit der E-Mail-Adresse Ihres Kunden reicht in der Tourlotse-App der Reisecode.');
    assert.equal(await page.locator('.result .trip-email-label').textContent(), 'E-Mail-Adresse des Kunden');
  },
);

for (const [name, answer, sentence] of [
  ['a test booking answered "draft" shows the service\'s message, not the result', { result: item('t', { status: 'draft', message: `Zur Prüfung. ${MARKUP}` }) }, `Zur Prüfung. ${MARKUP}`],
  ['a test booking without a message that did not arrive says so', { result: item('t', { status: 'failed', message: '' }) }, 'Die Testbuchung ist nicht angekommen.'],
  ['a refused test booking shows the sentence and keeps "Überspringen"', { refuse: 'Keine Verbindung zu Brelvano Online. Bitte prüfen Sie die Internetverbindung.' }, 'Keine Verbindung zu Brelvano Online. Bitte prüfen Sie die Internetverbindung.'],
]) {
  appTest(pageTest, name, { script: testStepScript(answer) }, async ({ page }) => {
    await toTest(page);
    await page.getByRole('button', { name: 'Testbuchung senden' }).click();
    await page.waitForSelector('.step-error');
    assert.equal(await page.locator('.step-error').textContent(), sentence);
    assert.equal(await page.locator('.result').count(), 0);
    assert.equal(await page.locator('img:not(.setup-icon)').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Überspringen' }).isVisible(), 'refuse' in answer);
  });
}

appTest(
  pageTest,
  'done: onboarded is set, the memory cleared, the step count gone; "Fenster schließen" closes the window',
  { webkit: true, script: { ...notOnboarded({ autostart: true }), set_setting: [{ result: appState() }] } },
  async ({ page, stub }) => {
    await toTest(page);
    assert.equal((await step(page)).count, 'Schritt 4 von 4');
    await page.getByRole('button', { name: 'Überspringen' }).click();
    await waitForTitle(page, 'Alles eingerichtet.');
    await called(page, 'set_setting');
    assert.deepEqual(await stub.commands('set_setting'), [{ name: 'set_setting', args: { key: 'onboarded', value: true } }]);
    assert.equal(await page.evaluate(() => localStorage.getItem('connect.setupStep')), null);
    const shown = await step(page);
    assert.deepEqual([shown.count, shown.top, shown.buttons], ['', false, [['Fenster schließen', false]]]);
    assert.equal(await page.getByRole('img', { name: 'Statusbereich der Leiste mit dem Brelvano-Voravez-Symbol' }).count(), 1);
    // What the user is told to look for is the tray's own icon.
    await assertDrawnAs(page, '.tray-drawing .tray-mark', MARK);
    await snap(page, 'setup-done');
    await page.getByRole('button', { name: 'Fenster schließen' }).click();
    await called(page, 'window:close');
    assert.equal((await step(page)).title, 'Alles eingerichtet.');
  },
);

appTest(
  pageTest,
  'done on Windows: the taskbar corner, the overflow arrow and where to click',
  { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120 Safari/537.36', script: { ...notOnboarded(), set_setting: [{ result: appState() }] } },
  async ({ page }) => {
    await page.evaluate(() => localStorage.setItem('connect.setupStep', 'test'));
    await page.reload();
    await startedWindow(page);
    await page.getByRole('button', { name: 'Überspringen' }).click();
    await waitForTitle(page, 'Alles eingerichtet.');
    assert.equal(await page.locator('.setup-why').textContent(), 'Brelvano Voravez arbeitet jetzt unten rechts in der Taskleiste.');
    assert.equal(await page.getByRole('img', { name: 'Taskleiste unten rechts mit dem Brelvano-Voravez-Symbol' }).count(), 1);
    assert.equal(await page.locator('.tray-figure figcaption').textContent(), 'Nicht zu sehen? Auf den kleinen Pfeil ^ klicken.');
    await assertDrawnAs(page, '.tray-drawing .tray-mark', MARK);
    await snap(page, 'setup-done-windows');
  },
);

appTest(
  pageTest,
  'a window that cannot close itself shows the overview with the hint on where the program lives',
  { script: { ...notOnboarded(), set_setting: [{ refuse: 'nein' }] } },
  async ({ page }) => {
    await page.evaluate(() => {
      localStorage.setItem('connect.setupStep', 'test');
    });
    await page.reload();
    await startedWindow(page);
    await page.evaluate(() => {
      delete window.__BRELVANO__.window;
    });
    await page.getByRole('button', { name: 'Überspringen' }).click();
    await waitForTitle(page, 'Alles eingerichtet.');
    await page.getByRole('button', { name: 'Fenster schließen' }).click();
    await page.waitForSelector('.screen.main');
    assert.equal(
      await page.locator('.notice-card[data-notice="tray"] .notice-body').textContent(),
      'Sie können das Fenster schließen. Brelvano Voravez läuft weiter und ist als Symbol im Statusbereich der Leiste zu finden.',
    );
    // Clicked during the window's entrance, the rebuild follows when the entrance ends.
    await page.getByRole('button', { name: 'Hinweis ausblenden' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.notice-card').length === 0);
  },
);

appTest(pageTest, 'a drop during the setup changes nothing and shows no overlay', { script: unpaired }, async ({ page, stub }) => {
  await stub.emit('drag-enter', { paths: ['/home/anna/a.pdf'], position: { x: 10, y: 10 } });
  await stub.emit('drag-over', { position: { x: 12, y: 12 } });
  assert.equal(await page.locator('.drop-overlay').count(), 0);
  await stub.emit('drag-drop', { paths: ['/home/anna/a.pdf'], position: { x: 12, y: 12 } });
  assert.deepEqual(await stub.commands('booking_add'), []);
  assert.equal((await step(page)).title, 'Brelvano Voravez');
});
