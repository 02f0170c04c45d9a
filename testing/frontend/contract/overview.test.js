// The overview against the real core: a booking confirmation saved into Downloads goes
// through the folder watcher, the recognition and the upload queue to the service, and
// its trip shows with its Reisecode.
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import { announced, snap, texts, windowTest } from '../support/app.js';
import { newTripDialog, rows, toSettings } from '../support/screens.js';
import { pairedAndSetUp } from '../support/contract.js';

const { pageTest } = useBrowser({ core: true });

windowTest(pageTest, 'a document saved into the watched Downloads arrives at the service and shows as a trip with its code', { prepare: pairedAndSetUp }, async ({ page, core }) => {
  assert.equal(await page.locator('.empty-title').textContent(), 'Noch keine Reise übertragen');

  // Downloads is watched once the core says so.
  await toSettings(page);
  const downloads = page.locator('[data-key="folder-downloads"]');
  assert.equal(await downloads.getAttribute('aria-checked'), 'false');
  await downloads.click();
  await announced(page, 'Ordner Downloads wird überwacht.');
  assert.equal(await downloads.getAttribute('aria-checked'), 'true');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.screen.main .empty');

  const paths = await core.paths();
  await core.pdf(paths.downloads, 'Reisebestätigung Muster.pdf');
  await page.waitForSelector('dialog.new-trip-dialog[open]', { timeout: 60_000 });
  const { documents, trips } = await core.service();
  assert.deepEqual(documents.map((document) => [document.fileName, document.status]), [['Reisebestätigung Muster.pdf', 'created']]);
  const dialog = await newTripDialog(page);
  assert.deepEqual([dialog.title, dialog.name, dialog.code], ['Neue Reise übernommen', trips[0].title, trips[0].accessCode]);
  await snap(page, 'contract-new-trip');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog'));

  assert.deepEqual(await rows(page), [trips[0].title]);
  await page.locator('.trip-head', { hasText: trips[0].title }).click();
  await page.waitForSelector('.trip-details');
  assert.equal(await page.locator('.trip-details .trip-code-value').textContent(), trips[0].accessCode);
  assert.deepEqual(await texts(page, '.trip-details .doc-name'), ['Reisebestätigung Muster']);
  await snap(page, 'contract-overview-trip');
});
