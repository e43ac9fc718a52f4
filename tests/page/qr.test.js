// The QR encoder, checked against the standard's own constants and read back by zbarimg.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../page/qr.js'), 'utf8');

// Just enough of a document for QlmQr.svg, serialising to SVG text.
class Node {
  constructor(ns, tag) { this.ns = ns; this.tag = tag; this.attrs = new Map(); this.children = []; }
  setAttribute(k, v) { this.attrs.set(k, String(v)); }
  getAttribute(k) { return this.attrs.has(k) ? this.attrs.get(k) : null; }
  appendChild(c) { this.children.push(c); return c; }
  toString() {
    const a = [...this.attrs].map(([k, v]) => ` ${k}="${v}"`).join('');
    const xmlns = this.tag === 'svg' ? ` xmlns="${this.ns}"` : '';
    return `<${this.tag}${xmlns}${a}>${this.children.join('')}</${this.tag}>`;
  }
}

function load() {
  const window = { document: { createElementNS: (ns, tag) => new Node(ns, tag) } };
  const context = vm.createContext({ window });
  vm.runInContext(SOURCE, context);
  return { window, context };
}
const { window: page, context } = load();
const QlmQr = page.QlmQr;
const bytes = (s) => Buffer.from(s, 'utf8');

// ---- An independent reader: standard constants, no code shared with the encoder. ----
const EC = { 1: [10, 1], 2: [16, 1], 3: [26, 1], 4: [18, 2], 5: [24, 2], 6: [16, 4], 7: [18, 4], 8: [22, 4],
  9: [22, 5], 10: [26, 5], 11: [30, 5], 12: [22, 8], 13: [22, 9], 14: [24, 9], 15: [24, 10] };
const ALIGN = { 2: [6, 18], 3: [6, 22], 4: [6, 26], 5: [6, 30], 6: [6, 34], 7: [6, 22, 38], 8: [6, 24, 42],
  9: [6, 26, 46], 10: [6, 28, 50], 11: [6, 30, 54], 12: [6, 32, 58], 13: [6, 34, 62], 14: [6, 26, 46, 66],
  15: [6, 26, 48, 70] };
// ISO/IEC 18004 Table D.1: version information bit streams.
const VERSION_INFO = { 7: 0x07c94, 8: 0x085bc, 9: 0x09a99, 10: 0x0a4d3, 11: 0x0bbf6, 12: 0x0c762,
  13: 0x0d847, 14: 0x0e60d, 15: 0x0f928 };
// Table C.1, level M (00), masks 0 to 7, after the 0x5412 mask.
const FORMAT_M = [0x5412, 0x5125, 0x5e7c, 0x5b4b, 0x45f9, 0x40ce, 0x4f97, 0x4aa0];
const MASKS = [(x, y) => (x + y) % 2 === 0, (x, y) => y % 2 === 0, (x) => x % 3 === 0,
  (x, y) => (x + y) % 3 === 0, (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
  (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0, (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
  (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0];

function functionMap(version) {
  const n = version * 4 + 17;
  const f = Array.from({ length: n }, () => new Array(n).fill(false));
  const box = (x0, y0, w, h) => { for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) f[y][x] = true; };
  box(0, 0, 9, 9); box(n - 8, 0, 8, 9); box(0, n - 8, 9, 8); // finders, separators, format areas
  box(6, 0, 1, n); box(0, 6, n, 1);
  const a = ALIGN[version] || [];
  for (const cy of a) for (const cx of a) {
    if ((cx === 6 && cy === 6) || (cx === 6 && cy === a[a.length - 1]) || (cy === 6 && cx === a[a.length - 1])) continue;
    box(cx - 2, cy - 2, 5, 5);
  }
  if (version >= 7) { box(n - 11, 0, 3, 6); box(0, n - 11, 6, 3); }
  return f;
}

function readFormat(m) {
  const n = m.length;
  const bit = (x, y) => (m[y][x] ? 1 : 0);
  let first = 0, second = 0;
  const a = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
  a.forEach(([x, y], i) => { first |= bit(x, y) << i; });
  for (let i = 0; i < 8; i++) second |= bit(n - 1 - i, 8) << i;
  for (let i = 8; i < 15; i++) second |= bit(8, n - 15 + i) << i;
  return { first, second, dark: m[n - 8][8] };
}

function readVersionBlocks(m) {
  const n = m.length;
  let upper = 0, lower = 0;
  for (let i = 0; i < 18; i++) {
    const a = n - 11 + (i % 3), b = Math.floor(i / 3);
    upper |= (m[b][a] ? 1 : 0) << i;
    lower |= (m[a][b] ? 1 : 0) << i;
  }
  return { upper, lower };
}

function gfMul(a, b) {
  let r = 0;
  for (; b; b >>= 1, a = (a << 1) ^ (a & 0x80 ? 0x11d : 0)) if (b & 1) r ^= a;
  return r & 0xff;
}

// Reads the codewords back out of a symbol; every block's syndromes must be zero, then the payload.
function readBack(m) {
  const n = m.length;
  const version = (n - 17) / 4;
  const mask = FORMAT_M.indexOf(readFormat(m).first);
  assert.ok(mask >= 0, 'format information is level M with a known mask');
  const f = functionMap(version);
  const bits = [];
  let up = true;
  for (let right = n - 1; right > 0; right -= 2) {
    if (right === 6) right = 5;
    for (let i = 0; i < n; i++) {
      const y = up ? n - 1 - i : i;
      for (const x of [right, right - 1]) if (!f[y][x]) bits.push(m[y][x] !== MASKS[mask](x, y) ? 1 : 0);
    }
    up = !up;
  }
  const [ecLen, blocks] = EC[version];
  const total = Math.floor(bits.length / 8);
  const words = [];
  for (let i = 0; i < total; i++) words.push(parseInt(bits.slice(i * 8, i * 8 + 8).join(''), 2));
  const shortBlocks = blocks - (total % blocks);
  const shortData = Math.floor(total / blocks) - ecLen;
  const blockData = Array.from({ length: blocks }, (_, b) => shortData + (b < shortBlocks ? 0 : 1));
  const data = blockData.map(() => []);
  let k = 0;
  for (let i = 0; i <= shortData; i++) for (let b = 0; b < blocks; b++) if (i < blockData[b]) data[b].push(words[k++]);
  const ec = data.map(() => []);
  for (let i = 0; i < ecLen; i++) for (let b = 0; b < blocks; b++) ec[b].push(words[k++]);
  data.forEach((d, b) => {
    const all = d.concat(ec[b]);
    for (let i = 0, root = 1; i < ecLen; i++, root = gfMul(root, 2)) {
      let s = 0;
      for (const w of all) s = gfMul(s, root) ^ w;
      assert.equal(s, 0, `block ${b} syndrome ${i}`);
    }
  });
  const stream = data.flat().map((w) => w.toString(2).padStart(8, '0')).join('');
  assert.equal(stream.slice(0, 4), '0100', 'byte mode');
  const countBits = version <= 9 ? 8 : 16;
  const count = parseInt(stream.slice(4, 4 + countBits), 2);
  const payload = [];
  for (let i = 0; i < count; i++) payload.push(parseInt(stream.slice(4 + countBits + i * 8, 12 + countBits + i * 8), 2));
  return { version, mask, count, payload: Buffer.from(payload) };
}

function penalty(m) {
  const n = m.length;
  let p = 0;
  const lines = [];
  for (let i = 0; i < n; i++) { lines.push(m[i]); lines.push(m.map((row) => row[i])); }
  for (const line of lines) {
    const s = line.map((v) => (v ? 1 : 0)).join('');
    for (const run of s.match(/0+|1+/g)) if (run.length >= 5) p += run.length - 2;
    for (let i = 0; i + 11 <= n; i++) {
      const w = s.slice(i, i + 11);
      if (w === '10111010000') p += 40;
      if (w === '00001011101') p += 40;
    }
  }
  let dark = 0;
  for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
    if (m[y][x]) dark++;
    if (x + 1 < n && y + 1 < n && m[y][x] === m[y][x + 1] && m[y][x] === m[y + 1][x] && m[y][x] === m[y + 1][x + 1]) p += 3;
  }
  return p + 10 * (Math.ceil(Math.abs(20 * dark - 10 * n * n) / (n * n)) - 1);
}

// The same symbol under another mask, format information included.
function remask(m, from, to) {
  const n = m.length;
  const f = functionMap((n - 17) / 4);
  const out = m.map((row, y) => row.map((v, x) => (f[y][x] ? v : v !== MASKS[from](x, y) !== MASKS[to](x, y))));
  const bits = FORMAT_M[to];
  const at = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
  at.forEach(([x, y], i) => { out[y][x] = ((bits >> i) & 1) === 1; });
  for (let i = 0; i < 8; i++) out[8][n - 1 - i] = ((bits >> i) & 1) === 1;
  for (let i = 8; i < 15; i++) out[n - 15 + i][8] = ((bits >> i) & 1) === 1;
  return out;
}

// ---- The table. ----
const E = '\u00e9';
const SIZES = [
  ['empty text', '', 1],
  ['14 bytes', 'a'.repeat(14), 1],
  ['15 bytes', 'a'.repeat(15), 2],
  ['seven e-acute letters are 14 bytes', E.repeat(7), 1],
  ['seven e-acute letters and one more byte', E.repeat(7) + 'a', 2],
  ['180 bytes, 8-bit count', 'b'.repeat(180), 9],
  ['181 bytes', 'b'.repeat(181), 10],
  ['213 bytes, 16-bit count', 'c'.repeat(213), 10],
  ['214 bytes', 'c'.repeat(214), 11],
  ['412 bytes', 'd'.repeat(412), 15],
  ['206 e-acute letters are 412 bytes', E.repeat(206), 15],
];

test('version by length in UTF-8 bytes, read back without a single error', () => {
  for (const [name, text, version] of SIZES) {
    const m = QlmQr.matrix(text);
    assert.equal(m.length, version * 4 + 17, name);
    const got = readBack(m);
    assert.equal(got.version, version, name);
    assert.equal(got.count, bytes(text).length, name);
    assert.deepEqual(got.payload, bytes(text), name);
  }
});

test('texts too long for version 15 are refused by both operations', () => {
  for (const text of ['e'.repeat(413), E.repeat(206) + 'x', '\u{1F600}'.repeat(104)]) {
    assert.throws(() => QlmQr.matrix(text), { message: 'text too long for a QR code' });
    assert.throws(() => QlmQr.svg(text), { message: 'text too long for a QR code' });
  }
});

test('format and version information in both copies', () => {
  for (let version = 1; version <= 15; version++) {
    const text = 'v'.repeat(version === 1 ? 3 : [0, 14, 26, 42, 62, 84, 106, 122, 152, 180, 213, 251, 287, 331, 362][version - 1] + 1);
    const m = QlmQr.matrix(text);
    assert.equal(m.length, version * 4 + 17);
    const format = readFormat(m);
    assert.equal(format.first, format.second, `v${version} format copies`);
    assert.ok(FORMAT_M.includes(format.first), `v${version} level M`);
    assert.equal(format.dark, true, `v${version} dark module`);
    const blocks = readVersionBlocks(m);
    if (version >= 7) {
      assert.equal(blocks.upper, VERSION_INFO[version], `v${version} upper-right block`);
      assert.equal(blocks.lower, VERSION_INFO[version], `v${version} lower-left block`);
    }
    readBack(m); // with versions up to 6 the version areas hold data: a stray block would break a syndrome
  }
});

test('the mask with the fewest points wins, the lower number on a tie', () => {
  // Found by search: each of these has two masks with equal, lowest points.
  const ties = [['6t', 2], ['a5', 2], ['bu', 0], ['d8', 0], ['dt', 0], ['h6', 3]];
  for (const [code, want] of ties) {
    const m = QlmQr.matrix('https://qlm.example/locate?c=' + code);
    const { mask } = readBack(m);
    const points = MASKS.map((_, k) => penalty(remask(m, mask, k)));
    const best = Math.min(...points);
    assert.equal(points.filter((p) => p === best).length, 2, `${code}: ${points}`);
    assert.equal(mask, want, `${code}: ${points}`);
  }
  for (let i = 0; i < 120; i++) {
    const text = 'https://qlm.example/locate?c=' + (i * 7919).toString(36) + '&v=' + 'x'.repeat(i % 40);
    const m = QlmQr.matrix(text);
    const { mask } = readBack(m);
    const points = MASKS.map((_, k) => penalty(remask(m, mask, k)));
    assert.equal(mask, points.indexOf(Math.min(...points)), `${text}: ${points}`);
  }
});

test('the SVG: quiet zone of four modules, viewBox, one square per dark module', () => {
  const text = 'https://qlm.example/locate?code=AB12CD34EF&n=1';
  const m = QlmQr.matrix(text);
  assert.equal(m.length, 33, 'version 4');
  const el = QlmQr.svg(text);
  assert.equal(el.tag, 'svg');
  assert.equal(el.ns, 'http://www.w3.org/2000/svg');
  assert.equal(el.getAttribute('viewBox'), '0 0 41 41');
  assert.equal(el.getAttribute('shape-rendering'), 'crispEdges');
  assert.equal(el.getAttribute('width'), null);
  assert.equal(el.getAttribute('height'), null);
  const [rect, pathEl] = el.children;
  assert.deepEqual([rect.tag, rect.getAttribute('width'), rect.getAttribute('height'), rect.getAttribute('fill')],
    ['rect', '100%', '100%', '#fff']);
  assert.equal(pathEl.getAttribute('fill'), '#000');
  const squares = pathEl.getAttribute('d').match(/M\d+ \d+h1v1h-1z/g);
  assert.equal(squares.join(''), pathEl.getAttribute('d'));
  const want = [];
  m.forEach((row, y) => row.forEach((dark, x) => { if (dark) want.push(`M${x + 4} ${y + 4}h1v1h-1z`); }));
  assert.deepEqual(squares, want);
  assert.equal(QlmQr.svg('').getAttribute('viewBox'), '0 0 29 29');
});

test('one global with exactly two operations, and the same text gives the same code', () => {
  assert.deepEqual(Object.keys(page), ['document', 'QlmQr']);
  assert.deepEqual(Object.keys(QlmQr).sort(), ['matrix', 'svg']);
  const before = Object.keys(context).sort();
  assert.deepEqual(before, ['window']);
  assert.deepEqual(QlmQr.matrix('same'), QlmQr.matrix('same'));
  // Without a window object the encoder lands on the script host's global object.
  const bare = vm.createContext({});
  vm.runInContext(SOURCE, bare);
  assert.equal(typeof vm.runInContext('QlmQr.matrix', bare), 'function');
});

test('zbarimg reads every code back to its text', () => {
  const texts = [
    'A', 'hello', 'https://qlm.example/locate?code=7QX2M9KD4T', E.repeat(7), 'Gr\u00fc\u00dfe aus K\u00f6ln',
    '\u6771\u4eac\u306e\u5929\u6c17', 'emoji \u{1F3B2}\u{1F0CF}', 'a'.repeat(14), 'a'.repeat(15),
    'b'.repeat(180), 'c'.repeat(213), 'd'.repeat(412), 'Line one\nLine two\ttab',
    'https://qlm.example/locate?t=' + 'Zx9'.repeat(30), '0123456789'.repeat(12), '!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~',
    'x'.repeat(62), 'y'.repeat(63), 'z'.repeat(122), 'w'.repeat(123), 'q'.repeat(331), 'Q'.repeat(362),
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qlm-qr-'));
  try {
    texts.forEach((text, i) => {
      const svgFile = path.join(dir, `${i}.svg`);
      const png = path.join(dir, `${i}.png`);
      fs.writeFileSync(svgFile, QlmQr.svg(text).toString());
      execFileSync('rsvg-convert', ['-w', '600', '-h', '600', '-o', png, svgFile]);
      const out = execFileSync('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', '-Sqrcode.binary', png]);
      assert.deepEqual(out, Buffer.concat([bytes(text), Buffer.from('\n')]), JSON.stringify(text));
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
