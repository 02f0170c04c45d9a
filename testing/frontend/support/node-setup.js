// Loaded with `node --import` before the unit tests.
import { register } from 'node:module';

register('./core-hooks.js', import.meta.url);
