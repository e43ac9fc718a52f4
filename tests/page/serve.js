// A tiny server for page/ that answers the way the window host does: content type by extension and the
// page's content security policy on HTML.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const PAGE = path.resolve(__dirname, '../../page');
// The release build's site host (QLM_SITE_HOST), as the markup names it.
const SITE_HOST = 'qlmr.example';
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.webp': 'image/webp', '.ttf': 'font/ttf',
};

function hashSource(file) {
  const text = fs.readFileSync(path.join(PAGE, file), 'utf8').replace(/\r\n/g, '\n');
  return `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

function csp() {
  return [
    "default-src 'self'",
    'connect-src ipc: http://ipc.localhost',
    "img-src 'self'",
    "style-src 'self'",
    "font-src 'self'",
    `script-src 'self' ${hashSource('qr.js')} ${hashSource('main.js')}`,
  ].join('; ');
}

function start() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let rel = decodeURIComponent(url.pathname);
    if (rel === '/') rel = '/index.html';
    if (rel === '/favicon.ico') {
      // Chromium asks for this on its own; the window host's web view does not, and the page names none.
      res.writeHead(204);
      res.end();
      return;
    }
    const file = path.join(PAGE, rel);
    requests.push(rel);
    const type = TYPES[path.extname(file)];
    if (!file.startsWith(PAGE + path.sep) || !type || !fs.existsSync(file)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const body = fs.readFileSync(file);
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type.startsWith('text/html')) headers['content-security-policy'] = csp();
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close() });
    });
  });
}

module.exports = { start, PAGE, SITE_HOST };
