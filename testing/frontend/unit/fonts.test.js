// The committed font files must be the pinned package's, byte for byte.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { FONT_FILES } from '../fonts.js';

test('src/fonts equals the pinned @fontsource-variable/inter (scripts/update-fonts)', () => {
  for (const { name, from } of FONT_FILES) {
    const committed = readFileSync(new URL(`../../../src/fonts/${name}`, import.meta.url));
    assert.ok(committed.equals(readFileSync(from)), `${name} differs from the pinned package`);
  }
});
