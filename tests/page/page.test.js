// The page in headless Chromium under its content security policy: the markup's load-time state, the
// style sheet's rules at each window size, and screenshots for a person to look at.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { start, PAGE, SITE_HOST } = require('./serve');

const SHOTS = process.env.QLM_PAGE_SHOTS || path.resolve(__dirname, '../../build/dev/page-shots');
const CHROMIUM = process.env.QLM_CHROMIUM || '/usr/bin/chromium';

const IDS = [
  'shell', 'tiles', 'open-friends', 'online-count', 'open-settings',
  'stage', 'name', 'tagline', 'news', 'news-head', 'news-more', 'news-body', 'news-older', 'toasts', 'dock',
  'state-line', 'bar', 'fill', 'cells', 'manage-wrap', 'secondary', 'manage', 'manage-menu', 'primary',
  'friends', 'friends-head', 'close-friends', 'signin', 'email', 'password', 'code-row', 'code', 'remember',
  'signin-error', 'signin-go', 'make-account', 'roster', 'me', 'me-name', 'me-status', 'appear', 'add-form',
  'add-name', 'friends-error', 'lists',
  'settings', 'settings-head', 'folders', 'auto-update', 'limit', 'autostart', 'account-section', 'account-line',
  'sign-out', 'about-line', 'settings-error',
  'appeal', 'appeal-head', 'appeal-close', 'appeal-text', 'appeal-scan', 'appeal-qr', 'appeal-code',
  'appeal-status', 'appeal-error', 'appeal-go',
];

let server, context, dataDir;

test.before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  server = await start();
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qlm-chromium-'));
  context = await chromium.launchPersistentContext(dataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 720 },
  });
});

test.after(async () => {
  await context?.close();
  server?.close();
  if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
});

// Opens the page and records every console error, page error, CSP violation and failed request.
async function open({ width = 1280, height = 720, reducedMotion = 'no-preference' } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion });
  await page.goto(server.url, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  return { page, problems };
}

async function clean(page, problems) {
  const violations = await page.evaluate(() => window.__violations);
  assert.deepEqual(violations, [], 'no CSP violation');
  assert.deepEqual(problems, [], 'no console error, failed request or page error');
}

const px = (v) => parseFloat(v);

test('the markup has no inline script, style or handler', () => {
  const html = fs.readFileSync(path.join(PAGE, 'index.html'), 'utf8');
  assert.doesNotMatch(html, /<style/i);
  assert.doesNotMatch(html, /\sstyle\s*=/i);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.deepEqual(scripts.map((m) => m[1].trim()), ['src="qr.js"', 'type="module" src="main.js"']);
  assert.ok(scripts.every((m) => m[2].trim() === ''));
  assert.ok(html.lastIndexOf('<script') > html.lastIndexOf('</dialog>'), 'the scripts close the body');
});

test('every id once, and the state at load', async () => {
  const { page, problems } = await open();
  const ids = await page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id));
  for (const id of IDS) assert.equal(ids.filter((x) => x === id).length, 1, `#${id} once`);
  assert.equal(new Set(ids).size, ids.length, 'no id twice');

  const state = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    // Seen or not, by the layout alone: the attribute does nothing without the style sheet's [hidden] rule.
    const shown = (id) => $(id).getClientRects().length > 0;
    return {
      lang: document.documentElement.lang,
      title: document.title,
      product: $('stage').dataset.product,
      name: $('name').textContent,
      tagline: $('tagline').textContent,
      line: $('state-line').textContent,
      primary: $('primary').textContent,
      primaryEnabled: !$('primary').disabled,
      secondary: shown('secondary'),
      bar: shown('bar'),
      barValue: [$('bar').getAttribute('role'), $('bar').getAttribute('aria-valuemin'), $('bar').getAttribute('aria-valuemax'), $('bar').getAttribute('aria-valuenow')],
      news: $('news-body').textContent.trim(),
      newsMore: [shown('news-more'), $('news-more').textContent],
      friendsShown: shown('friends'),
      signin: shown('signin'),
      roster: shown('roster'),
      settingsOpen: $('settings').open,
      appealOpen: $('appeal').open,
      menu: [shown('manage-menu'), ...[...$('manage-menu').querySelectorAll('button')].map((b) => `${b.dataset.act}:${b.textContent}:${b.className}`)],
      manage: [$('manage').getAttribute('aria-expanded'), $('manage').getAttribute('aria-label'), $('manage').title],
      openFriends: [$('open-friends').getAttribute('aria-controls'), $('open-friends').getAttribute('aria-expanded')],
      badge: [shown('online-count'), $('online-count').textContent],
      remember: $('remember').checked,
      autoUpdate: $('auto-update').checked,
      autostart: $('autostart').checked,
      limit: [$('limit').type, $('limit').min, $('limit').step, $('limit').inputMode, $('limit').value],
      code: [$('code').inputMode, $('code').autocomplete, $('code').maxLength],
      email: [$('email').type, $('email').required, $('email').autocomplete],
      password: [$('password').type, $('password').required, $('password').autocomplete],
      addName: [$('add-name').placeholder, $('add-name').autocomplete, $('add-name').spellcheck],
      settingsForm: $('settings').querySelector('form').getAttribute('method'),
      sections: [...$('settings').querySelectorAll('h3')].map((h) => h.textContent),
      account: $('account-line').textContent,
      signOut: $('sign-out').hidden,
      about: $('about-line').textContent,
      appealGo: $('appeal-go').textContent,
      appealScan: $('appeal-scan').hidden,
      scanHelp: $('appeal-scan').querySelector('p').textContent,
      lede: document.querySelector('#signin .lede').textContent,
      makeAccount: $('make-account').textContent,
      art: getComputedStyle(document.querySelector('.art'), '::before').backgroundImage,
      order: [...$('shell').children].map((e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '')),
      actions: [...document.querySelector('.actions').children].map((e) => e.id),
      qr: typeof window.QlmQr === 'object' && Object.keys(window.QlmQr).sort().join(),
    };
  });
  assert.deepEqual(state, {
    lang: 'en',
    title: 'Quillmar client',
    product: 'quillmar',
    name: 'Quillmar',
    tagline: 'Wake in Revizir 9. Walk out into the Briskel.',
    line: 'Looking for the latest version…',
    primary: 'Install',
    primaryEnabled: true,
    secondary: false,
    bar: false,
    barValue: ['progressbar', '0', '100', '0'],
    news: 'Loading the latest notes…',
    newsMore: [false, `Full notes on ${SITE_HOST}`],
    friendsShown: true,
    signin: false,
    roster: false,
    settingsOpen: false,
    appealOpen: false,
    menu: [false, 'repair:Repair game files:', 'folder:Change install folder:', 'uninstall:Uninstall:danger'],
    manage: ['false', 'Manage the game', 'Manage the game'],
    openFriends: ['friends', 'true'],
    badge: [false, ''],
    remember: true,
    autoUpdate: false,
    autostart: false,
    limit: ['number', '0', '100', 'numeric', ''],
    code: ['numeric', 'one-time-code', 8],
    email: ['email', true, 'username'],
    password: ['password', true, 'current-password'],
    addName: ['Add a friend: Name#1234', 'off', false],
    settingsForm: 'dialog',
    sections: ['Install folders', 'Downloads', 'This computer', 'Account', 'About'],
    account: 'Not signed in.',
    signOut: true,
    about: 'Quillmar client',
    appealGo: 'Show the code for my phone',
    appealScan: true,
    scanHelp: `Can't scan it? On your phone, open ${SITE_HOST}/locate and type this code:`,
    lede: `Sign in with your ${SITE_HOST} account to see who's playing and answer invites.`,
    makeAccount: `No account? Make one at ${SITE_HOST}`,
    art: `url("${server.url}img/quillmar.webp")`,
    order: ['nav', 'main#stage', 'aside#friends'],
    actions: ['manage-wrap', 'primary'],
    qr: 'matrix,svg',
  });
  await shot(page, '1280x720-load');
  await clean(page, problems);
  await page.close();
});

test('fonts and pictures load', async () => {
  const { page, problems } = await open();
  const result = await page.evaluate(async () => {
    const faces = [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`);
    await Promise.all([...document.fonts].map((f) => f.load()));
    const images = ['quillmar.webp', 'racing.webp', 'casino_ext.webp', 'casino_floor.webp', 'casino_reels.webp',
      'casino_wheel.webp', 'casino_pool.webp', 'casino_bar.webp', 'casino_cage.webp', 'casino_porch.webp',
      'game_quillmar.svg', 'game_racing.svg', 'game_casinos.svg', 'gear.svg', 'people.svg', 'dots.svg', 'close.svg'];
    const sizes = await Promise.all(images.map((name) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(`${name} ${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => resolve(`${name} failed`);
      img.src = 'img/' + name;
    })));
    return {
      faces: [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`).sort(),
      stencil: document.fonts.check('800 38px "Big Shoulders Stencil"'),
      sizes,
      before: faces.length,
    };
  });
  assert.deepEqual(result.faces, ['Barlow Semi Condensed 400 loaded', 'Barlow Semi Condensed 500 loaded',
    'Barlow Semi Condensed 600 loaded', 'Big Shoulders Stencil 100 900 loaded']);
  assert.ok(result.stencil);
  assert.deepEqual(result.sizes.filter((s) => s.endsWith('webp 1600x900') === false && s.includes('.webp')), []);
  assert.deepEqual(result.sizes.filter((s) => /^(game_)/.test(s)).map((s) => s.split(' ')[1]), ['64x64', '64x64', '64x64']);
  assert.deepEqual(result.sizes.filter((s) => /^(gear|people|dots|close)/.test(s)).map((s) => s.split(' ')[1]), ['24x24', '24x24', '24x24', '24x24']);
  await clean(page, problems);
  await page.close();
});

// Draws what the script will draw, so the style sheet's look of each state can be measured and seen.
async function fill(page, { signedIn = false } = {}) {
  await page.evaluate(({ signedIn: roster }) => {
    const $ = (id) => document.getElementById(id);
    const mk = (tag, cls, text) => { const e = document.createElement(tag); if (cls) e.className = cls; if (text != null) e.textContent = text; return e; };
    for (const [id, name, soon] of [['quillmar', 'Quillmar', null], ['racing', 'Racing', 'Coming soon'], ['casinos', 'Casinos', 'Closed where you are']]) {
      const li = mk('li'); const b = mk('button', 'tile'); b.dataset.id = id; b.type = 'button';
      b.setAttribute('aria-current', id === 'quillmar' ? 'true' : 'false');
      const t = mk('span', 'thumb'); t.setAttribute('aria-hidden', 'true');
      b.append(t, mk('span', 'tile-name', name)); if (soon) b.append(mk('span', 'soon', soon));
      li.append(b); $('tiles').append(li);
    }
    const body = $('news-body'); body.textContent = '';
    body.append(mk('p', 'ver', 'Version 2.4.1'), mk('p', 'when', '3 December 2026'),
      mk('p', 'sum', 'Night falls faster in the Briskel, and the vault doors remember who you are.'));
    body.append(mk('h3', null, 'New'));
    const ul = mk('ul'); ['Dust storms that close the eastern road.', 'A second bunk in the Revizir 9 barracks.'].forEach((t) => ul.append(mk('li', null, t)));
    body.append(ul);
    for (const [i, v] of ['2.4.1', '2.4.0', '2.3.7'].entries()) { const b = mk('button', null, v); b.type = 'button'; b.setAttribute('aria-pressed', i === 0 ? 'true' : 'false'); $('news-older').append(b); }
    $('news-more').hidden = false;
    $('state-line').textContent = 'Downloading…';
    $('bar').hidden = false; $('fill').style.width = '42%';
    for (const [dt, dd] of [['Done', '42%'], ['Downloaded', '1.2 GB of 2.9 GB'], ['Speed', '12.4 MB/s'], ['Time left', 'About 3 min'], ['File', '3 of 18']]) {
      const g = mk('div'); g.append(mk('dt', null, dt), mk('dd', null, dd)); $('cells').append(g);
    }
    $('primary').textContent = 'Update'; $('primary').dataset.sub = '2.9 GB'; $('primary').classList.add('has-sub');
    $('secondary').hidden = false; $('secondary').textContent = 'Cancel';
    if (roster) {
      $('roster').hidden = false; $('me-name').textContent = 'Wren#1234'; $('online-count').hidden = false; $('online-count').textContent = '2';
      const grp = mk('section', 'group'); const h = mk('h3'); h.append(mk('span', null, 'Playing now'), mk('span', null, '2')); grp.append(h);
      const list = mk('ul');
      for (const [n, line, playing] of [['Juno', 'In Revizir 9', true], ['Okafor', 'Crossing the Briskel', true], ['Tamsin', 'Last played 2 h ago', false]]) {
        const li = mk('li', 'friend' + (playing ? ' playing' : '')); const dc = mk('span', 'dotcell'); dc.append(mk('span', 'row-dot'));
        const who = mk('div', 'who'); const hd = mk('p', 'handle', n); hd.append(mk('small', null, '#4821')); who.append(hd, mk('p', 'line', line));
        const acts = mk('div', 'acts'); acts.append(mk('button', 'plate-btn small', 'Invite'));
        li.append(dc, who, acts); list.append(li);
      }
      grp.append(list); $('lists').append(grp);
    } else {
      $('signin').hidden = false;
    }
  }, { signedIn });
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

test('layout at 1280x720: columns, dock, tag and focus', async () => {
  const { page, problems } = await open();
  await fill(page);
  await page.waitForTimeout(250);
  const m = await page.evaluate(() => {
    const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
    const box = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
    return {
      columns: cs('#shell').gridTemplateColumns,
      dock: box('#dock').height,
      tagW: box('#primary').width,
      tagH: box('#primary').height,
      tagClip: cs('#primary').clipPath,
      tagFont: cs('#primary').fontFamily.split(',')[0] + ' ' + cs('#primary').fontWeight + ' ' + cs('#primary').fontSize,
      sub: cs('#primary', '::after').content,
      name: cs('#name').fontSize,
      selectable: [cs('#stage').userSelect, cs('#dock').userSelect, cs('#email').userSelect],
      body: cs('body').backgroundColor,
      errorEmpty: [box('#signin-error').height, cs('#signin-error').borderLeftStyle],
      newsCol: cs('#stage').gridTemplateColumns.split(' ')[1],
      rightmost: box('#primary').right > box('#manage').right,
    };
  });
  assert.equal(m.columns, '92px 888px 300px');
  assert.equal(m.dock, 116);
  assert.ok(m.tagW >= 232 && m.tagH >= 74, `tag ${m.tagW}x${m.tagH}`);
  assert.match(m.tagClip, /^polygon/);
  assert.equal(m.tagFont, '"Big Shoulders Stencil" 800 38px');
  assert.equal(m.sub, '"2.9 GB"');
  assert.equal(m.name, '115.2px'); // 9% of 1280
  assert.deepEqual(m.selectable, ['none', 'none', 'text']);
  assert.equal(m.body, 'rgb(21, 18, 14)');
  assert.ok(m.errorEmpty[0] >= 19, 'an empty error keeps one line');
  assert.equal(m.errorEmpty[1], 'none');
  assert.equal(m.newsCol, '340px');
  assert.ok(m.rightmost);
  await shot(page, '1280x720');

  // An error shows its bar only when it holds text.
  const bar = await page.evaluate(() => {
    const e = document.getElementById('signin-error'); e.textContent = 'That password is not right.';
    return getComputedStyle(e).borderLeft;
  });
  assert.equal(bar, '3px solid rgb(192, 65, 43)');

  // Keyboard focus: the tag drops its cut corners for a plain outline; a mouse click draws none.
  await page.focus('#secondary');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => ({ id: document.activeElement.id, clip: getComputedStyle(document.activeElement).clipPath, outline: getComputedStyle(document.activeElement).outline }));
  assert.equal(focused.id, 'manage');
  await page.keyboard.press('Tab');
  const tag = await page.evaluate(() => ({ id: document.activeElement.id, clip: getComputedStyle(document.activeElement).clipPath, outline: getComputedStyle(document.activeElement).outline, offset: getComputedStyle(document.activeElement).outlineOffset }));
  assert.deepEqual(tag, { id: 'primary', clip: 'none', outline: 'rgb(227, 178, 26) solid 3px', offset: '4px' });
  await shot(page, '1280x720-tag-focus');
  await page.evaluate(() => document.activeElement.blur());
  assert.match(await page.evaluate(() => getComputedStyle(document.getElementById('primary')).clipPath), /^polygon/);

  // Hiding the panel folds its column to 0 and makes it invisible.
  const off = await page.evaluate(() => {
    document.getElementById('shell').classList.add('friends-off');
    return [getComputedStyle(document.getElementById('shell')).gridTemplateColumns, getComputedStyle(document.getElementById('friends')).visibility];
  });
  assert.deepEqual(off, ['92px 1188px 0px', 'hidden']);
  await clean(page, problems);
  await page.close();
});

test('narrow and low windows', async () => {
  const cases = [
    // width, height, name size, dock, friends position, tagline display, news width
    { w: 1180, h: 720, friends: '280px', stageCols: 1, name: 'clamp' },
    { w: 1000, h: 720, overlay: true },
    { w: 1280, h: 620, dock: 104, tagline: 'none', tagH: 66 },
    { w: 900, h: 580, overlay: true, dock: 104, tagline: 'none' },
  ];
  for (const c of cases) {
    const { page, problems } = await open({ width: c.w, height: c.h });
    await fill(page, { signedIn: true });
    const m = await page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        cols: cs('#shell').gridTemplateColumns.split(' ').length,
        stageCols: cs('#stage').gridTemplateColumns.split(' ').length,
        friendsPos: cs('#friends').position,
        friendsW: document.getElementById('friends').getBoundingClientRect().width,
        dock: document.getElementById('dock').getBoundingClientRect().height,
        tagline: cs('#tagline').display,
        tagH: document.getElementById('primary').getBoundingClientRect().height,
        tagW: document.getElementById('primary').getBoundingClientRect().width,
        newsW: document.getElementById('news').getBoundingClientRect().width,
        stageW: document.getElementById('stage').getBoundingClientRect().width,
        name: parseFloat(cs('#name').fontSize),
      };
    });
    const label = `${c.w}x${c.h}`;
    if (c.w <= 1180) {
      assert.equal(m.stageCols, 1, label);
      assert.ok(m.newsW <= 460 && m.newsW <= m.stageW - 46, `${label} news ${m.newsW}`);
      assert.ok(Math.abs(m.name - Math.min(90, Math.max(56, c.w * 0.07))) < 0.01, `${label} name ${m.name}`);
    } else {
      assert.equal(m.stageCols, 2, label);
    }
    if (c.overlay) {
      assert.equal(m.cols, 2, label);
      assert.equal(m.friendsPos, 'fixed', label);
      assert.equal(m.friendsW, 280, label);
      assert.ok(m.tagW >= 190, label);
      await shot(page, `${label}-friends`);
      const gone = await page.evaluate(() => {
        document.getElementById('shell').classList.add('friends-off');
        return getComputedStyle(document.getElementById('friends')).display;
      });
      assert.equal(gone, 'none', `${label}: a closed overlay is not displayed`);
    } else {
      assert.equal(m.cols, 3, label);
      assert.equal(m.friendsPos, 'static', label);
      if (c.friends) assert.equal(m.friendsW, 280, label);
    }
    assert.equal(m.dock, c.dock || 116, label);
    assert.equal(m.tagline, c.tagline || 'block', label);
    if (c.tagH) assert.ok(m.tagH >= c.tagH && m.tagH < 74, label);
    await shot(page, label);
    await clean(page, problems);
    await page.close();
  }
});

test('reduced motion: no transitions for the fill, no fade or drift for slides', async () => {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const { page, problems } = await open({ reducedMotion });
    const m = await page.evaluate(() => {
      const art = document.querySelector('.art');
      const slide = document.createElement('div');
      slide.className = 'slide on';
      slide.style.backgroundImage = 'url(img/casino_floor.webp)';
      art.append(slide);
      document.getElementById('stage').dataset.product = 'casinos';
      const s = getComputedStyle(slide);
      const f = getComputedStyle(document.getElementById('fill'));
      return { fill: f.transitionDuration, fade: s.transitionDuration, drift: s.animationName, position: s.backgroundPosition };
    });
    if (reducedMotion === 'reduce') {
      assert.deepEqual(m, { fill: '0s', fade: '0s', drift: 'none', position: '50% 45%' });
      await page.waitForTimeout(100);
      await shot(page, '1280x720-reduced-motion-casinos');
    } else {
      assert.deepEqual(m, { fill: '0.2s', fade: '1.6s', drift: 'drift', position: '50% 45%' });
    }
    await clean(page, problems);
    await page.close();
  }
});

// The window host marks a page that no GPU draws with the class no-gpu: the slides then fade and drift on
// the same paths but change only in steps (each a full repaint on the CPU), and reduced motion still stops both.
test('without a GPU the slides fade and drift in steps on the same paths', async () => {
  // A new layer turning on, its fade and drift sampled across their whole length: [opacity...], [scale...].
  const sample = (page, gpu) => page.evaluate((gpu) => {
    document.documentElement.classList.toggle('no-gpu', !gpu);
    const slide = document.createElement('div');
    slide.className = 'slide';
    document.querySelector('.art').append(slide);
    getComputedStyle(slide).opacity;
    slide.classList.add('on');
    const animations = slide.getAnimations();
    const fade = animations.find((a) => a instanceof CSSTransition);
    const drift = animations.find((a) => a instanceof CSSAnimation);
    if (!fade && !drift) return { animations: animations.length };
    const read = (anim, ms, pick) => {
      const out = [];
      anim.pause();
      for (let t = 0; t <= ms; t += ms / 400) {
        anim.currentTime = t;
        out.push(pick(getComputedStyle(slide)));
      }
      return out;
    };
    const opacity = read(fade, 1600, (s) => Number(s.opacity));
    const scale = read(drift, 9000, (s) => new DOMMatrix(s.transform).a);
    slide.remove();
    return { animations: animations.length, opacity, scale };
  }, gpu);
  const distinct = (v) => new Set(v.map((x) => x.toFixed(5))).size;
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const { page, problems } = await open({ reducedMotion });
    const smooth = await sample(page, true);
    const stepped = await sample(page, false);
    if (reducedMotion === 'reduce') {
      assert.deepEqual([smooth, stepped], [{ animations: 0 }, { animations: 0 }], 'no fade or drift either way');
    } else {
      assert.ok(distinct(smooth.opacity) > 100 && distinct(smooth.scale) > 100, 'with a GPU: a new value each frame');
      assert.ok(distinct(stepped.opacity) <= 17, `fade in 16 steps, not ${distinct(stepped.opacity)}`);
      assert.ok(distinct(stepped.scale) <= 55, `drift in 54 steps, not ${distinct(stepped.scale)}`);
      // Each step is the smooth path rounded to the nearest step: never off by more than half of one.
      stepped.opacity.forEach((v, i) => assert.ok(Math.abs(v - smooth.opacity[i]) <= 1 / 32 + 1e-3,
        `fade at sample ${i}: ${v} against ${smooth.opacity[i]}`));
      stepped.scale.forEach((v, i) => assert.ok(Math.abs(v - smooth.scale[i]) <= 0.03 / 54 + 1e-4,
        `drift at sample ${i}: ${v} against ${smooth.scale[i]}`));
      assert.deepEqual([stepped.opacity.at(-1), stepped.scale.at(-1), stepped.scale[0]], [1, 1, 1.06]);
    }
    await clean(page, problems);
    await page.close();
  }
});

test('dialogs and the QR code look right', async () => {
  const { page, problems } = await open();
  await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const mk = (tag, cls, text) => { const e = document.createElement(tag); if (cls) e.className = cls; if (text != null) e.textContent = text; return e; };
    for (const [name, dir] of [['Quillmar', '/home/wren/Games/Quillmar'], ['Quillmar Racing', '']]) {
      const row = mk('div', 'folder'); const p = mk('span', 'path', dir); p.title = dir;
      const b = mk('button', 'plate-btn small', 'Change'); b.type = 'button';
      row.append(mk('span', null, name), p, b); $('folders').append(row);
    }
    $('settings').showModal();
  });
  const settings = await page.evaluate(() => {
    const d = document.getElementById('settings').getBoundingClientRect();
    return { w: d.width, scroll: getComputedStyle(document.getElementById('settings')).overflowY, path: getComputedStyle(document.querySelector('.path')).userSelect };
  });
  assert.equal(settings.w, 640);
  assert.equal(settings.path, 'text');
  await shot(page, '1280x720-settings');
  await page.evaluate(() => {
    document.getElementById('settings').close();
    const $ = (id) => document.getElementById(id);
    $('appeal-text').textContent = "Scan this with your phone's camera. It opens a page for this appeal only, good for 10 minutes.";
    $('appeal-qr').append(window.QlmQr.svg('https://qlmr.example/locate?code=7QX2M9KD4T'));
    $('appeal-code').textContent = '7QX2 M9KD 4T';
    $('appeal-scan').hidden = false;
    $('appeal-go').hidden = true;
    $('appeal-status').textContent = 'Waiting for your phone. This updates by itself.';
    $('appeal').showModal();
  });
  const qr = await page.evaluate(() => document.querySelector('#appeal-qr svg').getBoundingClientRect().toJSON());
  assert.equal(qr.width, 220);
  assert.equal(qr.height, 220);
  await shot(page, '1280x720-appeal');
  // The code as the player sees it on screen reads back to the link.
  const crop = path.join(SHOTS, 'appeal-qr.png');
  await page.locator('#appeal-qr').screenshot({ path: crop });
  const read = execFileSync('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', crop]).toString();
  assert.equal(read, 'https://qlmr.example/locate?code=7QX2M9KD4T\n');
  await clean(page, problems);
  await page.close();
});

test('the served page names the configured site, escaped', async () => {
  const odd = await start({ host: 'a&b<i>.example', url: 'https://a&b<i>.example:8443' });
  const page = await context.newPage();
  try {
    await page.goto(odd.url, { waitUntil: 'load' });
    const seen = await page.evaluate(() => ({
      url: document.querySelector('meta[name="qlm-site-url"]').content,
      host: document.querySelector('meta[name="qlm-site-host"]').content,
      more: document.getElementById('make-account').textContent,
      bold: document.querySelectorAll('#appeal-scan b i').length,
    }));
    assert.deepEqual(seen, { url: 'https://a&b<i>.example:8443', host: 'a&b<i>.example',
      more: 'No account? Make one at a&b<i>.example', bold: 0 });
    assert.doesNotMatch(fs.readFileSync(path.join(PAGE, 'index.html'), 'utf8'), /qlmr\.example/, 'the markup names no site of its own');
  } finally {
    await page.close();
    odd.close();
  }
});

test('the dock keeps its facts inside it at every window size', async () => {
  for (const [w, h] of [[1280, 720], [1180, 720], [1000, 720], [900, 580], [900, 720], [1280, 620]]) {
    const { page, problems } = await open({ width: w, height: h });
    await fill(page, { signedIn: true });
    // A long download's texts.
    await page.evaluate(() => {
      const cells = document.getElementById('cells');
      cells.textContent = '';
      for (const [dt, dd] of [['Done', '42%'], ['Downloaded', '12.4 GB of 31.9 GB'], ['Speed', '99.9 MB/s'], ['Time left', 'About 12 h 30 min'], ['File', '1234 of 1800']]) {
        const g = document.createElement('div'); const t = document.createElement('dt'); t.textContent = dt; const d = document.createElement('dd'); d.textContent = dd;
        g.append(t, d); cells.append(g);
      }
    });
    const m = await page.evaluate(() => {
      const dock = document.getElementById('dock').getBoundingClientRect();
      const kids = [...document.getElementById('cells').children].map((c) => c.getBoundingClientRect());
      return { rows: new Set(kids.map((r) => Math.round(r.top))).size, bottom: Math.max(...kids.map((r) => r.bottom)), dockBottom: dock.bottom,
        right: Math.max(...kids.map((r) => r.right)), actions: document.querySelector('.actions').getBoundingClientRect().left };
    });
    const label = `${w}x${h}`;
    assert.ok(m.rows <= 2, `${label}: ${m.rows} rows of facts`);
    assert.ok(m.bottom <= m.dockBottom, `${label}: facts end at ${m.bottom}, the dock at ${m.dockBottom}`);
    assert.ok(m.right <= m.actions, `${label}: facts run under the buttons`);
    if (w === 900 && h === 580) await shot(page, `${label}-dock-facts`);
    await clean(page, problems);
    await page.close();
  }
});

test('a collapsible friend group keeps its count beside its title and Show at the end', async () => {
  const { page, problems } = await open();
  await fill(page, { signedIn: true });
  const m = await page.evaluate(() => {
    const mk = (tag, text) => { const e = document.createElement(tag); if (text != null) e.textContent = text; return e; };
    const group = mk('details'); group.className = 'group';
    const summary = mk('summary'); const h = mk('h3'); h.append(mk('span', 'Blocked'), mk('span', '14'));
    summary.append(h); group.append(summary, mk('ul'));
    document.getElementById('lists').append(group);
    const [title, count] = [...h.children].map((s) => s.getBoundingClientRect());
    const box = h.getBoundingClientRect();
    return { gap: count.left - title.right, room: box.right - count.right, after: getComputedStyle(h, '::after').content };
  });
  assert.ok(m.gap <= 10, `the count sits ${m.gap}px after the title`);
  assert.ok(m.room > 40, 'Show keeps the end of the row');
  assert.equal(m.after, '"Show"');
  await clean(page, problems);
  await page.close();
});
