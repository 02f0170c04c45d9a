// The one stroke icon set of the pages. Every icon is a list of shapes on a 24 by 24
// grid, each a vector-graphics tag name and its attributes; `svg` in js/dom draws them
// stroked in the current text colour with round caps and joins. Dots are the only
// filled shapes.

const path = (d, extra = {}) => ['path', { d, ...extra }];
const circle = (cx, cy, r) => ['circle', { cx, cy, r }];
const rect = (x, y, width, height, rx) => ['rect', { x, y, width, height, rx }];
const dot = (cx, cy, r = 1.1) => ['circle', { cx, cy, r, fill: 'currentColor', stroke: 'none' }];

export const icons = {
  // One path of path length 1, so the style sheet draws the tick with a single dash.
  check: [path('M5 12.5l4.5 4.5L19 7.5', { pathLength: 1 })],
  fileNew: [
    path('M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z'),
    path('M14 3v5h5'),
    path('M12 11.5v6'),
    path('M9 14.5h6'),
  ],
  file: [
    path('M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z'),
    path('M14 3v5h5'),
  ],
  skip: [circle(12, 12, 9), path('M8 12h8')],
  lock: [rect(5, 11, 14, 10, 2), path('M8 11V7.5a4 4 0 0 1 8 0V11')],
  alert: [
    path('M10.3 4.3 2.7 17.6A2 2 0 0 0 4.4 20.5h15.2a2 2 0 0 0 1.7-2.9L13.7 4.3a2 2 0 0 0-3.4 0z'),
    path('M12 9.5v4'),
    dot(12, 17, 1.15),
  ],
  upload: [
    path('M12 15V4'),
    path('M7.5 8.5 12 4l4.5 4.5'),
    path('M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4'),
  ],
  folder: [path('M3 7a2 2 0 0 1 2-2h4.2l2 2.5H19a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z')],
  chevronRight: [path('M9 6l6 6-6 6')],
  chevronLeft: [path('M15 6l-6 6 6 6')],
  chevronDown: [path('M6 9l6 6 6-6')],
  close: [path('M6 6l12 12'), path('M18 6 6 18')],
  computer: [rect(3, 4, 18, 12, 2), path('M12 16v4'), path('M8 20h8')],
  info: [circle(12, 12, 9), path('M12 11v5.5'), dot(12, 7.75, 1.15)],
  search: [circle(11, 11, 6.5), path('M20 20l-4.2-4.2')],
  settings: [path(cog(12, 12, 9.2, 7, 8)), circle(12, 12, 3)],
  power: [path('M12 3v8'), path('M6.4 6.6a8 8 0 1 0 11.2 0')],
  link: [
    path('M10 13.5a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1.3 1.3'),
    path('M14 10.5a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1.3-1.3'),
  ],
  external: [
    path('M18 13.5V18a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4.5'),
    path('M14.5 4H20v5.5'),
    path('M20 4l-9 9'),
  ],
  send: [path('M21 3 10.5 13.5'), path('M21 3l-6.5 18-4-7.5L3 9.5z')],
  copy: [
    rect(8, 8, 12, 12, 2.5),
    path('M16 8V6.5A2.5 2.5 0 0 0 13.5 4h-7A2.5 2.5 0 0 0 4 6.5v7A2.5 2.5 0 0 0 6.5 16H8'),
  ],
  plus: [path('M12 5v14'), path('M5 12h14')],
};

// A cog outline: `teeth` flat-topped teeth between the outer and the inner radius,
// computed once so the wheel stays symmetric without hand-placed points.
function cog(cx, cy, outer, inner, teeth) {
  const step = (2 * Math.PI) / teeth;
  const point = (radius, angle) =>
    `${(cx + radius * Math.cos(angle)).toFixed(2)} ${(cy + radius * Math.sin(angle)).toFixed(2)}`;
  const parts = [];
  for (let i = 0; i < teeth; i += 1) {
    const a = i * step - Math.PI / 2;
    parts.push(
      `${i === 0 ? 'M' : 'L'}${point(inner, a - step * 0.32)}`,
      `L${point(outer, a - step * 0.17)}`,
      `L${point(outer, a + step * 0.17)}`,
      `L${point(inner, a + step * 0.32)}`,
      `A${inner} ${inner} 0 0 1 ${point(inner, a + step * 0.68)}`,
    );
  }
  return `${parts.join('')}Z`;
}
