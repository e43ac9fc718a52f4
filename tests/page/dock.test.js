// The rail, the stage, the release notes, the dock's states, the manage menu and taking over an install.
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

test('the dock for every status answer', async () => {
  const p = await open(env);
  const base = { busy: false, version: '2.5.0', installed: '2.4.1', notes: '', size: 5368709120, download: 52428800,
    files: 3, folder: '/games/Q', can_uninstall: true };
  const cases = [
    [{ state: 'coming' }, { line: 'Not out yet.', cells: [['Installs', "From the Quillmar client, when it's out"]], primary: 'Coming soon', sub: '', enabled: false, secondary: null, manage: false }],
    [{ ...base, state: 'install', installed: null, folder: '' }, { line: "Quillmar isn't installed on this computer yet.",
      cells: [['Download', '50.0 MB'], ['Needs', '5.0 GB of disk space'], ['Folder', '/home/wren/Games/Quillmar']],
      primary: 'Install', sub: '50.0 MB', enabled: true, secondary: 'I have it already', manage: false }],
    [{ ...base, state: 'update' }, { line: 'Version 2.5.0 is ready to install.', cells: [['You have', 'Version 2.4.1'], ['Download', '50.0 MB'], ['Files', '3']],
      primary: 'Update', sub: '50.0 MB', enabled: true, secondary: null, manage: true }],
    [{ ...base, state: 'update', installed: null }, { line: 'Version 2.5.0 is ready to install.', cells: [['You have', 'An older version'], ['Download', '50.0 MB'], ['Files', '3']],
      primary: 'Update', sub: '50.0 MB', enabled: true, secondary: null, manage: true }],
    [{ ...base, state: 'repair' }, { line: 'Some game files are missing or damaged.', cells: [['Version', '2.5.0'], ['To fix', '3 files, 50.0 MB']],
      primary: 'Repair', sub: '50.0 MB', enabled: true, secondary: null, manage: true }],
    [{ ...base, state: 'repair', files: 1 }, { line: 'Some game files are missing or damaged.', cells: [['Version', '2.5.0'], ['To fix', '1 file, 50.0 MB']],
      primary: 'Repair', sub: '50.0 MB', enabled: true, secondary: null, manage: true }],
    [{ ...base, state: 'ready' }, { line: 'Up to date.', cells: [['Version', '2.4.1'], ['Folder', '/games/Q']], primary: 'Play', sub: '', enabled: true, secondary: null, manage: true }],
    [{ ...base, state: 'ready', installed: '' }, { line: 'Up to date.', cells: [['Version', '2.5.0'], ['Folder', '/games/Q']], primary: 'Play', sub: '', enabled: true, secondary: null, manage: true }],
    [{ ...base, state: 'running' }, { line: 'Quillmar is running.', cells: [['Version', '2.5.0']], primary: 'Playing', sub: 'Updates wait until you close the game', enabled: false, secondary: null, manage: true }],
  ];
  for (const [answer, want] of cases) {
    const d = await redraw(p, answer);
    assert.deepEqual({ line: d.line, cells: d.cells, primary: d.primary, sub: d.sub, enabled: d.enabled, secondary: d.secondary, manage: d.manage },
      want, answer.state);
    assert.equal(d.bad, false);
  }
  // The update's label names its size for assistive technology.
  await redraw(p, { ...base, state: 'update' });
  assert.equal(await p.eval(() => document.getElementById('primary').getAttribute('aria-label')), 'Update: 50.0 MB');
  // A failed status: the error dock, with Try again asking again, and Play for the game answered installed before.
  await p.answer('status', { fail: { message: "Couldn't reach the download server.", signed_out: false, needs_code: false } });
  await p.emit('settings_changed', null);
  assert.deepEqual(await p.dock(), { line: "Couldn't reach the download server.", bad: true, cells: [], bar: null, paused: false,
    primary: 'Try again', sub: '', enabled: true, secondary: 'Play', manage: false });
  await p.click('#primary');
  assert.equal((await p.dock()).primary, 'Play');
  await p.close();
});

// Window sizes from the smallest the window allows to a full screen.
const SIZES = [[900, 580], [1000, 620], [1180, 720], [1280, 720], [1920, 1080]];

test('the whole text shows at every window size: the tag sub-line, a long folder, the game name', async () => {
  const folder = `/home/wren/${'Games-kept-in-a-rather-long-folder-name/'.repeat(4)}Quillmar`;
  for (const [width, height] of SIZES) {
    const where = `${width}x${height}`;
    const p = await open(env, { width, height, answers: { status: { value: { ...READY, state: 'running', folder } } }, settle: false });
    await p.until(() => document.getElementById('state-line').textContent === 'Quillmar is running.');
    await p.eval(() => document.fonts.ready);
    // The sub-line needs its whole text's width between the hole (52px in) and 18px before the tag's end.
    const tag = await p.eval(() => {
      const t = document.getElementById('primary');
      const s = getComputedStyle(t, '::after');
      const c = document.createElement('canvas').getContext('2d');
      c.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const r = t.getBoundingClientRect();
      return { text: c.measureText(t.dataset.sub).width, room: r.width - 52 - 18, right: r.right,
        dock: document.getElementById('dock').getBoundingClientRect().right };
    });
    assert.ok(tag.text <= tag.room, `${where}: the sub-line needs ${tag.text}px, has ${tag.room}px`);
    assert.ok(tag.right <= tag.dock, `${where}: the tag stays in the dock`);

    // A long folder stays inside the readout, cut with an ellipsis and whole when pointed at.
    const d = await redraw(p, { ...READY, folder });
    assert.equal(d.line, 'Up to date.');
    const cell = await p.eval(() => {
      const dd = [...document.querySelectorAll('#cells dd')].at(-1);
      const r = dd.getBoundingClientRect();
      return { right: r.right, end: document.querySelector('.actions').getBoundingClientRect().left, bottom: r.bottom,
        dock: document.getElementById('dock').getBoundingClientRect().bottom,
        cut: dd.scrollWidth > dd.clientWidth, clip: `${getComputedStyle(dd).overflowX} ${getComputedStyle(dd).textOverflow}`, title: dd.title };
    });
    assert.ok(cell.right <= cell.end, `${where}: the folder runs to ${cell.right}, the buttons begin at ${cell.end}`);
    assert.ok(cell.bottom <= cell.dock, `${where}: the folder ends at ${cell.bottom}, the dock at ${cell.dock}`);
    if (cell.cut) assert.equal(cell.clip, 'hidden ellipsis', `${where}: the folder is cut`);
    assert.equal(cell.title, folder, where);

    // "Quillmar Racing" may take two lines: the Q's tail must clear the R under it.
    await p.answer('status', { value: { state: 'coming' } });
    await p.click('.tile[data-id="racing"]');
    await p.until(() => document.getElementById('name').textContent === 'Quillmar Racing');
    const name = await p.eval(() => {
      const n = document.getElementById('name');
      const s = getComputedStyle(n);
      const c = document.createElement('canvas').getContext('2d');
      c.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      return { pitch: parseFloat(s.lineHeight), ink: c.measureText('Q').actualBoundingBoxDescent + c.measureText('R').actualBoundingBoxAscent };
    });
    assert.ok(name.pitch >= name.ink + 2, `${where}: lines ${name.pitch}px apart, Q's tail and R need ${name.ink}px`);
    await p.close();
  }
});

test('the appeal explanation is read whole at every window size', async () => {
  const products = [PRODUCTS[0], { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: true, appeal: true }];
  for (const [width, height] of SIZES) {
    const where = `${width}x${height}`;
    const p = await open(env, { width, height, answers: { list_products: { value: products } } });
    await p.click('.tile[data-id="casinos"]');
    await p.eval(() => document.fonts.ready);
    const note = await p.eval(() => {
      const dd = document.querySelector('#cells dd');
      const r = dd.getBoundingClientRect();
      return { text: dd.textContent, cut: dd.scrollWidth > dd.clientWidth || dd.scrollHeight > dd.clientHeight,
        right: r.right, end: document.querySelector('.actions').getBoundingClientRect().left, bottom: r.bottom,
        dock: document.getElementById('dock').getBoundingClientRect().bottom };
    });
    assert.ok(note.text.endsWith("If that's wrong, appeal your location."), where);
    assert.equal(note.cut, false, `${where}: the explanation is cut`);
    assert.ok(note.right <= note.end, `${where}: it runs to ${note.right}, the buttons begin at ${note.end}`);
    assert.ok(note.bottom <= note.dock, `${where}: it ends at ${note.bottom}, the dock at ${note.dock}`);
    await p.close();
  }
});

test('sizes', async () => {
  const p = await open(env);
  const table = [[0, '0 KB'], [512, '1 KB'], [999999, '977 KB'], [1000000, '1.0 MB'], [52428800, '50.0 MB'], [99999999, '95.4 MB'],
    [100000000, '95 MB'], [1000000000, '0.9 GB'], [5368709120, '5.0 GB'], [100000000000, '93 GB'], [-5, '0 KB']];
  for (const [bytes, text] of table) {
    const d = await redraw(p, { ...READY, state: 'repair', download: bytes, files: 1 });
    assert.equal(d.sub, text, String(bytes));
  }
  await p.close();
});

test('appeal and unreleased products draw without a status call', async () => {
  const products = [...PRODUCTS.slice(0, 2), { id: 'casinos', name: 'Quillmar Casinos', released: false, shown: true, appeal: true }];
  const p = await open(env, { answers: { list_products: { value: products } } });
  await p.clearCalls();
  await p.click('.tile[data-id="casinos"]');
  const d = await p.dock();
  assert.deepEqual([d.line, d.cells, d.primary, d.enabled, d.manage], ['Closed where your connection reads from.',
    [['', "We don't offer the casino in some places, and your connection appears to come from one of them. If that's wrong, appeal your location."]],
    'Appeal my location', true, false]);
  const tile = await p.eval(() => document.querySelector('.tile[data-id="casinos"] .soon').textContent);
  assert.equal(tile, 'Closed where you are');
  await p.click('.tile[data-id="racing"]');
  assert.deepEqual((await p.dock()).line, 'Not out yet.');
  const stage = await p.eval(() => ({ coming: document.getElementById('stage').classList.contains('coming'),
    product: document.getElementById('stage').dataset.product, name: document.getElementById('name').textContent,
    tagline: document.getElementById('tagline').textContent, news: document.getElementById('news-body').textContent }));
  assert.deepEqual(stage, { coming: true, product: 'racing', name: 'Quillmar Racing', tagline: 'Race the roads of the wasteland, against friends and the clock.',
    news: "Quillmar Racing isn't out yet. When it is, it installs and updates from here, beside Quillmar, and your friends list comes with it." });
  assert.deepEqual((await p.calls()).map((c) => c.cmd), []);
  await p.close();
});

test('late answers are dropped for a game no longer on the stage', async () => {
  const p = await open(env, { answers: { list_products: { value: CASINOS_SHOWN } } });
  // A status answer of the previous game that arrives after the new game's answer.
  await p.answer('status', { hold: true });
  await p.answer('news', { hold: true });
  await p.click('.tile[data-id="quillmar"]');
  await p.until(() => window.__fake.pending.length === 2);
  await p.answer('status', { value: { ...READY, version: '1.0.0', installed: '1.0.0', can_uninstall: false } });
  await p.answer('news', { value: { releases: [{ version: '1.0.0', summary: 'Casino notes.' }] } });
  await p.click('.tile[data-id="casinos"]');
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  await p.release('status', { value: { ...READY, state: 'update', version: '9.9.9' } });
  await p.release('news', { value: { releases: [{ version: '9.9.9', summary: 'Quillmar notes.' }] } });
  assert.deepEqual((await p.dock()).cells[0], ['Version', '1.0.0']);
  assert.equal(await p.eval(() => document.querySelector('#news-body .sum').textContent), 'Casino notes.');
  // The late answer did not feed the manage menu either: uninstall stays off for the casino game.
  await p.click('#manage');
  assert.equal(await p.eval(() => document.querySelector('[data-act="uninstall"]').disabled), true);
  await p.click('#manage');

  // A late failure for the previous game does not put up an error dock.
  await p.answer('status', { hold: true });
  await p.click('.tile[data-id="quillmar"]');
  await p.click('.tile[data-id="casinos"]');
  await p.until(() => document.getElementById('primary').textContent === 'Play');
  await p.release('status', { fail: { message: 'No network.' } });
  const d = await p.dock();
  assert.deepEqual([d.line, d.bad], ['Up to date.', false]);
  await p.close();
});

test('release notes: markup shown literally, five versions, missing parts left out', async () => {
  const releases = Array.from({ length: 8 }, (_, i) => ({ version: `2.${8 - i}.0`, date: `${i + 1} May`, summary: `<b>Summary ${i}</b>`,
    new: [`<img src=x onerror="window.__bad=1">`], fixed: i === 0 ? [] : ['A fix.'], changed: ['A change.'], url: `https://qlmr.example/r/${i}` }));
  releases[1] = { version: '2.7.0' }; // nothing else: no "undefined", no link
  const p = await open(env, { answers: { news: { value: { releases } } } });
  await p.until(() => document.querySelector('#news-body .ver'));
  const first = await p.eval(() => ({
    body: [...document.getElementById('news-body').children].map((e) => `${e.tagName}${e.className ? '.' + e.className : ''}:${e.textContent}`),
    versions: [...document.querySelectorAll('#news-older button')].map((b) => `${b.textContent}:${b.getAttribute('aria-pressed')}`),
    more: [document.getElementById('news-more').getClientRects().length > 0, document.getElementById('news-more').dataset.url],
    img: document.querySelectorAll('#news-body img, #news-body b').length,
  }));
  assert.deepEqual(first, {
    body: ['P.ver:Version 2.8.0', 'P.when:1 May', 'P.sum:<b>Summary 0</b>', 'H3:New', 'UL:<img src=x onerror="window.__bad=1">', 'H3:Changed', 'UL:A change.'],
    versions: ['2.8.0:true', '2.7.0:false', '2.6.0:false', '2.5.0:false', '2.4.0:false'],
    more: [true, 'https://qlmr.example/r/0'],
    img: 0,
  });
  await p.click('#news-older button:nth-child(2)');
  const second = await p.eval(() => ({
    body: [...document.getElementById('news-body').children].map((e) => `${e.className}:${e.textContent}`),
    more: document.getElementById('news-more').getClientRects().length > 0,
    pressed: [...document.querySelectorAll('#news-older button')].map((b) => b.getAttribute('aria-pressed')).join(),
  }));
  assert.deepEqual(second, { body: ['ver:Version 2.7.0'], more: false, pressed: 'false,true,false,false,false' });
  await p.click('#news-older button:nth-child(3)');
  await p.click('#news-more');
  assert.deepEqual((await p.calls('open_link')).map((c) => c.args), [{ url: 'https://qlmr.example/r/2' }]);
  // A refused link shows the refusal.
  await p.answer('open_link', { fail: { message: 'That link is not on qlmr.example.' } });
  await p.click('#news-more');
  assert.deepEqual(await p.toasts(), ['That link is not on qlmr.example.']);
  await p.close();

  for (const answer of [{ fail: { message: 'No network.' } }, { value: { releases: [] } }, { value: {} }]) {
    const q = await open(env, { answers: { news: answer } });
    await q.until(() => document.querySelector('#news-body .sum'));
    const s = await q.eval(() => [document.getElementById('news-body').textContent, document.getElementById('news').classList.contains('short'),
      document.getElementById('news-more').dataset.url, document.getElementById('news-more').getClientRects().length > 0]);
    assert.deepEqual(s, ["The notes couldn't be loaded just now. They are on qlmr.example.", true, 'https://qlmr.example/releases.html', true]);
    await q.close();
  }
});

test('the manage menu: items, repair, folder, and the two-press uninstall', async () => {
  const p = await open(env);
  const menu = () => p.eval(() => ({ shown: document.getElementById('manage-menu').getClientRects().length > 0,
    expanded: document.getElementById('manage').getAttribute('aria-expanded'),
    items: [...document.querySelectorAll('#manage-menu button')].map((b) => `${b.textContent}:${b.disabled ? 'off' : 'on'}`),
    focus: document.activeElement.dataset.act || document.activeElement.id }));
  for (const [answer, items, focus] of [
    [{ ...READY, state: 'ready', can_uninstall: true }, ['Repair game files:on', 'Change install folder:on', 'Uninstall:on'], 'repair'],
    [{ ...READY, state: 'running', can_uninstall: false }, ['Repair game files:off', 'Change install folder:on', 'Uninstall:off'], 'folder'],
  ]) {
    await redraw(p, answer);
    await p.click('#manage');
    assert.deepEqual(await menu(), { shown: true, expanded: 'true', items, focus });
    await p.click('#name'); // a click outside closes it
    assert.deepEqual((await menu()).shown, false);
  }
  await redraw(p, READY);
  await p.click('#manage');
  await p.click('[data-act="folder"]');
  assert.equal(await p.eval(() => document.getElementById('settings').open), true);
  await p.eval(() => document.getElementById('settings').close());

  // Uninstall: the first press only arms; after 4 s it is disarmed.
  await p.click('#manage');
  await p.click('[data-act="uninstall"]');
  const armed = await p.eval(() => { const b = document.querySelector('[data-act="uninstall"]'); return [b.textContent, b.classList.contains('armed')]; });
  assert.deepEqual(armed, ['Press again to uninstall', true]);
  await p.tick(4000);
  assert.deepEqual(await p.eval(() => { const b = document.querySelector('[data-act="uninstall"]'); return [b.textContent, b.classList.contains('armed')]; }), ['Uninstall', false]);
  assert.equal((await p.calls('uninstall')).length, 0);
  const cases = [
    [{ value: { removed: 12, left: [], unfinished: false } }, 'Removed 12 game files. Your saves and settings are kept.'],
    [{ value: { removed: 3, left: ['mods', 'notes.txt'], unfinished: false } }, 'Removed 3 game files. Your saves and settings are kept. Left alone: mods, notes.txt.'],
    [{ value: { removed: 0, left: [], unfinished: true } }, 'Removed the unfinished download.'],
    [{ value: { removed: 0, left: ['x'], unfinished: true } }, 'Removed the unfinished download. Left alone: x.'],
    [{ fail: { message: 'Close the game first.' } }, 'Close the game first.'],
  ];
  for (const [answer, text] of cases) {
    await p.answer('uninstall', answer);
    await p.clearCalls();
    if (!(await p.shown('manage-menu'))) await p.click('#manage');
    await p.click('[data-act="uninstall"]');
    await p.tick(3900);
    await p.click('[data-act="uninstall"]');
    await p.until(() => window.__fake.calls.some((c) => c.cmd === 'status'));
    assert.deepEqual((await p.calls()).map((c) => c.cmd), ['uninstall', 'status'], text);
    assert.deepEqual((await p.toasts()).at(-1), text);
    assert.equal(await p.shown('manage-menu'), false);
  }
  await p.close();
});

test('when the current game changes, the stage follows and actions take the game shown', async () => {
  // Signed in with the casino game on the stage; signing out hides the casino game.
  const p = await open(env, { answers: { session: { value: { handle: 'Wren#1234' } }, friends: { value: {} },
    list_products: { value: CASINOS_SHOWN } } });
  await p.always('status', { value: { ...READY, version: '7.0.0', installed: '7.0.0' } });
  await p.click('.tile[data-id="casinos"]');
  await p.click('#manage');
  await p.click('[data-act="uninstall"]');
  await p.always('list_products', { value: PRODUCTS });
  await p.always('status', { value: READY });
  await p.emit('signed_out', null);
  await p.until(() => document.getElementById('stage').dataset.product === 'quillmar'
    && document.getElementById('primary').textContent === 'Play');
  const stage = await p.eval(() => [document.getElementById('name').textContent,
    [...document.querySelectorAll('.tile')].map((t) => t.dataset.id).join()]);
  assert.deepEqual(stage, ['Quillmar', 'quillmar,racing']);
  assert.equal((await p.calls('status')).at(-1).args.productId, 'quillmar');
  assert.deepEqual((await p.dock()).cells[0], ['Version', '2.4.1']);
  // The armed uninstall went with the stage: the next press only arms, for the game now shown.
  await p.click('#manage');
  await p.click('[data-act="uninstall"]');
  assert.equal((await p.calls('uninstall')).length, 0);
  await p.answer('uninstall', { value: { removed: 1, left: [], unfinished: false } });
  await p.click('[data-act="uninstall"]');
  assert.deepEqual((await p.calls('uninstall')).map((c) => c.args), [{ productId: 'quillmar' }]);
  await p.close();
});

test('"I have it already" takes over an install', async () => {
  const p = await open(env, { answers: { list_products: { value: CASINOS_SHOWN } } });
  await redraw(p, { ...READY, state: 'install', installed: null });
  // Cancelled and failed pickers do nothing.
  for (const pick of [{ value: null }, { fail: 'dialog failed' }]) {
    await p.answer('pick_folder', pick);
    await p.clearCalls();
    await p.click('#secondary');
    assert.deepEqual((await p.calls()).map((c) => c.cmd), ['pick_folder']);
  }
  await p.answer('pick_folder', { value: '/mnt/old' });
  await p.answer('locate_install', { fail: { message: 'No Quillmar game is in that folder.' } });
  await p.click('#secondary');
  assert.deepEqual((await p.toasts()).at(-1), 'No Quillmar game is in that folder.');
  // Found another game: that game goes on the stage.
  await p.answer('pick_folder', { value: '/mnt/old' });
  await p.answer('locate_install', { value: { product: 'casinos', settings: { folders: { casinos: '/mnt/old' }, auto_update: false, limit_kb: 0, autostart: false } } });
  await p.always('status', { value: { ...READY, folder: '' } });
  await p.clearCalls();
  await p.click('#secondary');
  await p.until(() => document.getElementById('stage').dataset.product === 'casinos' && document.getElementById('primary').textContent === 'Play');
  assert.deepEqual((await p.calls('locate_install'))[0].args, { dir: '/mnt/old' });
  assert.deepEqual((await p.dock()).cells[1], ['Folder', '/mnt/old']);
  await p.close();
});
