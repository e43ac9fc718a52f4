// The friends panel: sign-in, the player's own line, the roster and its events.
import { $, act, el, setText, toast, twoPress } from './dom.js';
import { closeAppeal } from './dialogs.js';
import { ago } from './formats.js';
import { loadProducts, productSessionChanged } from './stage.js';
import { invoke, msg, state } from './state.js';

export function showFriendsPanel(open) {
  // Focus inside a panel that folds goes back to the button that opens it.
  if (!open && $('friends').contains(document.activeElement)) $('open-friends').focus();
  $('shell').classList.toggle('friends-off', !open);
  $('open-friends').setAttribute('aria-expanded', open ? 'true' : 'false');
  try { localStorage.setItem('friends_open', open ? '1' : '0'); } catch (e) { /* a convenience only */ }
}

// The player's own opening of the panel moves focus into it.
export function toggleFriendsPanel() {
  const open = !friendsShown();
  showFriendsPanel(open);
  if (open) $('close-friends').focus();
}

export const friendsShown = () => !$('shell').classList.contains('friends-off');

// Each sign-in and sign-out begins a new session of the panel: an answer of an earlier one draws nothing.
let session = 0;
let reload = null; // the roster fetch under way, if any
let reloadAgain = false; // friend events arrived while it ran

export function drawSignedOut(text) {
  session += 1;
  productSessionChanged();
  reload = null;
  reloadAgain = false;
  state.me = null;
  state.roster = null;
  $('roster').hidden = true;
  $('friends-loading').hidden = true;
  $('signin').hidden = false;
  $('signin-error').textContent = text || '';
  $('signin-error').classList.remove('guide');
  $('online-count').hidden = true;
  // Nothing of this player stays for the next one.
  $('lists').replaceChildren();
  $('me-name').textContent = '';
  drawOwnLine(false);
  $('friends-error').textContent = '';
  $('add-name').value = '';
  closeAppeal(); // its wait needs the session that just ended
  if (state.products.some((p) => p.id === 'casinos' && p.shown)) loadProducts();
}

export async function signIn(e) {
  e.preventDefault();
  const go = $('signin-go');
  go.disabled = true;
  go.textContent = 'Signing in…';
  $('signin-error').textContent = '';
  try {
    const answer = await invoke('sign_in', {
      email: $('email').value, password: $('password').value,
      code: $('code-row').hidden ? '' : $('code').value, remember: $('remember').checked,
    });
    state.me = answer;
    $('password').value = '';
    $('code').value = '';
    $('code-row').hidden = true;
    go.disabled = false;
    go.textContent = 'Sign in';
    await afterSignIn();
  } catch (failure) {
    const asks = !!(failure && failure.needs_code === true);
    if (asks) {
      $('code-row').hidden = false;
      $('code').focus();
    }
    // Asking for the code is a request, not a failure.
    $('signin-error').classList.toggle('guide', asks);
    $('signin-error').textContent = msg(failure);
    go.disabled = false;
    go.textContent = 'Sign in';
  }
}

// The new player's panel shows with their own roster, or with the text of why it could not be read.
export async function afterSignIn() {
  session += 1;
  productSessionChanged();
  reload = null;
  reloadAgain = false;
  const mine = session;
  $('signin').hidden = true;
  $('friends-loading').hidden = false;
  $('me-name').textContent = state.me && state.me.handle != null ? String(state.me.handle) : '';
  await loadProducts();
  if (mine !== session) return;
  await reloadRoster();
}

// The roster face shows once the first roster, or the reason it could not be read, has come.
function showRoster() {
  if (!state.me) return;
  $('friends-loading').hidden = true;
  $('roster').hidden = false;
}

// One roster fetch at a time; events that arrive meanwhile ask for one more after it.
function reloadRoster() {
  if (reload) {
    reloadAgain = true;
    return reload;
  }
  const mine = session;
  const run = (async () => {
    do {
      reloadAgain = false;
      await friends('');
    } while (reloadAgain && mine === session);
  })();
  reload = run;
  run.finally(() => { if (reload === run) reload = null; });
  return run;
}

export async function friends(action, args) {
  const mine = session;
  try {
    const answer = await invoke('friends', { action, args: args || {} });
    if (mine !== session) return undefined;
    state.roster = answer || {};
    $('friends-error').textContent = '';
    drawRoster();
    showRoster();
    return state.roster;
  } catch (failure) {
    if (mine !== session) return undefined;
    if (failure && failure.signed_out === true) {
      drawSignedOut(msg(failure));
    } else {
      $('friends-error').textContent = msg(failure);
      showRoster();
    }
    return undefined;
  }
}

const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

function friendRow(person, o) {
  const handle = typeof person.handle === 'string' ? person.handle : null;
  const handleLine = el('p', { class: 'handle' });
  if (handle === null) {
    handleLine.textContent = '?';
  } else {
    const cut = handle.indexOf('#');
    handleLine.textContent = cut < 0 ? handle : handle.slice(0, cut);
    if (cut >= 0) handleLine.append(el('small', { text: `#${handle.slice(cut + 1).split('#')[0]}` }));
  }
  const playing = !!person.playing;
  const classes = ['friend', playing ? 'playing' : '', o.cls || ''].filter(Boolean).join(' ');
  return el('li', { class: classes },
    el('span', { class: 'dotcell' }, o.dot === false ? null : el('span', { class: 'row-dot' })),
    el('div', { class: 'who' }, handleLine, el('p', { class: 'line', text: o.line })),
    el('div', { class: o.always ? 'acts always' : 'acts' }, o.buttons));
}

function group(title, rows, emptyText) {
  if (!rows.length && !emptyText) return null;
  return el('section', { class: 'group' },
    el('h3', null, el('span', { text: title }), el('span', { text: rows.length ? String(rows.length) : '' })),
    rows.length ? el('ul', null, rows) : el('p', { class: 'empty', text: emptyText }));
}

function drawOwnLine(offline) {
  const appear = $('appear');
  setText(appear, offline ? 'Show me online' : 'Appear offline');
  appear.setAttribute('aria-pressed', offline ? 'true' : 'false');
  $('me-status').textContent = offline ? 'Appearing offline' : 'Online';
  $('me-status').classList.toggle('hidden-me', offline);
}

// What the lists drew last. A fetch that brings the same roster leaves the rows as they are, so a press
// under the pointer, an armed Remove or an opened Blocked group outlive it.
let drawnRoster = '';

function drawRoster() {
  if (!state.roster) return;
  const r = state.roster;
  const offline = r.appear_offline === true;
  drawOwnLine(offline);

  const all = list(r.friends);
  const drawn = JSON.stringify([r, all.map((f) => (f.seen !== undefined && f.seen !== null ? ago(f.seen) : ''))]);
  if (drawn === drawnRoster && $('lists').children.length) return;
  drawnRoster = drawn;
  const playing = all.filter((f) => f.playing);
  const others = all.filter((f) => !f.playing);
  const count = $('online-count');
  count.hidden = playing.length === 0;
  count.textContent = playing.length ? String(playing.length) : '';

  const invites = (r.invites && typeof r.invites === 'object') ? r.invites : {};
  const removeBlock = (f) => [
    act('Remove', (b) => twoPress(b, 'Remove?', () => friends('remove', { id: f.id }))),
    act('Block', (b) => twoPress(b, 'Block?', () => friends('block', { id: f.id })), 'danger'),
  ];
  const groups = [
    group('Invites', list(invites.incoming).map((i) => friendRow(i, {
      line: `Invites you to ${i.realm}`, cls: 'invite answer', always: true,
      buttons: [act('Accept', () => answerInvite(i, true)), act('Decline', () => answerInvite(i, false))],
    }))),
    group('Friend requests', list(r.incoming).map((p) => friendRow(p, {
      line: 'Wants to be your friend', cls: 'answer', always: true,
      buttons: [act('Accept', () => friends('accept', { id: p.id })), act('Decline', () => friends('decline', { id: p.id }))],
    }))),
    group('Playing now', playing.map((f) => friendRow(f, {
      line: typeof f.playing.text === 'string' ? f.playing.text : '',
      buttons: [act('Invite', async () => {
        if (await friends('invite', { id: f.id, kind: 'realm' })) toast(`Invite sent to ${f.handle}.`);
      }), ...removeBlock(f)],
    }))),
    group(playing.length ? 'Not playing' : 'Friends', others.map((f) => friendRow(f, {
      line: f.seen !== undefined && f.seen !== null ? `Last played ${ago(f.seen)}` : 'Offline',
      buttons: removeBlock(f),
    })), all.length ? null : 'No friends yet. Add someone by the name and number on their Vizo Ved, like Wren#1234.'),
    group('Requests you sent', list(r.outgoing).map((p) => friendRow(p, {
      line: 'Waiting for them to accept', dot: false, buttons: [act('Cancel', () => friends('cancel', { id: p.id }))],
    }))),
    group('Invites you sent', list(invites.outgoing).map((i) => friendRow(i, {
      line: typeof i.text === 'string' ? i.text : '', dot: false,
      buttons: [act('Take back', () => friends('invite_cancel', { invite: i.id }))],
    }))),
  ];
  const blocked = list(r.blocked);
  if (blocked.length) {
    groups.push(el('details', { class: 'group' },
      el('summary', null, el('h3', null, el('span', { text: `Blocked (${blocked.length})` }))),
      el('ul', null, blocked.map((p) => friendRow(p, {
        line: "Can't message, invite or add you", dot: false,
        buttons: [act('Unblock', () => friends('unblock', { id: p.id }))],
      })))));
  }
  $('lists').replaceChildren(...groups.filter(Boolean));
}

async function answerInvite(invite, yes) {
  const answer = await friends(yes ? 'invite_accept' : 'invite_decline', { invite: invite.id });
  if (!answer || !yes) return;
  const realm = answer.join && answer.join.realm != null ? answer.join.realm : invite.realm;
  toast(`Start Quillmar and choose ${realm} from the realm list to join ${invite.handle}.`);
}

export function onFriendEvents(payload) {
  for (const ev of list(payload && payload.events)) {
    if (ev.kind === 'invite' && ev.invite && typeof ev.invite === 'object') {
      const t = toast(ev.invite.text != null ? String(ev.invite.text) : '', [
        act('Accept', () => { t.remove(); answerInvite(ev.invite, true); }),
        act('Later', () => t.remove()),
      ], true);
    } else if (ev.kind === 'request') {
      toast(`${ev.handle} sent you a friend request.`);
    } else if (ev.kind === 'accepted') {
      toast(`${ev.handle} and you are friends now.`);
    }
  }
  reloadRoster();
}

export async function addFriend(e) {
  e.preventDefault();
  const handle = $('add-name').value.trim();
  if (!/^.{3,20}#[0-9]{4}$/.test(handle)) {
    $('friends-error').textContent = 'Type their name and number, like Wren#1234.';
    return;
  }
  if (await friends('add', { handle })) {
    $('add-name').value = '';
    toast(`Friend request sent to ${handle}.`);
  }
}
