// The job display: install with live progress, the smoothed speed and the time left, pause and resume, the
// two-press cancel, repair, and how a job's end is shown.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, open, READY } = require('./harness');

let env;
test.before(async () => { env = await launch(); });
test.after(async () => { await env?.close(); });

const INSTALL = { ...READY, state: 'install', installed: null, download: 2000000000, size: 3000000000, files: 18, can_uninstall: false };

// Opens the page on a game to install and starts the install, with run_job held.
async function installing(mode = 'install') {
  const p = await open(env, { answers: { status: mode === 'repair' ? { value: { ...READY, state: 'repair', files: 250 } } : { value: INSTALL } } });
  await p.answer('run_job', { hold: true });
  await p.always('status', { value: READY });
  await p.click('#primary');
  await p.until(() => window.__fake.pending.some((c) => c.cmd === 'run_job'));
  return p;
}

const down = (index, count, done, total) => ({ stage: 'downloading', index, count, done, total, file: 'x' });
const cell = async (p, term) => (await p.dock()).cells.find((c) => c[0] === term)?.[1];

test('install: the start, live progress and the end', async () => {
  const p = await installing();
  assert.deepEqual((await p.calls('run_job'))[0].args, { productId: 'quillmar', mode: 'install' });
  assert.deepEqual(await p.dock(), { line: 'Getting Quillmar ready…', bad: false, cells: [], bar: 0, paused: false,
    primary: 'Pause', sub: '', enabled: true, secondary: 'Cancel', manage: false });
  assert.equal(await p.eval(() => document.activeElement.id), 'primary');
  // An install shows no checking stage.
  await p.emit('progress', { stage: 'checking', index: 0, count: 250 });
  assert.equal((await p.dock()).line, 'Getting Quillmar ready…');

  await p.emit('progress', down(0, 18, 0, 2000000000));
  assert.deepEqual(await p.dock(), { line: 'Downloading…', bad: false, bar: 0, paused: false, primary: 'Pause', sub: '',
    enabled: true, secondary: 'Cancel', manage: false,
    cells: [['Done', '0%'], ['Downloaded', '0 KB of 1.9 GB'], ['Speed', 'Starting'], ['Time left', 'Working it out'], ['File', '1 of 18']] });
  await p.tick(1000);
  await p.emit('progress', down(0, 18, 1000000, 2000000000));
  assert.equal(await cell(p, 'Speed'), '1.0 MB/s');
  await p.tick(1000);
  await p.emit('progress', down(1, 18, 3000000, 2000000000));
  // 0.85 × 1,000,000 + 0.15 × 2,000,000 = 1,150,000 bytes a second.
  assert.equal(await cell(p, 'Speed'), '1.1 MB/s');
  assert.equal(await cell(p, 'Time left'), 'About 29 min'); // 1,997,000,000 bytes at 1,150,000 a second
  // A smaller total than before leaves the speed and becomes the sample.
  await p.tick(1000);
  await p.emit('progress', down(1, 18, 2000000, 2000000000));
  assert.equal(await cell(p, 'Speed'), '1.1 MB/s');
  await p.emit('progress', down(17, 18, 1500000000, 2000000000));
  const d = await p.dock();
  assert.deepEqual([d.bar, d.cells[0], d.cells[1], d.cells[4]], [75, ['Done', '75%'], ['Downloaded', '1.4 GB of 1.9 GB'], ['File', '18 of 18']]);
  assert.equal(await p.eval(() => document.getElementById('fill').style.width), '75%');

  await p.emit('progress', { stage: 'applying' });
  assert.deepEqual(await p.dock(), { line: 'Putting the new files in place…', bad: false, cells: [], bar: 100, paused: false,
    primary: 'Finishing', sub: '', enabled: false, secondary: null, manage: false });
  await p.emit('progress', { stage: 'done' });
  await p.release('run_job', { value: { nothing: false, version: '2.4.1', replaced: 18, downloaded: 18, removed: 0 } });
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  assert.deepEqual(await p.toasts(), ['Quillmar 2.4.1 is installed and ready to play.']);
  // Events after the end are ignored.
  await p.emit('progress', down(0, 1, 0, 1));
  assert.equal((await p.dock()).line, 'Up to date.');
  await p.close();
});


test('the end toast leaves the release notes and their versions in sight, and gives the room back when it goes', async () => {
  for (const [width, height] of [[900, 580], [1000, 620], [1180, 720], [1280, 720], [1920, 1080]]) {
    const p = await installing();
    await p.page.setViewportSize({ width, height });
    // Where the notes, their versions and the first toast lie.
    const boxes = () => p.eval(() => Object.fromEntries([['news', '#news'], ['versions', '#news-older'], ['toast', '#toasts .toast']]
      .map(([k, sel]) => { const e = document.querySelector(sel); return [k, e && e.getBoundingClientRect().toJSON()]; })));
    const before = (await boxes()).news;
    await p.release('run_job', { value: { nothing: false, version: '2.4.1', replaced: 18, downloaded: 18, removed: 0 } });
    await p.until(() => document.querySelector('#toasts .toast'));
    const m = await boxes();
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const where = `${width}x${height}`;
    assert.ok(m.versions.bottom > m.versions.top, `${where}: the versions show`);
    assert.ok(!meets(m.toast, m.versions), `${where}: the toast covers the versions`);
    assert.ok(!meets(m.toast, m.news), `${where}: the toast covers the notes`);
    await p.tick(6000);
    assert.deepEqual(await p.toasts(), []);
    assert.deepEqual((await boxes()).news, before, `${where}: the notes take their room back`);
    await p.close();
  }
});

test('total 0 reads 100%; a second Install press starts one job', async () => {
  const p = await installing();
  await p.emit('progress', down(0, 0, 0, 0));
  const d = await p.dock();
  assert.deepEqual([d.bar, d.cells[0]], [100, ['Done', '100%']]);
  await p.eval(() => document.getElementById('primary').click()); // Pause
  await p.eval(() => document.getElementById('primary').click()); // Resume
  assert.equal((await p.calls('run_job')).length, 1);
  await p.close();
});

test('time left: a table of seconds to text', async () => {
  const p = await installing();
  // 1,000 bytes a second, kept steady by one event a second with 1,000 bytes more.
  let done = 0;
  await p.emit('progress', down(0, 1, done, 1e9));
  const table = [[0, 'Working it out'], [30, 'Under a minute'], [59, 'Under a minute'], [60, 'About 1 min'], [90, 'About 2 min'],
    [3599, 'About 60 min'], [3600, 'About 1 h 0 min'], [5400, 'About 1 h 30 min'], [7170, 'About 2 h 0 min'],
    [7199, 'About 2 h 0 min'], [9000, 'About 2 h 30 min']];
  for (const [seconds, text] of table) {
    await p.tick(1000);
    done += 1000;
    await p.emit('progress', down(0, 1, done, done + seconds * 1000));
    assert.equal(await cell(p, 'Time left'), text, `${seconds} s`);
  }
  await p.close();
});

test('pause and resume', async () => {
  const p = await installing();
  await p.emit('progress', down(0, 2, 0, 10000000));
  await p.tick(1000);
  await p.emit('progress', down(0, 2, 1000000, 10000000));
  await p.click('#primary');
  assert.deepEqual((await p.calls('job_control')).map((c) => c.args), [{ action: 'pause' }]);
  let d = await p.dock();
  assert.deepEqual([d.line, d.primary, d.paused], ['Paused. What has arrived is kept.', 'Resume', true]);
  // Events while paused: "Paused" in the speed and time, the speed unchanged.
  await p.tick(1000);
  await p.emit('progress', down(0, 2, 5000000, 10000000));
  d = await p.dock();
  assert.deepEqual([d.line, d.primary, d.paused, d.cells[2], d.cells[3]],
    ['Paused. What has arrived is kept.', 'Resume', true, ['Speed', 'Paused'], ['Time left', 'Paused']]);
  await p.click('#primary');
  assert.deepEqual((await p.calls('job_control')).map((c) => c.args), [{ action: 'pause' }, { action: 'resume' }]);
  d = await p.dock();
  assert.deepEqual([d.line, d.primary, d.paused], ['Downloading…', 'Pause', false]);
  // The speed is measured from the last event, paused or not: 1,000,000 in 1 s again.
  await p.tick(1000);
  await p.emit('progress', down(0, 2, 6000000, 10000000));
  assert.equal(await cell(p, 'Speed'), '1.0 MB/s');
  await p.close();
});

test('cancel takes two presses and keeps its text through progress', async () => {
  const p = await installing();
  await p.emit('progress', down(0, 2, 0, 10000000));
  await p.click('#secondary');
  assert.equal((await p.dock()).secondary, 'Press again to cancel');
  // A progress event while armed keeps the armed text.
  await p.tick(80);
  await p.emit('progress', down(0, 2, 100000, 10000000));
  assert.equal((await p.dock()).secondary, 'Press again to cancel');
  await p.tick(4000);
  assert.equal((await p.dock()).secondary, 'Cancel');
  assert.equal((await p.calls('job_control')).length, 0);
  await p.click('#secondary');
  await p.tick(3000);
  await p.emit('progress', down(0, 2, 200000, 10000000));
  await p.click('#secondary');
  assert.deepEqual((await p.calls('job_control')).map((c) => c.args), [{ action: 'stop' }]);
  assert.equal((await p.dock()).secondary, 'Cancel');
  await p.release('run_job', { fail: { message: 'Stopped. What already arrived is kept for next time.', signed_out: false, needs_code: false } });
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  assert.deepEqual(await p.toasts(), ['Stopped. What already arrived is kept for next time.']);
  assert.equal((await p.dock()).bad, false);
  await p.close();
});

test('repair: checking, then downloading repaired files; the end toasts', async () => {
  const p = await installing('repair');
  assert.deepEqual((await p.calls('run_job'))[0].args, { productId: 'quillmar', mode: 'repair' });
  assert.equal((await p.dock()).line, 'Checking every game file…');
  await p.emit('progress', { stage: 'checking', index: 0, count: 250 });
  let d = await p.dock();
  assert.deepEqual([d.line, d.bar, d.cells, d.primary, d.secondary], ['Checking every game file…', 0, [['Checked', '1 of 250 files']], 'Pause', 'Cancel']);
  await p.emit('progress', { stage: 'checking', index: 125, count: 250 });
  assert.equal((await p.dock()).bar, 50);
  await p.click('#primary');
  await p.emit('progress', { stage: 'checking', index: 200, count: 250 });
  d = await p.dock();
  assert.deepEqual([d.primary, d.paused], ['Resume', true]);
  await p.click('#primary');
  await p.emit('progress', down(0, 3, 0, 300));
  assert.equal((await p.dock()).line, 'Downloading repaired files…');
  await p.release('run_job', { value: { nothing: true, version: '2.4.1' } });
  await p.until(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), ['Every game file checked out. Nothing needed fixing.']);
  await p.close();

  const q = await installing();
  await q.release('run_job', { value: { nothing: true, version: '2.4.1' } });
  await q.until(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await q.toasts(), ['Quillmar is up to date.']);
  await q.close();
});

test('a failed job shows the error; Try again runs the same mode', async () => {
  const p = await installing('repair');
  await p.release('run_job', { fail: { message: 'Close the game first: updates and repairs wait until it isn\'t running.', signed_out: false, needs_code: false } });
  const d = await p.dock();
  assert.deepEqual([d.line, d.bad, d.primary, d.secondary, d.manage],
    ["Close the game first: updates and repairs wait until it isn't running.", true, 'Try again', null, true]);
  await p.answer('run_job', { hold: true });
  await p.click('#primary');
  assert.deepEqual((await p.calls('run_job')).map((c) => c.args.mode), ['repair', 'repair']);
  // A late status failure while the job runs leaves the job's buttons.
  await p.answer('status', { fail: { message: 'No network.' } });
  await p.emit('progress', down(0, 1, 0, 10));
  assert.deepEqual([(await p.dock()).primary, (await p.dock()).secondary], ['Pause', 'Cancel']);
  await p.close();
});

test('a late status failure does not replace a running job', async () => {
  // Two checks in flight; the second finds an update and, with auto-update on, starts it; the first then fails.
  const p = await open(env, { answers: { settings_get: { value: { folders: {}, auto_update: true, limit_kb: 0, autostart: false } } } });
  await p.answer('status', { hold: true }, { value: { ...READY, state: 'update' } });
  await p.answer('run_job', { hold: true });
  await p.emit('settings_changed', null);
  await p.until(() => window.__fake.pending.some((c) => c.cmd === 'status'));
  await p.emit('settings_changed', null);
  await p.until(() => window.__fake.pending.some((c) => c.cmd === 'run_job'));
  await p.release('status', { fail: { message: "Couldn't reach the download server." } });
  const d = await p.dock();
  assert.deepEqual([d.line, d.bad, d.primary, d.secondary], ['Getting Quillmar ready…', false, 'Pause', 'Cancel']);
  await p.close();
});

test('a job keeps its game on the stage when its tile goes, and its end shows the main game', async () => {
  const both = [{ id: 'quillmar', name: 'Quillmar', released: true, shown: true }, { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: true }];
  const p = await open(env, { answers: { session: { value: { handle: 'Wren#1234' } }, friends: { value: {} }, list_products: { value: both } } });
  await p.answer('status', { value: { ...INSTALL, version: '7.0.0' } });
  await p.click('.tile[data-id="casinos"]');
  await p.answer('run_job', { hold: true });
  await p.click('#primary');
  await p.always('list_products', { value: [both[0]] });
  await p.emit('signed_out', null);
  await p.until(() => document.querySelectorAll('.tile').length === 1);
  assert.equal(await p.eval(() => document.getElementById('stage').dataset.product), 'casinos');
  assert.equal((await p.dock()).primary, 'Pause');
  await p.clearCalls();
  await p.release('run_job', { fail: { message: 'Stopped. What already arrived is kept for next time.' } });
  await p.until(() => document.getElementById('stage').dataset.product === 'quillmar' && document.getElementById('primary').textContent === 'Play');
  assert.deepEqual((await p.calls('status')).map((c) => c.args), [{ productId: 'quillmar' }]);
  await p.close();
});

test('pausing reads "Paused" in the speed and the time left at once, and resuming reads them again', async () => {
  const p = await installing();
  await p.emit('progress', down(0, 2, 0, 10000000));
  await p.tick(1000);
  await p.emit('progress', down(0, 2, 1000000, 10000000));
  assert.deepEqual([await cell(p, 'Speed'), await cell(p, 'Time left')], ['1.0 MB/s', 'Under a minute']);
  await p.click('#primary');
  assert.deepEqual([await cell(p, 'Speed'), await cell(p, 'Time left')], ['Paused', 'Paused']);
  await p.click('#primary');
  assert.deepEqual([await cell(p, 'Speed'), await cell(p, 'Time left')], ['1.0 MB/s', 'Under a minute']);
  await p.close();
});

// The window drops a click whose pressed text was replaced before the release, and progress comes many
// times a second: what a progress event leaves the same must keep its nodes.
test('a progress event replaces no node under the pointer unless what it shows changed', async () => {
  const p = await installing();
  await p.emit('progress', down(0, 2, 0, 10000000));
  await p.tick(1000);
  await p.emit('progress', down(0, 2, 1000000, 10000000));
  const watch = () => p.eval(() => {
    window.__changed = [];
    const observer = new MutationObserver((list) => list.forEach((m) =>
      window.__changed.push(`${m.type} in ${m.target.id || m.target.parentElement?.id || m.target.nodeName}`)));
    for (const id of ['primary', 'secondary', 'state-line']) {
      observer.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    }
    // The cells' elements may change their words, never be replaced.
    observer.observe(document.getElementById('cells'), { childList: true });
    window.__observer = observer;
  });
  const changed = () => p.eval(() => { window.__changed.push(...window.__observer.takeRecords().map((m) => m.type)); return window.__changed; });
  const cases = [
    ['the same event again', down(0, 2, 1000000, 10000000), 'Pause'],
    ['more bytes: the cells change, the buttons not', down(1, 2, 3000000, 10000000), 'Pause'],
  ];
  for (const [what, payload, primary] of cases) {
    await watch();
    await p.tick(1000);
    await p.emit('progress', payload);
    assert.deepEqual(await changed(), [], what);
    assert.equal((await p.dock()).primary, primary, what);
    await p.eval(() => window.__observer.disconnect());
  }
  // Paused, armed Cancel: the next event changes none of the buttons' words either.
  await p.click('#primary');
  await p.click('#secondary');
  await watch();
  await p.tick(1000);
  await p.emit('progress', down(1, 2, 3000000, 10000000));
  assert.deepEqual(await changed(), []);
  const d = await p.dock();
  assert.deepEqual([d.primary, d.secondary], ['Resume', 'Press again to cancel']);
  await p.close();
});

test('speed is timed by when the program measured, however bunched the events arrive', async () => {
  const p = await installing();
  // Three events reach the page at one moment, measured a second apart.
  await p.emit('progress', { ...down(0, 2, 0, 10000000), at: 50000 });
  await p.emit('progress', { ...down(0, 2, 1000000, 10000000), at: 51000 });
  assert.equal(await cell(p, 'Speed'), '1.0 MB/s');
  await p.emit('progress', { ...down(0, 2, 3000000, 10000000), at: 52000 });
  assert.equal(await cell(p, 'Speed'), '1.1 MB/s');
  await p.close();
});

// The page loaded again while a job ran: the job's answer went to the page before.
const BOTH = [{ id: 'quillmar', name: 'Quillmar', released: true, shown: true }, { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: true }];
const BUSY = { ...INSTALL, busy: true };

test('a page that starts while a job runs shows it, with its game, and never offers Install', async () => {
  for (const [what, first] of [['the status says busy', BUSY], ['the first event says so', INSTALL]]) {
    const p = await open(env, { answers: { list_products: { value: BOTH }, status: { value: first } } });
    if (first.busy) {
      const d = await p.dock();
      assert.deepEqual([d.line, d.primary, d.secondary, d.manage], ['A download is running…', 'Pause', 'Cancel', false], what);
    } else {
      assert.equal((await p.dock()).primary, 'Install', what);
    }
    await p.always('status', { value: BUSY });
    await p.emit('progress', { ...down(0, 2, 5000000, 10000000), product: 'casinos', at: 1000 });
    await p.until(() => document.getElementById('stage').dataset.product === 'casinos');
    let d = await p.dock();
    assert.deepEqual([d.line, d.bar, d.primary, d.secondary, d.cells[0]], ['Downloading…', 50, 'Pause', 'Cancel', ['Done', '50%']], what);
    assert.equal(await p.text('name'), 'Quillmar Casinos', what);
    // Another tile waits for the job; Pause and Cancel reach the job.
    await p.click('.tile[data-id="quillmar"]');
    assert.equal(await p.eval(() => document.getElementById('stage').dataset.product), 'casinos', what);
    await p.click('#primary');
    await p.click('#secondary');
    await p.click('#secondary');
    assert.deepEqual((await p.calls('job_control')).map((c) => c.args.action), ['pause', 'stop'], what);
    // Still busy at the next look; then the job has ended and the dock is the game's own again.
    await p.tick(5000);
    assert.equal((await p.dock()).secondary, 'Cancel', what);
    await p.always('status', { value: INSTALL });
    await p.tick(5000);
    await p.until(() => document.getElementById('primary').textContent === 'Install');
    d = await p.dock();
    assert.deepEqual([d.line, d.bar], ["Quillmar Casinos isn't installed on this computer yet.", null], what);
    await p.close();
  }
});

test('a job taken up ends with its "done"; an event after a job of this page is not taken up', async () => {
  const p = await open(env, { answers: { status: { value: BUSY } } });
  await p.always('status', { value: READY });
  await p.emit('progress', { stage: 'applying', product: 'quillmar', at: 1000 });
  assert.equal((await p.dock()).primary, 'Finishing');
  await p.emit('progress', { stage: 'done', product: 'quillmar', at: 1100 });
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  await p.close();

  const q = await installing();
  await q.release('run_job', { value: { nothing: false, version: '2.4.1' } });
  await q.until(() => document.getElementById('primary').textContent === 'Play');
  await q.emit('progress', { ...down(1, 2, 9000000, 10000000), product: 'quillmar', at: 1000 });
  assert.equal((await q.dock()).line, 'Up to date.');
  await q.close();
});

// A look reads the whole file list: on a slow link, looks that do not wait for the last answer pile up beside
// the download they watch.
test('a job taken up is looked at one status at a time, after failures too, and never after its "done"', async () => {
  const p = await open(env, { answers: { status: { value: BUSY } } });
  await p.clearCalls();
  const looks = async () => (await p.calls('status')).length;
  await p.answer('status', { delay: 12000, value: BUSY }, { fail: { message: "Couldn't reach the download server." } }, { hold: true });
  await p.tick(5000);
  assert.equal(await looks(), 1);
  // The first look answers 12 s after it was asked; none other is asked before that.
  for (let s = 1; s < 12; s++) {
    await p.tick(1000);
    assert.equal(await looks(), 1, `${s} s into a slow look`);
  }
  await p.tick(1000);
  await p.tick(4000);
  assert.equal(await looks(), 1, 'the next look waits 5 s after the answer');
  await p.tick(1000);
  assert.equal(await looks(), 2);
  // A failed look is followed by another 5 s later; that one is still unanswered when the job ends.
  await p.tick(5000);
  assert.equal(await looks(), 3);
  await p.always('status', { value: READY });
  await p.emit('progress', { stage: 'done', product: 'quillmar', at: 1000 });
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  const after = await looks(); // the dock's own look at the game
  await p.release('status', { value: BUSY });
  await p.tick(5000);
  await p.tick(5000);
  assert.equal(await looks(), after, 'no look after "done", even after a late answer');
  assert.equal((await p.dock()).primary, 'Play');
  await p.close();
});
