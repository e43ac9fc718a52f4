// The page's start-up, the launcher's own update and the settings reload, under the fake program.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, open, PRODUCTS } = require('./harness');

let env;
test.before(async () => { env = await launch(); });
test.after(async () => { await env?.close(); });

test('start-up: handlers, events and commands in order, then the stage', async () => {
  const p = await open(env);
  assert.deepEqual(await p.log(), [
    'listen:progress', 'listen:friends', 'listen:signed_out', 'listen:client_update', 'listen:settings_changed',
    'call:settings_get', 'call:client_info', 'call:session', 'call:list_products', 'call:news', 'call:status',
  ]);
  assert.deepEqual((await p.calls('status'))[0].args, { productId: 'quillmar' });
  assert.deepEqual(await p.dock(), { line: 'Up to date.', bad: false, cells: [['Version', '2.4.1'], ['Folder', '/home/wren/Games/Quillmar']],
    bar: null, paused: false, primary: 'Play', sub: '', enabled: true, secondary: null, manage: true });
  const stage = await p.eval(() => ({
    tagline: document.getElementById('tagline').textContent,
    tiles: [...document.querySelectorAll('#tiles .tile')].map((t) => [t.dataset.id, t.getAttribute('aria-current'),
      t.getAttribute('aria-label'), t.querySelector('.tile-name').textContent, t.querySelector('.soon')?.textContent ?? null]),
    focus: document.activeElement.id,
    signin: document.getElementById('signin').getClientRects().length > 0,
    roster: document.getElementById('roster').getClientRects().length > 0,
    signinError: document.getElementById('signin-error').textContent,
    stored: localStorage.getItem('friends_open'),
  }));
  assert.deepEqual(stage, {
    tagline: 'Wake in Revizir 9. The wasteland is waiting past the door.',
    tiles: [['quillmar', 'true', 'Quillmar', 'Quillmar', null],
      ['racing', 'false', 'Quillmar Racing, coming soon', 'Racing', 'Coming soon']],
    focus: 'primary', signin: true, roster: false, signinError: '', stored: '1',
  });
  await p.close();
});

test('signed in at start: the roster face, the list again and the friends call', async () => {
  const p = await open(env, { answers: { session: { value: { handle: 'Wren#1234' } }, friends: { value: { friends: [] } } } });
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'friends'));
  const calls = (await p.calls()).map((c) => c.cmd);
  assert.deepEqual(calls.filter((c) => c === 'list_products').length, 2);
  assert.deepEqual((await p.calls('friends'))[0].args, { action: '', args: {} });
  assert.equal(await p.text('me-name'), 'Wren#1234');
  assert.equal(await p.shown('roster'), true);
  assert.equal(await p.shown('signin'), false);
  await p.close();
});

test('failures at start: defaults, signed out, the one-entry fallback', async () => {
  // A start-up command that fails leaves the page working on defaults.
  const p = await open(env, { answers: {
    settings_get: { fail: 'broken' }, client_info: { fail: 'broken' }, session: { fail: { message: 'No network.', signed_out: false, needs_code: false } },
    list_products: { fail: { message: 'No network.' } },
  } });
  const s = await p.eval(() => ({
    tiles: [...document.querySelectorAll('#tiles .tile')].map((t) => t.dataset.id + ':' + t.getAttribute('aria-label')),
    signin: document.getElementById('signin').getClientRects().length > 0,
    error: document.getElementById('signin-error').textContent,
  }));
  assert.deepEqual(s, { tiles: ['quillmar:Quillmar'], signin: true, error: '' });
  assert.equal((await p.dock()).primary, 'Play');
  // The settings defaults stand: the update starts by itself when the dock shows one.
  await p.answer('status', { value: { state: 'update', version: '2.5.0', installed: '2.4.1', download: 1000, files: 1 } });
  await p.answer('run_job', { hold: true });
  await p.eval(() => window.dispatchEvent(new Event('focus')));
  await p.tick(61000);
  await p.eval(() => window.dispatchEvent(new Event('focus')));
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'run_job'));
  await p.eval(() => document.getElementById('open-settings').click());
  assert.equal(await p.text('about-line'), 'Quillmar client ');
  await p.close();
});

test('the friends panel at start: stored choice and narrow windows', async () => {
  for (const [width, stored, open_, after] of [[1280, '0', false, '0'], [1280, null, true, '1'], [1000, '1', false, '0'], [1001, '1', true, '1']]) {
    const p = await open(env, { width, storage: stored === null ? null : { friends_open: stored } });
    const s = await p.eval(() => [!document.getElementById('shell').classList.contains('friends-off'),
      document.getElementById('open-friends').getAttribute('aria-expanded'), localStorage.getItem('friends_open')]);
    assert.deepEqual(s, [open_, String(open_), after], `${width} ${stored}`);
    await p.close();
  }
});

test('client_info notes and the launcher update events', async () => {
  for (const note of [null, '']) {
    const p = await open(env, { answers: { client_info: { value: { version: '1.4.6', note } } } });
    assert.deepEqual(await p.toasts(), []);
    await p.close();
  }
  const p = await open(env, { answers: { client_info: { value: { version: '1.4.6', note: 'Moved your games <b>here</b>.' } } } });
  assert.deepEqual(await p.toasts(), ['Moved your games <b>here</b>.']);
  await p.tick(6000);
  assert.deepEqual(await p.toasts(), [], 'a toast without buttons goes after 6 s');

  await p.emit('client_update', { stage: 'downloading', version: '1.5.0', message: '', idle: false });
  await p.emit('client_update', { stage: 'failed', version: '1.5.0', message: 'No network.', idle: false });
  await p.emit('client_update', { stage: 'mystery', version: '1.5.0' });
  assert.deepEqual(await p.toasts(), ['Updating the Quillmar client to 1.5.0…',
    "The Quillmar client couldn't update itself just now. It tries again next time. No network."]);
  await p.tick(6000);

  // Idle: restart at once, no toast.
  await p.emit('client_update', { stage: 'ready', version: '1.5.0', message: '', idle: true });
  assert.equal((await p.calls('restart_client')).length, 1);
  assert.deepEqual(await p.toasts(), []);

  // Not idle: a toast that stays; a refused restart keeps it and adds the refusal.
  await p.emit('client_update', { stage: 'ready', version: '1.5.0', message: '', idle: false });
  await p.answer('restart_client', { fail: { message: 'Wait for the download to finish first.' } });
  await p.click('#toasts .toast button:text("Restart now")');
  await p.tick(6000);
  assert.deepEqual(await p.toasts(), ['Quillmar client 1.5.0 is ready.']);
  await p.answer('restart_client', { fail: { message: 'Wait for the download to finish first.' } });
  await p.click('#toasts .toast button:text("Restart now")');
  assert.deepEqual(await p.toasts(), ['Quillmar client 1.5.0 is ready.', 'Wait for the download to finish first.']);
  await p.click('#toasts .toast button:text("Restart now")');
  assert.deepEqual(await p.toasts(), ['Wait for the download to finish first.']);
  await p.emit('client_update', { stage: 'ready', version: '1.5.0', idle: false });
  await p.click('#toasts .toast button:text("Later")');
  assert.deepEqual(await p.toasts(), ['Wait for the download to finish first.']);
  assert.equal((await p.calls('restart_client')).length, 4);

  // Idle, but a job runs on the page: ask.
  await p.answer('status', { value: { state: 'install', download: 10, size: 10, folder: '/g' } });
  await p.answer('run_job', { hold: true });
  await p.eval(() => window.__fake.emit('settings_changed', null));
  await p.until(() => document.getElementById('primary').textContent === 'Install');
  await p.click('#primary');
  await p.emit('client_update', { stage: 'ready', version: '1.5.0', idle: true });
  assert.equal((await p.calls('restart_client')).length, 4);
  assert.ok((await p.toasts()).includes('Quillmar client 1.5.0 is ready.'));
  await p.close();
});

test('settings_changed reloads the settings and the note, then refreshes', async () => {
  const p = await open(env);
  await p.clearCalls();
  await p.answer('client_info', { value: { version: '9.9.9', note: 'Found Quillmar in /mnt/games.' } });
  await p.emit('settings_changed', {});
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ['settings_get', 'client_info', 'status']);
  assert.deepEqual(await p.toasts(), ['Found Quillmar in /mnt/games.']);
  await p.eval(() => document.getElementById('open-settings').click());
  assert.equal(await p.text('about-line'), 'Quillmar client 1.4.6', 'the version stays the one of the start');
  await p.close();
});

test('the context menu opens only on input fields', async () => {
  const p = await open(env);
  const r = await p.eval(() => ['email', 'add-name', 'primary', 'news-body'].map((id) => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById(id).dispatchEvent(e);
    return e.defaultPrevented;
  }));
  assert.deepEqual(r, [false, false, true, true]);
  await p.close();
});

module.exports = { PRODUCTS };

test('while the program answers, the dock only checks', async () => {
  const p = await open(env, { answers: { session: { hold: true } } });
  await p.until(() => window.__fake.pending.some((c) => c.cmd === 'session'));
  const d = await p.dock();
  assert.deepEqual([d.line, d.primary, d.enabled, d.manage], ['Looking for the latest version…', 'Checking', false, false]);
  await p.release('session', { value: null });
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  await p.close();
});
