// The friends panel: signing in, the roster's groups and rows, the roster actions, friend events and invites.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, open, PRODUCTS, T0 } = require('./harness');

let env;
test.before(async () => { env = await launch(); });
test.after(async () => { await env?.close(); });

const NOW = (T0 + 1000) / 1000;

async function signedIn(roster, answers = {}) {
  const p = await open(env, { answers: { session: { value: { handle: 'Wren#1234' } }, friends: { value: roster }, ...answers } });
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'friends') && !window.__fake.pending.length);
  await p.idle();
  return p;
}

// The roster as a player reads it: each group's heading and rows.
function lists(p) {
  return p.eval(() => [...document.querySelectorAll('#lists > .group')].map((g) => {
    const h = g.querySelector('h3');
    const title = [...h.children].map((s) => s.textContent).filter((t) => t !== '').join(' ');
    const rows = [...g.querySelectorAll('li.friend')].map((li) => [li.className, li.querySelector('.handle').textContent,
      li.querySelector('.line').textContent, li.querySelector('.row-dot') ? 'dot' : 'no dot', li.querySelector('.acts').className,
      [...li.querySelectorAll('.acts button')].map((b) => b.textContent).join('/')].join(' | '));
    const empty = g.querySelector('.empty')?.textContent;
    return { title, ...(g.tagName === 'DETAILS' ? { open: g.open } : {}), rows, ...(empty ? { empty } : {}) };
  }));
}

const FULL = {
  appear_offline: false,
  friends: [
    { id: 'f1', handle: 'Juno#4821', playing: { text: 'In Revizir 9' } },
    { id: 'f2', handle: 'Tamsin#0007', seen: NOW - 5400 },
    { id: 'f3', handle: 'Okafor' },
  ],
  incoming: [{ id: 'r1', handle: 'Pell#1111' }],
  outgoing: [{ id: 'o1', handle: 'Vane#2222#x' }],
  invites: { incoming: [{ id: 'i1', handle: 'Juno#4821', realm: 'Briskel East', text: 'Come along' }],
    outgoing: [{ id: 'i2', handle: 'Tamsin#0007', text: '<b>Raid</b> tonight' }] },
  blocked: [{ id: 'b1', handle: 'Grift#6666' }, { id: 'b2' }, { id: 'b3', handle: 'Mole#3' }],
};

test('the roster: groups, rows and the own line', async () => {
  const p = await signedIn(FULL);
  assert.deepEqual(await lists(p), [
    { title: 'Invites 1', rows: ['friend invite answer | Juno#4821 | Invites you to Briskel East | dot | acts always | Accept/Decline'] },
    { title: 'Friend requests 1', rows: ['friend answer | Pell#1111 | Wants to be your friend | dot | acts always | Accept/Decline'] },
    { title: 'Playing now 1', rows: ['friend playing | Juno#4821 | In Revizir 9 | dot | acts | Invite/Remove/Block'] },
    { title: 'Not playing 2', rows: ['friend | Tamsin#0007 | Last played 2 h ago | dot | acts | Remove/Block',
      'friend | Okafor | Offline | dot | acts | Remove/Block'] },
    { title: 'Requests you sent 1', rows: ['friend | Vane#2222 | Waiting for them to accept | no dot | acts | Cancel'] },
    { title: 'Invites you sent 1', rows: ['friend | Tamsin#0007 | <b>Raid</b> tonight | no dot | acts | Take back'] },
    { title: 'Blocked (3)', open: false, rows: ['friend | Grift#6666 | Can\'t message, invite or add you | no dot | acts | Unblock',
      'friend | ? | Can\'t message, invite or add you | no dot | acts | Unblock', 'friend | Mole#3 | Can\'t message, invite or add you | no dot | acts | Unblock'] },
  ]);
  const own = await p.eval(() => ({ small: document.querySelector('#lists .friend .handle small').textContent,
    block: document.querySelector('#lists .playing .acts button:last-child').className,
    badge: [document.getElementById('online-count').getClientRects().length > 0, document.getElementById('online-count').textContent],
    appear: [document.getElementById('appear').textContent, document.getElementById('appear').getAttribute('aria-pressed')],
    status: [document.getElementById('me-status').textContent, document.getElementById('me-status').className] }));
  assert.deepEqual(own, { small: '#4821', block: 'plate-btn small danger', badge: [true, '1'], appear: ['Appear offline', 'false'], status: ['Online', 'me-status'] });

  // Appearing offline: the switch sends the opposite of the roster's value.
  await p.answer('friends', { value: { ...FULL, appear_offline: true } });
  await p.click('#appear');
  assert.deepEqual((await p.calls('friends')).at(-1).args, { action: 'appear', args: { offline: true } });
  const off = await p.eval(() => [document.getElementById('appear').textContent, document.getElementById('appear').getAttribute('aria-pressed'),
    document.getElementById('me-status').textContent, document.getElementById('me-status').classList.contains('hidden-me')]);
  assert.deepEqual(off, ['Show me online', 'true', 'Appearing offline', true]);
  await p.close();
});

test('roster shapes: all playing, empty, blocked counts', async () => {
  for (const [roster, want] of [
    [{ friends: [{ id: 'a', handle: 'A#1', playing: { text: 'x' } }] }, [{ title: 'Playing now 1', rows: 1 }]],
    [{ friends: [{ id: 'a', handle: 'A#1', playing: { text: 'x' } }, { id: 'b', handle: 'B#2' }] }, [{ title: 'Playing now 1', rows: 1 }, { title: 'Not playing 1', rows: 1 }]],
    [{ friends: [{ id: 'b', handle: 'B#2' }] }, [{ title: 'Friends 1', rows: 1 }]],
    [{}, [{ title: 'Friends', rows: 0, empty: 'No friends yet. Add someone by the name and number on their Vizo Ved, like Wren#1234.' }]],
  ]) {
    const p = await signedIn(roster);
    assert.deepEqual((await lists(p)).map((g) => ({ title: g.title, rows: g.rows.length, ...(g.empty ? { empty: g.empty } : {}) })), want);
    assert.equal(await p.shown('online-count'), (roster.friends || []).some((f) => f.playing));
    await p.close();
  }
  // Unblocking redraws the group closed with the new count; the last one removes it.
  const p = await signedIn({ blocked: [{ id: 'b1', handle: 'A#1' }, { id: 'b2', handle: 'B#2' }] });
  await p.eval(() => { document.querySelector('details.group').open = true; });
  await p.answer('friends', { value: { blocked: [{ id: 'b2', handle: 'B#2' }] } });
  await p.click('details.group li:first-child button');
  assert.deepEqual((await p.calls('friends')).at(-1).args, { action: 'unblock', args: { id: 'b1' } });
  assert.deepEqual((await lists(p)).filter((g) => g.open !== undefined).map((g) => [g.title, g.open]), [['Blocked (1)', false]]);
  await p.answer('friends', { value: {} });
  await p.eval(() => { document.querySelector('details.group').open = true; });
  await p.click('details.group li:first-child button');
  assert.deepEqual((await lists(p)).filter((g) => g.open !== undefined), []);
  await p.close();
});

test('roster actions send one friends call each', async () => {
  const p = await signedIn(FULL);
  const press = async (selector) => {
    await p.click(selector);
    return (await p.calls('friends')).at(-1).args;
  };
  assert.deepEqual(await press('.friend.answer:not(.invite) button:text("Accept")'), { action: 'accept', args: { id: 'r1' } });
  assert.deepEqual(await press('.friend.answer:not(.invite) button:text("Decline")'), { action: 'decline', args: { id: 'r1' } });
  assert.deepEqual(await press('.friend.playing button:text("Invite")'), { action: 'invite', args: { id: 'f1', kind: 'realm' } });
  assert.deepEqual((await p.toasts()).at(-1), 'Invite sent to Juno#4821.');
  assert.deepEqual(await press('li.friend:has(small:text("#2222")) button'), { action: 'cancel', args: { id: 'o1' } });
  assert.deepEqual(await press('button:text("Take back")'), { action: 'invite_cancel', args: { invite: 'i2' } });
  // Remove and Block take two presses.
  const before = (await p.calls('friends')).length;
  await p.click('.friend.playing button:text("Remove")');
  assert.equal(await p.eval(() => document.querySelector('.friend.playing .armed').textContent), 'Remove?');
  assert.equal((await p.calls('friends')).length, before);
  assert.deepEqual(await press('.friend.playing button.armed'), { action: 'remove', args: { id: 'f1' } });
  await p.click('.friend.playing button:text("Block")');
  assert.equal(await p.eval(() => document.querySelector('.friend.playing .armed').textContent), 'Block?');
  assert.deepEqual(await press('.friend.playing button.armed'), { action: 'block', args: { id: 'f1' } });
  // A failed Invite shows the failure and no success toast; the roster stays; the next success empties the error.
  const toasts = (await p.toasts()).length;
  await p.answer('friends', { fail: { message: 'They are not playing.', signed_out: false, needs_code: false } });
  await p.click('.friend.playing button:text("Invite")');
  assert.equal(await p.text('friends-error'), 'They are not playing.');
  assert.equal((await p.toasts()).length, toasts);
  assert.equal((await lists(p)).length, 7);
  await p.click('#appear');
  assert.equal(await p.text('friends-error'), '');
  // A failure that says the session ended shows the sign-in face with the text.
  await p.answer('friends', { fail: { message: 'Sign in to see your friends.', signed_out: true, needs_code: false } });
  await p.click('#appear');
  assert.deepEqual([await p.shown('signin'), await p.shown('roster'), await p.text('signin-error'), await p.shown('online-count')],
    [true, false, 'Sign in to see your friends.', false]);
  await p.close();
});

// The row buttons that show only on demand must not cut the name or the status line, seen or unseen, in the
// panel's wide and narrow widths.
test('friend rows keep their name and line whole beside their buttons', async () => {
  const roster = { friends: [{ id: 'f1', handle: 'Juno#4821', playing: { text: 'Playing in Revizir 9' } },
    { id: 'f2', handle: 'Tamsin#0007', seen: NOW - 5400 }] };
  for (const width of [1280, 1100]) {
    const p = await open(env, { width, answers: { session: { value: { handle: 'Wren#1234' } }, friends: { value: roster } } });
    await p.until(() => document.querySelectorAll('.friend').length === 2);
    const rows = () => p.eval(() => [...document.querySelectorAll('.friend')].map((li) => {
      const cut = (e) => e.scrollWidth > e.clientWidth;
      const acts = li.querySelector('.acts');
      const inside = [...acts.children].every((b) => {
        const r = b.getBoundingClientRect();
        const o = li.getBoundingClientRect();
        return r.left >= o.left && r.right <= o.right && r.top >= o.top && r.bottom <= o.bottom;
      });
      return [li.querySelector('.handle').textContent, cut(li.querySelector('.handle')), cut(li.querySelector('.line')),
        getComputedStyle(acts).opacity === '1', inside];
    }));
    assert.deepEqual(await rows(), [['Juno#4821', false, false, false, true], ['Tamsin#0007', false, false, false, true]], `${width}`);
    for (const [n, want] of [[0, ['Juno#4821', false, false, true, true]], [1, ['Tamsin#0007', false, false, true, true]]]) {
      await p.page.hover(`.friend >> nth=${n}`);
      assert.deepEqual((await rows())[n], want, `${width} hovering ${n}`);
    }
    await p.close();
  }
});

test('adding a friend: the name and number are checked on the page', async () => {
  const p = await signedIn({});
  const table = [
    ['Wren#1234', 'Wren#1234'], ['  Wren#1234  ', 'Wren#1234'], ['Abc#0000', 'Abc#0000'], ['a'.repeat(20) + '#9999', 'a'.repeat(20) + '#9999'],
    ['Wr#1234', null], ['Wren#123', null], ['Wren#12a4', null], ['Wren#12345', null], ['a'.repeat(21) + '#1234', null],
    ['Wren1234', null], ['', null], ['Wren#١٢٣٤', null],
  ];
  for (const [typed, sent] of table) {
    await p.eval(() => { window.__fake.calls = []; document.getElementById('friends-error').textContent = ''; });
    await p.page.fill('#add-name', typed);
    await p.page.press('#add-name', 'Enter');
    await p.idle();
    const calls = await p.calls('friends');
    if (sent) {
      assert.deepEqual(calls.map((c) => c.args), [{ action: 'add', args: { handle: sent } }], typed);
      assert.equal(await p.eval(() => document.getElementById('add-name').value), '', typed);
      assert.equal((await p.toasts()).at(-1), `Friend request sent to ${sent}.`);
    } else {
      assert.deepEqual(calls, [], typed);
      assert.equal(await p.text('friends-error'), 'Type their name and number, like Wren#1234.', typed);
    }
  }
  // A refusal by the service keeps the field and shows its text.
  await p.answer('friends', { fail: { message: 'No player has that name and number.' } });
  await p.page.fill('#add-name', 'Nobody#0001');
  await p.page.press('#add-name', 'Enter');
  await p.idle();
  assert.equal(await p.text('friends-error'), 'No player has that name and number.');
  assert.equal(await p.eval(() => document.getElementById('add-name').value), 'Nobody#0001');
  await p.close();
});

test('signing in, with the two-step code', async () => {
  const p = await open(env, { answers: { friends: { value: { friends: [] } } } });
  await p.page.fill('#email', 'wren@example.com');
  await p.page.fill('#password', 'hunter2 ');
  await p.page.uncheck('#remember');
  await p.answer('sign_in', { hold: true });
  await p.click('#signin-go');
  assert.deepEqual(await p.eval(() => [document.getElementById('signin-go').disabled, document.getElementById('signin-go').textContent]), [true, 'Signing in…']);
  await p.release('sign_in', { fail: { message: 'Enter the 6-digit code from your authenticator app.', signed_out: false, needs_code: true } });
  const asked = await p.eval(() => ({ row: document.getElementById('code-row').getClientRects().length > 0, focus: document.activeElement.id,
    error: document.getElementById('signin-error').textContent, password: document.getElementById('password').value,
    go: [document.getElementById('signin-go').disabled, document.getElementById('signin-go').textContent] }));
  assert.deepEqual(asked, { row: true, focus: 'code', error: 'Enter the 6-digit code from your authenticator app.', password: 'hunter2 ', go: [false, 'Sign in'] });
  assert.deepEqual((await p.calls('sign_in'))[0].args, { email: 'wren@example.com', password: 'hunter2 ', code: '', remember: false });
  // A plain refusal keeps the code row.
  await p.page.fill('#code', '000000');
  await p.answer('sign_in', { fail: { message: 'That code is not right.', signed_out: false, needs_code: false } });
  await p.click('#signin-go');
  assert.deepEqual([await p.shown('code-row'), await p.text('signin-error')], [true, 'That code is not right.']);
  await p.page.fill('#code', '123456');
  await p.answer('sign_in', { value: { handle: 'Wren#1234' } });
  await p.clearCalls();
  await p.click('#signin-go');
  await p.until(() => window.__fake.calls.some((c) => c.cmd === 'friends'));
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ['sign_in', 'list_products', 'friends']);
  assert.equal((await p.calls('sign_in'))[0].args.code, '123456');
  const after = await p.eval(() => ({ row: document.getElementById('code-row').getClientRects().length > 0,
    password: document.getElementById('password').value, code: document.getElementById('code').value,
    me: document.getElementById('me-name').textContent, roster: document.getElementById('roster').getClientRects().length > 0,
    signin: document.getElementById('signin').getClientRects().length > 0, error: document.getElementById('signin-error').textContent }));
  assert.deepEqual(after, { row: false, password: '', code: '', me: 'Wren#1234', roster: true, signin: false, error: '' });
  // The browser's own check of the required fields comes first.
  await p.emit('signed_out', null);
  assert.equal(await p.text('signin-error'), 'Your sign-in ended. Sign in again.');
  await p.page.fill('#email', '');
  await p.clearCalls();
  await p.click('#signin-go');
  assert.deepEqual(await p.calls('sign_in'), []);
  await p.close();
});

test('friend events: toasts, invites answered, one roster fetch', async () => {
  const p = await signedIn({});
  await p.clearCalls();
  await p.emit('friends', { cursor: 'c1', resync: false, events: [
    { kind: 'invite', invite: { id: 'i9', handle: 'Juno#4821', realm: 'Briskel East', text: '<i>Join</i> us' } },
    { kind: 'request', handle: 'Pell#1111' },
    { kind: 'accepted', handle: 'Vane#2222' },
    { kind: 'mystery', handle: 'X#0000' },
  ] });
  assert.deepEqual((await p.calls()).map((c) => c.args), [{ action: '', args: {} }]);
  assert.deepEqual(await p.toasts(), ['<i>Join</i> us', 'Pell#1111 sent you a friend request.', 'Vane#2222 and you are friends now.']);
  await p.tick(6000);
  assert.deepEqual(await p.toasts(), ['<i>Join</i> us'], 'the invite stays until answered');
  await p.answer('friends', { value: { join: { realm: 'Briskel West' } } });
  await p.click('#toasts button:text("Accept")');
  assert.deepEqual((await p.calls('friends')).at(-1).args, { action: 'invite_accept', args: { invite: 'i9' } });
  assert.deepEqual(await p.toasts(), ['Start Quillmar and choose Briskel West from the realm list to join Juno#4821.']);

  // Without `join` the invite's own realm is named; Later just removes the toast; a failed answer toasts nothing.
  await p.emit('friends', { events: [{ kind: 'invite', invite: { id: 'i8', handle: 'Juno#4821', realm: 'Briskel East', text: 'a' } },
    { kind: 'invite', invite: { id: 'i7', handle: 'Okafor#1', realm: 'R', text: 'b' } },
    { kind: 'invite', invite: { id: 'i6', handle: 'Okafor#1', realm: 'R', text: 'c' } }] });
  await p.tick(6000);
  await p.answer('friends', { value: {} });
  await p.click('#toasts .toast:has(p:text-is("a")) button:text("Accept")');
  assert.deepEqual((await p.toasts()).at(-1), 'Start Quillmar and choose Briskel East from the realm list to join Juno#4821.');
  await p.click('#toasts .toast:has(p:text-is("b")) button:text("Later")');
  await p.answer('friends', { fail: { message: 'That invite has ended.' } });
  await p.click('#toasts .toast:has(p:text-is("c")) button:text("Accept")');
  await p.tick(6000);
  assert.deepEqual(await p.toasts(), []);
  assert.equal(await p.text('friends-error'), 'That invite has ended.');
  // Declining from the roster.
  await p.answer('friends', { value: { invites: { incoming: [{ id: 'i5', handle: 'Juno#4821', realm: 'R', text: 't' }] } } });
  await p.emit('friends', { events: [] });
  await p.click('.friend.invite button:text("Decline")');
  assert.deepEqual((await p.calls('friends')).at(-1).args, { action: 'invite_decline', args: { invite: 'i5' } });
  assert.deepEqual(await p.toasts(), []);
  await p.close();
});

// Each toast's place on screen, and whether its first button is the element a pointer there would press.
function toastPlaces(p) {
  return p.eval(() => [...document.querySelectorAll('#toasts .toast')].map((t) => {
    const r = t.getBoundingClientRect();
    const b = t.querySelector('button');
    const c = b && b.getBoundingClientRect();
    return { text: t.querySelector('p').textContent, top: r.top, bottom: r.bottom,
      reachable: !b || document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2) === b };
  }));
}

// What of the release notes a pile of toasts leaves in sight: their heading, at least two lines of the notes and
// the version row, each inside the panel, and the panel above the toasts.
function notesHidden(p) {
  return p.eval(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    const news = box('#news');
    const toasts = [...document.querySelectorAll('#toasts .toast')].map((t) => t.getBoundingClientRect().top);
    const line = parseFloat(getComputedStyle(document.querySelector('#news-body p')).lineHeight);
    const hidden = [];
    for (const s of ['#news-head', '#news-body', '#news-older']) {
      if (box(s).top < news.top || box(s).bottom > news.bottom + 0.5) hidden.push(`${s} outside the panel`);
    }
    if (box('#news-body').height < 2 * line) hidden.push(`${Math.round(box('#news-body').height)}px of notes`);
    if (toasts.length && news.bottom > Math.min(...toasts)) hidden.push('the panel under the toasts');
    return hidden;
  });
}

test('toasts stay in the window: plain ones go first, then invites (still in the roster), never the update', async () => {
  const invite = (i) => ({ kind: 'invite', invite: { id: `i${i}`, handle: 'Juno#4821', realm: 'R', text: `invite ${i}` } });
  for (const [width, height] of [[900, 580], [1280, 720]]) {
    const p = await signedIn({}, { status: { value: { state: 'ready', busy: false, version: '2.4.1', installed: '2.4.1', size: 1,
      download: 0, files: 0, folder: '/g', can_uninstall: true } } });
    await p.page.setViewportSize({ width, height });
    await p.emit('friends', { events: [{ kind: 'request', handle: 'Pell#1111' }] });
    await p.emit('client_update', { stage: 'ready', version: '1.5.0', idle: false });
    for (let i = 0; i < 8; i++) await p.emit('friends', { events: [invite(i)] });
    let places = await toastPlaces(p);
    const where = `${width}x${height}`;
    assert.equal(places[0].text, 'Quillmar client 1.5.0 is ready.', `${where}: the plain toast went first, the update stays`);
    assert.equal(places.at(-1).text, 'invite 7', `${where}: the newest invite shows`);
    assert.ok(places.length >= 3, `${where}: ${places.length} toasts`);
    assert.deepEqual(places.filter((t) => t.top < 0 || t.bottom > height || !t.reachable), [], `${where}: every toast seen and pressable`);
    assert.deepEqual(await notesHidden(p), [], `${where}: the release notes keep their room`);
    await p.click('#toasts button:text("Restart now")');
    assert.deepEqual(await p.calls('restart_client'), [{ cmd: 'restart_client', args: undefined }]);

    // Thousands of invites at once keep a few toasts; the newest stay.
    await p.emit('client_update', { stage: 'ready', version: '1.5.1', idle: false });
    await p.emit('friends', { events: Array.from({ length: 10000 }, (_, i) => invite(i)) });
    places = await toastPlaces(p);
    assert.ok(places.length <= 6, `${where}: ${places.length} toasts`);
    assert.equal(places[0].text, 'Quillmar client 1.5.1 is ready.');
    assert.equal(places.at(-1).text, 'invite 9999');
    assert.deepEqual(places.filter((t) => t.top < 0 || !t.reachable), []);
    assert.deepEqual(await notesHidden(p), [], `${where}: the release notes keep their room after thousands`);
    await p.close();
  }
});

test('the panel toggles and remembers; signing out refetches the list when the casino shows', async () => {
  const withCasino = [{ id: 'quillmar', name: 'Quillmar', released: true, shown: true }, { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: true }];
  const p = await signedIn({}, { list_products: { value: withCasino } });
  const state = () => p.eval(() => [document.getElementById('shell').classList.contains('friends-off'),
    document.getElementById('open-friends').getAttribute('aria-expanded'), localStorage.getItem('friends_open')]);
  await p.click('#close-friends');
  assert.deepEqual(await state(), [true, 'false', '0']);
  await p.click('#open-friends');
  assert.deepEqual(await state(), [false, 'true', '1']);
  await p.click('#open-friends');
  assert.deepEqual(await state(), [true, 'false', '0']);
  await p.clearCalls();
  await p.emit('signed_out', null);
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ['list_products']);
  await p.click('#open-friends');
  await p.click('#make-account');
  assert.deepEqual((await p.calls('open_link'))[0].args, { url: 'https://qlmr.example/account.html' });
  await p.close();
});

test('a sign-out leaves nothing for the next player, whose panel shows with their own roster or its failure', async () => {
  const p = await signedIn({ ...FULL, appear_offline: true });
  const view = () => p.eval(() => {
    const $ = (id) => document.getElementById(id);
    return { roster: $('roster').getClientRects().length > 0, lists: $('lists').textContent, me: $('me-name').textContent,
      status: $('me-status').textContent, appear: $('appear').textContent, error: $('friends-error').textContent };
  });
  const signInAs = async (handle, friendsStep) => {
    await p.page.fill('#email', 'next@example.com');
    await p.page.fill('#password', 'pw');
    await p.answer('sign_in', { value: { handle } });
    await p.answer('friends', friendsStep);
    await p.click('#signin-go');
  };
  await p.emit('signed_out', null);
  await signInAs('Pell#1111', { hold: true });
  await p.until(() => window.__fake.pending.some((c) => c.cmd === 'friends'));
  assert.deepEqual(await view(), { roster: false, lists: '', me: 'Pell#1111', status: 'Online', appear: 'Appear offline', error: '' });
  // Nothing of the last player is there to press: Remove twice sends no old id.
  assert.equal(await p.eval(() => document.querySelectorAll('#lists button').length), 0);
  await p.release('friends', { value: { friends: [{ id: 'n1', handle: 'Nia#0001' }] } });
  const v = await view();
  assert.deepEqual([v.roster, v.lists.includes('Nia'), v.lists.includes('Juno'), v.status], [true, true, false, 'Online']);
  // A roster that cannot be read shows its text, never an old list.
  await p.emit('signed_out', null);
  await signInAs('Vane#2222', { fail: { message: 'The friends service is busy.' } });
  await p.until(() => document.getElementById('roster').getClientRects().length > 0);
  assert.deepEqual(await view(), { roster: true, lists: '', me: 'Vane#2222', status: 'Online', appear: 'Appear offline',
    error: 'The friends service is busy.' });
  // An answer of the session that ended draws nothing.
  await p.answer('friends', { hold: true });
  await p.emit('friends', { events: [] });
  await p.emit('signed_out', null);
  await p.release('friends', { value: FULL });
  assert.equal(await p.text('lists'), '');
  await p.close();
});

test('after a sign-in the panel says its roster is on its way; a second sign-in before it came shows only its own', async () => {
  const panel = (p) => p.eval(() => {
    const $ = (id) => document.getElementById(id);
    const seen = (id) => $(id).getClientRects().length > 0;
    return { signin: seen('signin'), loading: seen('friends-loading') ? $('friends-loading').textContent : null, roster: seen('roster'),
      me: $('me-name').textContent, lists: $('lists').textContent };
  });
  const signInAs = async (p, handle) => {
    await p.page.fill('#email', 'wren@example.com');
    await p.page.fill('#password', 'pw');
    await p.answer('sign_in', { value: { handle } });
    await p.click('#signin-go');
  };
  const fetches = (p) => p.eval(() => window.__fake.calls.filter((c) => c.cmd === 'friends').length);
  const waiting = { signin: false, loading: 'Loading your friends…', roster: false, me: 'Wren#1234', lists: '' };
  // The first player's late answer: their roster, before the second player's; or the product list asked for at
  // their sign-in, after all of the second player's answers.
  for (const late of ['friends', 'list_products']) {
    const p = await open(env); // every friends call is held until the test answers it
    await p.answer('list_products', { hold: true });
    await signInAs(p, 'Wren#1234');
    assert.deepEqual(await panel(p), waiting, `${late}: while the product list comes`);
    if (late === 'friends') {
      await p.release('list_products', { value: [] });
      await p.until(() => window.__fake.pending.some((c) => c.cmd === 'friends'));
      assert.deepEqual(await panel(p), waiting, 'while the roster comes');
    }
    const first = await fetches(p);

    // The session ends and another player signs in; friend events come while their roster is on its way.
    await p.emit('signed_out', null);
    assert.deepEqual(await panel(p), { signin: true, loading: null, roster: false, me: '', lists: '' }, late);
    await signInAs(p, 'Pell#1111');
    await p.until((n) => window.__fake.calls.filter((c) => c.cmd === 'friends').length === n, first + 1);
    await p.emit('friends', { events: [] });
    if (late === 'friends') {
      await p.release('friends', { value: { friends: [{ id: 'w1', handle: 'Juno#4821' }] } });
      assert.deepEqual(await panel(p), { ...waiting, me: 'Pell#1111' }, 'the first roster is not the second player\'s');
    }
    assert.deepEqual([await fetches(p), await p.held('friends')], [first + 1, 1], `${late}: one roster fetch at a time`);
    await p.release('friends', { value: { friends: [{ id: 'p1', handle: 'Nia#0001' }] } });
    const v = await panel(p);
    assert.deepEqual([v.loading, v.roster, v.me, v.lists.includes('Nia')], [null, true, 'Pell#1111', true], late);
    // The events that came meanwhile ask for the roster once more.
    await p.until((n) => window.__fake.calls.filter((c) => c.cmd === 'friends').length === n, first + 2);
    await p.release('friends', { value: { friends: [{ id: 'p1', handle: 'Nia#0001' }, { id: 'p2', handle: 'Okafor#0002' }] } });
    if (late === 'list_products') await p.release('list_products', { value: [] });
    const end = await panel(p);
    assert.deepEqual([await fetches(p), end.me, end.lists.includes('Okafor'), end.lists.includes('Juno')], [first + 2, 'Pell#1111', true, false],
      `${late}: no roster fetch more, nothing of the first player`);
    await p.close();
  }
});

test('a product list asked for a session that has ended draws nothing', async () => {
  const withCasino = PRODUCTS.map((x) => (x.id === 'casinos' ? { ...x, shown: true } : x));
  const tiles = (p) => p.eval(() => [...document.querySelectorAll('#tiles .tile')].map((b) => b.dataset.id));
  const signInAs = async (p, handle) => {
    await p.answer('sign_in', { value: { handle } });
    for (const [field, text] of [['#email', 'player@example.com'], ['#password', 'pw']]) {
      await p.page.click(field);
      await p.page.keyboard.press('Control+A');
      await p.page.keyboard.type(text);
    }
    await p.page.keyboard.press('Enter');
    await p.until((h) => document.getElementById('me-name').textContent === h, handle);
  };
  const signOut = async (p) => {
    await p.click('#open-settings');
    await p.click('#sign-out');
    await p.until(() => !document.getElementById('signin').hidden);
    await p.page.keyboard.press('Escape');
  };
  // The first player's list comes after the second player's own list, or while nobody is signed in.
  const cases = [
    { name: 'shows the casino, after the next sign-in', late: withCasino, next: PRODUCTS },
    { name: 'hides the casino, after the next sign-in', late: PRODUCTS, next: withCasino },
    { name: 'shows the casino, while signed out', late: withCasino, next: null },
  ];
  for (const c of cases) {
    const p = await open(env); // signed out, the casino hidden
    await p.answer('list_products', { hold: true });
    await signInAs(p, 'Wren#1234');
    await signOut(p);
    let want = ['quillmar', 'racing'];
    if (c.next) {
      await p.answer('list_products', { value: c.next });
      await signInAs(p, 'Pell#1111');
      want = c.next.filter((x) => x.shown).map((x) => x.id);
      // The roster is asked for once the second player's list is drawn.
      await p.until(() => window.__fake.pending.some((x) => x.cmd === 'friends'));
    }
    assert.deepEqual(await tiles(p), want, `${c.name}: before the late list`);
    await p.release('list_products', { value: c.late });
    await p.tick(1000);
    assert.deepEqual(await tiles(p), want, `${c.name}: the late list changed the rail`);
    await p.close();
  }
});

test('friend events reload the roster one fetch at a time, with one more for events that came meanwhile', async () => {
  const p = await signedIn({});
  await p.clearCalls();
  await p.answer('friends', { hold: true }, { hold: true });
  for (let i = 0; i < 5; i++) await p.emit('friends', { events: [{ kind: 'accepted', handle: `P${i}#0001` }] });
  assert.equal((await p.calls('friends')).length, 1);
  await p.release('friends', { value: {} });
  await p.until(() => window.__fake.calls.filter((c) => c.cmd === 'friends').length === 2);
  await p.release('friends', { value: { friends: [{ id: 'n1', handle: 'Nia#0001' }] } });
  await p.tick(1000);
  assert.equal((await p.calls('friends')).length, 2);
  assert.ok((await p.text('lists')).includes('Nia'));
  await p.close();
});

test('the request for a two-step code reads as guidance, a refusal as an error', async () => {
  const p = await open(env);
  const mark = () => p.eval(() => getComputedStyle(document.getElementById('signin-error')).borderLeftColor);
  const danger = await p.eval(() => {
    const probe = document.createElement('p');
    probe.style.color = getComputedStyle(document.documentElement).getPropertyValue('--danger');
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  await p.page.fill('#email', 'wren@example.com');
  await p.page.fill('#password', 'pw');
  await p.answer('sign_in', { fail: { message: 'Enter the 6-digit code from your authenticator app.', signed_out: false, needs_code: true } },
    { fail: { message: 'That code is not right.', signed_out: false, needs_code: false } });
  await p.click('#signin-go');
  assert.notEqual(await mark(), danger);
  await p.page.fill('#code', '000000');
  await p.click('#signin-go');
  assert.equal(await mark(), danger);
  await p.close();
});

test('a roster fetch that brings the same roster leaves the rows under the pointer; a changed one redraws', async () => {
  const p = await signedIn(FULL);
  await p.eval(() => { window.__row = document.querySelector('#lists .friend'); });
  await p.click('#lists .group:nth-child(3) .acts button:nth-child(2)'); // Remove, armed
  await p.emit('friends', { events: [{ kind: 'presence' }] });
  await p.until(() => window.__fake.calls.filter((c) => c.cmd === 'friends').length === 2);
  await p.idle();
  assert.equal(await p.eval(() => window.__row === document.querySelector('#lists .friend')), true);
  assert.equal(await p.eval(() => document.querySelector('#lists .group:nth-child(3) .acts button:nth-child(2)').textContent), 'Remove?');
  await p.answer('friends', { value: { ...FULL, friends: FULL.friends.slice(1) } });
  await p.emit('friends', { events: [{ kind: 'presence' }] });
  await p.until(() => window.__fake.calls.filter((c) => c.cmd === 'friends').length === 3);
  await p.idle();
  assert.equal(await p.eval(() => window.__row === document.querySelector('#lists .friend')), false);
  assert.ok(!(await p.text('lists')).includes('In Revizir 9'));
  await p.close();
});

test('an add-friend error of two lines stays whole above a long, scrolled list', async () => {
  const many = { friends: Array.from({ length: 40 }, (_, i) => ({ id: `f${i}`, handle: `Friend${i}#${String(1000 + i)}` })) };
  const p = await signedIn(many, { friends: [{ value: many }, { fail: { message: "That player doesn't take friend requests from people they haven't played with. Ask them to add you instead." } }] });
  await p.eval(() => { document.getElementById('lists').scrollTop = 400; });
  await p.eval(() => { document.getElementById('add-name').value = 'Moss#5512'; });
  await p.click('#add-form button[type="submit"]');
  await p.until(() => document.getElementById('friends-error').textContent !== '');
  const box = await p.eval(() => {
    const e = document.getElementById('friends-error');
    const r = e.getBoundingClientRect();
    const lineHeight = parseFloat(getComputedStyle(e).lineHeight);
    return { lines: Math.round(e.scrollHeight / lineHeight), height: e.clientHeight, needs: e.scrollHeight,
      bottom: r.bottom, lists: document.getElementById('lists').getBoundingClientRect().top };
  });
  assert.ok(box.lines >= 2, `the message takes ${box.lines} lines`);
  assert.ok(box.height >= box.needs, `the error has ${box.height}px for ${box.needs}px`);
  assert.ok(box.bottom <= box.lists, `the error ends at ${box.bottom}, the list begins at ${box.lists}`);
  await p.close();
});
