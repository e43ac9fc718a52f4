// Play with its update check, the game watch, the focus refresh, the rail during a job and the slide show.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, open, PRODUCTS, READY } = require('./harness');

let env;
test.before(async () => { env = await launch(); });
test.after(async () => { await env?.close(); });

const CASINOS_SHOWN = PRODUCTS.map((p) => (p.id === 'casinos' ? { ...p, shown: true } : p));

// Draws the dock again from a status answer, through the settings reload.
async function redraw(p, answer) {
  await p.answer('status', { value: answer });
  await p.emit('settings_changed', null);
  await p.until(() => document.getElementById('state-line').textContent !== 'Looking for the latest version…'
    && !window.__fake.pending.length);
  return p.dock();
}

test('Play: the update check races 3 s, then the game starts and is watched', async () => {
  const p = await open(env);
  // The check takes longer than 3 s: the installed game starts.
  await p.answer('status', { hold: true });
  await p.click('#primary');
  assert.deepEqual([(await p.dock()).line, (await p.dock()).enabled], ['Checking for an update…', false]);
  assert.equal((await p.calls('play')).length, 0);
  await p.tick(2999);
  assert.equal((await p.calls('play')).length, 0);
  await p.tick(1);
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'play'));
  assert.deepEqual((await p.calls('play'))[0].args, { productId: 'quillmar' });
  const d = await p.dock();
  assert.deepEqual([d.line, d.primary, d.sub, d.enabled, d.manage], ['Quillmar is running.', 'Playing', 'Updates wait until you close the game', false, true]);
  await p.release('status', { value: { ...READY, state: 'update' } });
  assert.equal((await p.dock()).primary, 'Playing', 'the late check changes nothing');
  // The watch asks every 3 s; the game ending refreshes the dock; focus does not refresh while it runs.
  await p.always('game_running', { value: true });
  await p.tick(61000);
  await p.eval(() => window.dispatchEvent(new Event('focus')));
  await p.tick(3000);
  assert.ok((await p.calls('game_running')).length >= 2);
  assert.equal((await p.dock()).primary, 'Playing');
  await p.always('game_running', { value: false });
  await p.clearCalls();
  await p.tick(3000);
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ['game_running', 'status']);
  await p.tick(9000);
  assert.equal((await p.calls('game_running')).length, 1, 'the watch ended');

  // A failing status before the timer counts as no answer; a failing play shows the error and Try again refreshes.
  await p.answer('status', { fail: { message: 'No network.' } });
  await p.answer('play', { fail: { message: "The game isn't in its folder. Choose Repair to put it back." } });
  await p.click('#primary');
  assert.deepEqual([(await p.dock()).line, (await p.dock()).bad, (await p.dock()).primary],
    ["The game isn't in its folder. Choose Repair to put it back.", true, 'Try again']);
  await p.clearCalls();
  await p.click('#primary');
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ['status']);
  await p.close();
});

test('Play with an update waiting installs it first, and starts only when it worked', async () => {
  for (const works of [true, false]) {
    const p = await open(env);
    await p.answer('status', { value: { ...READY, state: 'update', version: '2.5.0' } });
    await p.answer('run_job', { hold: true });
    await p.click('#primary');
    await p.until(() => window.__fake.pending.some((c) => c.cmd === 'run_job'));
    if (works) {
      await p.release('run_job', { value: { nothing: false, version: '2.5.0', replaced: 3, downloaded: 1, removed: 0 } });
      await p.until(() => window.__fake.calls.some((c) => c.cmd === 'play'));
      assert.equal((await p.dock()).primary, 'Playing');
      assert.deepEqual(await p.toasts(), ['Quillmar 2.5.0 is installed and ready to play.']);
    } else {
      await p.release('run_job', { fail: { message: 'The disk is full.' } });
      assert.deepEqual([(await p.dock()).line, (await p.dock()).primary], ['The disk is full.', 'Try again']);
      assert.equal((await p.calls('play')).length, 0);
    }
    await p.close();
  }
});

test('the game watch asks about the game on the stage at each tick', async () => {
  const p = await open(env, { answers: { list_products: { value: CASINOS_SHOWN } } });
  await redraw(p, { ...READY, state: 'running' });
  await p.always('game_running', { hold: true });
  await p.click('.tile[data-id="casinos"]');
  await p.tick(3000);
  assert.deepEqual((await p.calls('game_running')).map((c) => c.args), [{ productId: 'casinos' }]);
  await p.close();
});

test('focus refresh: once a minute, never during a job', async () => {
  const p = await open(env);
  await p.clearCalls();
  const focus = () => p.eval(() => window.dispatchEvent(new Event('focus')));
  await p.tick(30000);
  await focus();
  assert.equal((await p.calls('status')).length, 0);
  await p.tick(31000);
  await focus();
  assert.equal((await p.calls('status')).length, 1);
  await focus();
  assert.equal((await p.calls('status')).length, 1);
  await p.answer('run_job', { hold: true });
  await p.click('#manage');
  await p.click('[data-act="repair"]');
  await p.tick(61000);
  await focus();
  assert.equal((await p.calls('status')).length, 1);
  await p.close();
});

test('the rail during a job, and auto-update', async () => {
  const p = await open(env, { answers: { list_products: { value: CASINOS_SHOWN },
    settings_get: { value: { folders: {}, auto_update: true, limit_kb: 0, autostart: false } } } });
  await p.answer('run_job', { hold: true });
  await p.answer('status', { value: { ...READY, state: 'update' } });
  await p.emit('settings_changed', null);
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'run_job'));
  assert.deepEqual((await p.calls('run_job'))[0].args, { productId: 'quillmar', mode: 'install' });
  await p.click('.tile[data-id="casinos"]');
  assert.deepEqual(await p.toasts(), ['Wait for Quillmar to finish downloading, or stop it first.']);
  assert.equal(await p.eval(() => document.getElementById('stage').dataset.product), 'quillmar');
  await p.answer('news', { value: { releases: [{ version: '3.0.0', summary: 'Fresh notes.' }] } });
  await p.click('.tile[data-id="quillmar"]');
  await p.until(() => document.querySelector('#news-body .sum')?.textContent === 'Fresh notes.');
  assert.equal((await p.dock()).primary, 'Pause', 'the job keeps the dock');
  await p.close();
});

test('the slide show: 7 s, picture loaded first, not with reduced motion', async () => {
  const products = PRODUCTS.map((x) => (x.id === 'casinos' ? { ...x, shown: true } : x));
  const p = await open(env, { answers: { list_products: { value: products } } });
  await p.click('.tile[data-id="casinos"]');
  const layers = () => p.eval(() => [...document.querySelectorAll('.art .slide')].map((s) =>
    `${s.classList.contains('on') ? 'on' : 'off'}:${(s.style.backgroundImage.match(/img\/(\w+)\.webp/) || [])[1] || ''}`));
  assert.deepEqual(await layers(), ['on:casino_ext', 'off:']);
  await p.tick(6999);
  assert.deepEqual(await layers(), ['on:casino_ext', 'off:']);
  await p.tick(1);
  await p.until(() => document.querySelectorAll('.art .slide.on').length === 1
    && document.querySelector('.art .slide:not(.on)').style.backgroundImage.includes('casino_ext'));
  assert.deepEqual(await layers(), ['off:casino_ext', 'on:casino_floor']);
  await p.click('.tile[data-id="quillmar"]');
  assert.deepEqual(await layers(), []);
  await p.close();

  const r = await open(env, { answers: { list_products: { value: products } }, reducedMotion: 'reduce' });
  await r.click('.tile[data-id="casinos"]');
  await r.tick(14000);
  await r.idle();
  assert.deepEqual(await r.eval(() => [...document.querySelectorAll('.art .slide')].map((s) => s.className)), ['slide on', 'slide']);
  await r.close();
});

test('a focus refresh answered after Play started the game is dropped', async () => {
  const p = await open(env);
  await p.tick(61000);
  await p.answer('play', { hold: true });
  await p.click('#primary');
  await p.until(() => window.__fake.pending.some((c) => c.cmd === 'play'));
  await p.answer('status', { hold: true });
  await p.eval(() => window.dispatchEvent(new Event('focus')));
  await p.release('play', { value: null });
  assert.equal((await p.dock()).primary, 'Playing');
  await p.release('status', { value: READY });
  const d = await p.dock();
  assert.deepEqual([d.line, d.primary, d.enabled], ['Quillmar is running.', 'Playing', false]);
  await p.close();
});

test('the slide show holds still while the window is hidden, and goes on as it was when the stage is drawn again', async () => {
  const products = PRODUCTS.map((x) => (x.id === 'casinos' ? { ...x, shown: true } : x));
  const p = await open(env, { answers: { list_products: { value: products } } });
  await p.eval(() => {
    window.__hidden = false;
    Object.defineProperty(document, 'hidden', { get: () => window.__hidden, configurable: true });
    Object.defineProperty(document, 'visibilityState', { get: () => (window.__hidden ? 'hidden' : 'visible'), configurable: true });
  });
  const setHidden = (h) => p.eval((v) => { window.__hidden = v; document.dispatchEvent(new Event('visibilitychange')); }, h);
  await p.click('.tile[data-id="casinos"]');
  const motion = () => p.eval(() => getComputedStyle(document.querySelector('.art .slide.on')).animationPlayState);
  await p.eval(() => { window.__first = document.querySelector('.art .slide.on'); });
  // Drawn again for the same game: the same pictures, their drift not started over.
  await p.click('.tile[data-id="casinos"]');
  assert.equal(await p.eval(() => document.querySelector('.art .slide.on') === window.__first), true);
  await setHidden(true);
  assert.equal(await motion(), 'paused');
  await p.tick(7000);
  await p.tick(7000);
  await p.idle();
  assert.equal(await p.eval(() => document.querySelector('.art .slide.on') === window.__first), true, 'no new picture while hidden');
  await setHidden(false);
  assert.equal(await motion(), 'running');
  await p.tick(7000);
  await p.until(() => document.querySelector('.art .slide.on') !== window.__first);
  await p.close();
});

// With the download server out of reach, status fails; a game this computer last reported installed can still
// be started from the error dock, while one it never had offers only Try again.
test('a server out of reach: a game known to be installed can still be played from the error dock', async () => {
  const down = { fail: { message: "Couldn't reach the Quillmar servers. Check that this computer is online, then try again." } };
  const cases = [
    ['never installed here', null, null],
    ['installed when last asked', { 'installed:quillmar': '2.4.1' }, 'Play'],
  ];
  for (const [name, storage, secondary] of cases) {
    const p = await open(env, { storage, answers: { status: down, game_running: { value: true } } });
    await p.always('status', down);
    await p.until(() => document.getElementById('primary').textContent === 'Try again');
    const d = await p.dock();
    assert.deepEqual([d.line, d.bad, d.primary, d.secondary], [down.fail.message, true, 'Try again', secondary], name);
    if (secondary) {
      await p.click('#secondary');
      await p.until(() => window.__fake.calls.some((c) => c.cmd === 'play'));
      assert.deepEqual((await p.calls('play')).map((c) => c.args), [{ productId: 'quillmar' }]);
      await p.until(() => document.getElementById('primary').textContent === 'Playing');
    }
    await p.close();
  }
  // What a status answer says is installed is what the next start remembers; an answer without it forgets.
  const p = await open(env);
  assert.equal(await p.eval(() => localStorage.getItem('installed:quillmar')), '2.4.1');
  await p.answer('status', { value: { ...READY, state: 'install', installed: null } });
  await p.eval(() => window.__fake.emit('settings_changed', null));
  await p.until(() => document.getElementById('primary').textContent === 'Install');
  assert.equal(await p.eval(() => localStorage.getItem('installed:quillmar')), null);
  await p.close();
});
