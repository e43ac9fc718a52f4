// The settings dialog and the location appeal.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, open, PRODUCTS, READY } = require('./harness');

let env;
test.before(async () => { env = await launch(); });
test.after(async () => { await env?.close(); });

const SETTINGS = { folders: { quillmar: '/home/wren/Games/Quillmar' }, auto_update: false, limit_kb: 250, autostart: false };
const HIDDEN_RELEASED = [...PRODUCTS.slice(0, 2), { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: false }];

async function settingsOpen(answers = {}) {
  const p = await open(env, { answers: { settings_get: { value: SETTINGS }, list_products: { value: HIDDEN_RELEASED }, ...answers } });
  await p.click('#open-settings');
  return p;
}

const view = (p) => p.eval(() => {
  const $ = (id) => document.getElementById(id);
  return {
    folders: [...document.querySelectorAll('#folders .folder')].map((r) => [r.children[0].textContent, r.querySelector('.path').textContent,
      r.querySelector('.path').title, r.querySelector('button').textContent]),
    auto: $('auto-update').checked, limit: $('limit').value, autostart: $('autostart').checked,
    account: $('account-line').textContent, signOut: $('sign-out').getClientRects().length > 0,
    about: $('about-line').textContent, error: $('settings-error').textContent,
  };
});

test('the settings draw from the program and send one key per change', async () => {
  const p = await settingsOpen();
  assert.equal(await p.eval(() => document.getElementById('settings').open), true);
  assert.deepEqual(await view(p), {
    folders: [['Quillmar', '/home/wren/Games/Quillmar', '/home/wren/Games/Quillmar', 'Change'], ['Quillmar Casinos', '', '', 'Change']],
    auto: false, limit: '250', autostart: false, account: 'Not signed in. Sign in from the friends list.', signOut: false,
    about: 'Quillmar client 1.4.6', error: '',
  });
  await p.answer('settings_set', { value: { ...SETTINGS, auto_update: true } });
  await p.click('#auto-update');
  await p.answer('settings_set', { value: { ...SETTINGS, auto_update: true, autostart: true } });
  await p.click('#autostart');
  assert.deepEqual((await p.calls('settings_set')).map((c) => c.args), [{ patch: { auto_update: true } }, { patch: { autostart: true } }]);
  assert.deepEqual([(await view(p)).auto, (await view(p)).autostart], [true, true]);

  // The speed limit field: a table of what is typed and what is sent.
  for (const [typed, sent] of [['1234.9', 1234], ['-50', 0], ['100', 100], ['', 0], ['1e3', 1000], ['0', 0]]) {
    await p.answer('settings_set', { value: { ...SETTINGS, limit_kb: sent } });
    await p.page.fill('#limit', typed);
    await p.page.press('#limit', 'Tab');
    await p.idle();
    assert.deepEqual((await p.calls('settings_set')).at(-1).args, { patch: { limit_kb: sent } }, typed);
    assert.equal((await view(p)).limit, String(sent), `${typed} shows as stored`);
  }

  // A refused start-at-login: the text, and the box back as stored (off in the last answer).
  assert.equal((await view(p)).autostart, false);
  await p.answer('settings_set', { fail: { message: "Couldn't change whether the Quillmar client starts when you sign in (no autostart folder).", signed_out: false, needs_code: false } });
  await p.click('#autostart');
  assert.deepEqual([(await view(p)).autostart, (await view(p)).error], [false, "Couldn't change whether the Quillmar client starts when you sign in (no autostart folder)."]);
  // The next success empties the error; reopening empties it too.
  await p.answer('settings_set', { value: { ...SETTINGS, limit_kb: 5 } });
  await p.page.fill('#limit', '5');
  await p.page.press('#limit', 'Tab');
  await p.idle();
  assert.equal((await view(p)).error, '');
  await p.close();
});

test('changing a folder', async () => {
  const p = await settingsOpen();
  // Cancelled picker: nothing.
  await p.answer('pick_folder', { value: null });
  await p.clearCalls();
  await p.click('#folders .folder:nth-child(2) button');
  assert.deepEqual((await p.calls()).map((c) => [c.cmd, c.args]), [['pick_folder', { productId: 'casinos' }]]);
  // A refused folder shows the text; another game's folder does not refresh the dock.
  await p.answer('pick_folder', { value: 'games' });
  await p.answer('set_folder', { fail: { message: 'Choose a full folder path.' } });
  await p.clearCalls();
  await p.click('#folders .folder:nth-child(2) button');
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ['pick_folder', 'set_folder']);
  assert.equal((await view(p)).error, 'Choose a full folder path.');
  // The current game's folder: stored, drawn, the dock refreshed; the earlier error stays.
  await p.answer('pick_folder', { value: '/mnt/q' });
  await p.answer('set_folder', { value: { ...SETTINGS, folders: { quillmar: '/mnt/q' } } });
  await p.clearCalls();
  await p.click('#folders .folder:nth-child(1) button');
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'status'));
  assert.deepEqual((await p.calls()).map((c) => [c.cmd, c.args]), [['pick_folder', { productId: 'quillmar' }],
    ['set_folder', { productId: 'quillmar', dir: '/mnt/q' }], ['status', { productId: 'quillmar' }]]);
  assert.deepEqual((await view(p)).folders[0].slice(0, 2), ['Quillmar', '/mnt/q']);
  assert.equal((await view(p)).error, 'Choose a full folder path.');
  await p.eval(() => document.getElementById('settings').close());

  // While a download runs: refused on the page, no folder dialog.
  await p.answer('run_job', { hold: true });
  await p.click('#manage');
  await p.click('[data-act="repair"]');
  await p.click('#open-settings');
  await p.clearCalls();
  await p.click('#folders .folder:nth-child(1) button');
  assert.deepEqual(await p.calls(), []);
  assert.equal((await view(p)).error, 'Wait for the download to finish before moving the game.');
  await p.close();
});

test('signed in: the account line and signing out', async () => {
  // A sign-out whose saved sign-in the keyring kept still signs out, and says so.
  const kept = "You're signed out, but the keyring couldn't forget your saved sign-in (locked), so the next start may sign you in again.";
  for (const [answer, line] of [[{ value: null }, ''], [{ fail: { message: kept, signed_out: false } }, kept]]) {
    const p = await settingsOpen({ session: { value: { handle: 'Wren#1234' } }, friends: { value: {} }, sign_out: answer });
    assert.deepEqual([(await view(p)).account, (await view(p)).signOut], ['Signed in as Wren#1234.', true]);
    await p.click('#sign-out');
    assert.equal((await p.calls('sign_out')).length, 1);
    await p.until(() => !document.getElementById('signin').hidden);
    assert.deepEqual([(await view(p)).account, (await view(p)).signOut], ['Not signed in. Sign in from the friends list.', false]);
    assert.deepEqual([await p.shown('signin'), await p.text('signin-error')], [true, line]);
    await p.close();
  }
});

const APPEAL_PRODUCTS = [PRODUCTS[0], { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: true, appeal: true }];
const TICKET = { link: 'https://qlmr.example/locate?code=7QX2M9KD4T', code: '7QX2M9KD4T', minutes: 10 };

async function appealOpen(answers = {}) {
  const p = await open(env, { answers: { list_products: { value: APPEAL_PRODUCTS }, ...answers } });
  await p.click('.tile[data-id="casinos"]');
  await p.click('#primary');
  return p;
}

const appealView = (p) => p.eval(() => {
  const $ = (id) => document.getElementById(id);
  const seen = (id) => $(id).getClientRects().length > 0;
  return { open: $('appeal').open, text: $('appeal-text').textContent, scan: seen('appeal-scan'), code: $('appeal-code').textContent,
    qr: !!$('appeal-qr').querySelector('svg'), status: $('appeal-status').textContent, error: $('appeal-error').textContent, go: seen('appeal-go') };
});

const ABOUT = 'Addresses are sometimes read as the wrong place. If yours was, you can show us where you are with your phone. Your phone opens a qlmr.example page that asks before it reads anything. We work out the region you are in, keep only that, and throw the coordinates away. It is your choice: if you don\'t, nothing changes.';

test('the appeal: a code that decodes to the link, polling, done', async () => {
  const p = await appealOpen();
  assert.deepEqual(await appealView(p), { open: true, text: ABOUT, scan: false, code: '', qr: false, status: '', error: '', go: true });
  // A failed begin: the text, the dialog at its first step.
  await p.answer('appeal', { fail: { message: 'Sign in first.', signed_out: false, needs_code: false } });
  await p.click('#appeal-go');
  assert.deepEqual(await appealView(p), { open: true, text: ABOUT, scan: false, code: '', qr: false, status: '', error: 'Sign in first.', go: true });
  await p.answer('appeal', { value: TICKET });
  await p.click('#appeal-go');
  assert.deepEqual((await p.calls('appeal')).map((c) => c.args), [{ action: '' }, { action: '' }]);
  assert.deepEqual(await appealView(p), { open: true,
    text: "Scan this with your phone's camera. It opens a qlmr.example page for this appeal only, good for 10 minutes. Nothing is read until you agree on that page.",
    scan: true, code: '7QX2 M9KD 4T', qr: true, status: 'Waiting for your phone. This updates by itself.', error: '', go: false });
  // The code on screen reads back to the link with an independent reader.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qlm-qr-'));
  try {
    const file = path.join(dir, 'qr.png');
    await p.page.locator('#appeal-qr').screenshot({ path: file });
    const read = execFileSync('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', file]).toString();
    assert.equal(read, `${TICKET.link}\n`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  // Polling every 3 s; waiting and failures change nothing.
  await p.answer('appeal', { value: { state: 'waiting' } }, { fail: { message: 'No network.' } }, { fail: 'x' }, { fail: 'y' });
  for (let i = 0; i < 4; i++) await p.tick(3000);
  assert.equal((await p.calls('appeal')).length, 6);
  assert.deepEqual((await appealView(p)).status, 'Waiting for your phone. This updates by itself.');
  // Done with the casino open: the list again, then the dock leaves the appeal state.
  await p.answer('appeal', { value: { state: 'done', open: { casinos: true } } });
  await p.always('list_products', { value: [PRODUCTS[0], { ...APPEAL_PRODUCTS[1], appeal: false }] });
  await p.clearCalls();
  await p.tick(3000);
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ['appeal', 'list_products', 'status']);
  assert.deepEqual(await appealView(p), { open: true, text: 'Thank you. Quillmar Casinos is open to you.', scan: false, code: '7QX2 M9KD 4T',
    qr: true, status: '', error: '', go: false });
  await p.tick(9000);
  assert.equal((await p.calls('appeal')).length, 1, 'polling ended');
  await p.close();
});

test('the appeal: expired, done but still closed, and closing', async () => {
  const p = await appealOpen();
  await p.answer('appeal', { value: TICKET }, { value: { state: 'expired' } });
  await p.click('#appeal-go');
  await p.tick(3000);
  const v = await appealView(p);
  assert.deepEqual([v.text, v.scan, v.status, v.go], ['The code ran out before your phone answered.', false, '', true]);
  // A new code.
  await p.answer('appeal', { value: { ...TICKET, code: 'ABCDEFGH' } }, { value: { state: 'done', open: { casinos: false } } });
  await p.click('#appeal-go');
  assert.equal((await appealView(p)).code, 'ABCD EFGH');
  await p.tick(3000);
  await p.until(() => document.getElementById('appeal-text').textContent.startsWith('Thank you'));
  await p.idle();
  assert.equal((await appealView(p)).text, "Thank you for checking. The casino isn't offered where you are, so it stays closed. Nothing else changes.");
  assert.equal((await p.dock()).line, 'Closed where your connection reads from.');
  // The close button stops the polling.
  await p.click('#appeal-close');
  await p.click('#primary');
  await p.answer('appeal', { value: TICKET });
  await p.click('#appeal-go');
  await p.click('#appeal-close');
  assert.equal((await appealView(p)).open, false);
  const before = (await p.calls('appeal')).length;
  await p.tick(3000);
  await p.tick(3000);
  assert.equal((await p.calls('appeal')).length, before);
  // The Escape key closes the dialog the browser's way: the wait goes on, and a "done" still reloads the list
  // and refreshes the dock.
  await p.click('#primary');
  await p.answer('appeal', { value: TICKET }, { value: { state: 'waiting' } }, { value: { state: 'done', open: { casinos: true } } });
  await p.click('#appeal-go');
  await p.page.keyboard.press('Escape');
  assert.equal((await appealView(p)).open, false);
  await p.always('list_products', { value: [PRODUCTS[0], { ...APPEAL_PRODUCTS[1], appeal: false }] });
  await p.clearCalls();
  await p.tick(3000);
  await p.tick(3000);
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'status'));
  assert.deepEqual((await p.calls()).map((c) => [c.cmd, c.args]), [['appeal', { action: 'status' }], ['appeal', { action: 'status' }],
    ['list_products', undefined], ['status', { productId: 'casinos' }]]);
  await p.close();
});

test('the appeal: a link too long for a code still gives the typed code and polls', async () => {
  const link = `https://qlmr.example/locate?code=${'A'.repeat(400)}`;
  const p = await appealOpen();
  await p.answer('appeal', { value: { link, code: 'ZZZZ1111', minutes: 10 } });
  await p.click('#appeal-go');
  const v = await appealView(p);
  assert.deepEqual([v.scan, v.code, v.qr, v.status, v.go],
    [true, 'ZZZZ 1111', false, 'Waiting for your phone. This updates by itself.', false]);
  assert.equal(v.error, 'This link is too long to show as a picture: type the code below instead.');
  await p.answer('appeal', { value: { state: 'waiting' } });
  await p.tick(3000);
  assert.deepEqual((await p.calls('appeal')).at(-1).args, { action: 'status' });
  await p.close();
});

test('the appeal: an answer of an earlier appeal is ignored', async () => {
  const p = await appealOpen();
  await p.answer('appeal', { value: TICKET }, { hold: true });
  await p.click('#appeal-go');
  await p.tick(3000); // the first appeal's poll is now in flight
  // The player closes and asks again; the new appeal waits.
  await p.click('#appeal-close');
  await p.click('#primary');
  await p.answer('appeal', { value: { ...TICKET, code: 'NEWCODE123' } });
  await p.click('#appeal-go');
  await p.release('appeal', { value: { state: 'expired' } });
  const v = await appealView(p);
  assert.deepEqual([v.scan, v.code, v.status, v.go], [true, 'NEWC ODE1 23', 'Waiting for your phone. This updates by itself.', false]);
  await p.answer('appeal', { value: { state: 'waiting' } });
  await p.tick(3000);
  assert.deepEqual((await p.calls('appeal')).at(-1).args, { action: 'status' }, 'the new appeal still polls');
  await p.close();
});

test('the appeal: one begin at a time, and a sign-out ends a wait the Escape key left running', async () => {
  const p = await appealOpen();
  const go = () => p.eval(() => document.getElementById('appeal-go').disabled);
  // The pointer presses the button even while it is off.
  const pressGo = async () => {
    await p.page.click('#appeal-go', { force: true });
    await p.idle();
  };
  await p.answer('appeal', { hold: true });
  await p.click('#appeal-go');
  assert.equal(await go(), true);
  await pressGo();
  assert.equal((await p.calls('appeal')).length, 1, 'a second press starts no second appeal');
  // Closing with Escape and opening again while the call runs: still one call at a time.
  await p.page.keyboard.press('Escape');
  await p.click('#primary');
  assert.deepEqual([(await appealView(p)).open, await go()], [true, true]);
  await pressGo();
  assert.equal((await p.calls('appeal')).length, 1, 'no second appeal after opening again');
  // Its late answer belongs to the dialog that was closed: the new one stays at its first step, ready.
  await p.release('appeal', { value: TICKET });
  assert.deepEqual([(await appealView(p)).text, (await appealView(p)).scan, await go()], [ABOUT, false, false]);
  await p.answer('appeal', { value: TICKET });
  await pressGo();
  assert.deepEqual([(await p.calls('appeal')).length, (await appealView(p)).scan], [2, true]);
  await p.page.keyboard.press('Escape');
  assert.equal(await p.eval(() => document.getElementById('appeal').open), false);
  await p.always('appeal', { value: { state: 'waiting' } });
  await p.tick(3000);
  assert.equal((await p.calls('appeal')).length, 3, 'the wait goes on after Escape');
  await p.emit('signed_out', null);
  await p.tick(3000);
  await p.tick(3000);
  assert.equal((await p.calls('appeal')).length, 3, 'no call after the sign-out');
  await p.close();
});

test('the start-at-sign-in choice names no other system', async () => {
  const p = await settingsOpen();
  assert.equal(await p.eval(() => document.getElementById('autostart').parentElement.textContent.trim()),
    'Start the Quillmar client when I sign in');
  await p.close();
});

test('an open settings dialog shows a change made elsewhere, and its error line in a low window', async () => {
  const p = await open(env, { width: 900, height: 580, answers: { settings_get: { value: SETTINGS }, list_products: { value: HIDDEN_RELEASED } } });
  await p.click('#open-settings');
  await p.always('settings_get', { value: { ...SETTINGS, folders: { quillmar: '/mnt/adopted' } } });
  await p.emit('settings_changed', null);
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'status' && c.args.productId === 'quillmar'));
  assert.deepEqual((await view(p)).folders[0].slice(0, 2), ['Quillmar', '/mnt/adopted']);
  await p.eval(() => document.getElementById('settings').scrollTo(0, 0));
  await p.answer('settings_set', { fail: { message: 'The settings could not be saved: the disk is full.' } });
  await p.click('#auto-update');
  const seen = await p.eval(() => {
    const e = document.getElementById('settings-error').getBoundingClientRect();
    const d = document.getElementById('settings').getBoundingClientRect();
    return e.top >= d.top && e.bottom <= d.bottom + 0.5;
  });
  assert.equal(seen, true);
  await p.close();
});

test('the settings dialog scrolls only when more than its foot padding overflows, at every window height', async () => {
  const p = await open(env); // 720 high: every height below differs from the one before it
  await p.click('#open-settings');
  let snug = 0;
  for (let height = 580; height <= 780; height++) {
    // The page fits the dialog on the window's resize event, so the test waits for that event.
    await p.eval(() => { window.__resized = new Promise((r) => window.addEventListener('resize', r, { once: true })); });
    await p.page.setViewportSize({ width: 1280, height });
    await p.eval(() => window.__resized);
    const d = await p.eval(() => {
      const s = document.getElementById('settings');
      return { over: s.scrollHeight - s.clientHeight, wide: s.scrollWidth - s.clientWidth, y: getComputedStyle(s).overflowY,
        foot: parseFloat(getComputedStyle(s.querySelector('.settings-body')).paddingBottom) };
    });
    assert.ok(d.wide <= 0, `${height}: ${d.wide}px too wide`);
    if (d.over > 0 && d.over <= d.foot) {
      snug++;
      assert.equal(d.y, 'hidden', `${height}: a scroll bar for ${d.over}px of padding`);
    } else if (d.over > d.foot) {
      assert.equal(d.y, 'auto', `${height}: ${d.over}px overflow must scroll`);
    }
  }
  assert.ok(snug > 0, 'some height overflows by a few pixels');
  await p.close();
});

test('install folders that share a long start are told apart: cut in the middle, whole when pointed at', async () => {
  const base = `/home/wren/${'A-rather-long-folder-for-games/'.repeat(3)}`;
  const folders = { quillmar: `${base}Quillmar`, racing: `${base}Quillmar Racing`, casinos: `${base}Quillmar Casinos` };
  const released = PRODUCTS.map((p) => ({ ...p, released: true, shown: true }));
  for (const [width, height] of [[900, 580], [1280, 720]]) {
    const p = await open(env, { width, height, answers: { settings_get: { value: { ...SETTINGS, folders } }, list_products: { value: released } } });
    await p.click('#open-settings');
    await p.eval(() => document.fonts.ready);
    // What a player reads of each path: the text of its visible parts, up to where each is cut.
    const rows = await p.eval(() => [...document.querySelectorAll('#folders .path')].map((path) => {
      const box = path.getBoundingClientRect();
      const range = document.createRange();
      let seen = '';
      const walker = document.createTreeWalker(path, NodeFilter.SHOW_TEXT);
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        for (let i = 0; i < t.length; i++) {
          range.setStart(t, i);
          range.setEnd(t, i + 1);
          const r = range.getBoundingClientRect();
          const clip = t.parentElement.getBoundingClientRect();
          if (r.right <= Math.min(box.right, clip.right) + 0.5 && r.left >= box.left - 0.5) seen += t.data[i];
        }
      }
      return { seen, title: path.title, whole: path.textContent };
    }));
    const where = `${width}x${height}`;
    assert.deepEqual(rows.map((r) => r.title), Object.values(folders), where);
    assert.deepEqual(rows.map((r) => r.whole), Object.values(folders), where);
    for (const [r, name] of rows.map((r, i) => [r, ['Quillmar', 'Quillmar Racing', 'Quillmar Casinos'][i]])) {
      assert.ok(r.seen.endsWith(`/${name}`), `${where}: "${r.seen}" ends in its own folder`);
      assert.ok(r.seen.startsWith('/home/'), `${where}: "${r.seen}" starts where the path starts`);
    }
    await p.close();
  }
});
