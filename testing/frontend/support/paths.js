// Where the tests find the front end and their own test pages.
import { fileURLToPath } from 'node:url';

export const SRC = fileURLToPath(new URL('../../../src/', import.meta.url));
export const SUPPORT = fileURLToPath(new URL('./', import.meta.url));
