// What every area draws with: elements by id, new elements (text only ever as text), toasts, the dock's
// small buttons and the two-press confirmation, and the site's address from the markup.
const meta = (name) => {
  const m = document.querySelector(`meta[name="${name}"]`);
  return m ? m.content : '';
};
export const SITE_URL = meta('qlm-site-url').replace(/\/+$/, '');
export const SITE = meta('qlm-site-host');

const armedActions = new WeakMap();

export const $ = (id) => document.getElementById(id);

// Sets a text only when it changed. A new text node under a pressed pointer makes the window drop the click
// at its release, and progress redraws the same words many times a second.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') e.textContent = String(v);
    else if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

// `elsewhere`: the same answer waits elsewhere on the page (an invite in the roster), so this toast may go
// when the column runs out of room. Other toasts with buttons always stay.
export function toast(text, buttons, elsewhere = false) {
  const t = el('div', { class: 'toast', role: 'status' }, el('p', { text }),
    buttons && buttons.length ? el('div', { class: 'row' }, buttons) : null);
  if (elsewhere) t.dataset.elsewhere = '';
  $('toasts').append(t);
  if (!buttons || !buttons.length) setTimeout(() => t.remove(), 6000);
  return t;
}

// The notes panel keeps this much of its height (head, a few lines, the version row) above the toasts.
const NEWS_KEPT = 150;

// Keeps the toast column inside the stage and off the notes panel: when it would rise above the panel's
// kept part, the oldest plain toasts go first, then the oldest of those answered elsewhere. The panel then
// ends above the column, so nothing it holds lies under a toast. Measured once, then removed at once, so a
// batch of thousands costs one layout.
export function fitToasts() {
  const box = $('toasts');
  const stage = box.parentElement;
  const news = $('news');
  const toasts = [...box.children];
  const room = parseFloat(stage.style.getPropertyValue('--toast-room')) || 0;
  const newsTop = news.getBoundingClientRect().top;
  const bottom = box.getBoundingClientRect().bottom;
  const gap = parseFloat(getComputedStyle(box).rowGap) || 0;
  const heights = toasts.map((t) => t.getBoundingClientRect().height);
  let height = heights.reduce((a, h) => a + h + gap, toasts.length ? -gap : 0);
  const limit = Math.max(bottom - (newsTop + NEWS_KEPT), 0);
  const gone = new Set();
  for (const spare of [(t) => !t.querySelector('button'), (t) => 'elsewhere' in t.dataset]) {
    for (let i = 0; i < toasts.length && height > limit; i++) {
      if (gone.has(i) || !spare(toasts[i])) continue;
      gone.add(i);
      height -= heights[i] + gap;
    }
  }
  for (const i of gone) toasts[i].remove();
  const newsBottom = news.getBoundingClientRect().bottom + room;
  const over = toasts.length > gone.size ? Math.ceil(newsBottom - (bottom - Math.max(height, 0)) + gap) : 0;
  const want = `${Math.max(over, 0)}px`;
  if (stage.style.getPropertyValue('--toast-room') !== want) stage.style.setProperty('--toast-room', want);
}

export function act(text, action, cls) {
  return el('button', { type: 'button', class: cls ? `plate-btn small ${cls}` : 'plate-btn small', text,
    onclick: (e) => action(e.currentTarget) });
}

// ---- Two-press confirmation ----
export function disarm(button) {
  if (!button.dataset.armed) return;
  clearTimeout(Number(button.dataset.armed));
  setText(button, button.dataset.text);
  delete button.dataset.armed;
  delete button.dataset.text;
  button.classList.remove('armed');
  armedActions.delete(button);
}

// The action given at the first press is the one performed, so what it acts on is fixed when the player
// first pressed.
export function twoPress(button, firstText, action) {
  if (button.dataset.armed) {
    const armed = armedActions.get(button) || action;
    disarm(button);
    return armed();
  }
  button.dataset.text = button.textContent;
  button.textContent = firstText;
  button.classList.add('armed');
  armedActions.set(button, action);
  button.dataset.armed = String(setTimeout(() => disarm(button), 4000));
  return undefined;
}
