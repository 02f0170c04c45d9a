// The guided setup against the real core: the pairing with the loopback service, the
// core's own refusal, autostart in the temporary home and the test booking that reaches
// the service.
import assert from 'node:assert/strict';
import { access } from 'node:fs/promises';
import { useBrowser } from '../support/browser.js';
import { announced, snap, windowTest } from '../support/app.js';
import { cells, rows, step, toConnect, waitForTitle } from '../support/screens.js';

const { pageTest } = useBrowser({ core: true });

windowTest(pageTest, 'from unpaired through every step to the overview, with the core\'s sentences and the service\'s trip', {}, async ({ page, core }) => {
  assert.deepEqual(await core.invoke('get_state').then((state) => [state.paired, state.onboarded]), [false, false]);
  assert.equal((await step(page)).title, 'Brelvano Voravez');
  await toConnect(page);

  // A code the service does not know: the core's sentence, unchanged.
  await page.keyboard.type('R2WT9FJX');
  await page.waitForSelector('.cells.is-error');
  const refused = await page.locator('#connect-feedback').textContent();
  await assert.rejects(core.invoke('pair', { code: 'R2WT-9FJX' }), (sentence) => sentence === refused);
  assert.match(refused, /^[A-ZÄÖÜ].*\.$/);
  await snap(page, 'contract-setup-refused');

  // The selected code is replaced by what is typed next; eight characters pair.
  await page.keyboard.type('r2wt9fja');
  await announced(page, 'Verbunden mit Reisebüro Sonnenschein.');
  assert.deepEqual((await cells(page)).state, ['is-ok']);
  await waitForTitle(page, 'Mit dem Computer starten');
  const { devices } = await core.service();
  assert.equal(devices.length, 1);

  const { config } = await core.paths();
  await page.getByRole('button', { name: 'Einschalten' }).click();
  await page.waitForSelector('.step-mark.is-done');
  await access(`${config}/autostart/live.brelvano.connect.desktop`);
  assert.equal((await core.invoke('get_state')).autostart, true);
  await page.getByRole('button', { name: 'Weiter' }).click();
  await waitForTitle(page, 'Buchungsprogramm');
  await page.getByRole('button', { name: 'Weiter' }).click();
  await waitForTitle(page, 'Einmal ausprobieren');

  assert.equal(await page.locator('#test-email').inputValue(), 'team@sonnenschein-reisen.de');
  await page.locator('#test-email').fill('anna@beispiel.de');
  await page.getByRole('button', { name: 'Testbuchung senden' }).click();
  await page.waitForSelector('.result');
  const { trips } = await core.service();
  assert.deepEqual(trips.map((trip) => [trip.title, trip.email]), [['Testreise', 'anna@beispiel.de']]);
  assert.equal(await page.locator('.result-title').textContent(), 'Testreise angelegt');
  assert.equal(await page.locator('.result .trip-code-value').textContent(), trips[0].accessCode);
  await snap(page, 'contract-setup-test-booking');

  await page.getByRole('button', { name: 'Weiter' }).click();
  await waitForTitle(page, 'Alles eingerichtet.');
  await page.waitForFunction(() => localStorage.getItem('connect.setupStep') === null);
  assert.equal((await core.invoke('get_state')).onboarded, true);
  await page.getByRole('button', { name: 'Fenster schließen' }).click();

  // Opened again, the window shows the overview with the test trip.
  await page.reload();
  await page.waitForSelector('.screen.main .trip');
  assert.deepEqual(await rows(page), ['Testreise']);
});
