import assert from 'node:assert/strict';

// Picture comparisons: what a page draws, as the engine paints it, against a picture file of
// the program's own. The window is shot twice: as it is, then with the picture laid over the
// element at the same fractional place; the pixels inside the picture's square are compared.

// The program's mark: the file the core writes as its tray icon.
export const MARK = 'assets/mark.svg';
// Where the application icon (256 units) holds the mark: its square at 20, 16, 216 wide.
export const APP_ICON_SQUARE = { x: 20 / 256, y: 16 / 256, size: 216 / 256 };
// The share of differing pixels below which two pictures are the same picture (a paper
// plane on the same square differs in about 15 %, another colour in most).
const SAME_PICTURE = 0.02;
const WHOLE = { x: 0, y: 0, size: 1 };
// The edges of the rounded square stay out of the comparison: only the glyph on it counts.
const INSET = 2 / 22;
// A pixel differs when no pixel next to its place in the other shot (a step of one either
// way, for anti-aliasing and rounding) comes within this of it in every colour channel.
const CHANNEL_LIMIT = 48;

// The element shows `picture` in its `square`, as painted.
export async function assertDrawnAs(page, selector, picture, square = WHOLE) {
  const share = await differenceFrom(page, selector, picture, square);
  assert.ok(share < SAME_PICTURE, `${selector} differs from ${picture} in ${(share * 100).toFixed(1)} % of its pixels`);
}

// The share (0 to 1) of pixels inside the element's `square` (fractions of its box) that
// differ from `picture` drawn over that square.
async function differenceFrom(page, selector, picture, square = WHOLE) {
  await page.evaluate(
    async ([wanted, src]) => {
      const element = document.querySelector(wanted);
      element.scrollIntoView({ block: 'center' });
      // Entrances fade and slide the element in: it is shot as it stands once they are over.
      const finite = document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(finite.map((animation) => animation.finished.catch(() => null)));
      // The element's own picture may be the same file: fetched and decoded before the shot.
      await element.decode?.().catch(() => null);
      await Object.assign(new Image(), { src }).decode();
    },
    [selector, picture],
  );
  const before = await page.screenshot({});
  const area = await page.evaluate(
    async ([wanted, src, part]) => {
      const box = document.querySelector(wanted).getBoundingClientRect();
      const area = { x: box.left + part.x * box.width, y: box.top + part.y * box.height, size: part.size * box.width };
      // A drawing of the window's size in CSS pixels, so the picture lands on fractions too.
      const ns = 'http://www.w3.org/2000/svg';
      const over = document.createElementNS(ns, 'svg');
      const [width, height] = [window.innerWidth, window.innerHeight];
      over.setAttribute('viewBox', `0 0 ${width} ${height}`);
      over.setAttribute('data-overlay', 'picture');
      over.setAttribute('style', `position:fixed;left:0;top:0;width:${width}px;height:${height}px;z-index:2147483647;pointer-events:none`);
      const image = document.createElementNS(ns, 'image');
      for (const [name, value] of Object.entries({ href: src, x: area.x, y: area.y, width: area.size, height: area.size, preserveAspectRatio: 'none' }))
        image.setAttribute(name, value);
      const loaded = new Promise((resolve, reject) => {
        image.addEventListener('load', resolve);
        image.addEventListener('error', () => reject(new Error(`${src} did not load`)));
      });
      over.append(image);
      document.body.append(over);
      await loaded;
      return area;
    },
    [selector, picture, square],
  );
  const after = await page.screenshot({});
  return page.evaluate(
    async ([shots, { x, y, size }, inset, limit]) => {
      document.querySelector('[data-overlay="picture"]').remove();
      // The square's inside with one pixel around it, as RGBA rows.
      const pixels = async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = document.createElement('canvas');
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        const context = canvas.getContext('2d');
        context.drawImage(bitmap, 0, 0);
        // The shot may be at the screen's scale rather than in CSS pixels.
        const scale = bitmap.width / window.innerWidth;
        const side = Math.round(size * (1 - 2 * inset) * scale);
        const data = context.getImageData(Math.round((x + inset * size) * scale) - 1, Math.round((y + inset * size) * scale) - 1, side + 2, side + 2).data;
        return { data, side };
      };
      const [drawn, wanted] = await Promise.all(shots.map(pixels));
      const { side } = drawn;
      const width = side + 2;
      const near = (a, b, at) => {
        for (let dy = -1; dy <= 1; dy += 1) {
          for (let dx = -1; dx <= 1; dx += 1) {
            const other = at + 4 * (dy * width + dx);
            if ([0, 1, 2].every((c) => Math.abs(a.data[at + c] - b.data[other + c]) <= limit)) return true;
          }
        }
        return false;
      };
      let differing = 0;
      for (let row = 1; row <= side; row += 1) {
        for (let column = 1; column <= side; column += 1) {
          const at = 4 * (row * width + column);
          if (!near(drawn, wanted, at) || !near(wanted, drawn, at)) differing += 1;
        }
      }
      return differing / (side * side);
    },
    [[before.toString('base64'), after.toString('base64')], area, INSET, CHANNEL_LIMIT],
  );
}
