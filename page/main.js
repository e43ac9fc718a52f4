// The launcher's page: it only draws. Every action is a command of the program through window.__QLM__,
// and every change from the program arrives as one of its events.
'use strict';
(function () {
  const Q = window.__QLM__;

  // ---- Page-wide state ----
  let products = [];
  let current = 'quillmar';
  let stageId = null; // the product the stage shows; actions take this one
  let settings = { folders: {}, auto_update: true, limit_kb: 0, autostart: false };
  let status = null;
  let job = null;
  let me = null;
  let roster = null;
  let clientVersion = '';
  let started = false;

  let slideTimer = null;
  let slideAt = 0;
  let news = [];
  let primaryAct = null;
  let secondaryAct = null;
  let lastCheck = 0;
  let gameTimer = null;
  let appealTimer = null;
  let appealSeq = 0;
  const armedActions = new WeakMap();

  const meta = (name) => {
    const m = document.querySelector(`meta[name="${name}"]`);
    return m ? m.content : '';
  };
  const SITE_URL = meta('qlm-site-url').replace(/\/+$/, '');
  const SITE = meta('qlm-site-host');
  const IMG = new URL('img/', (document.currentScript && document.currentScript.src) || location.href).href;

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
  const APPEAL_ABOUT = [
    'Addresses are sometimes read as the wrong place. If yours was, you can show us where you are with your phone.',
    `Your phone opens a ${SITE} page that asks before it reads anything. We work out the region you are in, keep only that, and throw the coordinates away.`,
    "It is your choice: if you don't, nothing changes.",
  ].join(' ');

  // ---- Shared helpers ----
  const $ = (id) => document.getElementById(id);

  function el(tag, attrs, ...children) {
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

  function msg(failure) {
    if (failure && typeof failure.message === 'string' && failure.message !== '') return failure.message;
    if (failure && typeof failure === 'object') {
      try { return JSON.stringify(failure); } catch (e) { /* falls through */ }
    }
    return String(failure);
  }

  const invoke = (command, args) => Q.core.invoke(command, args);
  const quiet = (promise) => promise.catch(() => {});
  const present = (v) => (typeof v === 'string' && v !== '') || typeof v === 'number';

  function productOf(id) {
    return products.find((p) => p.id === id) || { id, name: id, released: false };
  }

  function toast(text, buttons) {
    const t = el('div', { class: 'toast', role: 'status' }, el('p', { text }),
      buttons && buttons.length ? el('div', { class: 'row' }, buttons) : null);
    $('toasts').append(t);
    if (!buttons || !buttons.length) setTimeout(() => t.remove(), 6000);
    return t;
  }

  function act(text, action, cls) {
    return el('button', { type: 'button', class: cls ? `plate-btn small ${cls}` : 'plate-btn small', text,
      onclick: (e) => action(e.currentTarget) });
  }

  // ---- Two-press confirmation ----
  function disarm(button) {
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
  function twoPress(button, firstText, action) {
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

  // ---- Formatters ----
  const GIB = 1073741824;
  const MIB = 1048576;
  const oneDecimal = (x) => (Math.round(x * 10) / 10).toFixed(1);

  function size(bytes) {
    const b = Number(bytes) || 0;
    if (b >= 1e9) return `${b >= 1e11 ? Math.round(b / GIB) : oneDecimal(b / GIB)} GB`;
    if (b >= 1e6) return `${b >= 1e8 ? Math.round(b / MIB) : oneDecimal(b / MIB)} MB`;
    return `${Math.max(0, Math.round(b / 1024))} KB`;
  }

  function left(seconds) {
    if (!Number.isFinite(seconds) || seconds <= 0) return 'Working it out';
    if (seconds < 60) return 'Under a minute';
    // Whole minutes first, so 7,199 s read "About 2 h 0 min", never "1 h 60 min".
    const minutes = Math.round(seconds / 60);
    if (seconds < 3600) return `About ${minutes} min`;
    return `About ${Math.floor(minutes / 60)} h ${minutes % 60} min`;
  }

  function ago(time) {
    const s = Date.now() / 1000 - Number(time);
    if (!(s >= 3600)) return 'within the hour';
    if (s < 86400) return `${Math.round(s / 3600)} h ago`;
    return `${Math.round(s / 86400)} days ago`;
  }

  // ---- The dock ----
  // Sets a dock button's text; an armed button keeps its "Press again" text while its action stays the same.
  function label(button, text, action, oldAction) {
    if (button.dataset.armed) {
      if (action && action === oldAction) {
        button.dataset.text = text;
        return;
      }
      disarm(button);
    }
    button.textContent = text;
  }

  function dock(d) {
    const line = $('state-line');
    line.textContent = d.line;
    line.classList.toggle('bad', !!d.bad);
    $('cells').replaceChildren(...(d.cells || []).map(([term, value]) =>
      el('div', null, el('dt', { text: term }), el('dd', { text: value }))));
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

  function showError(text, retry) {
    dock({ line: text, bad: true, primary: { text: 'Try again', act: retry },
      manage: !!(status && typeof status.installed === 'string' && status.installed !== '') });
  }

  // ---- Product list, rail and stage ----
  async function loadProducts() {
    try {
      const list = await invoke('list_products');
      if (Array.isArray(list)) products = list;
    } catch (e) {
      if (!products.length) products = [{ id: 'quillmar', name: 'Quillmar', released: true, shown: true }];
    }
    await followCurrent();
  }

  // A current product whose tile is gone gives way to the main game, except while its job runs (the job's
  // end comes back here). The stage must show what the actions act on: when the current product changed,
  // show it.
  async function followCurrent() {
    if (!job && !products.some((p) => p.shown && p.id === current)) current = 'quillmar';
    drawRail();
    if (started && current !== stageId) await select(current);
  }

  function drawRail() {
    $('tiles').replaceChildren(...products.filter((p) => p.shown).map((p) => {
      const soon = p.appeal ? 'Closed where you are' : !p.released ? 'Coming soon' : null;
      return el('li', null, el('button', {
        type: 'button', class: 'tile', 'data-id': p.id, 'aria-current': p.id === current ? 'true' : 'false',
        'aria-label': p.released ? p.name : `${p.name}, coming soon`, onclick: () => select(p.id),
      }, el('span', { class: 'thumb', 'aria-hidden': 'true' }),
      el('span', { class: 'tile-name', text: String(p.name).replace(/^Quillmar /, '') }),
      soon ? el('span', { class: 'soon', text: soon }) : null));
    }));
  }

  async function select(id) {
    if (job && id !== current) {
      toast(`Wait for ${productOf(current).name} to finish downloading, or stop it first.`);
      return;
    }
    current = id;
    stageId = id;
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

  function showGallery(id) {
    clearInterval(slideTimer);
    slideTimer = null;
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
    if (matchMedia('(prefers-reduced-motion: reduce)').matches) return;
    const timer = setInterval(() => {
      if (document.hidden) return;
      slideAt = (slideAt + 1) % pictures.length;
      const at = slideAt;
      const img = new Image();
      img.onload = () => {
        if (slideTimer !== timer) return;
        back.style.backgroundImage = url(at);
        back.classList.add('on');
        front.classList.remove('on');
        [front, back] = [back, front];
      };
      img.src = `${IMG}${pictures[at]}.webp`;
    }, SLIDE_SECONDS * 1000);
    slideTimer = timer;
  }

  async function loadNews() {
    const id = current;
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
    if (current !== id) return; // notes of a game no longer on the stage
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
    if (status && typeof status.folder === 'string' && status.folder !== '') return status.folder;
    const folders = (settings && settings.folders) || {};
    return typeof folders[id] === 'string' ? folders[id] : '';
  }

  async function refresh() {
    const id = current;
    if (job) return;
    const p = productOf(id);
    if (p.appeal) {
      status = { state: 'appeal' };
      dock({
        line: 'Closed where your connection reads from.',
        cells: [['', "We don't offer the casino in some places, and your connection appears to come from one of them. If that's wrong, appeal your location."]],
        primary: { text: 'Appeal my location', act: openAppeal }, manage: false,
      });
      return;
    }
    if (!p.released) {
      status = { state: 'coming' };
      drawState(id);
      return;
    }
    dock({ line: 'Looking for the latest version…', primary: { text: 'Checking' }, manage: false });
    lastCheck = Date.now();
    let answer;
    try {
      answer = await invoke('status', { productId: id });
    } catch (failure) {
      // A late failure must not replace another game's dock or a running job's buttons.
      if (current !== id || job) return;
      status = null;
      showError(msg(failure), refresh);
      return;
    }
    if (current !== id) return;
    status = answer || {};
    if (job) return;
    drawState(id);
  }

  function drawState(id) {
    const p = productOf(id);
    const s = status || {};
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
        if (settings && settings.auto_update === true) run('install');
        break;
      case 'repair':
        dock({ line: 'Some game files are missing or damaged.',
          cells: [['Version', String(s.version)], ['To fix', `${s.files} files, ${size(s.download)}`]],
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
    const id = current;
    dock({ line: 'Checking for an update…', primary: { text: 'Checking' }, manage: false });
    let timer;
    const fresh = await Promise.race([
      invoke('status', { productId: id }).catch(() => null),
      new Promise((resolve) => { timer = setTimeout(() => resolve(null), 3000); }),
    ]);
    clearTimeout(timer);
    if (current !== id || job) return;
    if (fresh && (fresh.state === 'update' || fresh.state === 'install')) {
      status = fresh;
      await run('install');
      if (!job && current === id && status && status.state === 'ready') await startGame(id);
      return;
    }
    await startGame(id);
  }

  async function startGame(id) {
    try {
      await invoke('play', { productId: id });
    } catch (failure) {
      if (current === id && !job) showError(msg(failure), refresh);
      return;
    }
    if (current !== id || job) return;
    status = Object.assign({}, status, { state: 'running' });
    drawRunning(productOf(id), status);
    watchGame();
  }

  function watchGame() {
    clearInterval(gameTimer);
    const timer = setInterval(async () => {
      let running = true;
      try { running = await invoke('game_running', { productId: current }); } catch (e) { return; }
      if (running === false && gameTimer === timer) {
        clearInterval(timer);
        gameTimer = null;
        refresh();
      }
    }, 3000);
    gameTimer = timer;
  }

  // ---- Manage menu ----
  function openMenu() {
    const menu = $('manage-menu');
    menu.hidden = false;
    $('manage').setAttribute('aria-expanded', 'true');
    const state = status && status.state;
    for (const b of menu.querySelectorAll('button')) {
      if (b.dataset.act === 'repair') b.disabled = !['ready', 'update', 'repair'].includes(state);
      else if (b.dataset.act === 'uninstall') b.disabled = !(status && status.can_uninstall === true);
      else b.disabled = false;
    }
    const first = menu.querySelector('button:not(:disabled)');
    if (first) first.focus();
  }

  function closeMenu() {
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
      const id = stageId || current;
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
    try { dir = await invoke('pick_folder', { productId: current }); } catch (e) { return; }
    if (typeof dir !== 'string' || dir === '') return;
    try {
      const a = await invoke('locate_install', { dir });
      if (a && a.settings) settings = a.settings;
      if (a && a.product !== current) await select(a.product);
      else await refresh();
    } catch (failure) {
      toast(msg(failure));
    }
  }

  // ---- Jobs ----
  async function run(mode) {
    if (job) return;
    const id = current;
    const p = productOf(id);
    job = { mode, paused: false, last: null, speed: 0 };
    dock({ line: mode === 'repair' ? 'Checking every game file…' : `Getting ${p.name} ready…`, bar: 0,
      primary: { text: 'Pause', act: togglePause }, secondary: { text: 'Cancel', act: cancel }, manage: false });
    $('primary').focus();
    let answer;
    try {
      answer = await invoke('run_job', { productId: id, mode });
    } catch (failure) {
      job = null;
      const text = msg(failure);
      if (text.startsWith('Stopped.')) {
        await afterJob();
        toast('Stopped. What already arrived is kept for next time.');
      } else {
        showError(text, () => run(mode));
      }
      return;
    }
    job = null;
    await afterJob();
    if (answer && answer.nothing === true) {
      toast(mode === 'repair' ? 'Every game file checked out. Nothing needed fixing.' : `${p.name} is up to date.`);
    } else {
      toast(`${p.name} ${answer && answer.version} is installed and ready to play.`);
    }
  }

  async function afterJob() {
    const id = current;
    await followCurrent();
    if (current === id) await refresh();
  }

  function togglePause() {
    if (!job) return;
    job.paused = !job.paused;
    quiet(invoke('job_control', { action: job.paused ? 'pause' : 'resume' }));
    const primary = $('primary');
    const text = job.paused ? 'Resume' : 'Pause';
    primary.textContent = text;
    primary.setAttribute('aria-label', text);
    $('bar').classList.toggle('paused', job.paused);
    $('state-line').textContent = job.paused ? 'Paused. What has arrived is kept.' : 'Downloading…';
  }

  function cancel() {
    if (!job) return;
    twoPress($('secondary'), 'Press again to cancel', () => quiet(invoke('job_control', { action: 'stop' })));
  }

  function jobButtons() {
    return { primary: { text: job.paused ? 'Resume' : 'Pause', act: togglePause },
      secondary: { text: 'Cancel', act: cancel }, manage: false, paused: job.paused };
  }

  function onProgress(payload) {
    if (!job || !payload) return;
    const n = (v) => Number(v) || 0;
    if (payload.stage === 'checking') {
      if (job.mode !== 'repair') return;
      dock(Object.assign({ line: 'Checking every game file…', bar: n(payload.index) / Math.max(1, n(payload.count)) * 100,
        cells: [['Checked', `${n(payload.index) + 1} of ${n(payload.count)} files`]] }, jobButtons()));
    } else if (payload.stage === 'applying') {
      dock({ line: 'Putting the new files in place…', bar: 100, primary: { text: 'Finishing' }, manage: false });
    } else if (payload.stage === 'downloading') {
      const now = performance.now();
      const done = n(payload.done);
      const total = n(payload.total);
      if (job.last && !job.paused) {
        const dt = (now - job.last.t) / 1000;
        const got = done - job.last.done;
        if (dt > 0 && got >= 0) job.speed = job.speed !== 0 ? job.speed * 0.85 + (got / dt) * 0.15 : got / dt;
      }
      job.last = { t: now, done };
      const pct = total !== 0 ? done / total * 100 : 100;
      const paused = job.paused;
      dock(Object.assign({
        line: paused ? 'Paused. What has arrived is kept.' : job.mode === 'repair' ? 'Downloading repaired files…' : 'Downloading…',
        bar: pct,
        cells: [
          ['Done', `${Math.floor(pct)}%`],
          ['Downloaded', `${size(done)} of ${size(total)}`],
          ['Speed', paused ? 'Paused' : job.speed !== 0 ? `${size(job.speed)}/s` : 'Starting'],
          ['Time left', paused ? 'Paused' : left((total - done) / job.speed)],
          ['File', `${n(payload.index) + 1} of ${n(payload.count)}`],
        ],
      }, jobButtons()));
    }
  }

  // ---- Friends panel ----
  function showFriendsPanel(open) {
    $('shell').classList.toggle('friends-off', !open);
    $('open-friends').setAttribute('aria-expanded', open ? 'true' : 'false');
    try { localStorage.setItem('friends_open', open ? '1' : '0'); } catch (e) { /* a convenience only */ }
  }

  const friendsShown = () => !$('shell').classList.contains('friends-off');

  function drawSignedOut(text) {
    me = null;
    roster = null;
    $('roster').hidden = true;
    $('signin').hidden = false;
    $('signin-error').textContent = text || '';
    $('online-count').hidden = true;
    if (products.some((p) => p.id === 'casinos' && p.shown)) loadProducts();
  }

  async function signIn(e) {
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
      me = answer;
      $('password').value = '';
      $('code').value = '';
      $('code-row').hidden = true;
      go.disabled = false;
      go.textContent = 'Sign in';
      await afterSignIn();
    } catch (failure) {
      if (failure && failure.needs_code === true) {
        $('code-row').hidden = false;
        $('code').focus();
      }
      $('signin-error').textContent = msg(failure);
      go.disabled = false;
      go.textContent = 'Sign in';
    }
  }

  async function afterSignIn() {
    $('signin').hidden = true;
    $('roster').hidden = false;
    $('me-name').textContent = me && me.handle != null ? String(me.handle) : '';
    await loadProducts();
    await friends('');
  }

  async function friends(action, args) {
    try {
      const answer = await invoke('friends', { action, args: args || {} });
      roster = answer || {};
      $('friends-error').textContent = '';
      drawRoster();
      return roster;
    } catch (failure) {
      if (failure && failure.signed_out === true) drawSignedOut(msg(failure));
      else $('friends-error').textContent = msg(failure);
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

  function drawRoster() {
    if (!roster) return;
    const r = roster;
    const offline = r.appear_offline === true;
    const appear = $('appear');
    appear.textContent = offline ? 'Show me online' : 'Appear offline';
    appear.setAttribute('aria-pressed', offline ? 'true' : 'false');
    $('me-status').textContent = offline ? 'Appearing offline' : 'Online';
    $('me-status').classList.toggle('hidden-me', offline);

    const all = list(r.friends);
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

  function onFriendEvents(payload) {
    for (const ev of list(payload && payload.events)) {
      if (ev.kind === 'invite' && ev.invite && typeof ev.invite === 'object') {
        const t = toast(ev.invite.text != null ? String(ev.invite.text) : '', [
          act('Accept', () => { t.remove(); answerInvite(ev.invite, true); }),
          act('Later', () => t.remove()),
        ]);
      } else if (ev.kind === 'request') {
        toast(`${ev.handle} sent you a friend request.`);
      } else if (ev.kind === 'accepted') {
        toast(`${ev.handle} and you are friends now.`);
      }
    }
    friends('');
  }

  async function addFriend(e) {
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

  // ---- Settings dialog ----
  function openSettings() {
    drawSettings();
    $('settings-error').textContent = '';
    if (!$('settings').open) $('settings').showModal();
  }

  function drawSettings() {
    const folders = (settings && settings.folders) || {};
    $('folders').replaceChildren(...products.filter((p) => p.released).map((p) => {
      const dir = typeof folders[p.id] === 'string' ? folders[p.id] : '';
      return el('div', { class: 'folder' }, el('span', { text: p.name }), el('span', { class: 'path', text: dir, title: dir }),
        act('Change', () => changeFolder(p.id)));
    }));
    $('auto-update').checked = settings.auto_update === true;
    $('limit').value = String(Number(settings.limit_kb) || 0);
    $('autostart').checked = settings.autostart === true;
    $('account-line').textContent = me ? `Signed in as ${me.handle}.` : 'Not signed in. Sign in from the friends list.';
    $('sign-out').hidden = !me;
    $('about-line').textContent = `Quillmar client ${clientVersion}`;
  }

  async function saveSetting(patch) {
    try {
      settings = await invoke('settings_set', { patch });
      $('settings-error').textContent = '';
    } catch (failure) {
      $('settings-error').textContent = msg(failure);
    }
    drawSettings();
  }

  function limitValue() {
    const v = Math.floor(Number($('limit').value));
    return Number.isFinite(v) && v > 0 ? v : 0;
  }

  async function changeFolder(id) {
    if (job) {
      $('settings-error').textContent = 'Wait for the download to finish before moving the game.';
      return;
    }
    let dir = null;
    try { dir = await invoke('pick_folder', { productId: id }); } catch (e) { return; }
    if (typeof dir !== 'string' || dir === '') return;
    try {
      settings = await invoke('set_folder', { productId: id, dir });
    } catch (failure) {
      $('settings-error').textContent = msg(failure);
    }
    drawSettings();
    if (id === current) await refresh();
  }

  async function signOut() {
    await quiet(invoke('sign_out'));
    drawSignedOut('');
    drawSettings();
  }

  // ---- Appeal dialog ----
  function stopAppealPoll() {
    clearInterval(appealTimer);
    appealTimer = null;
  }

  function openAppeal() {
    stopAppealPoll();
    appealSeq += 1;
    $('appeal-text').textContent = APPEAL_ABOUT;
    $('appeal-scan').hidden = true;
    $('appeal-status').textContent = '';
    $('appeal-error').textContent = '';
    $('appeal-go').hidden = false;
    if (!$('appeal').open) $('appeal').showModal();
  }

  async function beginAppeal() {
    const seq = ++appealSeq;
    $('appeal-error').textContent = '';
    let ticket;
    try {
      ticket = await invoke('appeal', { action: '' });
    } catch (failure) {
      if (seq === appealSeq) $('appeal-error').textContent = msg(failure);
      return;
    }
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

  function closeAppeal() {
    stopAppealPoll();
    appealSeq += 1;
    if ($('appeal').open) $('appeal').close();
  }

  // ---- Update of the launcher itself ----
  function onClientUpdate(p) {
    if (!p) return;
    if (p.stage === 'downloading') {
      toast(`Updating the Quillmar client to ${p.version}…`);
    } else if (p.stage === 'failed') {
      toast(`The Quillmar client couldn't update itself just now. It tries again next time. ${p.message}`);
    } else if (p.stage === 'ready') {
      if (p.idle === true && !job) {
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

  async function readSettings() {
    try {
      const answer = await invoke('settings_get');
      if (answer && typeof answer === 'object') settings = answer;
    } catch (e) { /* the defaults stand */ }
  }

  async function readClientInfo() {
    try {
      const info = await invoke('client_info');
      if (info && typeof info.note === 'string' && info.note !== '') toast(info.note);
      return info || {};
    } catch (e) {
      return {};
    }
  }

  async function onSettingsChanged() {
    await readSettings();
    await readClientInfo();
    await refresh();
  }

  function onWindowFocus() {
    if (!job && Date.now() - lastCheck > 60000 && !(status && status.state === 'running')) refresh();
  }

  // ---- Keyboard and controller ----
  const pad = { held: {}, next: 0, dirHeld: false };

  function openDialog() {
    if ($('settings').open) return $('settings');
    if ($('appeal').open) return $('appeal');
    return null;
  }

  function focusables() {
    const scope = openDialog() || document;
    // A control the player cannot see (the folded friends panel is only made invisible) is no target either.
    return [...scope.querySelectorAll('button, input, summary, [tabindex="0"]')].filter((e) =>
      !e.disabled && e.getClientRects().length > 0 && !e.closest('[hidden]') && getComputedStyle(e).visibility === 'visible');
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

  // The controller has no Escape, so its back also leaves the appeal (stopping the poll, as the close button
  // does); the Escape key leaves the appeal to the browser's own closing, which lets a started poll go on.
  function back(fromPad) {
    if (!$('manage-menu').hidden) {
      closeMenu();
      $('manage').focus();
      return true;
    }
    if ($('settings').open) {
      $('settings').close();
      return true;
    }
    if (fromPad && $('appeal').open) {
      closeAppeal();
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
    }
  }

  function padButton(i) {
    if (i === 0) {
      const f = document.activeElement;
      if (f && f !== document.body) f.click();
      else moveFocus(0, 1);
    } else if (i === 1) {
      back(true);
    } else if (i === 3) {
      showFriendsPanel(!friendsShown());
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
    requestAnimationFrame(pollPads);
  }

  document.addEventListener('keydown', onKey);
  document.addEventListener('mousedown', () => document.body.classList.remove('pad'));

  // ---- Start ----
  function wire() {
    $('appeal-go').addEventListener('click', beginAppeal);
    $('appeal-close').addEventListener('click', closeAppeal);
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
    const openLink = (url) => invoke('open_link', { url }).catch((failure) => toast(msg(failure)));
    $('news-more').addEventListener('click', () => openLink($('news-more').dataset.url));
    $('make-account').addEventListener('click', () => openLink(`${SITE_URL}/account.html`));
    $('open-settings').addEventListener('click', openSettings);
    $('open-friends').addEventListener('click', () => showFriendsPanel(!friendsShown()));
    $('close-friends').addEventListener('click', () => showFriendsPanel(false));
    $('signin').addEventListener('submit', signIn);
    $('add-form').addEventListener('submit', addFriend);
    $('appear').addEventListener('click', () => friends('appear', { offline: roster ? !roster.appear_offline : true }));
    $('auto-update').addEventListener('change', () => saveSetting({ auto_update: $('auto-update').checked }));
    $('autostart').addEventListener('change', () => saveSetting({ autostart: $('autostart').checked }));
    $('limit').addEventListener('change', () => saveSetting({ limit_kb: limitValue() }));
    $('sign-out').addEventListener('click', signOut);
    window.addEventListener('contextmenu', (e) => {
      if (!(e.target instanceof HTMLInputElement)) e.preventDefault();
    });
  }

  async function listen(event, handler) {
    try {
      await Q.event.listen(event, (e) => handler(e && e.payload));
    } catch (e) { /* the page goes on without this event */ }
  }

  async function start() {
    wire();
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
    clientVersion = typeof info.version === 'string' ? info.version : '';
    try { me = await invoke('session'); } catch (e) { me = null; }
    if (!me || typeof me !== 'object') me = null;
    await loadProducts();
    if (me) afterSignIn();
    else drawSignedOut('');
    await select(current);
    started = true;
    $('primary').focus();
    requestAnimationFrame(pollPads);
  }

  // Without the program (the markup opened on its own) the page stays as the markup drew it.
  if (Q && Q.core && Q.event) start();
})();
