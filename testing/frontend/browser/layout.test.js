// The window's look where it matters for use: the narrowest window of 400 px, the entrance
// and reduced motion, focus rings, and the states of the primary button.
import assert from 'node:assert/strict';
import { useBrowser } from '../support/browser.js';
import { NARROW, appState, appTest, booking, file, item, snap, trip, unpairedState } from '../support/app.js';

const { pageTest } = useBrowser();

const LONG = 'Familienreise-Gran-Canaria-Maspalomas-Playa-del-Ingles-Sommerferien-mit-Grosseltern-und-Enkeln-2026';
const narrowScript = {
  get_state: [
    {
      result: appState({
        agency: { name: `Reisebüro ${LONG}`, contactEmail: null, logoUrl: null },
        watchedFolders: [{ path: `/home/anna/Dokumente/${LONG}/${LONG}`, label: LONG, kind: 'own', id: null, on: true }],
      }),
    },
  ],
  get_activity: [
    {
      result: [
        item('a1', { fileName: `${LONG}.pdf`, trip: trip('t1', { title: LONG, destination: LONG, accessCode: 'R2WT-9FJA-K7M3-Q8ZX', hasEmail: false, email: null }) }),
        item('a2', { fileName: `${LONG}.pdf`, status: 'failed', message: `Die Datei ${LONG} ist beschädigt.` }),
      ],
    },
  ],
  get_booking: [{ result: booking([file('f1', { fileName: `${LONG}.pdf`, state: 'refused', message: LONG, overridable: true })]) }],
};

// Nothing sticks out sideways once everything has come to rest: no element is wider than
// its scroll area allows.
const overflow = async (page) => {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity),
  );
  return page.evaluate(() => {
    const wide = [];
    const limit = document.documentElement.clientWidth;
    for (const element of document.querySelectorAll('body *')) {
      const box = element.getBoundingClientRect();
      if (box.width > 0 && (box.right > limit + 0.5 || box.left < -0.5)) wide.push(`${element.className || element.localName}`);
      if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflowX !== 'visible') wide.push(`scroll ${element.className}`);
    }
    return wide.filter((entry) => !entry.includes('copy-buffer') && !entry.includes('visually-hidden'));
  });
};

appTest(pageTest, 'at 400 px names, paths and reasons wrap, and the copy button moves below a long code', { webkit: true, viewport: NARROW, script: narrowScript }, async ({ page }) => {
  assert.deepEqual(await overflow(page), []);
  await page.locator('button.trip-head').click();
  await page.waitForSelector('.trip-details');
  assert.deepEqual(await overflow(page), []);
  const placement = await page.evaluate(() => {
    const box = document.querySelector('.trip-code-box').getBoundingClientRect();
    const code = document.querySelector('.trip-code-value').getBoundingClientRect();
    const copy = document.querySelector('.copy-btn').getBoundingClientRect();
    return { below: copy.top >= code.bottom - 1, inside: code.right <= box.right && copy.right <= box.right };
  });
  assert.deepEqual(placement, { below: true, inside: true });
  await snap(page, 'narrow-overview');
  await page.getByRole('button', { name: 'Unterlagen hinzufügen' }).click();
  await page.waitForSelector('.booking');
  assert.deepEqual(await overflow(page), []);
  await snap(page, 'narrow-booking');
  await page.getByRole('button', { name: 'Zurück zur Übersicht' }).click();
  await page.getByRole('button', { name: 'Einstellungen' }).click();
  await page.waitForSelector('.settings');
  assert.deepEqual(await overflow(page), []);
  await page.getByRole('button', { name: 'Verbindung trennen' }).click();
  assert.equal(await page.locator('dialog').evaluate((dialog) => dialog.offsetWidth), 360);
  assert.deepEqual(await overflow(page), []);
  await snap(page, 'narrow-settings-dialog');
});

appTest(pageTest, 'at 400 px the code boxes and the setup fit', { viewport: NARROW, script: { get_state: [{ result: unpairedState() }] } }, async ({ page }) => {
  await page.getByRole('button', { name: 'Los geht’s' }).click();
  await page.locator('.cells-input').waitFor();
  await page.keyboard.type('R2WT9F');
  assert.deepEqual(await overflow(page), []);
  const boxes = await page.locator('.cell').evaluateAll((cells) => cells.map((cell) => Math.round(cell.getBoundingClientRect().width)));
  assert.ok(boxes.every((width) => width >= 30), `boxes ${boxes}`);
  await snap(page, 'narrow-setup-code');
});

appTest(
  pageTest,
  'the first main screen rises in; a rebuild asked for meanwhile waits and happens once, after it',
  { paused: true, script: { get_activity: [{ result: [item('a1', { trip: trip('t1') }), item('a2', { trip: trip('t2') })] }] } },
  async ({ page }) => {
    await page.clock.runFor(600);
    const during = await page.evaluate(() => {
      const screen = document.querySelector('.screen.main');
      const opening = screen.classList.contains('is-opening');
      const numbers = [...document.querySelectorAll('.page > *, .trip')].map((element) => element.style.getPropertyValue('--i'));
      window.__BRELVANO_STUB__.emit('activity', {
        id: 'a3', at: new Date().toISOString(), fileName: 'x.pdf', status: 'created', message: '', trip: { id: 't3', title: 'Kreta' }, draftId: null,
      });
      return { opening, numbers, rows: document.querySelectorAll('.trip').length };
    });
    assert.deepEqual(during, { opening: true, numbers: ['0', '1', '2'], rows: 2 });
    await page.clock.runFor(100);
    assert.equal(await page.locator('.is-opening').count(), 0);
    assert.equal(await page.locator('.trip').count(), 3);
    assert.equal(await page.locator('.trip.is-new .trip-title').textContent(), 'Kreta');
  },
);

appTest(
  pageTest,
  'under reduced motion everything settles at once and a busy spinner still turns, slowly',
  {
    reducedMotion: 'reduce',
    script: {
      get_state: [{ result: appState({ pendingUploads: 2 }) }],
      get_activity: [{ result: [item('a1', { trip: trip('t1') })] }],
    },
  },
  async ({ page }) => {
    await page.waitForFunction(() => !document.querySelector('.is-opening'));
    const motion = await page.evaluate(() => {
      const spinner = getComputedStyle(document.querySelector('.bar .spinner'));
      const screen = getComputedStyle(document.querySelector('.screen'));
      return [spinner.animationDuration, spinner.animationIterationCount, screen.animationDuration];
    });
    assert.deepEqual(motion, ['1.6s', 'infinite', '0.001s']);
    await page.getByRole('button', { name: 'Einstellungen' }).click();
    assert.equal(await page.locator('.bar-title').textContent(), 'Einstellungen');
    await snap(page, 'reduced-motion-settings');
  },
);

appTest(pageTest, 'a heading focused by the page shows no ring; a button reached by the keyboard does', { script: { get_state: [{ result: unpairedState() }] } }, async ({ page }) => {
  const ring = () => page.evaluate(() => getComputedStyle(document.activeElement).boxShadow);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'setup-title');
  assert.equal(await ring(), 'none');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Los geht’s');
  assert.notEqual(await ring(), 'none');
});

appTest(
  pageTest,
  'a disabled primary button is grey, a busy one stays coral with its spinner',
  { script: { get_booking: [{ result: booking([file('f1', { state: 'checking' })]) }] } },
  async ({ page, stub }) => {
    await page.getByRole('button', { name: 'Unterlagen hinzufügen' }).click();
    const look = () =>
      page.locator('[data-key="confirm"]').evaluate((button) => [getComputedStyle(button).backgroundColor, getComputedStyle(button).color, button.disabled]);
    assert.deepEqual(await look(), ['rgb(231, 227, 222)', 'rgb(107, 114, 128)', true]);
    await stub.emit('booking', booking([file('f1')], { sending: true }));
    await page.waitForFunction(() => document.querySelector('[data-key="confirm"]').classList.contains('is-busy'));
    await page.waitForTimeout(200);
    assert.deepEqual(await look(), ['rgb(229, 105, 76)', 'rgb(255, 255, 255)', true]);
  },
);

appTest(
  pageTest,
  'what a rebuild draws again shows at once: an opened trip, its address line and the open filter list fade in only when they appear',
  { script: { get_activity: [{ result: [item('a1', { trip: trip('t1') }), item('a2', { trip: trip('t2') })] }] } },
  async ({ page, stub }) => {
    const running = (selector) =>
      page.evaluate((css) => document.querySelector(css).getAnimations({ subtree: true }).filter((a) => a.playState === 'running').length, selector);
    // Slow fades, so a busy machine cannot end them before they are looked at.
    await page.addStyleTag({ content: '.trip-details, .select-list { animation-duration: 5s !important; }' });
    await page.locator('.trip-head').first().click();
    assert.ok((await running('.trip-details')) > 0, 'the details fade in when opened');
    await stub.emit('activity', item('a3', { trip: trip('t3') }));
    assert.equal(await running('.trip-details'), 0);

    await page.getByRole('button', { name: 'Filter: Alle' }).click();
    assert.ok((await running('.select-list')) > 0);
    await page.keyboard.press('ArrowDown');
    assert.equal(await running('.select-list'), 0, 'moving in the list does not drop it in again');
  },
);

// The texts matching `pattern` inside the elements of `selector` that the layout split
// over more than one line.
const splitOverLines = (page, selector, pattern) =>
  page.evaluate(
    ([css, source]) => {
      const split = [];
      for (const element of document.querySelectorAll(css)) {
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        const nodes = [];
        let text = '';
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          nodes.push({ node, start: text.length });
          text += node.data;
        }
        // The text node holding the character at `offset` (or ending there, for an end).
        const point = (offset, end) => {
          const { node, start } = nodes.findLast((entry) => (end ? entry.start < offset : entry.start <= offset));
          return [node, offset - start];
        };
        for (const match of text.matchAll(new RegExp(source, 'g'))) {
          const range = document.createRange();
          range.setStart(...point(match.index, false));
          range.setEnd(...point(match.index + match[0].length, true));
          const lines = new Set([...range.getClientRects()].filter((box) => box.width > 0).map((box) => Math.round(box.top)));
          if (lines.size > 1) split.push(match[0]);
        }
      }
      return split;
    },
    [selector, pattern],
  );

const PATH = '/home/anna-mueller/Dokumente/Reisebuero-Sonnenschein/Buchungsbestaetigungen/Sommerferien-2026';
for (const viewport of [NARROW, { width: 460, height: 680 }]) {
  appTest(
    pageTest,
    `at ${viewport.width} px a count stays with its word and a folder path wraps after a separator`,
    {
      webkit: true,
      viewport,
      script: {
        get_state: [
          {
            result: appState({
              watchedFolders: [
                { path: PATH, label: 'Sommerferien', kind: 'optional', id: 'downloads', on: true },
                { path: `${PATH}/Nachzuegler`, label: 'Nachzügler', kind: 'own', id: null, on: true },
              ],
            }),
          },
        ],
        // Destinations one letter apart, so that one of them ends a line right at the count.
        get_activity: [{ result: Array.from({ length: 30 }, (_, k) => item(`a${k}`, { trip: trip(`t${k}`, { destination: `Insel${'a'.repeat(k)}` }) })) }],
      },
    },
    async ({ page }) => {
      assert.deepEqual(await splitOverLines(page, '.trip-facts', '\\d+[\\s\\u00a0](Unterlagen?|Reisen?)'), []);
      await page.getByRole('button', { name: 'Einstellungen' }).click();
      await page.waitForSelector('.settings');
      assert.deepEqual(await splitOverLines(page, '.folder-path', '[^/]+/?'), []);
      assert.equal(await page.locator('.folder-path').first().textContent(), PATH);
      await page.locator('.folder').first().evaluate((row) => row.scrollIntoView({ block: 'start' }));
      await snap(page, `folders-${viewport.width}`);
    },
  );
}
