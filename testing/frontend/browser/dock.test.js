// The dock page against the page-interface stub: its four faces, the ticks and what keep and
// send receive, the kept files' actions, refusals and failures, fitting the window to the
// list (dock_fit), the result panel with the customer's address, and the layout heights
// the core's sizing of the window counts on.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useBrowser } from '../support/browser.js';
import { MARKUP, snap } from '../support/app.js';
import { MARK, assertDrawnAs } from '../support/pictures.js';
import { CLOSED, LONG_ORDER, argsOf, doc, dockTest, dockView, handOverResult, keptFile, panel, showView, windowSize } from '../support/dock.js';
import { LAYOUT } from '../../../src/js/dock.js';

const { pageTest } = useBrowser();

const ORDER = [
  doc('Rechnung Familie Berger', { kind: 'Rechnung', number: 'R-4711', chosen: true }),
  doc('Hotelvoucher Alcudia', { kind: 'Voucher', number: 'V-12', created: '', kept: true }),
  doc('Flugticket Palma', { kind: '', number: '', created: '', sent: true }),
  doc('Mietwagen', { kind: 'Voucher', number: '', created: '21.09.2026' }),
];
const KEPT = [
  keptFile('k1', { name: 'Bestätigung Kreta' }),
  keptFile('k2', { name: 'Scan', state: 'refused', overridable: true }),
  keptFile('k3', { name: 'Lohnzettel', state: 'refused' }),
  keptFile('k4', { name: 'Pass', state: 'checking' }),
];
const open = (fields = {}) => dockView({ open: true, documents: ORDER, ...fields });
const face = (page) =>
  page.evaluate(() => {
    const button = document.querySelector('#dock > .dock-button');
    return (
      button && {
        text: button.textContent,
        className: button.className,
        title: button.getAttribute('title'),
        busy: button.getAttribute('aria-busy'),
        mark: button.querySelector('.dock-mark') ? 'mark' : button.querySelector('.dock-ring') ? 'ring' : null,
        count: button.querySelector('.dock-count')?.getAttribute('aria-label') ?? null,
        closed: document.body.classList.contains('is-closed'),
      }
    );
  });
const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.textContent);
const row = (page, text) => page.locator('label.dock-row', { hasText: text });

// ---- the closed button

dockTest(
  pageTest,
  'closed, the button counts the kept files that go and opens the list; "failed" looks like "idle"; Escape sends nothing',
  { view: dockView({ kept: KEPT }) },
  async ({ page, stub }) => {
    assert.deepEqual(await face(page), {
      text: 'An Brelvano2', className: 'dock-button is-idle', title: '2 Dokumente für die Reise gemerkt', busy: null, mark: 'mark', count: '2 gemerkt', closed: true,
    });
    await page.getByRole('button', { name: 'An Brelvano 2 gemerkt' }).click();
    assert.deepEqual(await argsOf(stub, 'dock_open'), [undefined]);
    await snap(page, 'dock-closed');

    await stub.emit('dock', dockView({ phase: 'failed', message: 'Das Dokument hat sich nicht geöffnet.', kept: [keptFile('k1')] }));
    assert.deepEqual(await face(page), {
      text: 'An Brelvano1', className: 'dock-button is-failed', title: '1 Dokument für die Reise gemerkt', busy: null, mark: 'mark', count: '1 gemerkt', closed: true,
    });
    await stub.emit('dock', dockView({ kept: [keptFile('k2', { state: 'refused' })] }));
    assert.deepEqual(await face(page), {
      text: 'An Brelvano', className: 'dock-button is-idle', title: 'Dokumente dieses Vorgangs an Brelvano übergeben', busy: null, mark: 'mark', count: null, closed: true,
    });
    await page.keyboard.press('Escape');
    assert.deepEqual(await argsOf(stub, 'dock_close'), []);
  },
);

dockTest(pageTest, 'while a hand-over runs the button turns its ring, says so, counts nothing and takes no click', { view: dockView({ phase: 'collecting', kept: KEPT }) }, async ({ page, stub }) => {
  for (const [phase, text] of [['collecting', 'Einen Moment …'], ['sending', 'Wird übergeben …']]) {
    await stub.emit('dock', dockView({ phase, kept: KEPT }));
    assert.deepEqual(await face(page), { text, className: `dock-button is-${phase}`, title: null, busy: 'true', mark: 'ring', count: null, closed: true }, phase);
    await page.locator('.dock-button').click();
  }
  // The caption gives way in a narrow place; the ring stays whole.
  const ring = await page.locator('.dock-ring').boundingBox();
  assert.ok(ring.x >= 0 && ring.x + ring.width <= CLOSED.width, JSON.stringify(ring));
  assert.deepEqual(await argsOf(stub, 'dock_open'), []);
  assert.equal(await page.locator('.dock-ring').evaluate((element) => getComputedStyle(element).animationDuration), '0.8s');
  await snap(page, 'dock-busy');
});

// The booking program's row leaves the button a place 120 to 150 px wide and as high as its
// own buttons. The page's box is given that size: a MiniBrowser window cannot be so small.
const BUTTON_PLACES = [{ width: 120, height: 24 }, { width: 120, height: 28 }, { width: 150, height: 24 }, { width: 150, height: 28 }];
const CLOSED_FACES = [
  dockView(),
  dockView({ kept: [keptFile('k1')] }),
  dockView({ kept: Array.from({ length: 12 }, (_, i) => keptFile(`k${i}`)) }),
  dockView({ phase: 'collecting' }),
  dockView({ phase: 'sending' }),
];

dockTest(
  pageTest,
  'closed and busy, every caption shows whole in each place the row can leave, smaller only where it must',
  { webkit: true, view: dockView(), viewport: { width: 400, height: 236 } },
  async ({ page }) => {
    // The font the program ships stands in for the booking program's own.
    await page.evaluate(() => document.fonts.load('700 13px Inter'));
    // All in the page, one view after the other: each "dock" event draws at once.
    const measured = await page.evaluate(([places, faces]) =>
      places.flatMap(({ width, height }) => {
        Object.assign(document.documentElement.style, { width: `${width}px`, height: `${height}px` });
        return faces.map((view) => {
          window.__BRELVANO_STUB__.emit('dock', view);
          // The turning ring measured upright.
          for (const turn of document.getAnimations()) {
            turn.pause();
            turn.currentTime = 0;
          }
          const button = document.querySelector('.dock-button');
          const box = button.getBoundingClientRect();
          const caption = document.querySelector('.dock-caption');
          const text = document.createRange();
          text.selectNodeContents(caption);
          return {
            place: `${width} × ${height}`,
            kept: view.kept.length,
            caption: caption.textContent,
            family: getComputedStyle(caption).fontFamily,
            size: parseFloat(getComputedStyle(caption).fontSize),
            text: text.getBoundingClientRect().width,
            room: caption.getBoundingClientRect().width,
            outside: [...button.children]
              .map((part) => part.getBoundingClientRect())
              .filter((part) => part.left < box.left + 1 || part.right > box.right - 1 || part.top < box.top || part.bottom > box.bottom).length,
          };
        });
      }),
    [BUTTON_PLACES, CLOSED_FACES]);
    assert.equal(measured.length, BUTTON_PLACES.length * CLOSED_FACES.length);
    for (const shown of measured) {
      const what = JSON.stringify(shown);
      assert.ok(shown.family.includes('Inter'), what);
      assert.ok(shown.text <= shown.room, what);
      assert.equal(shown.outside, 0, what);
      assert.ok(shown.size >= 9, what);
      if (shown.place.startsWith('150') && shown.caption !== 'Wird übergeben …') assert.equal(shown.size, 13, what);
    }
    await snap(page, 'dock-busy-narrow');
  },
);

dockTest(pageTest, 'a failed dock_view leaves the page empty until the first "dock" event', { script: { dock_view: [{ refuse: new Error('gone') }] } , drawn: false }, async ({ page, stub, expectError }) => {
  expectError(/^console: dock_view failed/);
  assert.equal(await page.locator('#dock > *').count(), 0);
  await stub.emit('dock', dockView());
  await page.waitForSelector('.dock-button');
});

// ---- the documents panel

dockTest(
  pageTest,
  'open: kept files under their heading with dots, states and actions, then the order\'s documents with their lines, ticks and badges',
  { webkit: true, view: open({ kept: KEPT }), viewport: windowSize(open({ kept: KEPT })) },
  async ({ page }) => {
    assert.deepEqual(await panel(page), {
      title: 'An Brelvano übergeben',
      sub: '3 Dokumente werden eine Reise',
      message: null,
      sections: ['Für diese Reise gemerkt', 'Auftrag 4711'],
      kept: [
        { name: 'Bestätigung Kreta', state: null, refused: false, actions: [['Entfernen', 'Bestätigung Kreta entfernen']] },
        {
          name: 'Scan',
          state: 'Nicht als Reiseunterlage erkannt',
          refused: true,
          actions: [['Trotzdem mitnehmen', 'Scan trotzdem mitnehmen'], ['Entfernen', 'Scan entfernen']],
        },
        { name: 'Lohnzettel', state: 'Wird nicht übergeben', refused: true, actions: [['Entfernen', 'Lohnzettel entfernen']] },
        { name: 'Pass', state: 'Wird geprüft …', refused: false, actions: [['Entfernen', 'Pass entfernen']] },
      ],
      documents: [
        { name: 'Rechnung R-4711', sub: 'erstellt am 22.09.2026', badge: null, ticked: true, disabled: false },
        { name: 'Voucher V-12', sub: 'Hotelvoucher Alcudia', badge: 'gemerkt', ticked: true, disabled: true },
        { name: 'Flugticket Palma', sub: 'Flugticket Palma', badge: 'übergeben', ticked: false, disabled: false },
        { name: 'Voucher', sub: 'erstellt am 21.09.2026', badge: null, ticked: false, disabled: false },
      ],
      empty: null,
      foot: [['Weiteren Auftrag dazu', false], ['Übergeben', false]],
    });
    assert.equal(await page.locator('.dock-doc-sub.is-refused').evaluateAll((lines) => lines.map((line) => getComputedStyle(line).color)).then((colors) => colors.join()), 'rgb(180, 35, 24),rgb(180, 35, 24)');
    // The focus starts on the first tick box that can change.
    assert.equal(await focused(page), 'doc-0');
    await snap(page, 'dock-open-documents');
  },
);

dockTest(
  pageTest,
  'an order without documents and nothing kept: the empty text, no headings, "Auftrag 4711" and both actions disabled',
  { view: dockView({ open: true }), viewport: windowSize(dockView({ open: true })) },
  async ({ page }) => {
    const shown = await panel(page);
    assert.deepEqual([shown.sub, shown.sections, shown.empty, shown.foot], [
      'Auftrag 4711',
      [],
      'Dieser Vorgang hat noch keine Dokumente.',
      [['Weiteren Auftrag dazu', true], ['Übergeben', true]],
    ]);
  },
);

dockTest(
  pageTest,
  'ticks start from the view each time the list opens; keep and send get the ticked descriptions in list order, never a kept one',
  { view: dockView({ documents: ORDER }), script: { dock_keep: [{ result: null }], dock_send: [{ result: null }] } },
  async ({ page, stub }) => {
    await page.locator('.dock-button').click();
    await showView(page, stub, open());
    assert.equal((await panel(page)).sub, '1 Dokument wird eine Reise');
    // Ticked in another order than the list's; the kept row cannot be ticked off.
    await row(page, 'erstellt am 21.09.2026').click();
    await row(page, 'Flugticket Palma').click();
    await row(page, 'Voucher V-12').click({ force: true });
    const shown = await panel(page);
    assert.deepEqual([shown.sub, shown.documents.map((document) => document.ticked)], ['3 Dokumente werden eine Reise', [true, true, true, true]]);
    // Nothing is sent by a tick.
    assert.deepEqual((await stub.calls()).map((call) => call.name), ['listen:dock', 'dock_view', 'dock_open']);

    // A new view of the same order keeps the ticks.
    await stub.emit('dock', open());
    assert.equal((await panel(page)).sub, '3 Dokumente werden eine Reise');
    await page.getByRole('button', { name: 'Weiteren Auftrag dazu' }).click();
    await page.getByRole('button', { name: 'Übergeben' }).click();
    const sent = ['Rechnung Familie Berger', 'Flugticket Palma', 'Mietwagen'];
    assert.deepEqual(await argsOf(stub, 'dock_keep'), [{ documents: sent }]);
    assert.deepEqual(await argsOf(stub, 'dock_send'), [{ documents: sent }]);

    // Closed and opened again: the ticks come from the view, not from before.
    await page.keyboard.press('Escape');
    assert.equal((await argsOf(stub, 'dock_close')).length, 1);
    await showView(page, stub, dockView({ documents: ORDER }));
    await showView(page, stub, open());
    assert.deepEqual((await panel(page)).documents.map((document) => document.ticked), [true, true, false, false]);
    await row(page, 'Rechnung R-4711').click();
    assert.deepEqual((await panel(page)).foot, [['Weiteren Auftrag dazu', true], ['Übergeben', true]]);
  },
);

dockTest(
  pageTest,
  'kept files only: the subtitle counts them, "Übergeben" sends an empty list and "Weiteren Auftrag dazu" waits for a tick',
  {
    webkit: true,
    view: dockView({ open: true, kept: [keptFile('k1'), keptFile('k2')], documents: [doc('Rechnung')] }),
    viewport: windowSize(dockView({ open: true, kept: [keptFile('k1'), keptFile('k2')], documents: [doc('Rechnung')] })),
    script: { dock_send: [{ result: null }] },
  },
  async ({ page, stub }) => {
    const shown = await panel(page);
    assert.deepEqual([shown.sub, shown.foot], ['2 Dokumente werden eine Reise', [['Weiteren Auftrag dazu', true], ['Übergeben', false]]]);
    await page.getByRole('button', { name: 'Übergeben' }).click();
    assert.deepEqual(await argsOf(stub, 'dock_send'), [{ documents: [] }]);
  },
);

dockTest(
  pageTest,
  'a refused command waits with every action, then its sentence stands above the list until the next keep or send',
  {
    view: open({ kept: [keptFile('k1', { name: 'Scan', state: 'refused', overridable: true })] }),
    viewport: windowSize(open({ kept: [keptFile('k1', { name: 'Scan', state: 'refused', overridable: true })] })),
    script: { dock_send: [{ hold: true }], dock_keep: [{ result: null }] },
  },
  async ({ page, stub }) => {
    const actions = () => page.locator('.dock-panel button:not(.dock-close)').evaluateAll((buttons) => buttons.map((button) => button.disabled));
    await page.getByRole('button', { name: 'Übergeben' }).click();
    assert.deepEqual(await actions(), [true, true, true, true]);
    // A view arriving meanwhile keeps them waiting.
    await stub.emit('dock', open({ kept: [keptFile('k1', { name: 'Scan', state: 'refused', overridable: true })] }));
    assert.deepEqual(await actions(), [true, true, true, true]);
    await stub.release('dock_send', { refuse: 'Der Vorgang ist nicht mehr im Bild. Bitte öffnen Sie seine Dokumente noch einmal.' });
    await page.waitForSelector('.dock-message');
    assert.deepEqual(await actions(), [false, false, false, false]);
    assert.deepEqual(await page.locator('.dock-message').evaluate((message) => [message.getAttribute('role'), message.textContent]), [
      'alert',
      'Der Vorgang ist nicht mehr im Bild. Bitte öffnen Sie seine Dokumente noch einmal.',
    ]);
    await stub.emit('dock', open({ kept: [keptFile('k1', { name: 'Scan', state: 'refused', overridable: true })] }));
    assert.equal(await page.locator('.dock-message').count(), 1);
    await snap(page, 'dock-refused');
    await page.getByRole('button', { name: 'Weiteren Auftrag dazu' }).click();
    await page.waitForFunction(() => !document.querySelector('.dock-message'));
  },
);

dockTest(
  pageTest,
  'a kept file is taken anyway or removed by its id; a refusal shows above the list, a fault as the fallback sentence',
  {
    view: open({ kept: [keptFile('k1', { name: 'Scan', state: 'refused', overridable: true })] }),
    viewport: windowSize(open({ kept: [keptFile('k1', { name: 'Scan', state: 'refused', overridable: true })] })),
    script: {
      booking_take_anyway: [{ result: { files: [], sending: false, error: null } }],
      booking_remove: [{ refuse: 'Die Reise wird gerade übertragen. Bitte warten Sie, bis sie fertig ist.' }, { refuse: { code: 500 } }],
    },
  },
  async ({ page, stub, expectError }) => {
    await page.getByRole('button', { name: 'Scan trotzdem mitnehmen' }).click();
    await page.getByRole('button', { name: 'Scan entfernen' }).click();
    await page.waitForSelector('.dock-message');
    assert.equal(await page.locator('.dock-message').textContent(), 'Die Reise wird gerade übertragen. Bitte warten Sie, bis sie fertig ist.');
    expectError(/^console: /);
    await page.getByRole('button', { name: 'Scan entfernen' }).click();
    await page.waitForFunction(() => document.querySelector('.dock-message').textContent.startsWith('Das hat leider'));
    assert.deepEqual(await argsOf(stub, 'booking_take_anyway'), [{ id: 'k1' }]);
    assert.deepEqual(await argsOf(stub, 'booking_remove'), [{ id: 'k1' }, { id: 'k1' }]);
  },
);

dockTest(
  pageTest,
  'a failed hand-over: its sentence stands above the documents, a long one cut off; the close button sends dock_close',
  {
    view: open({ phase: 'failed', message: `Das Dokument „Rechnung“ hat sich im Buchungsprogramm nicht geöffnet. ${'Bitte versuchen Sie es noch einmal. '.repeat(4)}` }),
    viewport: windowSize(open({ phase: 'failed', message: 'x' })),
  },
  async ({ page, stub }) => {
    const message = page.locator('.dock-message');
    assert.ok((await message.textContent()).startsWith('Das Dokument „Rechnung“ hat sich'));
    const cut = (element) => [element.getAttribute('role'), element.firstElementChild.scrollHeight > element.firstElementChild.clientHeight];
    assert.deepEqual(await message.evaluate(cut), ['alert', true]);
    await snap(page, 'dock-failed');
    await page.getByRole('button', { name: 'Schließen' }).click();
    assert.deepEqual(await argsOf(stub, 'dock_close'), [undefined]);
  },
);

// ---- fitting the window to the list

dockTest(
  pageTest,
  'fitList: a settled list sends nothing; a taller one scrolls and asks for 392 once; a shorter one asks for its height; a narrow page measures nothing',
  { webkit: true, view: open({ documents: ORDER.slice(0, 2) }), viewport: windowSize(open({ documents: ORDER.slice(0, 2) })) },
  async ({ page, stub }) => {
    const list = () => page.locator('.dock-list').evaluate((element) => [element.clientHeight, element.classList.contains('is-scrolling')]);
    const body = (height) => page.addStyleTag({ content: `.dock-list-body { height: ${height}px; }` });
    const room = (height, width = 400) => page.setViewportSize({ width, height: height + LAYOUT.head + LAYOUT.foot });
    const fits = async (count) => {
      await page.waitForFunction((n) => window.__BRELVANO_STUB__.calls.filter((call) => call.name === 'dock_fit').length === n, count);
      return argsOf(stub, 'dock_fit');
    };
    assert.deepEqual(await list(), [112, false]);
    assert.deepEqual(await argsOf(stub, 'dock_fit'), []);

    await body(500);
    await room(336);
    assert.deepEqual(await fits(1), [{ height: 392 }]);
    assert.deepEqual(await list(), [336, true]);
    await room(392);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.deepEqual(await list(), [392, true]);
    assert.equal((await argsOf(stub, 'dock_fit')).length, 1);

    await body(120);
    await room(168);
    assert.deepEqual(await fits(2), [{ height: 392 }, { height: 120 }]);
    assert.deepEqual(await list(), [168, false]);

    await room(300, 399);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal((await argsOf(stub, 'dock_fit')).length, 2);
  },
);

dockTest(
  pageTest,
  'rows taller than the estimate are measured after each view, and a refused dock_fit is dropped',
  { view: dockView({ documents: ORDER }), script: { dock_fit: [{ refuse: 'nicht jetzt' }] } },
  async ({ page, stub }) => {
    const long = doc(`Reiseunterlagen ${'Familie Berger-Sonnenschein '.repeat(6)}`, { kind: '', number: '', created: '' });
    const view = open({ documents: [long, ORDER[0]] });
    await showView(page, stub, view);
    // Measured in the card's own font, which arrives after the first drawing.
    await page.evaluate(() => document.fonts.ready);
    const wanted = await page.locator('.dock-list-body').evaluate((body) => body.getBoundingClientRect().height);
    assert.ok(wanted > 2 * LAYOUT.row + 1, `${wanted}`);
    await page.waitForFunction((height) => window.__BRELVANO_STUB__.calls.findLast((call) => call.name === 'dock_fit')?.args.height === height, wanted);
    // The core resizes the window; the page measures again and is content.
    const sent = (await argsOf(stub, 'dock_fit')).length;
    await page.setViewportSize(windowSize(view, Math.round(wanted)));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal((await argsOf(stub, 'dock_fit')).length, sent);
    assert.equal(await page.locator('.dock-list').evaluate((element) => element.classList.contains('is-scrolling')), false);
  },
);

// ---- a long order: the list keeps its place

const LONG = open({ documents: LONG_ORDER });
// The list's scroll position and the rows wholly in its view, by their position in the order.
const listView = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('.dock-list');
    const room = list.getBoundingClientRect();
    const whole = (element) => {
      const box = element.getBoundingClientRect();
      return box.top >= room.top - 0.5 && box.bottom <= room.bottom + 0.5;
    };
    return {
      top: list.scrollTop,
      rows: [...list.querySelectorAll('label.dock-row')].filter(whole).map((row) => Number(row.htmlFor.slice('doc-'.length))),
      headings: [...list.querySelectorAll('.dock-section')].filter(whole).map((heading) => heading.textContent),
      kept: [...list.querySelectorAll('.dock-row.is-kept')].filter(whole).length,
    };
  });
const ticked = (page, index) => page.locator(`#doc-${index}`).evaluate((box) => box.checked);

dockTest(
  pageTest,
  'in a long order a tick keeps the list where it was scrolled and the focus on the row; keyboard ticks keep the focused row in view',
  { webkit: true, view: LONG, viewport: windowSize(LONG), script: { dock_send: [{ refuse: 'Bitte wählen Sie mindestens ein Dokument.' }] } },
  async ({ page }) => {
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.locator('.dock-list').evaluate((list) => list.classList.contains('is-scrolling')), true);
    await page.locator('.dock-list').evaluate((list) => {
      list.scrollTop = 20 * 56;
    });
    const scrolled = await listView(page);
    assert.ok(scrolled.top > 0 && scrolled.rows.length >= 6, JSON.stringify(scrolled));
    const [, , mouse] = scrolled.rows;
    await page.locator(`label[for="doc-${mouse}"]`).click();
    assert.equal(await ticked(page, mouse), true);
    assert.deepEqual(await listView(page), scrolled);
    assert.equal(await focused(page), `doc-${mouse}`);
    await snap(page, 'dock-long-ticked');

    // Space on the focused row ticks it off where it is.
    await page.keyboard.press('Space');
    assert.equal(await ticked(page, mouse), false);
    assert.deepEqual(await listView(page), scrolled);
    // Tab past the last row in view: the engine brings the focused row in, a tick keeps it there.
    const below = scrolled.rows.at(-1) + 1;
    for (let row = mouse; row < below; row += 1) await page.keyboard.press('Tab');
    assert.equal(await focused(page), `doc-${below}`);
    const tabbed = await listView(page);
    assert.ok(tabbed.rows.includes(below), JSON.stringify(tabbed));
    await page.keyboard.press('Space');
    assert.equal(await ticked(page, below), true);
    assert.deepEqual(await listView(page), tabbed);
    assert.equal(await focused(page), `doc-${below}`);

    // A refusal above the list takes its room from the list: the rows under it stay.
    await page.getByRole('button', { name: 'Übergeben' }).click();
    await page.waitForSelector('.dock-message');
    const refused = await listView(page);
    assert.equal(refused.top, tabbed.top);
    assert.deepEqual(refused.rows, tabbed.rows.slice(0, refused.rows.length));
    await snap(page, 'dock-long-refused');
  },
);

// The core places the window before it publishes the view, but the page may draw the view
// before the web view has its new size: here it draws in a window still too low for a row.
const UNSIZED = { width: 400, height: LAYOUT.head + LAYOUT.foot + 20 };

dockTest(
  pageTest,
  'a long list opens at its top, also drawn before the window has its size, after a send and "Schließen", and under a failure sentence',
  { webkit: true, view: dockView({ documents: LONG_ORDER }), viewport: UNSIZED },
  async ({ page, stub }) => {
    const opened = async (view) => {
      await page.setViewportSize(UNSIZED);
      await stub.emit('dock', view);
      await page.setViewportSize(windowSize(view));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
      return listView(page);
    };
    const top = await opened(LONG);
    assert.deepEqual([top.top, top.rows.slice(0, 2)], [0, [0, 1]], JSON.stringify(top));
    await page.locator('.dock-list').evaluate((list) => {
      list.scrollTop = 600;
    });

    // Sent and closed: the next opening starts at the top again.
    await stub.emit('dock', dockView({ documents: LONG_ORDER, phase: 'sending' }));
    const sent = LONG_ORDER.map((document) => ({ ...document, sent: true }));
    await showView(page, stub, open({ documents: sent, result: handOverResult() }));
    await page.getByRole('button', { name: 'Schließen' }).click();
    await stub.emit('dock', dockView({ documents: sent }));
    const again = await opened(open({ documents: sent }));
    assert.deepEqual([again.top, again.rows.slice(0, 2)], [0, [0, 1]], JSON.stringify(again));

    // A failed hand-over opens the list under its sentence: the kept files' heading and the
    // first kept row follow the sentence in view.
    const failed = open({
      documents: LONG_ORDER,
      kept: [keptFile('k1', { name: 'Reisepass Markus Hoffmann' }), keptFile('k2', { name: 'Kinderreisepass Jonas Hoffmann' })],
      phase: 'failed',
      message: 'Das Dokument „Flugticket DE-4471-1“ hat sich im Buchungsprogramm nicht geöffnet.',
    });
    await stub.emit('dock', dockView({ documents: LONG_ORDER, phase: 'sending' }));
    const shown = await opened(failed);
    assert.deepEqual([shown.top, shown.headings[0], shown.kept], [0, 'Für diese Reise gemerkt', 2], JSON.stringify(shown));
    const [message, heading] = await page.evaluate(() => ['.dock-message', '.dock-section'].map((selector) => document.querySelector(selector).getBoundingClientRect().bottom));
    assert.equal(heading - message, LAYOUT.heading);
    await snap(page, 'dock-long-failed');
  },
);

// ---- the result

const RESULTS = [
  ['created', handOverResult(), 'Reise angelegt', ['Reise nach Mallorca', 'ab 14.10.2026, Mallorca', 'Kunde: kunde@beispiel.de'], 'Im Portal öffnen'],
  ['updated, one document, no address', handOverResult({ status: 'updated', documents: 1, trip: { ...handOverResult().trip, email: null, hasEmail: null } }), 'Reise aktualisiert', ['Reise nach Mallorca', 'ab 14.10.2026, Mallorca'], 'Im Portal öffnen'],
  ['attached, a time after the date', handOverResult({ status: 'attached', trip: { ...handOverResult().trip, startDate: '2026-10-14T00:00:00Z' } }), 'Zur Reise gelegt', ['Reise nach Mallorca', 'ab 14.10.2026, Mallorca', 'Kunde: kunde@beispiel.de'], 'Im Portal öffnen'],
  ['duplicate, no readable date', handOverResult({ status: 'duplicate', trip: { ...handOverResult().trip, startDate: '14.10.2026', email: null } }), 'Schon bei der Reise', ['Reise nach Mallorca', 'Mallorca'], 'Im Portal öffnen'],
  ['draft with a trip, no title or facts', handOverResult({ status: 'draft', trip: { id: 't', title: '', destination: null, startDate: null, email: null, hasEmail: true } }), 'Übergeben', ['Reise'], 'Im Portal öffnen'],
  ['for review', handOverResult({ status: 'draft', trip: null, draftId: 'd-9', message: 'Bitte prüfen Sie den Entwurf im Portal.' }), 'Zur Prüfung im Portal', ['Bitte prüfen Sie den Entwurf im Portal.'], 'Im Portal prüfen'],
];

dockTest(pageTest, 'the result panel: the title by status, the trip\'s lines, or the draft for review', { webkit: true, view: open({ result: RESULTS[0][1] }), viewport: { width: 400, height: 236 } }, async ({ page, stub }) => {
  for (const [name, result, title, lines, primary] of RESULTS) {
    await stub.emit('dock', open({ result }));
    const shown = await page.evaluate(() => ({
      mark: document.querySelector('.dock-head .dock-mark rect').getAttribute('fill'),
      title: document.querySelector('.dock-title').textContent,
      sub: document.querySelector('.dock-sub').textContent,
      lines: [...document.querySelectorAll('.dock-result p')].map((line) => line.textContent),
      form: document.querySelector('.dock-address') !== null,
      foot: [...document.querySelectorAll('.dock-foot button')].map((button) => [button.textContent, button.disabled]),
    }));
    assert.deepEqual(shown, {
      mark: result.trip ? '#15803d' : '#b45309',
      title,
      sub: result.documents === 1 ? '1 Dokument übergeben' : `${result.documents} Dokumente übergeben`,
      lines,
      form: false,
      foot: [['Schließen', false], [primary, false]],
    }, name);
    if (name === 'for review') await snap(page, 'dock-result-review');
  }
});

dockTest(
  pageTest,
  'the portal: the trip or the draft opens and the list closes; a refused opening keeps the panel and says why',
  {
    view: open({ result: handOverResult() }),
    viewport: { width: 400, height: 236 },
    script: { open_url: [{ result: null }, { refuse: 'Der Browser konnte nicht geöffnet werden.' }, { result: null }] },
  },
  async ({ page, stub }) => {
    await page.getByRole('button', { name: 'Im Portal öffnen' }).click();
    await page.waitForFunction(() => window.__BRELVANO_STUB__.calls.some((call) => call.name === 'dock_close'));
    await stub.emit('dock', open({ result: handOverResult({ trip: null, draftId: 'd-9' }) }));
    await page.getByRole('button', { name: 'Im Portal prüfen' }).click();
    await page.waitForSelector('.dock-result [role="alert"]');
    assert.equal(await page.locator('.dock-result [role="alert"]').textContent(), 'Der Browser konnte nicht geöffnet werden.');
    assert.equal((await argsOf(stub, 'dock_close')).length, 1);
    await snap(page, 'dock-result-refused');
    await stub.emit('dock', open({ result: handOverResult({ trip: null, draftId: null }) }));
    await page.getByRole('button', { name: 'Im Portal prüfen' }).click();
    await page.waitForFunction(() => window.__BRELVANO_STUB__.calls.filter((call) => call.name === 'dock_close').length === 2);
    assert.deepEqual(await argsOf(stub, 'open_url'), [{ target: 'trip', id: 'trip-7' }, { target: 'draft', id: 'd-9' }, { target: 'draft' }]);
    await page.getByRole('button', { name: 'Schließen' }).click();
    assert.equal((await argsOf(stub, 'dock_close')).length, 3);
  },
);

// Where a refused opening stands, for trips of growing size: under the trip's lines, in
// their place, or (longer than the whole block) not at all; never cut.
const REFUSED = 'Der Browser konnte nicht geöffnet werden.';
const LONG_TITLE = 'Familienreise Gran Canaria, Maspalomas und Playa del Inglés in den Sommerferien';
const REFUSAL_PLACES = [
  ['a short trip', handOverResult({ trip: { ...handOverResult().trip, email: null } }), REFUSED, 'under'],
  ['a trip with a title of two lines and an address', handOverResult({ trip: { ...handOverResult().trip, title: LONG_TITLE } }), REFUSED, 'alone'],
  ['a sentence longer than the block', handOverResult(), `${REFUSED} ${'Bitte versuchen Sie es später noch einmal. '.repeat(8)}`, 'none'],
];

dockTest(
  pageTest,
  'a refused opening stands under the trip\'s lines where it fits, else in their place, else not at all, never cut off',
  { webkit: true, view: open({ result: handOverResult() }), viewport: { width: 400, height: 236 } },
  async ({ page, stub }) => {
    await page.evaluate(() => document.fonts.ready);
    for (const [name, result, sentence, where] of REFUSAL_PLACES) {
      await stub.script('open_url', [{ refuse: sentence }]);
      await stub.emit('dock', open({ result }));
      const calls = (await argsOf(stub, 'open_url')).length;
      await page.getByRole('button', { name: 'Im Portal öffnen' }).click();
      await page.waitForFunction((n) => window.__BRELVANO_STUB__.calls.filter((call) => call.name === 'open_url').length === n, calls + 1);
      const shown = await page.evaluate(() => {
        const block = document.querySelector('.dock-result');
        const refusal = block.querySelector('[role="alert"]');
        const lines = [...block.querySelectorAll('p:not([role])')].filter((line) => line.getClientRects().length > 0);
        const inside = (element) => element.getBoundingClientRect().top >= block.getBoundingClientRect().top && element.getBoundingClientRect().bottom <= block.getBoundingClientRect().bottom;
        return {
          refusal: refusal && refusal.textContent,
          shown: refusal !== null && refusal.getClientRects().length > 0,
          whole: refusal === null || inside(refusal),
          lines: lines.length,
          linesWhole: lines.every(inside),
        };
      });
      const expected = {
        under: { refusal: sentence, shown: true, whole: true },
        alone: { refusal: sentence, shown: true, whole: true, lines: 0 },
        none: { refusal: null, shown: false, whole: true },
      }[where];
      for (const [key, value] of Object.entries(expected)) assert.equal(shown[key], value, `${name}: ${key} in ${JSON.stringify(shown)}`);
      if (where !== 'alone') assert.ok(shown.lines > 0 && shown.linesWhole, `${name}: ${JSON.stringify(shown)}`);
      if (where === 'alone') await snap(page, 'dock-result-refused-alone');
    }
    assert.deepEqual(await argsOf(stub, 'dock_close'), []);
  },
);

// Open, the card has an edge of its own on any background; the heights test shows that
// it takes no room. Closed, the button keeps the row's look. Both show the program's one
// mark, the tray's.
dockTest(pageTest, 'open, the card draws its own edge over its outermost pixel; closed, there is none; both show the tray\'s mark', { webkit: true, view: open(), viewport: windowSize(open()) }, async ({ page, stub }) => {
  const edge = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.body, '::after');
      return style.content === 'none' ? null : [style.position, style.top, style.left, style.right, style.bottom, style.borderTopWidth, style.borderLeftWidth, style.borderTopColor, style.pointerEvents];
    });
  assert.deepEqual(await edge(), ['fixed', '0px', '0px', '0px', '0px', '1px', '1px', 'rgb(163, 155, 145)', 'none']);
  await assertDrawnAs(page, '.dock-head .dock-mark', MARK);
  await snap(page, 'dock-open-edge');
  // The window keeps the card's size: a MiniBrowser window cannot be the button's.
  await stub.emit('dock', dockView({ documents: ORDER }));
  assert.equal(await edge(), null);
  await assertDrawnAs(page, '.dock-button .dock-mark', MARK);
});

const NO_ADDRESS = handOverResult({ trip: { ...handOverResult().trip, email: 'alt@beispiel.de', hasEmail: false } });

dockTest(
  pageTest,
  'the address form: checked by the page, sent trimmed, refused under the field; the saved trip closes the form',
  {
    webkit: true,
    view: open({ result: NO_ADDRESS }),
    viewport: windowSize(open({ result: NO_ADDRESS })),
    script: { set_trip_email: [{ refuse: 'Diese Reise wurde nicht gefunden.' }, { hold: true }] },
  },
  async ({ page, stub }) => {
    const form = () =>
      page.evaluate(() => {
        const input = document.getElementById('dock-address');
        const hint = document.querySelector('.dock-address-hint');
        return input && [input.value, input.getAttribute('aria-invalid'), hint.textContent, hint.getAttribute('role'), document.activeElement === input];
      });
    // The old address is not shown while the service asks for one.
    assert.deepEqual(await page.locator('.dock-result p').allTextContents(), ['Reise nach Mallorca', 'ab 14.10.2026, Mallorca']);
    assert.deepEqual(await form(), ['', null, 'Damit die Reise beim Kunden in der App erscheint.', null, true]);
    await snap(page, 'dock-result-address');

    await page.keyboard.type('anna@beispiel');
    await page.keyboard.press('Enter');
    assert.deepEqual(await form(), ['anna@beispiel', 'true', 'Diese E-Mail-Adresse sieht nicht richtig aus.', 'alert', true]);
    assert.deepEqual(await argsOf(stub, 'set_trip_email'), []);

    await page.locator('#dock-address').fill('  anna@beispiel.de ');
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.waitForFunction(() => document.querySelector('.dock-address-hint').textContent === 'Diese Reise wurde nicht gefunden.');
    assert.deepEqual(await argsOf(stub, 'set_trip_email'), [{ tripId: 'trip-7', email: 'anna@beispiel.de' }]);

    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.waitForFunction(() => document.querySelector('.dock-address-save').disabled);
    assert.deepEqual((await form()).slice(0, 3), ['anna@beispiel.de', null, 'Damit die Reise beim Kunden in der App erscheint.']);
    const saved = handOverResult({ trip: { ...handOverResult().trip, email: 'anna@beispiel.de', hasEmail: true } });
    await showView(page, stub, open({ result: saved }));
    await stub.release('set_trip_email', { result: saved.trip });
    assert.equal(await form(), null);
    assert.deepEqual(await page.locator('.dock-result p').allTextContents(), ['Reise nach Mallorca', 'ab 14.10.2026, Mallorca', 'Kunde: anna@beispiel.de']);
    assert.equal(await focused(page), 'Im Portal öffnen');
  },
);

dockTest(
  pageTest,
  'an address being typed survives a "dock" event with the focus and the caret in the field',
  { view: open({ result: NO_ADDRESS }), viewport: windowSize(open({ result: NO_ADDRESS })) },
  async ({ page, stub }) => {
    await page.keyboard.type('anna@');
    await stub.emit('dock', open({ result: NO_ADDRESS }));
    await page.keyboard.type('beispiel.de');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ['dock-address', 'anna@beispiel.de']);
  },
);

// ---- what comes from outside stays text

dockTest(
  pageTest,
  'names, descriptions, sentences and trip texts from outside are shown as text',
  {
    view: open({ auftrag: MARKUP, kept: [keptFile('k1', { name: MARKUP })], documents: [doc(MARKUP, { kind: MARKUP })], phase: 'failed', message: MARKUP }),
    viewport: windowSize(open({ kept: [keptFile('k1')], documents: [doc('x')], phase: 'failed', message: 'x' })),
  },
  async ({ page, stub }) => {
    assert.equal(await page.locator('img:not(.dock-mark)').count(), 0);
    assert.equal(await page.locator('.dock-message').textContent(), MARKUP);
    await stub.emit('dock', open({ result: handOverResult({ trip: { ...handOverResult().trip, title: MARKUP, destination: MARKUP, email: MARKUP } }) }));
    assert.equal(await page.locator('.dock-result-title').textContent(), MARKUP);
    assert.equal(await page.locator('img:not(.dock-mark)').count(), 0);
  },
);

// ---- the layout the core counts on

// The core's own bound of the list height, read from its source so the two never drift.
function coreListMax() {
  const root = fileURLToPath(new URL('../../../desktop/src/', import.meta.url));
  for (const name of readdirSync(root, { recursive: true }).filter((file) => file.endsWith('.hpp'))) {
    const found = /DOCK_LIST_MAX_HEIGHT\s*=\s*(\d+)/.exec(readFileSync(join(root, name), 'utf8'));
    if (found) return Number(found[1]);
  }
  throw new Error('DOCK_LIST_MAX_HEIGHT not found in desktop/src');
}

const heightOf = (page, selector) =>
  page.locator(selector).first().evaluate((element) => {
    const style = getComputedStyle(element);
    return element.getBoundingClientRect().height + parseFloat(style.marginTop) + parseFloat(style.marginBottom);
  });

dockTest(
  pageTest,
  'the measured heights of head, foot, heading, row, message, result and address form are the page\'s layout constants',
  { webkit: true, view: open({ kept: [keptFile('k1')], documents: [doc('Rechnung', { kind: '', created: '' })] }), viewport: windowSize(open({ kept: [keptFile('k1')], documents: [doc('x')] })) },
  async ({ page, stub }) => {
    assert.equal(LAYOUT.listMax, coreListMax());
    assert.equal(LAYOUT.width, 400);
    // Let Inter arrive: the heights must hold with the font the card is drawn in.
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.check('600 14px Inter')), true);

    assert.equal(await heightOf(page, '.dock-head'), LAYOUT.head);
    assert.equal(await heightOf(page, '.dock-foot'), LAYOUT.foot);
    assert.equal(await heightOf(page, '.dock-section'), LAYOUT.heading);
    assert.deepEqual(await page.locator('.dock-row').evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect().height)), [LAYOUT.row, LAYOUT.row]);
    // The core's estimate is what the list holds: nothing to fit.
    assert.deepEqual(await argsOf(stub, 'dock_fit'), []);
    assert.equal(await page.evaluate(() => document.querySelector('.dock-foot').getBoundingClientRect().bottom), windowSize(open({ kept: [keptFile('k1')], documents: [doc('x')] })).height);

    const empty = dockView({ open: true, phase: 'failed', message: 'Das Dokument hat sich nicht geöffnet.' });
    await showView(page, stub, empty);
    assert.equal(await heightOf(page, '.dock-message'), LAYOUT.message);
    assert.equal(await heightOf(page, '.dock-empty'), LAYOUT.row);
    assert.equal(await page.evaluate(() => document.querySelector('.dock-foot').getBoundingClientRect().bottom), windowSize(empty).height);

    const result = open({ result: NO_ADDRESS });
    await showView(page, stub, result);
    assert.equal(await heightOf(page, '.dock-result'), LAYOUT.result);
    assert.equal(await heightOf(page, '.dock-address'), LAYOUT.address);
    assert.equal(LAYOUT.head + LAYOUT.result + LAYOUT.address + LAYOUT.foot, windowSize(result).height);
    assert.equal(await page.evaluate(() => document.querySelector('.dock-foot').getBoundingClientRect().bottom), windowSize(result).height);
    const done = open({ result: handOverResult() });
    await showView(page, stub, done);
    assert.equal(LAYOUT.head + LAYOUT.result + LAYOUT.foot, windowSize(done).height);
    assert.equal(await page.evaluate(() => document.querySelector('.dock-foot').getBoundingClientRect().bottom), windowSize(done).height);
  },
);

dockTest(pageTest, 'closed, the face sits 2 px inside the program\'s row; the ring stands still under reduced motion', { view: dockView({ phase: 'sending' }), reducedMotion: 'reduce' }, async ({ page }) => {
  const look = await page.evaluate(() => {
    const button = document.querySelector('.dock-button').getBoundingClientRect();
    const body = getComputedStyle(document.body);
    return [button.top, button.height, button.width, body.backgroundColor, getComputedStyle(document.querySelector('.dock-ring')).animationName];
  });
  assert.deepEqual(look, [2, CLOSED.height - 4, CLOSED.width, 'rgb(186, 190, 198)', 'none']);
});

dockTest(
  pageTest,
  'at 400 px long names wrap inside their rows and nothing sticks out sideways',
  {
    view: open({ kept: [keptFile('k1', { name: 'Familienreise-Gran-Canaria-Maspalomas-Playa-del-Ingles-Sommerferien-2026' })], documents: [doc('Flug', { kind: 'E-Ticket-Sammelrechnung-Familie-Berger-Sonnenschein-Hin-und-Rueckflug', number: 'R-2026-000471-XYZ' })] }),
    viewport: { width: 400, height: 400 },
  },
  async ({ page }) => {
    const wide = await page.evaluate(() =>
      [...document.querySelectorAll('#dock *')].filter((element) => element.getBoundingClientRect().right > 400.5).map((element) => element.className),
    );
    assert.deepEqual(wide, []);
    await snap(page, 'dock-long-names');
  },
);
