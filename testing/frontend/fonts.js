// The font files the pages embed, and where the pinned npm package keeps each of them.
// scripts/update-fonts copies them; the unit tests check that src/fonts still equals them.
import { fileURLToPath } from 'node:url';

const PACKAGE = fileURLToPath(new URL('./node_modules/@fontsource-variable/inter/', import.meta.url));

export const FONT_FILES = [
  { name: 'inter-latin-wght-normal.woff2', from: `${PACKAGE}files/inter-latin-wght-normal.woff2` },
  { name: 'inter-latin-ext-wght-normal.woff2', from: `${PACKAGE}files/inter-latin-ext-wght-normal.woff2` },
  { name: 'OFL.txt', from: `${PACKAGE}LICENSE` },
];
