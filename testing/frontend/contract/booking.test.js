// The manual trip against the real core: files dropped through the shell's drag events,
// checked by the core, sent as one trip that the service closes; the booking program's
// recent documents in local time.
import assert from 'node:assert/strict';
import { utimes, writeFile } from 'node:fs/promises';
import { useBrowser } from '../support/browser.js';
import { announced, heardSince, recordAnnouncements, snap, texts, windowTest } from '../support/app.js';
import { barTitle, confirmButton, dropMessage, fileRows, newTripDialog, rows, toBooking } from '../support/screens.js';
import { pairedAndSetUp } from '../support/contract.js';

const { pageTest } = useBrowser({ core: true });

windowTest(pageTest, 'dropped PDFs are checked by the core and sent as one trip the service closes with both files', { prepare: pairedAndSetUp }, async ({ page, core }) => {
  const { files } = await core.paths();
  const flight = await core.pdf(files, 'Flugticket##V30871##.pdf', 1);
  const hotel = await core.pdf(files, 'Hotelvoucher.pdf', 2);
  const note = `${files}/Notiz.txt`;
  await writeFile(note, 'kein PDF');

  await core.drag('drag-enter', { paths: [flight] });
  await core.drag('drag-over', {});
  await page.waitForSelector('.drop-overlay');
  await core.drag('drag-leave', {});
  await page.waitForFunction(() => !document.querySelector('.drop-overlay'));
  await core.drag('drag-enter', { paths: [flight] });
  await core.drag('drag-drop', { paths: [flight, hotel, note] });
  await announced(page, '1\u00a0Datei ist kein PDF und wurde nicht hinzugefügt.');
  assert.equal(await barTitle(page), 'Neue Reise');
  assert.equal(await dropMessage(page), '1\u00a0Datei ist kein PDF und wurde nicht hinzugefügt.');

  // The checks end through "booking" events.
  await page.waitForFunction(() => [...document.querySelectorAll('.booking-files .file-sub')].map((sub) => sub.textContent).join() === 'Bereit,Bereit');
  assert.deepEqual((await fileRows(page)).map((row) => [row.name, row.sub, row.mark]), [
    ['Flugticket (Vorgang 30871)', 'Bereit', 'dot tone-ok'],
    ['Hotelvoucher', 'Bereit', 'dot tone-ok'],
  ]);
  assert.deepEqual(await confirmButton(page), ['Reise bestätigen (2\u00a0Dateien)', false, false]);
  await snap(page, 'contract-booking-ready');

  // The new trip's dialog speaks right after the end of the sending.
  await recordAnnouncements(page);
  await page.getByRole('button', { name: 'Reise bestätigen (2 Dateien)' }).click();
  await heardSince(page, 'Die Unterlagen wurden übertragen.');
  const { bookings, trips } = await core.service();
  assert.deepEqual(bookings.map(({ files: count, held, open }) => ({ count, held, open })), [
    { count: 2, held: ['Flugticket##V30871##.pdf', 'Hotelvoucher.pdf'], open: false },
  ]);
  assert.deepEqual(trips.map((trip) => trip.title), ['Reise nach Kreta']);

  // The new trip comes to the overview with its dialog.
  await page.waitForSelector('dialog.new-trip-dialog[open]');
  const dialog = await newTripDialog(page);
  assert.deepEqual([dialog.name, dialog.code], ['Reise nach Kreta', trips[0].accessCode]);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog'));
  assert.deepEqual(await rows(page), ['Reise nach Kreta']);
  assert.deepEqual((await core.invoke('get_booking')).files, []);
});

// The date and time of an instant in Berlin, as parts.
const berlin = (date) =>
  Object.fromEntries(
    new Intl.DateTimeFormat('de-DE', { timeZone: 'Europe/Berlin', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
      .formatToParts(date)
      .map((part) => [part.type, part.value]),
  );

windowTest(
  pageTest,
  'without the automatic import, a document the booking program wrote shows in the recent list at its local time and one click adds it',
  {
    prepare: async (core) => {
      await core.setService({ autoImport: false });
      await pairedAndSetUp(core);
    },
  },
  async ({ page, core }) => {
    const folder = (await core.invoke('get_state')).watchedFolders.find((entry) => entry.kind === 'program').path;
    const written = await core.pdf(folder, 'Rechnung##V4711##.pdf');
    // Written 90 minutes ago, on a whole second.
    const modified = new Date(Math.floor(Date.now() / 1000) * 1000 - 90 * 60_000);
    await utimes(written, modified, modified);
    const then = berlin(modified);
    const shown = then.day === berlin(new Date()).day ? `${then.hour}:${then.minute}` : 'gestern';

    await toBooking(page);
    await page.waitForSelector('.recent-add');
    assert.deepEqual(await texts(page, '.recent .file-text'), [`Rechnung (Vorgang 4711)${shown}`]);
    await page.getByRole('button', { name: 'Rechnung (Vorgang 4711) hinzufügen' }).click();
    await announced(page, 'Rechnung (Vorgang 4711) hinzugefügt.');
    await page.waitForSelector('.recent-empty');
    assert.equal(await page.locator('.recent-empty').textContent(), 'Alles, was Sie zuletzt geöffnet haben, ist schon in dieser Reise.');
    await page.waitForFunction(() => document.querySelector('.booking-files .file-sub')?.textContent === 'Bereit');
    assert.deepEqual((await core.invoke('get_booking')).files.map((file) => [file.fileName, file.source]), [['Rechnung##V4711##.pdf', written]]);
    assert.deepEqual((await core.service()).documents, [], 'nothing goes to the service before the trip is confirmed');
    await snap(page, 'contract-booking-recent');
  },
);
