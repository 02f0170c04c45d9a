// The content-security policy the shell serves every page with. The browser tests serve
// src/ under exactly this header, so a page that breaks it fails here first.
export const POLICY = [
  "default-src 'self'",
  "img-src 'self' https: http://127.0.0.1:* http://localhost:* data:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
  "script-src 'self'",
  'connect-src ipc: http://ipc.localhost',
].join('; ');
