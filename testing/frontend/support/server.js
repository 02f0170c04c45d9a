// A small static server for the browser tests: src/ under the shell's content-security
// policy, plus the blank test page under /__test__/.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { POLICY } from './policy.js';
import { SRC, SUPPORT } from './paths.js';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.txt': 'text/plain; charset=utf-8',
};

export async function startServer() {
  const server = createServer(async (request, response) => {
    // Chromium asks for a favicon no page of the program names; no answer is no error.
    if (request.url === '/favicon.ico') {
      response.writeHead(204);
      response.end();
      return;
    }
    const file = locate(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      if (!file) throw new Error('outside the served folders');
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': POLICY,
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404, { 'Content-Security-Policy': POLICY });
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

function locate(path) {
  if (path.startsWith('/__test__/')) return inside(SUPPORT, path.slice('/__test__/'.length));
  return inside(SRC, path.slice(1));
}

function inside(root, relative) {
  const file = normalize(join(root, relative));
  return file.startsWith(root) && !file.endsWith(sep) ? file : null;
}
