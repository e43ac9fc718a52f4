// The rail of games, the stage (pictures, tagline, release notes) and the dock under it, with the manage menu.
import { openAppeal, openSettings } from './dialogs.js';
import { $, SITE, SITE_URL, disarm, el, setText, toast, twoPress } from './dom.js';
import { present, size } from './formats.js';
import { adopt, jobsStarted, run } from './job.js';
import { invoke, msg, state } from './state.js';

// The dock's actions, the slide show and the game watch belong to this module alone.
let primaryAct = null;
let secondaryAct = null;
let slideTimer = null;
let slideAt = 0;
let slideShow = null; // the gallery on the stage: { id, step }
let news = [];
let gameTimer = null;
let gameStarts = 0; // games started from here, so a status answer older than one is known

const IMG = new URL('img/', import.meta.url).href;

const TAGLINES = {
  quillmar: 'Wake in Revizir 9. The wasteland is waiting past the door.',
  racing: 'Race the roads of the wasteland, against friends and the clock.',
  casinos: "The Copper Rail's tables, open on their own.",
};
const GALLERY = {
  casinos: ['casino_ext', 'casino_floor', 'casino_reels', 'casino_wheel', 'casino_pool', 'casino_bar', 'casino_cage',
    'casino_porch'],
};
const SLIDE_SECONDS = 7;

export function productOf(id) {
  return state.products.find((p) => p.id === id) || { id, name: id, released: false };
}

// Sets a dock button's text; an armed button keeps its "Press again" text while its action stays the same.
function label(button, text, action, oldAction) {
  if (button.dataset.armed) {
    if (action && action === oldAction) {
      button.dataset.text = text;
      return;
    }
    disarm(button);
  }
  setText(button, text);
}

// The facts under the dock's line, kept in place when only their words change, so a pointer resting on one
// keeps its tooltip. A fact without a term is an explanation, read whole over more lines.
function drawCells(cells) {
  const box = $('cells');
  const rows = [...box.children];
  if (rows.length !== cells.length) {
    box.replaceChildren(...cells.map(([term, value]) =>
      el('div', { class: term === '' ? 'note' : null }, el('dt', { text: term }), el('dd', { text: value, title: value }))));
    return;
  }
  cells.forEach(([term, value], i) => {
    rows[i].classList.toggle('note', term === '');
    const [dt, dd] = rows[i].children;
    setText(dt, term);
    setText(dd, value);
    if (dd.title !== value) dd.title = value;
  });
}

export function dock(d) {
  const line = $('state-line');
  setText(line, d.line);
  line.classList.toggle('bad', !!d.bad);
  drawCells(d.cells || []);
  const bar = $('bar');
  bar.hidden = d.bar === undefined || d.bar === null;
  bar.classList.toggle('paused', !!d.paused);
  if (!bar.hidden) {
    $('fill').style.width = `${d.bar}%`;
    bar.setAttribute('aria-valuenow', String(Math.round(d.bar)));
  }
  const primary = $('primary');
  const p = d.primary;
  label(primary, p.text, p.act, primaryAct);
  const sub = p.sub || '';
  primary.dataset.sub = sub;
  primary.classList.toggle('has-sub', sub !== '');
  primary.disabled = !p.act;
  primary.setAttribute('aria-label', sub !== '' ? `${p.text}: ${sub}` : p.text);
  primaryAct = p.act || null;
  const secondary = $('secondary');
  if (d.secondary) {
    label(secondary, d.secondary.text, d.secondary.act, secondaryAct);
    secondaryAct = d.secondary.act;
    secondary.hidden = false;
  } else {
    disarm(secondary);
    secondaryAct = null;
    secondary.hidden = true;
  }
  const manage = d.manage !== false;
  $('manage').hidden = !manage;
  if (!manage) closeMenu();
}

export function showError(text, retry) {
  dock({ line: text, bad: true, primary: { text: 'Try again', act: retry },
    manage: !!(state.status && typeof state.status.installed === 'string' && state.status.installed !== '') });
}

// ---- Product list, rail and stage ----
// Answers may come back out of order: only the newest call's answer is drawn, and only while the session it
// was asked in lasts, since whether the casino shows depends on who is signed in.
let productCalls = 0;
let sessionFirstCall = 1; // the first call of the current session
let newestProducts = null; // the newest call's run, for the caller of an older one to wait on

// A sign-in or sign-out: the answers of calls made before it belong to another player.
export function productSessionChanged() {
  sessionFirstCall = productCalls + 1;
}

export function loadProducts() {
  productCalls += 1;
  newestProducts = fetchProducts(productCalls);
  return newestProducts;
}

async function fetchProducts(call) {
  let list;
  let failed = false;
  try {
    list = await invoke('list_products');
  } catch (e) {
    failed = true;
  }
  // An older call draws nothing; its caller goes on once the newest list is drawn.
  if (call !== productCalls) return newestProducts;
  // An answer for a session that has ended is another player's: ask again for this one.
  if (!failed && call < sessionFirstCall) return loadProducts();
  if (!failed) {
    if (Array.isArray(list)) state.products = list;
  } else if (!state.products.length) {
    state.products = [{ id: 'quillmar', name: 'Quillmar', released: true, shown: true }];
  }
  await followCurrent();
  return undefined;
}

// A current product whose tile is gone gives way to the main game, except while its job runs (the job's
// end comes back here). The stage must show what the actions act on: when the current product changed,
// show it.
export async function followCurrent() {
  if (!state.job && !state.products.some((p) => p.shown && p.id === state.current)) state.current = 'quillmar';
  drawRail();
  if (state.started && state.current !== state.stageId) await select(state.current);
}

function drawRail() {
  $('tiles').replaceChildren(...state.products.filter((p) => p.shown).map((p) => {
    const soon = p.appeal ? 'Closed where you are' : !p.released ? 'Coming soon' : null;
    return el('li', null, el('button', {
      type: 'button', class: 'tile', 'data-id': p.id, 'aria-current': p.id === state.current ? 'true' : 'false',
      'aria-label': p.released ? p.name : `${p.name}, coming soon`, onclick: () => select(p.id),
    }, el('span', { class: 'thumb', 'aria-hidden': 'true' }),
    el('span', { class: 'tile-name', text: String(p.name).replace(/^Quillmar /, '') }),
    soon ? el('span', { class: 'soon', text: soon }) : null));
  }));
}

export async function select(id) {
  if (state.job && id !== state.current) {
    toast(`Wait for ${productOf(state.current).name} to finish downloading, or stop it first.`);
    return;
  }
  state.current = id;
  state.stageId = id;
  const p = productOf(id);
  const stage = $('stage');
  stage.dataset.product = id;
  $('name').textContent = p.name;
  $('tagline').textContent = TAGLINES[id] || '';
  stage.classList.toggle('coming', !p.released);
  closeMenu();
  showGallery(id);
  drawRail();
  loadNews();
  await refresh();
}

// The same game's pictures go on as they are when the stage is drawn again: their drift ends rather than
// starting over.
function showGallery(id) {
  if (slideShow && slideShow.id === id) return;
  clearInterval(slideTimer);
  slideTimer = null;
  slideShow = null;
  const art = document.querySelector('.art');
  art.replaceChildren();
  const pictures = GALLERY[id];
  if (!pictures) return;
  const url = (i) => `url("${IMG}${pictures[i]}.webp")`;
  let front = el('div', { class: 'slide on' });
  let back = el('div', { class: 'slide' });
  art.append(front, back);
  slideAt = 0;
  front.style.backgroundImage = url(0);
  const show = { id, step: null };
  slideShow = show;
  if (matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  show.step = () => {
    slideAt = (slideAt + 1) % pictures.length;
    const at = slideAt;
    const img = new Image();
    img.onload = () => {
      if (slideShow !== show) return;
      back.style.backgroundImage = url(at);
      back.classList.add('on');
      front.classList.remove('on');
      [front, back] = [back, front];
    };
    img.src = `${IMG}${pictures[at]}.webp`;
  };
  playSlides();
}

function playSlides() {
  if (!slideShow || !slideShow.step || slideTimer !== null || document.hidden) return;
  slideTimer = setInterval(slideShow.step, SLIDE_SECONDS * 1000);
}

// A hidden or minimised window shows no motion: the pictures hold still and the next one waits.
function onVisibility() {
  document.querySelector('.art').classList.toggle('still', document.hidden);
  if (document.hidden) {
    clearInterval(slideTimer);
    slideTimer = null;
  } else {
    playSlides();
  }
}

async function loadNews() {
  const id = state.current;
  const p = productOf(id);
  const body = $('news-body');
  $('news-more').hidden = true;
  $('news-older').replaceChildren();
  if (!p.released) {
    body.replaceChildren(el('p', { class: 'sum', text: `${p.name} isn't out yet. When it is, it installs and updates from here, beside Quillmar, and your friends list comes with it.` }));
    return;
  }
  body.replaceChildren(el('p', { class: 'dim', text: 'Loading the latest notes…' }));
  let list = [];
  try {
    const answer = await invoke('news', { productId: id });
    if (answer && Array.isArray(answer.releases)) list = answer.releases.filter((r) => r && typeof r === 'object');
  } catch (e) { /* no notes */ }
  if (state.current !== id) return; // notes of a game no longer on the stage
  news = list;
  $('news').classList.toggle('short', !list.length);
  if (!list.length) {
    body.replaceChildren(el('p', { class: 'sum', text: `The notes couldn't be loaded just now. They are on ${SITE}.` }));
    $('news-more').dataset.url = `${SITE_URL}/releases.html`;
    $('news-more').hidden = false;
    return;
  }
  $('news-older').replaceChildren(...list.slice(0, 5).map((r, i) =>
    el('button', { type: 'button', text: present(r.version) ? r.version : '', 'aria-pressed': i === 0 ? 'true' : 'false',
      onclick: () => showRelease(i) })));
  showRelease(0);
}

function showRelease(i) {
  const r = news[i];
  if (!r) return;
  const body = $('news-body');
  const parts = [
    present(r.version) ? el('p', { class: 'ver', text: `Version ${r.version}` }) : null,
    present(r.date) ? el('p', { class: 'when', text: r.date }) : null,
    present(r.summary) ? el('p', { class: 'sum', text: r.summary }) : null,
  ];
  for (const [title, items] of [['New', r.new], ['Fixed', r.fixed], ['Changed', r.changed]]) {
    if (!Array.isArray(items) || !items.length) continue;
    parts.push(el('h3', { text: title }), el('ul', null, items.map((t) => el('li', { text: t }))));
  }
  body.replaceChildren(...parts.filter(Boolean));
  body.scrollTop = 0;
  const more = $('news-more');
  if (typeof r.url === 'string' && r.url !== '') {
    more.dataset.url = r.url;
    more.hidden = false;
  } else {
    more.hidden = true;
  }
  [...$('news-older').children].forEach((b, n) => b.setAttribute('aria-pressed', n === i ? 'true' : 'false'));
}

function folderOf(id) {
  if (state.status && typeof state.status.folder === 'string' && state.status.folder !== '') return state.status.folder;
  const folders = (state.settings && state.settings.folders) || {};
  return typeof folders[id] === 'string' ? folders[id] : '';
}

export async function refresh() {
  const id = state.current;
  if (state.job) return;
  const p = productOf(id);
  if (p.appeal) {
    state.status = { state: 'appeal' };
    dock({
      line: 'Closed where your connection reads from.',
      cells: [['', "We don't offer the casino in some places, and your connection appears to come from one of them. If that's wrong, appeal your location."]],
      primary: { text: 'Appeal my location', act: openAppeal }, manage: false,
    });
    return;
  }
  if (!p.released) {
    state.status = { state: 'coming' };
    drawState(id);
    return;
  }
  dock({ line: 'Looking for the latest version…', primary: { text: 'Checking' }, manage: false });
  state.lastCheck = Date.now();
  // An answer asked before the game started tells of a game not running: it is dropped.
  const starts = gameStarts;
  const jobs = jobsStarted;
  let answer;
  try {
    answer = await invoke('status', { productId: id });
  } catch (failure) {
    // A late failure must not replace another game's dock or a running job's buttons.
    if (state.current !== id || state.job || starts !== gameStarts) return;
    state.status = null;
    showError(msg(failure), refresh);
    return;
  }
  if (state.current !== id || starts !== gameStarts) return;
  state.status = answer || {};
  if (state.job) return;
  // A job this page did not start runs (the page was loaded again mid-download): show it, never Install.
  if (state.status.busy === true && jobs === jobsStarted) {
    adopt(null);
    return;
  }
  drawState(id);
}

function drawState(id) {
  const p = productOf(id);
  const s = state.status || {};
  const folder = ['Folder', folderOf(id)];
  const runs = (mode) => () => run(mode);
  switch (s.state) {
    case 'coming':
      dock({ line: 'Not out yet.', cells: [['Installs', "From the Quillmar client, when it's out"]],
        primary: { text: 'Coming soon' }, manage: false });
      break;
    case 'install':
      dock({ line: `${p.name} isn't installed on this computer yet.`,
        cells: [['Download', size(s.download)], ['Needs', `${size(s.size)} of disk space`], folder],
        primary: { text: 'Install', sub: size(s.download), act: runs('install') },
        secondary: { text: 'I have it already', act: locate }, manage: false });
      break;
    case 'update':
      dock({ line: `Version ${s.version} is ready to install.`,
        cells: [['You have', present(s.installed) ? `Version ${s.installed}` : 'An older version'],
          ['Download', size(s.download)], ['Files', String(s.files)]],
        primary: { text: 'Update', sub: size(s.download), act: runs('install') } });
      if (state.settings && state.settings.auto_update === true) run('install');
      break;
    case 'repair':
      dock({ line: 'Some game files are missing or damaged.',
        cells: [['Version', String(s.version)], ['To fix', `${s.files} ${Number(s.files) === 1 ? 'file' : 'files'}, ${size(s.download)}`]],
        primary: { text: 'Repair', sub: size(s.download), act: runs('repair') } });
      break;
    case 'running':
      drawRunning(p, s);
      watchGame();
      break;
    default:
      dock({ line: 'Up to date.', cells: [['Version', present(s.installed) ? s.installed : String(s.version)], folder],
        primary: { text: 'Play', act: play } });
  }
}

function drawRunning(p, s) {
  dock({ line: `${p.name} is running.`, cells: [['Version', String(s.version)]],
    primary: { text: 'Playing', sub: 'Updates wait until you close the game' } });
}

async function play() {
  const id = state.current;
  dock({ line: 'Checking for an update…', primary: { text: 'Checking' }, manage: false });
  let timer;
  const fresh = await Promise.race([
    invoke('status', { productId: id }).catch(() => null),
    new Promise((resolve) => { timer = setTimeout(() => resolve(null), 3000); }),
  ]);
  clearTimeout(timer);
  if (state.current !== id || state.job) return;
  if (fresh && (fresh.state === 'update' || fresh.state === 'install')) {
    state.status = fresh;
    await run('install');
    if (!state.job && state.current === id && state.status && state.status.state === 'ready') await startGame(id);
    return;
  }
  await startGame(id);
}

async function startGame(id) {
  try {
    await invoke('play', { productId: id });
  } catch (failure) {
    if (state.current === id && !state.job) showError(msg(failure), refresh);
    return;
  }
  if (state.current !== id || state.job) return;
  gameStarts += 1;
  state.status = Object.assign({}, state.status, { state: 'running' });
  drawRunning(productOf(id), state.status);
  watchGame();
}

function watchGame() {
  clearInterval(gameTimer);
  const timer = setInterval(async () => {
    let running = true;
    try { running = await invoke('game_running', { productId: state.current }); } catch (e) { return; }
    if (running === false && gameTimer === timer) {
      clearInterval(timer);
      gameTimer = null;
      refresh();
    }
  }, 3000);
  gameTimer = timer;
}

// The slide show follows the window's visibility; the dock's buttons act on what the dock drew last; a click
// elsewhere closes the menu.
export function wireStage() {
  document.addEventListener('visibilitychange', onVisibility);
  $('primary').addEventListener('click', () => { if (primaryAct) primaryAct(); });
  $('secondary').addEventListener('click', () => { if (secondaryAct) secondaryAct(); });
  $('manage').addEventListener('click', () => { if ($('manage-menu').hidden) openMenu(); else closeMenu(); });
  $('manage-menu').addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('button') : null;
    if (b && $('manage-menu').contains(b)) menuAct(b.dataset.act, b);
  });
  document.addEventListener('click', (e) => {
    if (!(e.target instanceof Node) || !$('manage-wrap').contains(e.target)) closeMenu();
  });
}

// ---- Manage menu ----
function openMenu() {
  const menu = $('manage-menu');
  menu.hidden = false;
  $('manage').setAttribute('aria-expanded', 'true');
  const s = state.status && state.status.state;
  for (const b of menu.querySelectorAll('button')) {
    if (b.dataset.act === 'repair') b.disabled = !['ready', 'update', 'repair'].includes(s);
    else if (b.dataset.act === 'uninstall') b.disabled = !(state.status && state.status.can_uninstall === true);
    else b.disabled = false;
  }
  const first = menu.querySelector('button:not(:disabled)');
  if (first) first.focus();
}

export function closeMenu() {
  const menu = $('manage-menu');
  menu.hidden = true;
  $('manage').setAttribute('aria-expanded', 'false');
  menu.querySelectorAll('button').forEach(disarm);
}

function menuAct(what, button) {
  if (what === 'repair') {
    closeMenu();
    run('repair');
  } else if (what === 'folder') {
    closeMenu();
    openSettings();
  } else if (what === 'uninstall') {
    const id = state.stageId || state.current;
    twoPress(button, 'Press again to uninstall', () => uninstall(id));
  }
}

async function uninstall(id) {
  closeMenu();
  let text;
  try {
    const a = await invoke('uninstall', { productId: id });
    const leftAlone = Array.isArray(a && a.left) && a.left.length ? ` Left alone: ${a.left.join(', ')}.` : '';
    text = (a && a.unfinished === true ? 'Removed the unfinished download.'
      : `Removed ${a && a.removed} game files. Your saves and settings are kept.`) + leftAlone;
  } catch (failure) {
    text = msg(failure);
  }
  toast(text);
  refresh();
}

async function locate() {
  let dir = null;
  try { dir = await invoke('pick_folder', { productId: state.current }); } catch (e) { return; }
  if (typeof dir !== 'string' || dir === '') return;
  try {
    const a = await invoke('locate_install', { dir });
    if (a && a.settings) state.settings = a.settings;
    if (a && a.product !== state.current) await select(a.product);
    else await refresh();
  } catch (failure) {
    toast(msg(failure));
  }
}

export function onWindowFocus() {
  if (!state.job && Date.now() - state.lastCheck > 60000 && !(state.status && state.status.state === 'running')) refresh();
}
