// Every module of the front end imports in node: none touches the page at import time.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { test } from 'node:test';
import { icons } from '../../../src/js/icons.js';

const JS = new URL('../../../src/js/', import.meta.url);

test('every module imports without a page', async () => {
  const files = readdirSync(JS, { recursive: true }).filter((name) => name.endsWith('.js'));
  assert.ok(files.includes('screens/onboarding.js'));
  for (const file of files) {
    await assert.doesNotReject(import(new URL(file, JS).href), file);
  }
});

test('icons: the named set, stroke shapes on the 24 grid, dots filled, the tick drawable in one dash', () => {
  assert.deepEqual(Object.keys(icons).sort(), [
    'alert', 'check', 'chevronDown', 'chevronLeft', 'chevronRight', 'close', 'computer', 'copy', 'external', 'file',
    'fileNew', 'folder', 'info', 'link', 'lock', 'plus', 'power', 'search', 'send', 'settings', 'skip', 'upload',
  ]);
  for (const [name, shapes] of Object.entries(icons)) {
    assert.ok(shapes.length > 0, name);
    for (const [tag, attributes] of shapes) {
      assert.ok(['path', 'circle', 'rect'].includes(tag), `${name}: ${tag}`);
      for (const value of Object.values(attributes)) assert.doesNotMatch(String(value), /NaN|undefined/, name);
      if (attributes.fill) assert.deepEqual([attributes.fill, attributes.stroke], ['currentColor', 'none'], name);
    }
  }
  assert.deepEqual(icons.check.map(([tag, attributes]) => [tag, attributes.pathLength]), [['path', 1]]);
  assert.deepEqual(icons.alert.at(-1)[1].r, 1.15);
  assert.deepEqual(icons.info.at(-1)[1].r, 1.15);
});
