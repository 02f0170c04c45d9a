// The settings against the real core: switches drawn from its answers, and the disconnect
// dialog with a real unpairing that the service sees.
import assert from 'node:assert/strict';
import { access } from 'node:fs/promises';
import { useBrowser } from '../support/browser.js';
import { announced, snap, windowTest } from '../support/app.js';
import { step, switches, toSettings } from '../support/screens.js';
import { pairedAndSetUp } from '../support/contract.js';

const { pageTest } = useBrowser({ core: true });

const LABELS = {
  autostart: 'Mit dem Computer starten',
  notifications: 'Benachrichtigungen',
  paused: 'Übertragung pausieren',
};
// The switches of the settings as the core's state has them.
const fromState = (state) =>
  Object.fromEntries([
    ...Object.entries(LABELS).map(([key, label]) => [label, String(state[key])]),
    ...state.watchedFolders.filter((folder) => folder.kind === 'optional').map((folder) => [folder.label, String(folder.on)]),
  ]);

windowTest(pageTest, 'switches follow the core\'s answers; disconnecting unpairs at the service and leads to the setup', { prepare: pairedAndSetUp }, async ({ page, core }) => {
  await toSettings(page);
  const drawn = async () => Object.fromEntries(await switches(page));
  assert.deepEqual(await drawn(), fromState(await core.invoke('get_state')));

  for (const key of ['notifications', 'paused', 'autostart']) {
    const before = (await core.invoke('get_state'))[key];
    await page.locator(`[data-key="setting-${key}"]`).click();
    await page.waitForFunction(
      ([selector, value]) => document.querySelector(selector).getAttribute('aria-checked') === value && !document.querySelector('[aria-busy="true"]'),
      [`[data-key="setting-${key}"]`, String(!before)],
    );
    const state = await core.invoke('get_state');
    assert.equal(state[key], !before, key);
    assert.deepEqual(await drawn(), fromState(state));
  }
  const { config } = await core.paths();
  const entry = `${config}/autostart/live.brelvano.connect.desktop`;
  if ((await core.invoke('get_state')).autostart) await access(entry);
  else await assert.rejects(access(entry));
  await snap(page, 'contract-settings');

  await page.getByRole('button', { name: 'Verbindung trennen' }).click();
  await page.waitForSelector('dialog[open]');
  await page.getByRole('button', { name: 'Trennen', exact: true }).click();
  await announced(page, 'Die Verbindung wurde getrennt.');
  await page.waitForSelector('.screen.setup');
  await page.waitForFunction(() => !document.querySelector('dialog'));
  assert.equal((await step(page)).title, 'Brelvano Voravez');
  assert.equal(await page.locator('.notice').count(), 0);
  const { devices } = await core.service();
  assert.deepEqual(devices.map((device) => device.active), [false]);
  assert.equal((await core.invoke('get_state')).paired, false);
});
