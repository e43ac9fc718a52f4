// Keyboard and controller navigation: spatial moves, back, the controller's buttons and its repeat timing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, open, PRODUCTS } = require('./harness');

let env;
test.before(async () => { env = await launch(); });
test.after(async () => { await env?.close(); });

// navigator.getGamepads gives window.__pads, which the test sets.
async function withPads(options = {}) {
  const p = await open(env, options);
  await p.eval(() => {
    window.__pads = [];
    Object.defineProperty(navigator, 'getGamepads', { value: () => window.__pads, configurable: true });
  });
  return p;
}

function pad(p, { buttons = [], axes = [0, 0], connected = true, slot = 0, count = 1 } = {}) {
  return p.eval(({ buttons: b, axes: a, connected: c, slot: s, count: n }) => {
    const pads = Array.from({ length: n }, () => null);
    pads[s] = { connected: c, axes: a, buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: b.includes(i), value: b.includes(i) ? 1 : 0 })) };
    window.__pads = pads;
    // As a browser does when a controller comes.
    if (c) window.dispatchEvent(new Event('gamepadconnected'));
  }, { buttons, axes, connected, slot, count });
}

// A press and release of one controller button.
async function tap(p, button) {
  await pad(p, { buttons: [button] });
  await p.frames(100);
  await pad(p, {});
  await p.frames(20);
}

const focused = (p) => p.eval(() => {
  const e = document.activeElement;
  return e === document.body ? 'body' : e.id || e.dataset.id || e.dataset.act || e.textContent.trim();
});

// A row of buttons alone on the page, so that moves can be counted.
async function row(p, n) {
  await p.eval((count) => {
    document.getElementById('shell').hidden = true;
    const box = document.createElement('div');
    box.id = 'fixture';
    for (let i = 0; i < count; i++) {
      const b = document.createElement('button');
      b.textContent = `b${i}`;
      b.style.position = 'fixed';
      b.style.left = `${20 + i * 60}px`;
      b.style.top = '100px';
      b.style.width = '40px';
      box.append(b);
    }
    document.body.append(box);
    box.firstChild.focus();
  }, n);
}

test('moving by place: the cheapest candidate ahead by more than 4 px', async () => {
  const p = await open(env);
  await p.eval(() => {
    document.getElementById('shell').hidden = true;
    // Centres: a (200, 200); b (300, 200); c (250, 230); d (203, 200), 3 px to the right.
    for (const [name, x, y] of [['a', 200, 200], ['c', 250, 230], ['b', 300, 200], ['d', 203, 200]]) {
      const e = document.createElement('button');
      e.id = name;
      e.style.position = 'fixed';
      e.style.left = `${x - 10}px`;
      e.style.top = `${y - 10}px`;
      e.style.width = '20px';
      e.style.height = '20px';
      e.style.padding = '0';
      e.style.border = '0';
      e.style.minWidth = '0';
      e.style.minHeight = '0';
      e.style.clipPath = 'none';
      document.body.append(e);
    }
    document.getElementById('a').focus();
  });
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await focused(p), 'b', 'c costs 50 + 2.5 × 30 = 125, b 100');
  await p.page.keyboard.press('ArrowLeft');
  assert.equal(await focused(p), 'd', 'from b: d costs 97, a 100, c 125');
  await p.page.keyboard.press('ArrowLeft');
  assert.equal(await focused(p), 'd', 'a is only 3 px to the left of d: no move');
  await p.close();
});

test('the keyboard: Tab order, arrows, typing fields and Escape', async () => {
  const p = await open(env, { answers: { list_products: { value: PRODUCTS } } });
  // Tab walks every control a player can reach, in order, and nothing hidden.
  const seen = [];
  for (let i = 0; i < 36; i++) {
    await p.page.keyboard.press('Tab');
    seen.push(await focused(p));
  }
  const first = seen.indexOf('quillmar');
  const walk = seen.slice(first, seen.indexOf('quillmar', first + 1)).filter((f) => f !== 'body');
  assert.deepEqual(walk, ['quillmar', 'racing', 'open-friends', 'open-settings', 'news-more', 'news-body', '2.4.1', '2.4.0',
    'manage', 'primary', 'close-friends', 'email', 'password', 'remember', 'signin-go', 'make-account']);
  // Arrows: by place, not by order; the body class of controller mode goes at a key press.
  await p.eval(() => { document.body.classList.add('pad'); document.getElementById('primary').focus(); });
  await p.page.keyboard.press('ArrowLeft');
  assert.equal(await focused(p), 'manage');
  assert.equal(await p.eval(() => document.body.classList.contains('pad')), false);
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await focused(p), 'primary');
  // In text fields arrows move the caret; on a check box they move the focus.
  await p.page.fill('#email', 'wren@example.com');
  await p.page.focus('#email');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await focused(p), 'email');
  await p.page.focus('#remember');
  await p.page.keyboard.press('ArrowUp');
  assert.equal(await focused(p), 'password');
  // A folded friends panel is out of reach.
  await p.click('#close-friends');
  await p.eval(() => document.getElementById('primary').focus());
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await focused(p), 'news-more', 'the next control that can be seen, not one in the folded panel');
  await p.click('#open-friends');
  // With nothing focused the first candidate takes the focus.
  await p.eval(() => document.activeElement.blur());
  await p.page.keyboard.press('ArrowUp');
  assert.equal(await focused(p), 'quillmar');

  // Escape: the menu (focus back on its button), then the settings; with nothing to close the default stays.
  const escape = () => p.eval(() => {
    const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    (document.activeElement || document.body).dispatchEvent(e);
    return e.defaultPrevented;
  });
  await p.click('#manage');
  assert.equal(await escape(), true);
  assert.deepEqual([await p.shown('manage-menu'), await focused(p)], [false, 'manage']);
  await p.click('#open-settings');
  // While the settings are open, moves stay inside them.
  for (let i = 0; i < 8; i++) {
    await p.page.keyboard.press('ArrowDown');
    assert.equal(await p.eval(() => document.getElementById('settings').contains(document.activeElement)), true);
  }
  assert.equal(await escape(), true);
  assert.equal(await p.eval(() => document.getElementById('settings').open), false);
  assert.equal(await escape(), false);
  await p.close();

  // A narrow window: Escape hides a shown friends panel and stores it.
  const n = await open(env, { width: 1000 });
  await n.click('#open-friends');
  assert.equal(await n.eval(() => {
    const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return [e.defaultPrevented, document.getElementById('shell').classList.contains('friends-off'), localStorage.getItem('friends_open')].join();
  }), 'true,true,0');
  await n.close();
});

test('the controller: repeat timing of a held direction', async () => {
  const p = await withPads();
  await row(p, 12);
  const at = () => p.eval(() => [...document.querySelectorAll('#fixture button')].indexOf(document.activeElement));
  await pad(p, { buttons: [15] });
  await p.frames(20);
  assert.equal(await at(), 1, 'the first step at once');
  assert.equal(await p.eval(() => document.body.classList.contains('pad')), true);
  await p.frames(340);
  assert.equal(await at(), 1);
  await p.frames(50);
  assert.equal(await at(), 2, 'the second after 380 ms');
  await p.frames(140);
  assert.equal(await at(), 3, 'then every 140 ms');
  await p.frames(140);
  assert.equal(await at(), 4);
  // Turning without passing through rest keeps the 140 ms pace.
  await pad(p, { buttons: [14] });
  await p.frames(100);
  assert.equal(await at(), 4);
  await p.frames(50);
  assert.equal(await at(), 3);
  await pad(p, { buttons: [15] });
  await p.frames(150);
  assert.equal(await at(), 4);
  // Release and push again: at once, then 380 ms.
  await pad(p, {});
  await p.frames(40);
  await pad(p, { axes: [0.61, 0] });
  await p.frames(20);
  assert.equal(await at(), 5);
  await p.frames(300);
  assert.equal(await at(), 5);
  await p.frames(100);
  assert.equal(await at(), 6);
  // The stick at exactly 0.6 does not move; any key leaves controller mode.
  await pad(p, {});
  await p.frames(40);
  await pad(p, { axes: [0.6, 0.6] });
  await p.frames(500);
  assert.equal(await at(), 6);
  await p.page.keyboard.press('Shift');
  assert.equal(await p.eval(() => document.body.classList.contains('pad')), false);
  // Only the first connected controller is read.
  await pad(p, { buttons: [14], slot: 1, count: 2 });
  await p.eval(() => { window.__pads[0] = { connected: false, axes: [1, 0], buttons: [] }; });
  await p.frames(20);
  assert.equal(await at(), 5);
  await p.eval(() => { window.__pads[0] = { connected: true, axes: [0, 0], buttons: [] }; });
  await p.frames(600);
  assert.equal(await at(), 5);
  await p.close();
});

test('the controller: A, B, Y and Menu', async () => {
  const p = await withPads();
  const press = (button) => tap(p, button);
  // A with nothing focused moves down: the first candidate.
  await p.eval(() => document.activeElement.blur());
  await press(0);
  assert.equal(await focused(p), 'quillmar');
  // A presses the focused control, once while held.
  await p.eval(() => document.getElementById('manage').focus());
  await press(0);
  assert.equal(await p.shown('manage-menu'), true);
  // B closes the menu and focuses its button; B with nothing to close does nothing.
  await press(1);
  assert.deepEqual([await p.shown('manage-menu'), await focused(p)], [false, 'manage']);
  await press(1);
  assert.equal(await focused(p), 'manage');
  // Y toggles the friends panel.
  await press(3);
  assert.equal(await p.eval(() => document.getElementById('shell').classList.contains('friends-off')), true);
  await press(3);
  assert.equal(await p.eval(() => document.getElementById('shell').classList.contains('friends-off')), false);
  // Menu opens and closes the settings; B closes them.
  await press(9);
  assert.equal(await p.eval(() => document.getElementById('settings').open), true);
  await press(9);
  assert.equal(await p.eval(() => document.getElementById('settings').open), false);
  await press(9);
  await press(1);
  assert.equal(await p.eval(() => document.getElementById('settings').open), false);
  await p.close();
});

test('the controller and the appeal dialog: focus stays in it, B leaves it and stops the polling', async () => {
  const products = [PRODUCTS[0], { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: true, appeal: true }];
  const p = await withPads({ answers: { list_products: { value: products } } });
  const press = async (button, axes) => {
    await pad(p, { buttons: button === null ? [] : [button], axes });
    await p.frames(100);
    await pad(p, {});
    await p.frames(20);
  };
  await p.click('.tile[data-id="casinos"]');
  await p.click('#primary');
  await p.answer('appeal', { value: { link: 'https://qlmr.example/locate?code=AB', code: 'AB', minutes: 10 } });
  await p.click('#appeal-go');
  const inside = () => p.eval(() => document.getElementById('appeal').contains(document.activeElement));
  for (const dir of [[1, 0], [0, 1], [-1, 0], [0, -1], [0, 1]]) {
    await press(null, dir);
    assert.equal(await inside(), true, `move ${dir}`);
  }
  // Menu does not open the settings over the appeal.
  await press(9);
  assert.deepEqual(await p.eval(() => [document.getElementById('settings').open, document.getElementById('appeal').open]), [false, true]);
  await press(1);
  assert.equal(await p.eval(() => document.getElementById('appeal').open), false);
  const polls = (await p.calls('appeal')).length;
  await p.tick(3000);
  await p.tick(3000);
  assert.equal((await p.calls('appeal')).length, polls, 'no polling after B');
  await p.close();
});

test('the controller: Menu over the open manage menu, then B closes the settings first', async () => {
  const p = await withPads();
  const press = (button) => tap(p, button);
  await p.eval(() => document.getElementById('manage').focus());
  await press(0);
  await press(9);
  assert.deepEqual([await p.eval(() => document.getElementById('settings').open), await p.shown('manage-menu')], [true, true]);
  await press(1);
  assert.deepEqual([await p.eval(() => document.getElementById('settings').open), await p.shown('manage-menu')], [false, true]);
  await press(1);
  assert.equal(await p.shown('manage-menu'), false);
  await p.close();
});

test('the controller is polled only while one is connected', async () => {
  // Counts the frames the page asks for.
  const p = await open(env);
  const frames = () => p.eval(() => window.__frames);
  await p.eval(() => {
    window.__frames = 0;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => { window.__frames += 1; return raf(f); };
    window.__pads = [];
    Object.defineProperty(navigator, 'getGamepads', { value: () => window.__pads, configurable: true });
  });
  await p.frames(500);
  assert.equal(await frames(), 0, 'no controller, no poll');
  await pad(p, { buttons: [3] });
  await p.frames(100);
  assert.ok(await frames() > 0);
  assert.equal(await p.eval(() => document.getElementById('shell').classList.contains('friends-off')), true, 'Y was read');
  await pad(p, {});
  await p.frames(20);
  await p.eval(() => { window.__pads = []; window.dispatchEvent(new Event('gamepaddisconnected')); });
  await p.frames(100);
  const after = await frames();
  await p.frames(500);
  assert.equal(await frames(), after, 'the poll ended with the controller');
  // A controller that comes again is read again.
  await pad(p, { buttons: [3] });
  await p.frames(100);
  assert.equal(await p.eval(() => document.getElementById('shell').classList.contains('friends-off')), false);
  await p.close();
});

test('over a floating friends panel, focus moves only among what can be seen and reached', async () => {
  const p = await withPads({ width: 900, height: 580 });
  assert.equal(await p.shown('friends'), false);
  // Opening the panel by controller moves focus into it.
  await tap(p, 3);
  assert.equal(await p.eval(() => document.getElementById('friends').contains(document.activeElement)), true);
  const covered = await p.eval(() => {
    const f = document.getElementById('friends').getBoundingClientRect();
    const r = document.getElementById('primary').getBoundingClientRect();
    return r.left + r.width / 2 > f.left;
  });
  assert.ok(covered, 'the panel covers Play at this size');
  // No way of moving focus reaches the covered Play.
  const seen = new Set();
  for (const key of ['ArrowLeft', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'ArrowLeft',
    'ArrowDown', 'ArrowRight']) {
    await p.page.keyboard.press(key);
    seen.add(await focused(p));
  }
  for (let i = 0; i < 25; i++) {
    await p.page.keyboard.press('Tab');
    seen.add(await focused(p));
  }
  for (const dir of [15, 13, 13, 15]) {
    await tap(p, dir);
    seen.add(await focused(p));
  }
  assert.equal(seen.has('primary'), false, [...seen].join());
  assert.ok(seen.size > 3);
  // Focus left on it (the window narrowed under it) presses nothing, by Enter or by A.
  await p.eval(() => document.getElementById('primary').focus());
  await p.page.keyboard.press('Enter');
  await tap(p, 0);
  await p.tick(4000);
  assert.deepEqual(await p.calls('play'), []);
  // Folding the panel gives focus back to its button, and Play is reachable again.
  await p.eval(() => document.getElementById('close-friends').focus());
  await tap(p, 1);
  assert.equal(await focused(p), 'open-friends');
  await p.close();
});
