// The launcher's page: it only draws. Every action is a command of the program (state.js), and every change
// from the program arrives as one of its events. This module starts the page and wires the markup's controls.
import {
  beginAppeal, closeAppeal, fitSettings, limitValue, onSettingsChanged, openSettings, readClientInfo, readSettings, saveSetting,
  signOut,
} from './dialogs.js';
import { $, SITE_URL, act, fitToasts, toast } from './dom.js';
import {
  addFriend, afterSignIn, drawSignedOut, friends, onFriendEvents, showFriendsPanel, signIn, toggleFriendsPanel,
} from './friends.js';
import { onProgress } from './job.js';
import { watchPads } from './nav.js';
import { dock, loadProducts, onWindowFocus, select, wireStage } from './stage.js';
import { hasProgram, invoke, listen, msg, quiet, state } from './state.js';

// ---- Update of the launcher itself ----
function onClientUpdate(p) {
  if (!p) return;
  if (p.stage === 'downloading') {
    toast(`Updating the Quillmar client to ${p.version}…`);
  } else if (p.stage === 'failed') {
    toast(`The Quillmar client couldn't update itself just now. It tries again next time. ${p.message}`);
  } else if (p.stage === 'ready') {
    if (p.idle === true && !state.job) {
      quiet(invoke('restart_client'));
      return;
    }
    const t = toast(`Quillmar client ${p.version} is ready.`, [
      act('Restart now', async () => {
        try {
          await invoke('restart_client');
          t.remove();
        } catch (failure) {
          toast(msg(failure));
        }
      }),
      act('Later', () => t.remove()),
    ]);
  }
}

// ---- Start ----
function wire() {
  $('appeal-go').addEventListener('click', beginAppeal);
  $('appeal-close').addEventListener('click', closeAppeal);
  wireStage();
  new MutationObserver(fitToasts).observe($('toasts'), { childList: true });
  new ResizeObserver(fitToasts).observe($('stage'));
  window.addEventListener('resize', fitSettings);
  const openLink = (url) => invoke('open_link', { url }).catch((failure) => toast(msg(failure)));
  $('news-more').addEventListener('click', () => openLink($('news-more').dataset.url));
  $('make-account').addEventListener('click', () => openLink(`${SITE_URL}/account.html`));
  $('open-settings').addEventListener('click', openSettings);
  $('open-friends').addEventListener('click', toggleFriendsPanel);
  $('close-friends').addEventListener('click', () => showFriendsPanel(false));
  $('signin').addEventListener('submit', signIn);
  $('add-form').addEventListener('submit', addFriend);
  $('appear').addEventListener('click', () => friends('appear', { offline: state.roster ? !state.roster.appear_offline : true }));
  $('auto-update').addEventListener('change', () => saveSetting({ auto_update: $('auto-update').checked }));
  $('autostart').addEventListener('change', () => saveSetting({ autostart: $('autostart').checked }));
  $('limit').addEventListener('change', () => saveSetting({ limit_kb: limitValue() }));
  $('sign-out').addEventListener('click', signOut);
  window.addEventListener('contextmenu', (e) => {
    if (!(e.target instanceof HTMLInputElement)) e.preventDefault();
  });
}

async function start() {
  wire();
  // The markup's dock offers Install; until the program has answered, the dock only checks.
  dock({ line: 'Looking for the latest version…', primary: { text: 'Checking' }, manage: false });
  let open = true;
  try { open = localStorage.getItem('friends_open') !== '0'; } catch (e) { open = true; }
  showFriendsPanel(window.innerWidth <= 1000 ? false : open);
  await listen('progress', onProgress);
  await listen('friends', onFriendEvents);
  await listen('signed_out', () => drawSignedOut('Your sign-in ended. Sign in again.'));
  await listen('client_update', onClientUpdate);
  window.addEventListener('focus', onWindowFocus);
  await listen('settings_changed', onSettingsChanged);
  await readSettings();
  const info = await readClientInfo();
  state.clientVersion = typeof info.version === 'string' ? info.version : '';
  try { state.me = await invoke('session'); } catch (e) { state.me = null; }
  if (!state.me || typeof state.me !== 'object') state.me = null;
  await loadProducts();
  if (state.me) afterSignIn();
  else drawSignedOut('');
  await select(state.current);
  state.started = true;
  $('primary').focus();
  watchPads();
}

if (hasProgram) start();
