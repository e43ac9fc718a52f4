// A tiny server for page/ that answers the way the window host does: content type by extension, the page's
// content security policy on HTML, and the site's host and address written into index.html in place of the
// markers @SITE_HOST@ and @SITE_URL@, HTML-escaped.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const PAGE = path.resolve(__dirname, '../../page');
// The release build's site host and address (QLM_SITE_HOST, QLM_SITE_URL).
const SITE_HOST = 'qlmr.example';
const SITE_URL = 'https://qlmr.example';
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

const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function writeSite(html, site) {
  return html.replaceAll('@SITE_HOST@', escapeHtml(site.host)).replaceAll('@SITE_URL@', escapeHtml(site.url));
}

function start(site = { host: SITE_HOST, url: SITE_URL }) {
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
    let body = fs.readFileSync(file);
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type.startsWith('text/html')) {
      headers['content-security-policy'] = csp();
      if (rel === '/index.html') body = Buffer.from(writeSite(body.toString('utf8'), site), 'utf8');
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close() });
    });
  });
}

module.exports = { start, PAGE, SITE_HOST, SITE_URL };
