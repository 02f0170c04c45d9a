// A small static server for the browser tests: src/ under the shell's content-security
// policy, plus the blank test page under /__test__/. With a harness set as `core`, the
// page's messages and event polls under /__core__/ go on to it, so the page talks to
// its own origin as the policy wants. With an `initScript` set (the WebKitGTK runs, whose
// driver cannot add scripts to a page), every HTML page gets that script first, served
// from the same origin so the policy lets it run.
import { createServer, request as forward } from 'node:http';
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

const INIT_SCRIPT = '/__test__/init.js';

// The paths of the harness a page may reach.
const CORE_PATHS = ['/message', '/events'];

export async function startServer() {
  const served = { origin: null, core: null, initScript: null, close: null };
  const server = createServer(async (request, response) => {
    if (request.url.startsWith('/__core__/')) {
      proxy(request, response, served.core);
      return;
    }
    // Chromium asks for a favicon no page of the program names; no answer is no error.
    if (request.url === '/favicon.ico') {
      response.writeHead(204);
      response.end();
      return;
    }
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (path === INIT_SCRIPT && served.initScript !== null) {
      response.writeHead(200, { 'Content-Type': TYPES['.js'], 'Cache-Control': 'no-store' });
      response.end(served.initScript);
      return;
    }
    const file = locate(path);
    try {
      if (!file) throw new Error('outside the served folders');
      let body = await readFile(file);
      if (served.initScript !== null && extname(file) === '.html') body = withInitScript(body);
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
  served.origin = `http://127.0.0.1:${server.address().port}`;
  served.close = () => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return served;
}

function proxy(request, response, core) {
  const path = request.url.slice('/__core__'.length);
  if (!core || !CORE_PATHS.includes(path.split('?')[0])) {
    response.writeHead(404, { 'Content-Security-Policy': POLICY });
    response.end();
    return;
  }
  const upstream = forward(`${core}${path}`, { method: request.method, headers: { 'content-type': request.headers['content-type'] ?? 'text/plain' } }, (answer) => {
    response.writeHead(answer.statusCode, { 'Content-Type': answer.headers['content-type'] ?? 'application/json', 'Cache-Control': 'no-store' });
    answer.pipe(response);
  });
  // A page that went away takes its waiting poll with it.
  response.on('close', () => upstream.destroy());
  upstream.on('error', () => {
    if (!response.headersSent) response.writeHead(502);
    response.end();
  });
  request.pipe(upstream);
}

// The init script before anything else of the page, as the first element of its head.
function withInitScript(body) {
  const html = body.toString('utf8');
  const tag = `<script src="${INIT_SCRIPT}"></script>`;
  const head = html.search(/<head[^>]*>/i);
  if (head < 0) return Buffer.from(tag + html);
  const end = html.indexOf('>', head) + 1;
  return Buffer.from(html.slice(0, end) + tag + html.slice(end));
}

function locate(path) {
  if (path.startsWith('/__test__/')) return inside(SUPPORT, path.slice('/__test__/'.length));
  return inside(SRC, path.slice(1));
}

function inside(root, relative) {
  const file = normalize(join(root, relative));
  return file.startsWith(root) && !file.endsWith(sep) ? file : null;
}
