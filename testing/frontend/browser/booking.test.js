// The manual trip: drops from the shell's drag events, the file rows and their actions,
// the confirm button and the sending driven by "booking" events, the recent list and
// "show-booking".
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import { MARKUP, NOW, announced, appState, appTest, booking, called, file, focusKey, snap, texts } from '../support/app.js';
import { barTitle as title, confirmButton as confirm, dropMessage, fileRows, toBooking } from '../support/screens.js';

const { pageTest } = useBrowser();
const manualOnly = { get_state: [{ result: appState({ autoImport: false }) }] };

appTest(
  pageTest,
  'dragging shows the overlay; a drop of three files adds the two PDFs and says the other was left out',
  { script: { booking_add: [{ result: booking([file('a', { state: 'checking' }), file('b', { fileName: 'B.PDF', state: 'checking' })]) }] } },
  async ({ page, stub }) => {
    await stub.emit('drag-enter', { paths: ['/home/anna/a.pdf'], position: { x: 100, y: 100 } });
    await stub.emit('drag-over', { position: { x: 120, y: 140 } });
    const overlay = page.locator('.drop-overlay');
    assert.deepEqual(
      await overlay.evaluate((element) => [element.getAttribute('aria-hidden'), getComputedStyle(element).pointerEvents, element.textContent]),
      ['true', 'none', 'Loslassen zum HinzufügenDie PDFs kommen in die neue Reise.'],
    );
    await snap(page, 'drop-overlay');
    await stub.emit('drag-leave', { position: { x: 0, y: 0 } });
    assert.equal(await overlay.count(), 0);

    await stub.emit('drag-enter', { paths: ['/home/anna/a.pdf'], position: { x: 100, y: 100 } });
    await stub.emit('drag-drop', { paths: ['/home/anna/a.pdf', '/home/anna/B.PDF', '/home/anna/Notiz.docx'], position: { x: 100, y: 100 } });
    await announced(page, '1\u00a0Datei ist kein PDF und wurde nicht hinzugefügt.');
    assert.equal(await overlay.count(), 0);
    assert.equal(await title(page), 'Neue Reise');
    assert.deepEqual(await stub.commands('booking_add'), [{ name: 'booking_add', args: { paths: ['/home/anna/a.pdf', '/home/anna/B.PDF'] } }]);
    assert.equal(await dropMessage(page), '1\u00a0Datei ist kein PDF und wurde nicht hinzugefügt.');
    assert.deepEqual((await fileRows(page)).map((row) => [row.name, row.sub, row.mark]), [
      ['a', 'Wird geprüft …', 'spinner'],
      ['B', 'Wird geprüft …', 'spinner'],
    ]);
    assert.deepEqual(await confirm(page), ['Reise bestätigen (0\u00a0Dateien)', true, false]);
  },
);

appTest(pageTest, 'only files that are no PDFs: "Neue Reise" says so and no command runs', {}, async ({ page, stub }) => {
  await stub.emit('drag-drop', { paths: ['/home/anna/Notiz.docx', '/home/anna/Bild.png'], position: { x: 1, y: 1 } });
  await announced(page, 'Nur PDF-Dateien können übertragen werden.');
  assert.equal(await title(page), 'Neue Reise');
  assert.equal(await dropMessage(page), 'Nur PDF-Dateien können übertragen werden.');
  assert.deepEqual(await stub.commands('booking_add'), []);
  // The message goes with the page.
  await page.keyboard.press('Escape');
  await toBooking(page);
  assert.equal(await dropMessage(page), null);
});

appTest(
  pageTest,
  'a refused drop with more files that are no PDFs names those files',
  { script: { booking_add: [{ refuse: 'Eine Reise nimmt höchstens 30 Dateien auf.' }] } },
  async ({ page, stub }) => {
    await stub.emit('drag-drop', { paths: ['/a.pdf', '/b.txt', '/c.txt'], position: { x: 1, y: 1 } });
    await announced(page, '2\u00a0Dateien sind kein PDF und wurden nicht hinzugefügt.');
    assert.equal(await dropMessage(page), '2\u00a0Dateien sind kein PDF und wurden nicht hinzugefügt.');
  },
);

const TRIP = [
  file('f1', { fileName: 'Bestätigung##V30871##.pdf.pdf', state: 'ready' }),
  file('f2', { fileName: 'Scan.pdf', state: 'refused', message: 'Kein lesbarer Text.', overridable: true }),
  file('f3', { fileName: 'Lohn.pdf', state: 'refused', message: 'Buchhaltungsunterlage.', overridable: false }),
];

appTest(
  pageTest,
  'file rows: states, reasons, "Trotzdem mitnehmen" only where overridable, removing, and the confirm button counting what goes',
  {
    webkit: true,
    script: {
      get_booking: [{ result: booking(TRIP) }],
      booking_take_anyway: [{ result: booking([TRIP[0], { ...TRIP[1], state: 'checking', message: null }, TRIP[2]]) }],
      booking_remove: [{ result: booking([TRIP[0], { ...TRIP[1], state: 'checking', message: null }]) }],
    },
  },
  async ({ page, stub }) => {
    await toBooking(page);
    assert.deepEqual(await fileRows(page), [
      { name: 'Bestätigung (Vorgang 30871)', sub: 'Bereit', mark: 'dot tone-ok', buttons: ['Bestätigung (Vorgang 30871) entfernen'] },
      { name: 'Scan', sub: 'Wird nicht übertragen. Kein lesbarer Text.', mark: 'dot tone-idle', buttons: ['Trotzdem mitnehmen', 'Scan entfernen'] },
      { name: 'Lohn', sub: 'Wird nicht übertragen. Buchhaltungsunterlage.', mark: 'dot tone-idle', buttons: ['Lohn entfernen'] },
    ]);
    assert.equal(await page.locator('.file-name').first().getAttribute('title'), 'Bestätigung##V30871##.pdf.pdf');
    assert.deepEqual(await confirm(page), ['Reise bestätigen (1\u00a0Datei)', false, false]);
    assert.equal(await page.locator('.page-intro').count(), 0);
    assert.deepEqual(await texts(page, '.drop-title'), ['Fehlt etwas?']);
    await snap(page, 'booking-files');

    await page.getByRole('button', { name: 'Trotzdem mitnehmen' }).click();
    await announced(page, 'Scan wird mitgenommen.');
    assert.deepEqual(await stub.commands('booking_take_anyway'), [{ name: 'booking_take_anyway', args: { id: 'f2' } }]);
    assert.deepEqual(await confirm(page), ['Reise bestätigen (1\u00a0Datei)', true, false], 'a file being checked holds the button');

    await page.getByRole('button', { name: 'Lohn entfernen' }).click();
    await announced(page, 'Lohn entfernt.');
    assert.deepEqual(await stub.commands('booking_remove'), [{ name: 'booking_remove', args: { id: 'f3' } }]);
    assert.equal((await fileRows(page)).length, 2);
  },
);

appTest(
  pageTest,
  'removing the last file brings back the introduction and the large drop zone; the confirm button goes',
  { script: { get_booking: [{ result: booking([file('f1')]) }], booking_remove: [{ result: booking() }] } },
  async ({ page }) => {
    await toBooking(page);
    await page.getByRole('button', { name: 'f1 entfernen' }).click();
    await page.waitForSelector('.page-intro');
    assert.equal(await page.locator('.page-intro').textContent(), 'Fügen Sie alle PDFs einer Buchung hinzu, etwa aus einer E-Mail, und bestätigen Sie sie als eine Reise.');
    assert.equal(await page.locator('.drop').getAttribute('class'), 'drop');
    assert.deepEqual(await texts(page, '.drop-title, .drop-sub, .drop .btn'), ['PDFs hierher ziehen', 'Alle PDFs einer Buchung: Bestätigung, Tickets, Gutscheine.', 'Dateien auswählen']);
    assert.equal(await confirm(page), null);
  },
);

appTest(
  pageTest,
  'all refused: the plural label with 0 and disabled; discarding throws the trip away at once',
  { script: { get_booking: [{ result: booking([TRIP[2]]) }], booking_discard: [{ result: booking() }] } },
  async ({ page, stub }) => {
    await toBooking(page);
    assert.deepEqual(await confirm(page), ['Reise bestätigen (0\u00a0Dateien)', true, false]);
    await page.getByRole('button', { name: 'Verwerfen' }).click();
    await announced(page, 'Die Unterlagen wurden verworfen.');
    assert.equal((await stub.commands('booking_discard')).length, 1);
    assert.equal(await confirm(page), null);
  },
);

const three = (states) => booking(states.map((state, index) => file(`f${index + 1}`, { state })), { sending: true });

appTest(
  pageTest,
  'sending: one file on its way, the others waiting, no buttons; the end shows the overview at its top',
  {
    webkit: true,
    script: {
      ...manualOnly,
      get_booking: [{ result: booking([file('f1'), file('f2'), file('f3')]) }],
      booking_confirm: [{ result: three(['ready', 'ready', 'ready']) }],
      recent_documents: [{ result: [{ path: '/tmp/x/Voucher.pdf', fileName: 'Voucher.pdf', at: new Date(NOW - 60_000).toISOString() }] }],
    },
  },
  async ({ page, stub }) => {
    await toBooking(page);
    await page.getByRole('button', { name: 'Reise bestätigen (3 Dateien)' }).click();
    await page.waitForFunction(() => document.querySelector('[data-key="confirm"]').classList.contains('is-busy'));
    assert.deepEqual((await fileRows(page)).map((row) => [row.sub, row.mark, row.buttons]), [
      ['Wird übertragen …', 'spinner', []],
      ['Wartet', 'dot tone-idle', []],
      ['Wartet', 'dot tone-idle', []],
    ]);
    assert.deepEqual(await confirm(page), ['Wird übertragen … 0 von 3', true, true]);
    assert.equal(await page.getByRole('button', { name: 'Verwerfen' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Voucher hinzufügen' }).isDisabled(), true);
    await snap(page, 'booking-sending');

    await stub.emit('booking', three(['sent', 'ready', 'ready']));
    assert.deepEqual((await fileRows(page)).map((row) => row.sub), ['Übertragen', 'Wird übertragen …', 'Wartet']);
    assert.deepEqual(await confirm(page), ['Wird übertragen … 1 von 3', true, true]);

    await stub.emit('booking', booking());
    await announced(page, 'Die Unterlagen wurden übertragen.');
    assert.equal(await page.locator('.bar.is-sub').count(), 0);
    assert.equal(await page.evaluate(() => document.getElementById('panel').scrollTop), 0);
    assert.equal(await focusKey(page), 'add');
  },
);

appTest(
  pageTest,
  'a sending whose end arrives before the confirm\'s answer stays ended',
  {
    script: {
      get_booking: [{ result: booking([file('f1'), file('f2'), file('f3')]) }],
      booking_confirm: [{ hold: true }],
    },
  },
  async ({ page, stub }) => {
    await toBooking(page);
    await page.getByRole('button', { name: 'Reise bestätigen (3 Dateien)' }).click();
    await called(page, 'booking_confirm');
    // The core's events of the whole sending, then the answer it gave at the start.
    await stub.emit('booking', three(['ready', 'ready', 'ready']));
    await stub.emit('booking', booking());
    await announced(page, 'Die Unterlagen wurden übertragen.');
    await stub.release('booking_confirm', { result: three(['ready', 'ready', 'ready']) });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    assert.equal(await page.locator('[data-key="booking-open"]').count(), 0, 'no trip shown as still sending');
    assert.equal(await page.locator('.bar.is-sub').count(), 0);
  },
);

appTest(
  pageTest,
  'a sending that ends with an error stays on the page with the error in the card',
  {
    script: {
      get_booking: [{ result: booking([file('f1')]) }],
      booking_confirm: [{ result: booking([file('f1')], { sending: true }) }],
    },
  },
  async ({ page, stub }) => {
    await toBooking(page);
    await page.getByRole('button', { name: 'Reise bestätigen (1 Datei)' }).click();
    await page.waitForFunction(() => document.querySelector('[data-key="confirm"]').disabled);
    const sentence = `Brelvano Online hat die Anfrage abgelehnt. ${MARKUP}`;
    await stub.emit('booking', booking([file('f1')], { error: sentence }));
    await announced(page, sentence);
    assert.equal(await title(page), 'Neue Reise');
    assert.equal(await page.locator('.booking-error').textContent(), sentence);
    assert.deepEqual(await confirm(page), ['Reise bestätigen (1\u00a0Datei)', false, false]);
    assert.equal(await page.locator('img').count(), 0);
  },
);

appTest(pageTest, 'a refused confirm or pick is shown under the list and announced', {
  script: {
    get_booking: [{ result: booking([file('f1')]) }],
    booking_confirm: [{ refuse: 'Bitte warten Sie, bis alle Dateien geprüft sind.' }],
    booking_pick: [{ refuse: 'Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden.' }, { result: booking([file('f1'), file('f2')]) }],
  },
}, async ({ page, stub }) => {
  await toBooking(page);
  await page.getByRole('button', { name: 'Reise bestätigen (1 Datei)' }).click();
  await announced(page, 'Bitte warten Sie, bis alle Dateien geprüft sind.');
  assert.equal(await dropMessage(page), 'Bitte warten Sie, bis alle Dateien geprüft sind.');
  await page.getByRole('button', { name: 'Weitere Dateien' }).click();
  await announced(page, 'Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden.');
  await page.getByRole('button', { name: 'Weitere Dateien' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.booking-files .file').length === 2);
  assert.equal(await dropMessage(page), null);
  assert.equal((await stub.commands('booking_pick')).length, 2);
});

appTest(
  pageTest,
  'the recent list: asked when the page shows and every 3 s, redrawn only for a new answer, local times, one click adds',
  {
    script: {
      ...manualOnly,
      recent_documents: [
        { result: [{ path: '/tmp/mj/Rechnung##V4711##.pdf', fileName: 'Rechnung##V4711##.pdf', at: '2026-09-23T05:10:00Z' }] },
        { result: [{ path: '/tmp/mj/Rechnung##V4711##.pdf', fileName: 'Rechnung##V4711##.pdf', at: '2026-09-23T05:10:00Z' }] },
        { result: [] },
      ],
      booking_add: [{ result: booking([file('r1', { fileName: 'Rechnung##V4711##.pdf', state: 'checking' })]) }],
    },
  },
  async ({ page, stub }) => {
    await page.clock.pauseAt(NOW + 10_000);
    await toBooking(page);
    await page.waitForSelector('.recent-add');
    assert.deepEqual(await texts(page, '.recent .file-text'), ['Rechnung (Vorgang 4711)07:10']);
    const entry = page.getByRole('button', { name: 'Rechnung (Vorgang 4711) hinzufügen' });
    assert.equal(await entry.getAttribute('title'), 'Zur neuen Reise hinzufügen');
    await entry.evaluate((element) => {
      element.dataset.marker = 'kept';
    });
    await page.clock.runFor(3_000);
    await called(page, 'recent_documents', 2);
    assert.equal(await entry.getAttribute('data-marker'), 'kept', 'an equal answer does not rebuild');

    await entry.click();
    await page.clock.runFor(20);
    await announced(page, 'Rechnung (Vorgang 4711) hinzugefügt.');
    assert.deepEqual(await stub.commands('booking_add'), [{ name: 'booking_add', args: { paths: ['/tmp/mj/Rechnung##V4711##.pdf'] } }]);
    await called(page, 'recent_documents', 3);
    await page.waitForSelector('.recent-empty');
    assert.equal(await page.locator('.recent-empty').textContent(), 'Alles, was Sie zuletzt geöffnet haben, ist schon in dieser Reise.');
    await snap(page, 'booking-recent');

    // Not asked on other pages.
    const asked = (await stub.commands('recent_documents')).length;
    await page.keyboard.press('Escape');
    await page.clock.runFor(9_000);
    assert.equal((await stub.commands('recent_documents')).length, asked);
  },
);

appTest(pageTest, 'with the automatic import on, the recent list is never asked for and not shown', {}, async ({ page, stub }) => {
  await page.clock.pauseAt(NOW + 10_000);
  await toBooking(page);
  await page.clock.runFor(10_000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.deepEqual(await stub.commands('recent_documents'), []);
  assert.equal(await page.locator('.recent-section').count(), 0);
});

appTest(pageTest, 'without recent documents and files, the note says where they come from', { script: manualOnly }, async ({ page }) => {
  await toBooking(page);
  await page.waitForSelector('.recent-empty');
  assert.equal(await page.locator('.recent-empty').textContent(), 'Zeigen oder drucken Sie eine Unterlage in Ihrem Buchungsprogramm. Sie erscheint dann hier.');
});

appTest(
  pageTest,
  '"show-booking" opens "Neue Reise" with the core\'s sentence, or without one',
  { script: { get_booking: [{ result: booking([file('f1')]) }] } },
  async ({ page, stub }) => {
    await page.getByRole('button', { name: 'Einstellungen' }).click();
    await stub.emit('show-booking', 'Eine Reise nimmt höchstens 30 Dateien auf.');
    await announced(page, 'Eine Reise nimmt höchstens 30 Dateien auf.');
    assert.equal(await title(page), 'Neue Reise');
    assert.equal(await dropMessage(page), 'Eine Reise nimmt höchstens 30 Dateien auf.');
    await page.keyboard.press('Escape');
    await stub.emit('show-booking', null);
    assert.equal(await title(page), 'Neue Reise');
    assert.equal(await dropMessage(page), null);
  },
);

appTest(
  pageTest,
  'outside text shows as text: file names, reasons and recent documents',
  {
    script: {
      ...manualOnly,
      get_booking: [{ result: booking([file('m1', { fileName: `${MARKUP}.pdf`, state: 'refused', message: MARKUP, overridable: true })]) }],
      recent_documents: [{ result: [{ path: `/tmp/${MARKUP}.pdf`, fileName: `${MARKUP}.pdf`, at: new Date(NOW).toISOString() }] }],
    },
  },
  async ({ page }) => {
    await toBooking(page);
    await page.waitForSelector('.recent-add');
    assert.deepEqual(await texts(page, '.file-name'), [MARKUP, MARKUP]);
    assert.equal(await page.locator('.booking .file-sub').textContent(), `Wird nicht übertragen. ${MARKUP}`);
    assert.equal(await page.getByRole('button', { name: `${MARKUP} entfernen` }).count(), 1);
    assert.equal(await page.locator('img').count(), 0);
  },
);
