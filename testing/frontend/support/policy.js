// The content-security policy the shell serves every page with, read from the
// program's own constant so the browser tests can never drift from it.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const contextHeader = fileURLToPath(new URL('../../../desktop/src/app/context.hpp', import.meta.url));
const source = readFileSync(contextHeader, 'utf8');
const declaration = source.match(/CONTENT_SECURITY_POLICY\s*=((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/);
if (!declaration) throw new Error('CONTENT_SECURITY_POLICY not found in context.hpp');

export const POLICY = [...declaration[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('');
