// QR codes (ISO/IEC 18004, Model 2) for the location appeal: byte mode, level M, versions 1 to 15.
// Written for a handful of calls per appeal, so nothing is tabled or cached.
(function (root) {
  'use strict';

  var MAX_VERSION = 15;
  var TOO_LONG = 'text too long for a QR code';
  // Level M rows of the standard's error-correction table, index = version.
  var EC_PER_BLOCK = [0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24];
  var BLOCKS = [0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10];

  function utf8(text) {
    var out = [];
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        var d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) {
          c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
          i++;
        }
      }
      if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd; // a lone surrogate, as TextEncoder does
      if (c < 0x80) out.push(c);
      else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return out;
  }

  function alignmentPositions(version) {
    if (version === 1) return [];
    var count = Math.floor(version / 7) + 2;
    var step = Math.ceil((version * 4 + 4) / (count * 2 - 2)) * 2;
    var result = [6];
    for (var pos = version * 4 + 10; result.length < count; pos -= step) result.splice(1, 0, pos);
    return result;
  }

  function rawModules(version) {
    var bits = (16 * version + 128) * version + 64;
    if (version >= 2) {
      var n = Math.floor(version / 7) + 2;
      bits -= (25 * n - 10) * n - 55;
      if (version >= 7) bits -= 36;
    }
    return bits;
  }

  function dataCodewords(version) {
    return Math.floor(rawModules(version) / 8) - EC_PER_BLOCK[version] * BLOCKS[version];
  }

  // GF(256) over x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
  function gfMul(a, b) {
    var r = 0;
    for (var i = 7; i >= 0; i--) {
      r = (r << 1) ^ ((r >>> 7) * 0x11d);
      r ^= ((b >>> i) & 1) * a;
    }
    return r;
  }

  // Coefficients of prod(x - a^i), i < degree, highest power dropped (it is 1).
  function generator(degree) {
    var poly = [];
    for (var i = 0; i < degree - 1; i++) poly.push(0);
    poly.push(1);
    var root = 1;
    for (var k = 0; k < degree; k++) {
      for (var j = 0; j < poly.length; j++) {
        poly[j] = gfMul(poly[j], root);
        if (j + 1 < poly.length) poly[j] ^= poly[j + 1];
      }
      root = gfMul(root, 0x02);
    }
    return poly;
  }

  function remainder(data, gen) {
    var rem = gen.map(function () { return 0; });
    data.forEach(function (b) {
      var factor = b ^ rem.shift();
      rem.push(0);
      for (var i = 0; i < gen.length; i++) rem[i] ^= gfMul(gen[i], factor);
    });
    return rem;
  }

  function codewords(bytes) {
    var version = 1;
    while (version <= MAX_VERSION &&
           4 + (version <= 9 ? 8 : 16) + 8 * bytes.length > dataCodewords(version) * 8) version++;
    if (version > MAX_VERSION) throw new Error(TOO_LONG);

    var capacity = dataCodewords(version) * 8;
    var bits = [];
    function put(value, len) { for (var i = len - 1; i >= 0; i--) bits.push((value >>> i) & 1); }
    put(4, 4);
    put(bytes.length, version <= 9 ? 8 : 16);
    bytes.forEach(function (b) { put(b, 8); });
    put(0, Math.min(4, capacity - bits.length));
    put(0, (8 - bits.length % 8) % 8);
    var data = [];
    for (var i = 0; i < bits.length; i += 8) {
      var byte = 0;
      for (var j = 0; j < 8; j++) byte = (byte << 1) | bits[i + j];
      data.push(byte);
    }
    for (var pad = 0xec; data.length < capacity / 8; pad ^= 0xec ^ 0x11) data.push(pad);

    var blockCount = BLOCKS[version];
    var ecLen = EC_PER_BLOCK[version];
    var total = Math.floor(rawModules(version) / 8);
    var shortBlocks = blockCount - total % blockCount;
    var shortLen = Math.floor(total / blockCount) - ecLen;
    var gen = generator(ecLen);
    var blocks = [];
    for (var b = 0, at = 0; b < blockCount; b++) {
      var len = shortLen + (b < shortBlocks ? 0 : 1);
      var dat = data.slice(at, at + len);
      at += len;
      blocks.push({ data: dat, ec: remainder(dat, gen) });
    }
    var result = [];
    for (var k = 0; k <= shortLen; k++) {
      blocks.forEach(function (blk) { if (k < blk.data.length) result.push(blk.data[k]); });
    }
    for (var e = 0; e < ecLen; e++) blocks.forEach(function (blk) { result.push(blk.ec[e]); });
    return { version: version, words: result };
  }

  var MASKS = [
    function (x, y) { return (x + y) % 2 === 0; },
    function (x, y) { return y % 2 === 0; },
    function (x) { return x % 3 === 0; },
    function (x, y) { return (x + y) % 3 === 0; },
    function (x, y) { return (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0; },
    function (x, y) { return (x * y) % 2 + (x * y) % 3 === 0; },
    function (x, y) { return ((x * y) % 2 + (x * y) % 3) % 2 === 0; },
    function (x, y) { return ((x + y) % 2 + (x * y) % 3) % 2 === 0; }
  ];

  function Symbol(version) {
    var size = version * 4 + 17;
    this.size = size;
    this.dark = [];
    this.fixed = [];
    for (var y = 0; y < size; y++) {
      this.dark.push(new Array(size).fill(false));
      this.fixed.push(new Array(size).fill(false));
    }
  }

  Symbol.prototype.set = function (x, y, on) {
    this.dark[y][x] = on;
    this.fixed[y][x] = true;
  };

  Symbol.prototype.drawFormat = function (mask) {
    var data = mask; // level M is 00
    var rem = data;
    for (var i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
    var bits = ((data << 10) | rem) ^ 0x5412;
    var n = this.size;
    function bit(k) { return ((bits >>> k) & 1) !== 0; }
    for (var a = 0; a <= 5; a++) this.set(8, a, bit(a));
    this.set(8, 7, bit(6));
    this.set(8, 8, bit(7));
    this.set(7, 8, bit(8));
    for (var b = 9; b < 15; b++) this.set(14 - b, 8, bit(b));
    for (var c = 0; c < 8; c++) this.set(n - 1 - c, 8, bit(c));
    for (var d = 8; d < 15; d++) this.set(8, n - 15 + d, bit(d));
    this.set(8, n - 8, true);
  };

  Symbol.prototype.drawFunctions = function (version) {
    var n = this.size;
    var self = this;
    for (var i = 0; i < n; i++) {
      this.set(6, i, i % 2 === 0);
      this.set(i, 6, i % 2 === 0);
    }
    [[3, 3], [n - 4, 3], [3, n - 4]].forEach(function (c) {
      for (var dy = -4; dy <= 4; dy++) {
        for (var dx = -4; dx <= 4; dx++) {
          var x = c[0] + dx, y = c[1] + dy;
          var ring = Math.max(Math.abs(dx), Math.abs(dy));
          if (x >= 0 && x < n && y >= 0 && y < n) self.set(x, y, ring !== 2 && ring !== 4);
        }
      }
    });
    var pos = alignmentPositions(version);
    var last = pos.length - 1;
    pos.forEach(function (cy, i) {
      pos.forEach(function (cx, j) {
        if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) return;
        for (var dy = -2; dy <= 2; dy++) {
          for (var dx = -2; dx <= 2; dx++) {
            self.set(cx + dx, cy + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
          }
        }
      });
    });
    this.drawFormat(0);
    if (version >= 7) {
      var rem = version;
      for (var k = 0; k < 12; k++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
      var bits = (version << 12) | rem;
      for (var m = 0; m < 18; m++) {
        var on = ((bits >>> m) & 1) !== 0;
        var a = n - 11 + m % 3, b = Math.floor(m / 3);
        this.set(a, b, on);
        this.set(b, a, on);
      }
    }
  };

  Symbol.prototype.place = function (words) {
    var n = this.size;
    var i = 0;
    for (var right = n - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      var upward = ((right + 1) & 2) === 0;
      for (var v = 0; v < n; v++) {
        var y = upward ? n - 1 - v : v;
        for (var j = 0; j < 2; j++) {
          var x = right - j;
          if (this.fixed[y][x] || i >= words.length * 8) continue;
          this.dark[y][x] = ((words[i >>> 3] >>> (7 - (i & 7))) & 1) !== 0;
          i++;
        }
      }
    }
  };

  Symbol.prototype.applyMask = function (mask) {
    var test = MASKS[mask];
    for (var y = 0; y < this.size; y++) {
      for (var x = 0; x < this.size; x++) {
        if (!this.fixed[y][x] && test(x, y)) this.dark[y][x] = !this.dark[y][x];
      }
    }
  };

  var FINDER_A = [1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0];
  var FINDER_B = [0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1];

  function linePenalty(line) {
    var points = 0;
    var run = 1;
    for (var i = 1; i <= line.length; i++) {
      if (i < line.length && line[i] === line[i - 1]) {
        run++;
      } else {
        if (run >= 5) points += run - 2;
        run = 1;
      }
    }
    for (var s = 0; s + 11 <= line.length; s++) {
      var a = true, b = true;
      for (var k = 0; k < 11; k++) {
        var m = line[s + k] ? 1 : 0;
        if (m !== FINDER_A[k]) a = false;
        if (m !== FINDER_B[k]) b = false;
      }
      if (a) points += 40;
      if (b) points += 40;
    }
    return points;
  }

  function penalty(dark) {
    var n = dark.length;
    var points = 0;
    var count = 0;
    for (var y = 0; y < n; y++) {
      var column = [];
      for (var x = 0; x < n; x++) {
        column.push(dark[x][y]);
        if (dark[y][x]) count++;
        if (x + 1 < n && y + 1 < n) {
          var c = dark[y][x];
          if (dark[y][x + 1] === c && dark[y + 1][x] === c && dark[y + 1][x + 1] === c) points += 3;
        }
      }
      points += linePenalty(dark[y]) + linePenalty(column);
    }
    var total = n * n;
    points += 10 * (Math.ceil(Math.abs(20 * count - 10 * total) / total) - 1);
    return points;
  }

  function matrix(text) {
    var cw = codewords(utf8(String(text)));
    var sym = new Symbol(cw.version);
    sym.drawFunctions(cw.version);
    sym.place(cw.words);
    var best = 0, bestPoints = Infinity;
    for (var mask = 0; mask < 8; mask++) {
      sym.applyMask(mask);
      sym.drawFormat(mask);
      var points = penalty(sym.dark);
      if (points < bestPoints) {
        best = mask;
        bestPoints = points;
      }
      sym.applyMask(mask);
    }
    sym.applyMask(best);
    sym.drawFormat(best);
    return sym.dark;
  }

  var SVG_NS = 'http://www.w3.org/2000/svg';

  function svg(text) {
    var m = matrix(text);
    var n = m.length;
    var q = 4;
    var doc = root.document;
    var el = doc.createElementNS(SVG_NS, 'svg');
    el.setAttribute('viewBox', '0 0 ' + (n + 2 * q) + ' ' + (n + 2 * q));
    el.setAttribute('shape-rendering', 'crispEdges');
    var bg = doc.createElementNS(SVG_NS, 'rect');
    bg.setAttribute('width', '100%');
    bg.setAttribute('height', '100%');
    bg.setAttribute('fill', '#fff');
    el.appendChild(bg);
    var d = '';
    for (var y = 0; y < n; y++) {
      for (var x = 0; x < n; x++) {
        if (m[y][x]) d += 'M' + (x + q) + ' ' + (y + q) + 'h1v1h-1z';
      }
    }
    var path = doc.createElementNS(SVG_NS, 'path');
    path.setAttribute('fill', '#000');
    path.setAttribute('d', d);
    el.appendChild(path);
    return el;
  }

  root.QlmQr = Object.freeze({ matrix: matrix, svg: svg });
})(typeof window !== 'undefined' ? window : globalThis);
