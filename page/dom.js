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

export function toast(text, buttons) {
  const t = el('div', { class: 'toast', role: 'status' }, el('p', { text }),
    buttons && buttons.length ? el('div', { class: 'row' }, buttons) : null);
  $('toasts').append(t);
  if (!buttons || !buttons.length) setTimeout(() => t.remove(), 6000);
  return t;
}

export function act(text, action, cls) {
  return el('button', { type: 'button', class: cls ? `plate-btn small ${cls}` : 'plate-btn small', text,
    onclick: (e) => action(e.currentTarget) });
}

// ---- Two-press confirmation ----
export function disarm(button) {
  if (!button.dataset.armed) return;
  clearTimeout(Number(button.dataset.armed));
  button.textContent = button.dataset.text;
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
