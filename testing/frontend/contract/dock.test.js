// The dock window against the real core: a page that speaks as the window "dock" reaches
// the core's dock commands and hears its own events, not the main window's; a window that
// is neither "main" nor "dock" calls nothing.
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import { snap } from '../support/app.js';
import { pairedAndSetUp } from '../support/contract.js';
import { CLOSED, drawn } from '../support/dock.js';
import { startHarness } from '../support/harness.js';

const { pageTest } = useBrowser({ core: true });

// The events a page has heard so far, by name.
const heard = (page) => page.evaluate(() => window.__heard);
const hearing = (page, names) =>
  page.evaluate(async (events) => {
    window.__heard = [];
    for (const name of events) await window.__BRELVANO__.event.listen(name, () => window.__heard.push(name));
  }, names);
const invokeFromPage = (page, name, args) =>
  page.evaluate(([command, values]) => window.__BRELVANO__.core.invoke(command, values).then((value) => ({ value }), (error) => ({ error })), [name, args]);

pageTest('a page of the window "dock" calls the dock commands and hears the events for every page, not those for "main"', { window: 'dock' }, async ({ page, core }) => {
  await hearing(page, ['state-changed', 'drag-enter']);

  // dock_fit answers null whatever the dock shows; its argument is the core's to check.
  assert.deepEqual(await invokeFromPage(page, 'dock_fit', { height: 120 }), { value: null });
  const refused = await invokeFromPage(page, 'dock_fit', {});
  assert.match(refused.error, /^invalid args `height` for command `dock_fit`/);

  // The shell's drag events go to the main window only; "state-changed" to every page.
  await core.drag('drag-enter', { paths: ['/tmp/a.pdf'] });
  await pairedAndSetUp(core);
  await page.waitForFunction(() => window.__heard.includes('state-changed'));
  assert.ok(!(await heard(page)).includes('drag-enter'));

  await assert.rejects(core.invoke('get_state', {}, 'other'), (error) => error === 'this page may not call commands');
  assert.equal((await core.invoke('get_state', {}, 'dock')).paired, true);
});

pageTest('the dock page draws the core\'s view: without an order read it is the closed button and opens nothing', { page: '/dock.html', window: 'dock', viewport: CLOSED }, async ({ page, core }) => {
  await drawn(page);
  const button = page.locator('button.dock-button');
  assert.deepEqual(await button.evaluate((element) => [element.textContent, element.title, element.className]), [
    'An Brelvano',
    'Dokumente dieses Vorgangs an Brelvano übergeben',
    'dock-button is-idle',
  ]);
  await button.click();
  // dock_open without a reading opens nothing: the view stays closed.
  const view = await core.invoke('dock_view', {}, 'dock');
  assert.deepEqual([view.open, view.phase, view.documents, view.kept, view.result], [false, 'idle', [], [], null]);
  assert.equal(await page.locator('.dock-panel').count(), 0);
  await snap(page, 'contract-dock-closed');
});
