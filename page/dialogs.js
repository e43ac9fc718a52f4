// The dialogs: settings (and the reading of settings and the client's own information) and the appeal.
import { $, SITE, act, el, toast } from './dom.js';
import { drawSignedOut } from './friends.js';
import { loadProducts, refresh } from './stage.js';
import { invoke, msg, state } from './state.js';

let appealTimer = null;
let appealSeq = 0;
// A begin call runs on when its dialog is closed and opened again: the button stays off until it answers.
let appealBegun = false;

const APPEAL_ABOUT = [
  'Addresses are sometimes read as the wrong place. If yours was, you can show us where you are with your phone.',
  `Your phone opens a ${SITE} page that asks before it reads anything. We work out the region you are in, keep only that, and throw the coordinates away.`,
  "It is your choice: if you don't, nothing changes.",
].join(' ');

export function openSettings() {
  drawSettings();
  $('settings-error').textContent = '';
  if (!$('settings').open) $('settings').showModal();
  fitSettings();
}

// Overflow no taller than the foot's padding hides nothing a player reads: no scroll bar for it.
export function fitSettings() {
  const d = $('settings');
  if (!d.open) return;
  d.classList.remove('snug');
  const over = d.scrollHeight - d.clientHeight;
  const foot = parseFloat(getComputedStyle(d.firstElementChild).paddingBottom) || 0;
  d.classList.toggle('snug', over > 0 && over <= foot);
}

// A folder's path, cut in the middle when it is too long: its start and its own last folder stay in view,
// so folders that share a long start are told apart. The whole path shows when pointed at.
function pathBox(dir) {
  const cut = Math.max(0, dir.lastIndexOf('/', dir.length - 2), dir.lastIndexOf('\\', dir.length - 2));
  return el('span', { class: 'path', title: dir }, el('span', { class: 'head', text: dir.slice(0, cut) }),
    el('span', { class: 'tail', text: dir.slice(cut) }));
}

function drawSettings() {
  const folders = (state.settings && state.settings.folders) || {};
  $('folders').replaceChildren(...state.products.filter((p) => p.released).map((p) => {
    const dir = typeof folders[p.id] === 'string' ? folders[p.id] : '';
    return el('div', { class: 'folder' }, el('span', { text: p.name }), pathBox(dir),
      act('Change', () => changeFolder(p.id)));
  }));
  $('auto-update').checked = state.settings.auto_update === true;
  $('limit').value = String(Number(state.settings.limit_kb) || 0);
  $('autostart').checked = state.settings.autostart === true;
  $('account-line').textContent = state.me ? `Signed in as ${state.me.handle}.` : 'Not signed in. Sign in from the friends list.';
  $('sign-out').hidden = !state.me;
  $('about-line').textContent = `Quillmar client ${state.clientVersion}`;
  fitSettings();
}

export async function saveSetting(patch) {
  try {
    state.settings = await invoke('settings_set', { patch });
    $('settings-error').textContent = '';
  } catch (failure) {
    settingsError(msg(failure));
  }
  drawSettings();
}

// The error line sits at the dialog's foot, below its fold in a low window: it is brought into view.
function settingsError(text) {
  const line = $('settings-error');
  line.textContent = text;
  fitSettings();
  line.scrollIntoView({ block: 'nearest' });
}

export function limitValue() {
  const v = Math.floor(Number($('limit').value));
  return Number.isFinite(v) && v > 0 ? v : 0;
}

async function changeFolder(id) {
  if (state.job) {
    settingsError('Wait for the download to finish before moving the game.');
    return;
  }
  let dir = null;
  try { dir = await invoke('pick_folder', { productId: id }); } catch (e) { return; }
  if (typeof dir !== 'string' || dir === '') return;
  try {
    state.settings = await invoke('set_folder', { productId: id, dir });
  } catch (failure) {
    settingsError(msg(failure));
  }
  drawSettings();
  if (id === state.current) await refresh();
}

export async function signOut() {
  // The session ends either way; a saved sign-in the keyring kept is the player's to know about.
  let text = '';
  try { await invoke('sign_out'); } catch (failure) { text = msg(failure); }
  drawSignedOut(text);
  drawSettings();
}

// ---- Appeal dialog ----
function stopAppealPoll() {
  clearInterval(appealTimer);
  appealTimer = null;
}

export function openAppeal() {
  stopAppealPoll();
  appealSeq += 1;
  $('appeal-text').textContent = APPEAL_ABOUT;
  $('appeal-scan').hidden = true;
  $('appeal-status').textContent = '';
  $('appeal-error').textContent = '';
  $('appeal-go').hidden = false;
  $('appeal-go').disabled = appealBegun;
  if (!$('appeal').open) $('appeal').showModal();
}

// One appeal at a time: the button waits for its call.
export async function beginAppeal() {
  if (appealBegun) return;
  appealBegun = true;
  const seq = ++appealSeq;
  const go = $('appeal-go');
  go.disabled = true;
  $('appeal-error').textContent = '';
  let ticket;
  try {
    ticket = await invoke('appeal', { action: '' });
  } catch (failure) {
    appealBegun = false;
    go.disabled = false;
    if (seq === appealSeq) $('appeal-error').textContent = msg(failure);
    return;
  }
  appealBegun = false;
  go.disabled = false;
  if (seq !== appealSeq || !ticket) return;
  $('appeal-text').textContent = `Scan this with your phone's camera. It opens a ${SITE} page for this appeal only, good for ${ticket.minutes} minutes. Nothing is read until you agree on that page.`;
  let svg = null;
  try { svg = window.QlmQr.svg(String(ticket.link)); } catch (e) { svg = null; }
  $('appeal-qr').replaceChildren(...(svg ? [svg] : []));
  // A link too long for a code still leaves the typed code, which works just as well.
  if (!svg) $('appeal-error').textContent = "This link is too long to show as a picture: type the code below instead.";
  $('appeal-code').textContent = String(ticket.code || '').replace(/(.{4})(?=.)/g, '$1 ');
  $('appeal-scan').hidden = false;
  $('appeal-go').hidden = true;
  $('appeal-status').textContent = 'Waiting for your phone. This updates by itself.';
  stopAppealPoll();
  const timer = setInterval(() => pollAppeal(timer), 3000);
  appealTimer = timer;
}

async function pollAppeal(timer) {
  let s;
  try { s = await invoke('appeal', { action: 'status' }); } catch (e) { return; }
  // An answer of an earlier appeal, or after the wait ended, changes nothing.
  if (timer !== appealTimer || !s || s.state === 'waiting') return;
  stopAppealPoll();
  $('appeal-scan').hidden = true;
  $('appeal-status').textContent = '';
  if (s.state !== 'done') {
    $('appeal-text').textContent = 'The code ran out before your phone answered.';
    $('appeal-go').hidden = false;
    return;
  }
  $('appeal-text').textContent = s.open && s.open.casinos === true ? 'Thank you. Quillmar Casinos is open to you.'
    : "Thank you for checking. The casino isn't offered where you are, so it stays closed. Nothing else changes.";
  await loadProducts();
  await refresh();
}

export function closeAppeal() {
  stopAppealPoll();
  appealSeq += 1;
  if ($('appeal').open) $('appeal').close();
}

export async function readSettings() {
  try {
    const answer = await invoke('settings_get');
    if (answer && typeof answer === 'object') state.settings = answer;
  } catch (e) { /* the defaults stand */ }
}

export async function readClientInfo() {
  try {
    const info = await invoke('client_info');
    if (info && typeof info.note === 'string' && info.note !== '') toast(info.note);
    return info || {};
  } catch (e) {
    return {};
  }
}

export async function onSettingsChanged() {
  await readSettings();
  if ($('settings').open) drawSettings(); // an adopted folder shows in an open dialog at once
  await readClientInfo();
  await refresh();
}
