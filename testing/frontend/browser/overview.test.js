// The overview: status line and notices, the trip list with search and filter, opened
// trips, highlights, the core's trip events, and losing the pairing.
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import {
  MARKUP, ago, announced, appState, appTest, booking, called, file, focusKey, item, snap, texts, trip,
} from '../support/app.js';
import { rows } from '../support/screens.js';

const { pageTest } = useBrowser();

const ACTIVITY = [
  item('a1', { fileName: 'Flugticket##V30871##.pdf', trip: trip('t1', { title: 'Mallorca Familie Weber', accessCode: 'MAL-2026' }), at: ago(2) }),
  item('a2', { fileName: 'Hotelvoucher.pdf', trip: trip('t2', { title: 'Rundreise', destination: 'Türkei', hasEmail: false, email: null }), at: ago(30) }),
  item('a3', { fileName: 'Rechnung.pdf', status: 'draft', message: 'Bitte Reisedaten prüfen.', at: ago(60 * 3) }),
  item('a4', { fileName: 'Newsletter.pdf', status: 'ignored', message: 'Keine Reiseunterlage erkannt.', at: ago(60 * 26) }),
];
const SKIPPED = [{ id: 's1', at: ago(3), reason: 'paperwork', kind: 'payroll', place: 'Downloads', fileName: null }];
const withTrips = (extra = {}) => ({ get_activity: [{ result: ACTIVITY }], get_skipped: [{ result: SKIPPED }], ...extra });

const status = (page) => page.locator('.bar .status').textContent();
const notices = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.notice-card')].map((card) => [card.dataset.notice, card.className.replace('notice-card ', ''), card.textContent]));

for (const [name, fields, files, expected] of [
  [
    'offline with the automatic import off: adding works, confirming waits',
    { online: false, autoImport: false, paused: true, pendingUploads: 2 },
    [],
    {
      status: 'Keine Internetverbindung',
      notices: [['offline', 'tone-warn', 'Keine Internetverbindung. Unterlagen können Sie schon hinzufügen; bestätigen lässt sich die Reise, sobald das Internet wieder da ist.']],
    },
  ],
  [
    'offline with two documents waiting',
    { online: false, pendingUploads: 2 },
    [],
    {
      status: 'Keine Internetverbindung',
      notices: [['offline', 'tone-warn', 'Keine Internetverbindung. 2\u00a0Unterlagen warten und werden übertragen, sobald das Internet wieder da ist.']],
    },
  ],
  [
    'offline with one document waiting',
    { online: false, pendingUploads: 1 },
    [],
    { status: 'Keine Internetverbindung', notices: [['offline', 'tone-warn', 'Keine Internetverbindung. 1\u00a0Unterlage wartet und wird übertragen, sobald das Internet wieder da ist.']] },
  ],
  [
    'paused with the automatic import on',
    { paused: true, pendingUploads: 1 },
    [],
    {
      status: 'Pausiert',
      notices: [['paused', 'tone-warn', 'Die Übertragung ist pausiert. Neue Unterlagen werden gesammelt und übertragen, sobald Sie fortsetzen.Fortsetzen']],
    },
  ],
  ['paused with the automatic import off: the pause is not mentioned', { paused: true, autoImport: false, pendingUploads: 1 }, [], { status: 'Verbunden · Noch nichts übertragen', notices: [] }],
  ['one document on its way', { pendingUploads: 1 }, [], { status: '1\u00a0Unterlage wird übertragen …', notices: [] }],
  ['three documents on their way', { pendingUploads: 3 }, [], { status: '3\u00a0Unterlagen werden übertragen …', notices: [] }],
  ['the last transfer', { lastTransferAt: ago(5) }, [], { status: 'Verbunden · Letzte Übertragung vor 5 Min.', notices: [] }],
  [
    'the booking program needs a restart, whatever the automatic import',
    { windowAuftragRestart: true, autoImport: false },
    [],
    { status: 'Verbunden · Noch nichts übertragen', notices: [['restart', 'tone-warn', 'Bitte starten Sie Ihr Buchungsprogramm einmal neu. Danach steht dort der Knopf „An Brelvano“ bereit.']] },
  ],
  [
    'a manual trip waiting',
    {},
    [file('f1'), file('f2')],
    { status: 'Verbunden · Noch nichts übertragen', notices: [['booking', 'tone-action', 'Eine neue Reise mit 2\u00a0Unterlagen ist noch nicht bestätigt.Weiter']] },
  ],
  [
    'a manual trip being sent: the busy line even with documents queued, and "Ansehen"',
    { pendingUploads: 4 },
    [file('f1')],
    { status: 'Die neue Reise wird übertragen …', notices: [['booking', 'tone-action', 'Die neue Reise wird gerade übertragen.Ansehen']] },
  ],
]) {
  const sending = name.includes('being sent');
  appTest(
    pageTest,
    `status and notices: ${name}`,
    { script: { get_state: [{ result: appState(fields) }], get_booking: [{ result: booking(files, { sending }) }] } },
    async ({ page }) => {
      assert.deepEqual({ status: await status(page), notices: await notices(page) }, expected);
      assert.equal(await page.locator('.bar .spinner').count(), expected.status.endsWith('…') ? 1 : 0);
    },
  );
}

appTest(
  pageTest,
  '"Fortsetzen" resumes through the core; the queued row said why it waits',
  {
    script: {
      get_state: [{ result: appState({ paused: true, pendingUploads: 1 }) }],
      get_activity: [{ result: [item('q1', { status: 'queued', fileName: 'Voucher.pdf', message: '' })] }],
      set_setting: [{ result: appState({ pendingUploads: 1 }) }],
    },
  },
  async ({ page, stub }) => {
    assert.equal(await page.locator('.trip-state-label').textContent(), 'Wartet, pausiert');
    await page.getByRole('button', { name: 'Fortsetzen' }).click();
    await announced(page, 'Übertragung läuft wieder.');
    assert.deepEqual(await stub.commands('set_setting'), [{ name: 'set_setting', args: { key: 'paused', value: false } }]);
    assert.deepEqual(await notices(page), []);
    assert.equal(await status(page), '1\u00a0Unterlage wird übertragen …');
    assert.equal(await page.locator('.trip-state-label').textContent(), 'Wird übertragen');
    assert.equal(await page.locator('.trip-state .spinner').count(), 1);
  },
);

appTest(pageTest, 'the trip list: titles, facts, states and times; a file that went nowhere says why and does not open', { webkit: true, script: withTrips() }, async ({ page }) => {
  assert.deepEqual(await rows(page), ['Mallorca Familie Weber', 'Rundreise', 'Rechnung', 'Newsletter']);
  assert.deepEqual(await texts(page, '.trip-facts'), ['Abreise 14.10.2026 · 1\u00a0Unterlage', 'Türkei · Abreise 14.10.2026 · 1\u00a0Unterlage']);
  assert.deepEqual(await texts(page, '.trip-reason'), ['Bitte Reisedaten prüfen.', 'Keine Reiseunterlage erkannt.']);
  assert.deepEqual(await texts(page, '.trip-state'), [
    'In der App · vor 2 Min.',
    'In der App, ohne E-Mail-Adresse · vor 30 Min.',
    'Zur Prüfung im Portal · 06:41',
    'Keine Reiseunterlage · gestern',
  ]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.trip')].map((row) => row.querySelector('.trip-head').localName)), ['button', 'button', 'button', 'div']);
  assert.equal(await page.locator('.trips-count').count(), 0);
  await snap(page, 'overview-trips');
});

appTest(pageTest, 'a trip opens with its Reisecode and documents, and leads to the portal', { webkit: true, script: withTrips() }, async ({ page, stub }) => {
  const head = page.locator('.trip-head[data-key="open-trip-t1"]');
  await head.click();
  await page.waitForSelector('#details-trip-t1');
  assert.equal(await head.getAttribute('aria-expanded'), 'true');
  assert.equal(await head.getAttribute('aria-controls'), 'details-trip-t1');
  assert.equal(await focusKey(page), 'open-trip-t1');
  assert.equal(await page.locator('#details-trip-t1 .trip-code-value').textContent(), 'MAL-2026');
  assert.deepEqual(await texts(page, '#details-trip-t1 .doc'), ['Flugticket (Vorgang 30871)Neue Reise angelegt · vor 2 Min.']);
  await page.locator('[data-key="portal-trip-t1"]').click();
  await page.locator('.trip-head[data-key="open-draft-a3"]').count();
  await page.locator('.trip-head', { hasText: 'Rechnung' }).click();
  await page.locator('.trip-portal', { hasText: 'Im Portal prüfen' }).click();
  await called(page, 'open_url', 2);
  assert.deepEqual((await stub.commands('open_url')).map((call) => call.args), [{ target: 'trip', id: 't1' }, { target: 'draft' }]);
  assert.deepEqual(await texts(page, '.trip-details .doc-sub'), ['Neue Reise angelegt · vor 2 Min.', 'Zur Prüfung im Portal. Bitte Reisedaten prüfen. · 06:41']);
  await snap(page, 'overview-opened');
  await head.click();
  assert.equal(await page.locator('#details-trip-t1').count(), 0);
  assert.equal(await head.getAttribute('aria-expanded'), 'false');
});

appTest(pageTest, 'search by a document\'s name, the count line, caret and focus kept, Escape and the clear button', { webkit: true, script: withTrips() }, async ({ page }) => {
  const search = page.getByRole('searchbox', { name: 'Reisen durchsuchen: Reise, Kunde, Reisecode oder Unterlage' });
  await search.click();
  await page.keyboard.type('vorgang 3087');
  assert.deepEqual(await rows(page), ['Mallorca Familie Weber']);
  assert.equal(await page.locator('.trips-count').textContent(), '1 von 4\u00a0Reisen');
  assert.equal(await focusKey(page), 'search');
  assert.equal(await search.evaluate((input) => input.selectionStart), 'vorgang 3087'.length);
  // No filter counts change while typing.
  await page.getByRole('button', { name: 'Filter: Alle' }).click();
  const counts = await texts(page, '.select-count');
  assert.deepEqual(counts, ['4', '2', '2', '1', '1']);
  await page.keyboard.press('Escape');
  assert.equal(await focusKey(page), 'filter');
  // A caret in the middle survives the rebuild that every keystroke makes.
  await search.click();
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.type('x');
  assert.equal(await search.inputValue(), 'vxorgang 3087');
  assert.equal(await search.evaluate((input) => input.selectionStart), 2);
  assert.equal(await page.locator('.empty-title').textContent(), 'Keine Reise zu „vxorgang 3087“');
  assert.equal(await page.locator('.more-row').count(), 0, 'the refusals entry hides while the list is narrowed');

  await page.keyboard.press('Escape');
  assert.equal(await search.inputValue(), '');
  assert.equal(await focusKey(page), 'search');
  assert.equal(await page.locator('.screen.main .bar.is-sub').count(), 0);
  assert.equal((await rows(page)).length, 4);
  await page.keyboard.type('turkei');
  assert.deepEqual(await rows(page), ['Rundreise']);
  await page.getByRole('button', { name: 'Suche löschen' }).click();
  assert.equal(await search.inputValue(), '');
  assert.equal(await focusKey(page), 'search');
  // Blanks only do not narrow the list.
  await page.keyboard.type('   ');
  assert.equal(await page.locator('.trips-count').count(), 0);
  assert.equal(await page.locator('.more-row').count(), 1);
});

appTest(pageTest, 'the search field has one clear button, the page\'s own, in either engine', { webkit: true, script: withTrips() }, async ({ page }) => {
  const search = page.getByRole('searchbox');
  await search.fill('weber');
  assert.equal(await page.getByRole('button', { name: 'Suche löschen' }).count(), 1);
  // An engine draws its own clear button at the end of the field's text area (WebKitGTK
  // does unless the style sheet takes it away); a click there must not clear the search.
  const [x, y] = await search.evaluate((input) => {
    const box = input.getBoundingClientRect();
    const style = getComputedStyle(input);
    return [box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight) - 6, box.top + box.height / 2];
  });
  await page.mouse.click(x, y);
  assert.equal(await search.inputValue(), 'weber');
  assert.deepEqual(await rows(page), ['Mallorca Familie Weber']);
  await snap(page, 'search-field');
});

appTest(pageTest, 'a filter and a query that find nothing are both named; "Alle Reisen zeigen" clears both', { script: withTrips() }, async ({ page }) => {
  await page.getByRole('button', { name: 'Filter: Alle' }).click();
  assert.equal(await focusKey(page), 'filter-list');
  await page.getByRole('option', { name: /Zur Prüfung/ }).click();
  assert.equal(await focusKey(page), 'filter');
  assert.deepEqual(await rows(page), ['Rechnung']);
  assert.equal(await page.locator('.trips-count').textContent(), '1 von 4\u00a0Reisen');
  await page.getByRole('searchbox').fill('weber');
  assert.equal(await page.locator('.empty-title').textContent(), 'Keine Reise zu „weber“ unter „Zur Prüfung“');
  await page.getByRole('button', { name: 'Alle Reisen zeigen' }).click();
  assert.equal(await focusKey(page), 'search');
  assert.equal(await page.getByRole('searchbox').inputValue(), '');
  assert.equal((await rows(page)).length, 4);
  assert.equal(await page.getByRole('button', { name: 'Filter: Alle' }).count(), 1);

  // The filter's keys: a list opened from the keyboard, moved, picked.
  await page.getByRole('button', { name: 'Filter: Alle' }).focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await rows(page), ['Rundreise', 'Rechnung']);
  assert.equal(await page.getByRole('button', { name: 'Filter: Zu erledigen' }).count(), 1);
});

appTest(pageTest, 'the open filter list, the focus in it and the active option survive a rebuild; a click outside closes it', { script: withTrips() }, async ({ page, stub }) => {
  await page.getByRole('button', { name: 'Filter: Alle' }).click();
  await page.keyboard.press('ArrowDown');
  await stub.emit('activity', item('a5', { trip: trip('t5', { title: 'Kreta' }) }));
  assert.equal((await rows(page))[0], 'Kreta');
  assert.equal(await page.locator('.select-list').count(), 1);
  assert.equal(await focusKey(page), 'filter-list');
  assert.equal(await page.locator('.select-option.is-active').textContent(), 'Zu erledigen2');
  await page.locator('.bar-title').click();
  assert.equal(await page.locator('.select-list').count(), 0);
});

appTest(pageTest, 'the focus and typed address of an opened trip survive the events that rebuild the page', { script: withTrips() }, async ({ page, stub }) => {
  await page.locator('.trip-head', { hasText: 'Rundreise' }).click();
  const field = page.locator('#trip-email-trip-t2');
  await field.click();
  await page.keyboard.type('kunde@beisp');
  await stub.emit('skipped', { id: 's2', at: ago(0), reason: 'notTravel', kind: null, place: 'Downloads', fileName: null });
  await stub.emit('state-changed', appState({ lastTransferAt: ago(1) }));
  assert.equal(await focusKey(page), 'email-input-trip-t2');
  assert.equal(await field.inputValue(), 'kunde@beisp');
  await page.keyboard.type('iel.de');
  assert.equal(await field.inputValue(), 'kunde@beispiel.de');
  assert.equal(await page.locator('.more-sub').textContent(), '2\u00a0Dateien, etwa Buchhaltung oder Lohn, die nie übertragen werden');
});

appTest(
  pageTest,
  'a save of the customer\'s address keeps its busy state and its answer through the rebuilds that come while the service answers',
  { script: withTrips({ set_trip_email: [{ hold: true }] }) },
  async ({ page, stub }) => {
    await page.locator('.trip-head', { hasText: 'Rundreise' }).click();
    const form = () =>
      page.evaluate(() => {
        const input = document.querySelector('#trip-email-trip-t2');
        const save = document.querySelector('[data-key="email-save-trip-t2"]');
        const error = document.querySelector('#trip-email-error-trip-t2');
        return [input.value, input.disabled, save.textContent, save.disabled, error.textContent];
      });
    await page.locator('#trip-email-trip-t2').fill('kunde@beispiel.de');
    await page.getByRole('button', { name: 'Speichern' }).click();
    await called(page, 'set_trip_email');
    // An event and the minute's rebuild draw the block anew while the service answers.
    await stub.emit('state-changed', appState({ lastTransferAt: ago(1) }));
    await page.clock.runFor(60_000);
    assert.deepEqual(await form(), ['kunde@beispiel.de', true, 'Speichern …', true, '']);

    const sentence = 'Ihr Kunde nutzt die Reise schon. Die Adresse lässt sich nicht mehr ändern.';
    await stub.release('set_trip_email', { refuse: sentence });
    await page.waitForFunction((text) => document.querySelector('#trip-email-error-trip-t2').textContent === text, sentence);
    assert.deepEqual(await form(), ['kunde@beispiel.de', false, 'Speichern', false, sentence]);
    assert.equal(await page.locator('#trip-email-trip-t2').getAttribute('aria-invalid'), 'true');
    assert.equal(await focusKey(page), 'email-input-trip-t2');
    await stub.emit('state-changed', appState());
    assert.deepEqual(await form(), ['kunde@beispiel.de', false, 'Speichern', false, sentence]);

    // Saved this time; the core sends the trip's entries again before it answers.
    await stub.script('set_trip_email', [{ hold: true }]);
    await page.getByRole('button', { name: 'Speichern' }).click();
    await called(page, 'set_trip_email', 2);
    await stub.emit('state-changed', appState());
    const saved = trip('t2', { title: 'Rundreise', destination: 'Türkei', hasEmail: true, email: 'kunde@beispiel.de' });
    await stub.emit('activity', { ...ACTIVITY[1], trip: saved });
    await stub.release('set_trip_email', { result: saved });
    await announced(page, 'Gespeichert. Die Bestätigung geht an kunde@beispiel.de.');
    await page.waitForFunction(() => document.activeElement?.dataset.key === 'email-trip-t2');
    assert.equal(await page.locator('.trip-details .trip-email').count(), 0);
  },
);

appTest(
  pageTest,
  'a refused save shows the red field and its sentence together, above the bar, whatever was in view before',
  {
    webkit: true,
    script: withTrips({ set_trip_email: [{ refuse: 'Keine Verbindung zu Brelvano Online. Bitte prüfen Sie die Internetverbindung.' }] }),
  },
  async ({ page }) => {
    await page.locator('.trip-head', { hasText: 'Rundreise' }).click();
    const field = page.locator('#trip-email-trip-t2');
    await field.fill('kunde@beispiel.de');
    // The field at the foot of what shows, its sentence's place below it.
    await page.evaluate(() => {
      const panel = document.getElementById('panel');
      const row = document.querySelector('.trip-email-row').getBoundingClientRect();
      panel.scrollTop += row.bottom - panel.getBoundingClientRect().bottom + 2;
    });
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.waitForFunction(() => document.querySelector('#trip-email-error-trip-t2').textContent !== '');
    const shown = await page.evaluate(() => {
      const area = document.getElementById('panel').getBoundingClientRect();
      const bar = document.querySelector('.actionbar').getBoundingClientRect();
      const inView = (selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        // Within a pixel: scroll positions are whole pixels, boxes are not.
        return box.top >= area.top - 1 && box.bottom <= Math.min(area.bottom, bar.top) + 1;
      };
      return [document.activeElement.id, inView('#trip-email-trip-t2'), inView('#trip-email-error-trip-t2')];
    });
    assert.deepEqual(shown, ['trip-email-trip-t2', true, true]);
    // A field checked by the page alone shows the same way.
    await field.fill('kunde@beispiel');
    await page.evaluate(() => {
      document.getElementById('panel').scrollTop = 0;
    });
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.waitForFunction(() => document.querySelector('#trip-email-error-trip-t2').textContent === 'Bitte prüfen Sie die E-Mail-Adresse.');
    assert.deepEqual(
      await page.evaluate(() => {
        const area = document.getElementById('panel').getBoundingClientRect();
        const error = document.querySelector('#trip-email-error-trip-t2').getBoundingClientRect();
        return error.top >= area.top - 1 && error.bottom <= area.bottom + 1;
      }),
      true,
    );
  },
);

// Where the lines of a saved address end, by the characters that end them: where the
// address does not fit on its line, after its "@"; after a "." only in a part (the name
// with its "@", or the domain) that alone is wider than the line; never at a hyphen, which
// would read as one that splits a word, at the end of a line or the start of the next. A
// name between dots wider than the line breaks within itself (`within`: how many lines end
// inside it), never sticking out.
const ADDRESSES = [
  [460, 'anna@web.de', []],
  [460, 'kunde@mallorca-reise.de', ['@']],
  [400, 'kunde@mallorca-reise.de', ['@']],
  [400, 'anna-lena.mueller-schmidt@reisebuero-sonnenschein-gmbh.de', ['@']],
  [400, 'buchung@kundenservice.reisebuero-sonnenschein-mallorca.de', ['@', '.']],
  [400, 'familie-mueller-luedenscheid-sommerferien-zweitausendsechsundzwanzig@x-mail.de', ['@'], 1],
  [400, 'info@reisebuero-sonnenschein-und-meerblick-gran-canaria-maspalomas.de', ['@', '.'], 1],
];

appTest(
  pageTest,
  'a saved address breaks after its "@", at a "." only in a part wider than the line, never at a hyphen, and never sticks out',
  { webkit: true, script: { get_activity: [{ result: [item('m1', { trip: trip('t9', { title: 'Mallorca' }) })] }] } },
  async ({ page, stub }) => {
    await page.locator('.trip-head').first().click();
    for (const [width, address, ends, within = 0] of ADDRESSES) {
      await page.setViewportSize({ width, height: 680 });
      await stub.emit('activity', item('m1', { trip: trip('t9', { title: 'Mallorca', email: address }) }));
      await page.waitForFunction((text) => document.querySelector('.trip-email-sent')?.textContent.includes(`${text}.`), address);
      const lines = await page.evaluate((text) => {
        const line = document.querySelector('.trip-email-sent');
        const right = line.getBoundingClientRect().right;
        const chars = [];
        const range = document.createRange();
        const nodes = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        for (let node = nodes.nextNode(); node; node = nodes.nextNode()) {
          for (let i = 0; i < node.data.length; i += 1) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const box = range.getBoundingClientRect();
            chars.push({ char: node.data[i], top: Math.round(box.top), right: box.right });
          }
        }
        const from = chars.map((char) => char.char).join('').indexOf(`${text}.`);
        const shown = chars.slice(from, from + text.length + 1);
        return {
          ends: shown.slice(0, -2).filter((char, i) => shown[i + 1].top > char.top).map((char) => char.char),
          starts: shown.slice(1).filter((char, i) => char.top > shown[i].top).map((char) => char.char),
          // The sentence's full stop never starts a line of its own.
          stopAlone: shown.at(-1).top > shown.at(-2).top,
          outside: shown.filter((char) => char.right > right + 0.5).length,
        };
      }, address);
      const what = `${address} at ${width} px: ${JSON.stringify(lines)}`;
      assert.equal(lines.outside, 0, what);
      assert.deepEqual(lines.ends.filter((char) => char === '@' || char === '.'), ends, what);
      assert.equal(lines.ends.length - ends.length, within, what);
      assert.equal([...lines.ends, ...lines.starts].includes('-'), false, what);
      assert.equal(lines.stopAlone, false, what);
      if (address === 'kunde@mallorca-reise.de' && width === 460) await snap(page, 'overview-address-lines');
    }
  },
);

appTest(pageTest, 'the refusal list that is left after the core took an entry out replaces the one shown; one file in the singular', { script: withTrips() }, async ({ page, stub }) => {
  const more = () => page.locator('.more-sub').textContent();
  await stub.emit('skipped', { id: 's2', at: ago(0), reason: 'notTravel', kind: null, place: null, fileName: null });
  assert.equal(await more(), '2\u00a0Dateien, etwa Buchhaltung oder Lohn, die nie übertragen werden');
  await stub.emit('skipped', SKIPPED);
  assert.equal(await more(), '1\u00a0Datei, etwa Buchhaltung oder Lohn, die nie übertragen wird');
  await stub.emit('skipped', []);
  assert.equal(await page.locator('.more-row').count(), 0);
});

appTest(pageTest, 'the bar\'s buttons draw their own tooltips, which leave with them', { webkit: true, script: withTrips() }, async ({ page }) => {
  // The engine's own tooltip (a title) stays on screen when the page replaces the button
  // under the pointer.
  assert.equal(await page.locator('.screen.main [title]').count(), 0);
  const settings = page.locator('.bar-settings');
  // Another test's window mapped on the shared display can take the pointer away from this
  // one (a leave event): hover again until the tip shows, from off the button, since a
  // move to where the pointer already is makes no new enter.
  for (let attempt = 1; ; attempt += 1) {
    if (attempt > 1) await page.mouse.move(0, 0);
    await settings.hover();
    try {
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.bar-settings'), '::after').opacity === '1', undefined, { timeout: 5000 });
      break;
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
  assert.equal(await settings.evaluate((button) => getComputedStyle(button, '::after').content), '"Einstellungen"');
  await settings.click();
  await page.waitForFunction(() => document.querySelector('.bar-title').textContent === 'Einstellungen');
  assert.equal(await page.locator('[data-tip="Einstellungen"]').count(), 0);
  assert.equal(await page.locator('.screen.main [title]').count(), 0);
  assert.equal(await page.locator('.bar-back').getAttribute('data-tip'), 'Zurück');
});

appTest(pageTest, 'a new transfer is highlighted once; an entry with a known id is replaced in place', { script: withTrips() }, async ({ page, stub }) => {
  await stub.emit('activity', item('a6', { trip: trip('t6', { title: 'Kreta' }) }));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.trip.is-new')].map((row) => row.dataset.group)), ['trip-t6']);
  await stub.emit('activity', { ...ACTIVITY[3], status: 'failed', message: 'Die Datei ist beschädigt.' });
  assert.equal(await page.locator('.trip.is-new').count(), 0);
  assert.deepEqual(await rows(page), ['Kreta', 'Mallorca Familie Weber', 'Rundreise', 'Rechnung', 'Newsletter']);
  assert.equal(await page.locator('.trip', { hasText: 'Newsletter' }).locator('.trip-state-label').textContent(), 'Nicht übertragen');
});

appTest(
  pageTest,
  '"show-trip" opens the asked trip at the top with the filter cleared, from any page, and announces it',
  { viewport: { width: 460, height: 560 }, script: withTrips({ trip_to_show: [{ result: null }, { result: 't2' }, { result: 'gone' }] }) },
  async ({ page, stub }) => {
    await page.getByRole('searchbox').fill('weber');
    await page.getByRole('button', { name: 'Einstellungen' }).click();
    await stub.emit('show-trip', null);
    await announced(page, 'Rundreise: In der App, ohne E-Mail-Adresse.');
    assert.equal(await page.locator('.bar.is-sub').count(), 0);
    assert.equal(await page.getByRole('searchbox').inputValue(), '');
    assert.equal(await page.locator('#details-trip-t2').count(), 1);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.trip.is-shown')].map((row) => row.dataset.group)), ['trip-t2']);
    const offset = await page.evaluate(
      () => document.querySelector('[data-group="trip-t2"]').getBoundingClientRect().top - document.getElementById('panel').getBoundingClientRect().top,
    );
    assert.ok(Math.abs(offset) < 1, `the row is at the top of the scroll area (${offset})`);

    await stub.emit('show-trip', null);
    await called(page, 'open_url');
    assert.deepEqual((await stub.commands('open_url'))[0].args, { target: 'trip', id: 'gone' });
  },
);

appTest(
  pageTest,
  '"new-trip" opens the dialog for each pending entry with a trip; Escape in it does not leave the page',
  {
    webkit: true,
    script: withTrips({
      pending_new_trips: [{ result: [] }, { result: [item('n1', { trip: trip('tn1', { title: 'Kreta' }) }), item('n2', { trip: null })] }],
    }),
  },
  async ({ page, stub }) => {
    await page.getByRole('button', { name: 'Einstellungen' }).click();
    await stub.emit('new-trip', item('n1'));
    await page.waitForSelector('dialog.new-trip-dialog[open]');
    assert.equal(await page.locator('.new-trip-name').textContent(), 'Kreta');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    assert.equal(await page.locator('.bar.is-sub .bar-title').textContent(), 'Einstellungen');
    await called(page, 'new_trips_seen');
  },
);

appTest(
  pageTest,
  'losing the pairing while the new-trip dialog is open: the dialog closes, the lists empty, the setup says why',
  { script: withTrips({ pending_new_trips: [{ result: [item('n1', { trip: trip('tn1') })] }], get_booking: [{ result: booking([file('f1')]) }] }) },
  async ({ page, stub }) => {
    await page.waitForSelector('dialog.new-trip-dialog[open]');
    await stub.emit('state-changed', appState({ paired: false, onboarded: false, agency: null }));
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await page.waitForSelector('.screen.setup');
    assert.equal(await page.locator('.notice').textContent(), 'Die Verbindung wurde getrennt. Bitte verbinden Sie neu.');
    await snap(page, 'setup-disconnected');
    // A new pairing, through the whole setup, finds an empty overview.
    await stub.script('pair', [{ result: appState({ onboarded: false, autostart: false }) }]);
    await stub.script('set_setting', [{ result: appState() }]);
    await page.evaluate(() => {
      delete window.__BRELVANO__.window;
    });
    const through = async (button, title) => {
      await page.getByRole('button', { name: button }).click();
      await page.waitForFunction((text) => document.querySelector('.setup-title')?.textContent === text, title);
    };
    await through('Los geht’s', 'Mit Ihrem Reisebüro verbinden');
    await page.keyboard.type('R2WT9FJA');
    await page.getByRole('button', { name: 'Verbunden' }).waitFor();
    await through('Verbunden', 'Mit dem Computer starten');
    await through('Später', 'Buchungsprogramm');
    await through('Weiter', 'Einmal ausprobieren');
    await through('Überspringen', 'Alles eingerichtet.');
    await page.getByRole('button', { name: 'Fenster schließen' }).click();
    await page.waitForSelector('.screen.main .empty');
    assert.equal(await page.locator('.empty-title').textContent(), 'Noch keine Reise übertragen');
    assert.deepEqual(await notices(page), [['tray', 'tone-info', 'Sie können das Fenster schließen. Brelvano Voravez läuft weiter und ist als Symbol im Statusbereich der Leiste zu finden.']]);
    assert.equal(await page.locator('.more-row').count(), 0);
  },
);

appTest(pageTest, 'Escape on a page leads back with the focus on what led there; the refusals row opens its page', { webkit: true, script: withTrips() }, async ({ page }) => {
  await page.getByRole('button', { name: 'Einstellungen' }).click();
  assert.equal(await focusKey(page), 'back');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.bar.is-sub').count(), 0);
  assert.equal(await focusKey(page), 'settings');
  await page.locator('.more-row').click();
  assert.equal(await page.locator('.bar-title').textContent(), 'Auf diesem Computer geblieben');
  await page.getByRole('button', { name: 'Zurück zur Übersicht' }).click();
  assert.equal(await focusKey(page), 'skipped');
  await page.getByRole('button', { name: 'Unterlagen hinzufügen' }).click();
  assert.equal(await page.locator('.bar-title').textContent(), 'Neue Reise');
  await page.keyboard.press('Escape');
  assert.equal(await focusKey(page), 'add');
});

appTest(
  pageTest,
  'outside text shows as text: agency, trip, file names and the service\'s sentences',
  {
    script: {
      get_state: [{ result: appState({ agency: { name: MARKUP, contactEmail: null, logoUrl: null } }) }],
      get_activity: [
        {
          result: [
            item('x1', { fileName: `${MARKUP}.pdf`, trip: trip(MARKUP, { title: MARKUP, destination: MARKUP, accessCode: MARKUP, email: MARKUP }) }),
            item('x2', { fileName: `${MARKUP}.pdf`, status: 'failed', message: MARKUP }),
          ],
        },
      ],
    },
  },
  async ({ page }) => {
    assert.equal(await page.locator('.bar-title').textContent(), MARKUP);
    await page.locator('button.trip-head').first().click();
    assert.deepEqual(await rows(page), [MARKUP, MARKUP]);
    assert.equal(await page.locator('.trip-code-value').textContent(), MARKUP);
    assert.equal(await page.locator('.trip-reason').textContent(), MARKUP);
    assert.equal(await page.locator('img').count(), 0);
  },
);
