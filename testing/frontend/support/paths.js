// Where the tests find the front end, and the one test-only stand-in they may serve.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const SRC = fileURLToPath(new URL('../../../src/', import.meta.url));
export const SUPPORT = fileURLToPath(new URL('./', import.meta.url));
const REAL_CORE = new URL('../../../src/js/core.js', import.meta.url);
const STAND_IN_CORE = new URL('./core.js', import.meta.url);

// js/core belongs to the window shell; until it is in src/ the tests use the stand-in.
export function coreUrl() {
  return existsSync(REAL_CORE) ? REAL_CORE : STAND_IN_CORE;
}
export const REAL_CORE_URL = REAL_CORE.href;
