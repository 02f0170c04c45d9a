import assert from 'node:assert/strict';
import { freezeClock, useBrowser } from '../support/browser.js';

const { pageTest } = useBrowser();

pageTest('leave slides towards the side the content came from, over the exit token, then lets go', {}, async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { leave } = await import('/js/motion.js');
    document.documentElement.style.setProperty('--motion-exit', '60ms');
    const slide = async (direction) => {
      const element = document.body.appendChild(document.createElement('div'));
      const done = leave(element, direction);
      const [animation] = element.getAnimations();
      const timing = animation.effect.getTiming();
      const frames = animation.effect.getKeyframes();
      await done;
      return { duration: timing.duration, easing: timing.easing, last: [frames.at(-1).opacity, frames.at(-1).transform], left: element.getAnimations().length };
    };
    return { back: await slide(-1), forward: await slide(1) };
  });
  assert.deepEqual(result.back, { duration: 60, easing: 'cubic-bezier(0.4, 0, 1, 1)', last: ['0', 'translateX(14px)'], left: 0 });
  assert.deepEqual(result.forward.last, ['0', 'translateX(-14px)']);
});

pageTest('stagger numbers two lists in one run', {}, async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { stagger } = await import('/js/motion.js');
    const make = (n) => Array.from({ length: n }, () => document.createElement('div'));
    const blocks = make(2);
    const rows = make(3);
    const next = stagger(rows, stagger(blocks));
    return { next, numbers: [...blocks, ...rows].map((el) => el.style.getPropertyValue('--i')) };
  });
  assert.deepEqual(result, { next: 5, numbers: ['0', '1', '2', '3', '4'] });
});

pageTest('opening marks the element for 700 ms, then calls back', {}, async ({ page }) => {
  await freezeClock(page);
  await page.evaluate(async () => {
    const { opening } = await import('/js/motion.js');
    window.screenElement = document.body.appendChild(document.createElement('section'));
    window.openedCalls = 0;
    opening(window.screenElement, undefined, () => (window.openedCalls += 1));
  });
  const state = () => page.evaluate(() => [window.screenElement.className, window.openedCalls]);
  assert.deepEqual(await state(), ['is-opening', 0]);
  await page.clock.runFor(699);
  assert.deepEqual(await state(), ['is-opening', 0]);
  await page.clock.runFor(1);
  assert.deepEqual(await state(), ['', 1]);
});

pageTest('closeDialog fades once however often it is asked; Escape takes the same way', {}, async ({ page }) => {
  await page.evaluate(async () => {
    const { animateDialogClose, closeDialog } = await import('/js/motion.js');
    document.documentElement.style.setProperty('--motion-exit', '80ms');
    const dialog = document.body.appendChild(document.createElement('dialog'));
    dialog.append(Object.assign(document.createElement('button'), { textContent: 'Fertig' }));
    window.closes = 0;
    dialog.addEventListener('close', () => (window.closes += 1));
    animateDialogClose(dialog);
    window.dialog = dialog;
    dialog.showModal();
    closeDialog(dialog);
    closeDialog(dialog);
    window.during = [dialog.open, dialog.dataset.closing];
  });
  assert.deepEqual(await page.evaluate(() => window.during), [true, 'true']);
  await page.waitForFunction(() => !window.dialog.open);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 120)));
  assert.deepEqual(await page.evaluate(() => [window.closes, window.dialog.dataset.closing, window.dialog.getAnimations().length]), [1, undefined, 0]);

  // A long fade, so a busy machine cannot end it before it is looked at.
  await page.evaluate(() => {
    document.documentElement.style.setProperty('--motion-exit', '1000ms');
    window.dialog.showModal();
  });
  await page.getByRole('button', { name: 'Fertig' }).click();
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [window.dialog.open, window.dialog.dataset.closing]), [true, 'true']);
  await page.waitForFunction(() => !window.dialog.open);
  assert.equal(await page.evaluate(() => window.closes), 2);
});

pageTest('under reduced motion nothing moves: leave at once, opening in the next turn, dialogs close at once', {}, async ({ page }) => {
  // The preference is read at every call, so a change while the page is open counts at once.
  const leaves = () =>
    page.evaluate(async () => {
      const { leave } = await import('/js/motion.js');
      const element = document.body.appendChild(document.createElement('div'));
      const left = leave(element, 1);
      const animations = element.getAnimations().length;
      await left;
      return animations;
    });
  assert.equal(await leaves(), 1);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await leaves(), 0);
  const result = await page.evaluate(async () => {
    const { opening, closeDialog } = await import('/js/motion.js');
    const element = document.body.appendChild(document.createElement('section'));
    let called = false;
    opening(element, 700, () => (called = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const dialog = document.body.appendChild(document.createElement('dialog'));
    dialog.showModal();
    closeDialog(dialog);
    return { opening: [element.className, called], dialog: [dialog.open, dialog.getAnimations().length] };
  });
  assert.deepEqual(result, { opening: ['', true], dialog: [false, 0] });
});
