// Keyboard and controller navigation: arrows and the controller move focus by place, back closes what is open.
import { closeAppeal, openSettings } from './dialogs.js';
import { $ } from './dom.js';
import { friendsShown, showFriendsPanel, toggleFriendsPanel } from './friends.js';
import { closeMenu } from './stage.js';

const pad = { held: {}, next: 0, dirHeld: false };
let polling = false;

function openDialog() {
  if ($('settings').open) return $('settings');
  if ($('appeal').open) return $('appeal');
  return null;
}

// In a narrow window the friends panel floats over the stage: a control whose middle lies under it can be
// neither seen nor clicked.
function underPanel(e) {
  const panel = $('friends');
  if (!friendsShown() || panel.contains(e) || getComputedStyle(panel).position !== 'fixed') return false;
  const p = panel.getBoundingClientRect();
  const r = e.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  return x >= p.left && x <= p.right && y >= p.top && y <= p.bottom;
}

const floating = () => friendsShown() && getComputedStyle($('friends')).position === 'fixed';

function focusables() {
  const dialog = openDialog();
  const scope = dialog || document;
  // A control the player cannot see (the folded friends panel is only made invisible) is no target either.
  return [...scope.querySelectorAll('button, input, summary, [tabindex="0"]')].filter((e) =>
    !e.disabled && e.getClientRects().length > 0 && !e.closest('[hidden]') && getComputedStyle(e).visibility === 'visible'
    && (dialog || !underPanel(e)));
}

// Tab over a floating panel steps through what can be reached, in the page's order.
function tab(backwards) {
  const all = focusables();
  if (!all.length) return;
  const at = all.indexOf(document.activeElement);
  const next = at < 0 ? (backwards ? all.length - 1 : 0) : (at + (backwards ? -1 : 1) + all.length) % all.length;
  all[next].focus();
}

function moveFocus(dx, dy) {
  const all = focusables();
  const from = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
  if (!from || !all.includes(from)) {
    if (all.length) all[0].focus();
    return;
  }
  const centre = (e) => {
    const r = e.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  };
  const [ax, ay] = centre(from);
  let best = null;
  let bestCost = Infinity;
  for (const c of all) {
    if (c === from) continue;
    const [bx, by] = centre(c);
    const along = (bx - ax) * dx + (by - ay) * dy;
    if (along <= 4) continue;
    const across = Math.abs((bx - ax) * dy) + Math.abs((by - ay) * dx);
    const cost = along + across * 2.5;
    if (cost < bestCost) {
      best = c;
      bestCost = cost;
    }
  }
  if (best) {
    best.focus();
    best.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }
}

// Back closes what is on top: a dialog, then the manage menu, then the floating friends panel.
// The controller has no Escape, so its back also leaves the appeal (stopping the poll, as the close button
// does); the Escape key leaves the appeal to the browser's own closing, which lets a started poll go on.
function back(fromPad) {
  if ($('settings').open) {
    $('settings').close();
    return true;
  }
  if (fromPad && $('appeal').open) {
    closeAppeal();
    return true;
  }
  if (!$('manage-menu').hidden) {
    closeMenu();
    $('manage').focus();
    return true;
  }
  if (window.innerWidth <= 1000 && friendsShown()) {
    showFriendsPanel(false);
    return true;
  }
  return false;
}

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function onKey(e) {
  document.body.classList.remove('pad');
  const t = e.target;
  const typing = t instanceof HTMLInputElement && t.type !== 'checkbox';
  if (ARROWS[e.key] && !typing) {
    e.preventDefault();
    moveFocus(...ARROWS[e.key]);
  } else if (e.key === 'Escape') {
    if (back(false)) e.preventDefault();
  } else if (e.key === 'Tab' && !openDialog() && floating()) {
    e.preventDefault();
    tab(e.shiftKey);
  } else if ((e.key === 'Enter' || e.key === ' ') && t instanceof Element && !openDialog() && underPanel(t)) {
    e.preventDefault(); // what the panel covers is not pressed
  }
}

function padButton(i) {
  if (i === 0) {
    const f = document.activeElement;
    if (f && f !== document.body && focusables().includes(f)) f.click();
    else moveFocus(0, 1);
  } else if (i === 1) {
    back(true);
  } else if (i === 3) {
    toggleFriendsPanel();
  } else if (i === 9) {
    // Settings never open over the appeal: the appeal is closed with B or its close button.
    if ($('appeal').open) return;
    if ($('settings').open) $('settings').close();
    else openSettings();
  }
}

function pollPads(t) {
  let gp = null;
  const list = (navigator.getGamepads && navigator.getGamepads()) || [];
  for (const g of list) {
    if (g && g.connected) {
      gp = g;
      break;
    }
  }
  if (gp) {
    const pressed = (i) => !!(gp.buttons && gp.buttons[i] && gp.buttons[i].pressed);
    const axis = (i) => Number(gp.axes && gp.axes[i]) || 0;
    const x = axis(0);
    const y = axis(1);
    let dir = null;
    if (pressed(14) || x < -0.6) dir = [-1, 0];
    else if (pressed(15) || x > 0.6) dir = [1, 0];
    else if (pressed(12) || y < -0.6) dir = [0, -1];
    else if (pressed(13) || y > 0.6) dir = [0, 1];
    if (dir) {
      if (t >= pad.next) {
        document.body.classList.add('pad');
        moveFocus(...dir);
        pad.next = t + (pad.dirHeld ? 140 : 380);
        pad.dirHeld = true;
      }
    } else {
      pad.dirHeld = false;
      pad.next = 0;
    }
    for (const i of [0, 1, 3, 9]) {
      const now = pressed(i);
      if (now && !pad.held[i]) {
        document.body.classList.add('pad');
        padButton(i);
      }
      pad.held[i] = now;
    }
  }
  // The poll runs only while a controller is connected; the next one to connect starts it again.
  if (gp) requestAnimationFrame(pollPads);
  else polling = false;
}

// A first look at start-up finds a controller that was connected before the page.
export function watchPads() {
  window.addEventListener('gamepadconnected', startPolling);
  startPolling();
}

function startPolling() {
  if (polling) return;
  polling = true;
  requestAnimationFrame(pollPads);
}

document.addEventListener('keydown', onKey);
document.addEventListener('mousedown', () => document.body.classList.remove('pad'));
