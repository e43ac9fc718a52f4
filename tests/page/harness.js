// The page under a fake program: window.__QLM__ is replaced, before the page's scripts run, by a stand-in that
// answers each command from a script the test writes (at once, late, failing, or never), records every call
// and event registration in order, and emits events on demand. Timers run on Playwright's fake clock, so the
// game watch, the slide show, the two-press and the polls are driven by the test, not by waiting.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { start } = require('./serve');

const CHROMIUM = process.env.QLM_CHROMIUM || '/usr/bin/chromium';
// The longest any wait on the page may take. Waits end as soon as their condition holds; the limit only
// decides when a missing condition is a failure. A two-core machine running other tests beside these took
// more than ten seconds to load the page now and then.
const WAIT_MS = 60000;
// A fixed start for the page's clock: Monday 14 December 2026, 12:00 UTC.
const T0 = Date.UTC(2026, 11, 14, 12, 0, 0);

const PRODUCTS = [
  { id: 'quillmar', name: 'Quillmar', released: true, shown: true, appeal: false },
  { id: 'racing', name: 'Quillmar Racing', released: false, shown: true, appeal: false },
  { id: 'casinos', name: 'Quillmar Casinos', released: true, shown: false, appeal: false },
];

const READY = { state: 'ready', busy: false, version: '2.4.1', installed: '2.4.1', notes: '', size: 3000000000,
  download: 0, files: 0, folder: '/home/wren/Games/Quillmar', can_uninstall: true };

const RELEASES = [
  { version: '2.4.1', date: '3 December 2026', summary: 'Night falls faster.', new: ['Dust storms.'], fixed: ['A door.'],
    changed: [], url: 'https://qlmr.example/releases/2.4.1.html' },
  { version: '2.4.0', date: '20 November 2026', summary: 'Vaults.', new: ['Vault doors.'], url: 'https://qlmr.example/releases/2.4.0.html' },
];

// Answers of a signed-out player with the main game installed and up to date.
function defaults() {
  return {
    settings_get: { value: { folders: { quillmar: '/home/wren/Games/Quillmar' }, auto_update: false, limit_kb: 0, autostart: false, released: ['quillmar'] } },
    client_info: { value: { version: '1.4.6', updated: false, note: null } },
    session: { value: null },
    list_products: { value: PRODUCTS },
    status: { value: READY },
    news: { value: { releases: RELEASES } },
    game_running: { value: false },
    job_control: { value: null },
    sign_out: { value: null },
    open_link: { value: null },
    restart_client: { value: null },
    play: { value: null },
  };
}

// Runs in the page before its scripts.
function fakeProgram() {
  const fake = {
    log: [], // 'listen:<event>' and 'call:<command>' in the order the page did them
    calls: [], // { cmd, args }
    steps: {}, // command -> queue of steps, used before the default
    defaults: {}, // command -> step
    pending: [], // held calls: { cmd, args, resolve, reject }
    listeners: {},
  };
  const settle = (step, resolve, reject) => {
    if (step.fail !== undefined) reject(step.fail);
    else resolve(step.value === undefined ? null : step.value);
  };
  const invoke = (cmd, args) => {
    const copy = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
    fake.log.push(`call:${cmd}`);
    fake.calls.push({ cmd, args: copy });
    const queue = fake.steps[cmd];
    const step = queue && queue.length ? queue.shift() : fake.defaults[cmd];
    return new Promise((resolve, reject) => {
      if (!step || step.hold) fake.pending.push({ cmd, args: copy, resolve, reject });
      else if (step.delay) setTimeout(() => settle(step, resolve, reject), step.delay);
      else settle(step, resolve, reject);
    });
  };
  const listen = (event, handler) => {
    fake.log.push(`listen:${event}`);
    (fake.listeners[event] = fake.listeners[event] || []).push(handler);
    return Promise.resolve(() => {});
  };
  fake.emit = (event, payload) => {
    for (const h of fake.listeners[event] || []) h({ event, id: 1, payload });
  };
  fake.release = (cmd, step) => {
    const i = fake.pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    const [p] = fake.pending.splice(i, 1);
    settle(step, p.resolve, p.reject);
    return p.args;
  };
  window.__fake = fake;
  window.__QLM__ = Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) });
}

let browser = null;

async function launch() {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const server = await start();
  return {
    server,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens the page with the fake program. `answers` override the defaults per command: a step, or an array of
// steps used in turn before falling back to the default. A step is { value }, { fail }, { delay, value|fail }
// (on the page's clock) or { hold: true } (until the test releases it).
async function open(env, { answers = {}, width = 1280, height = 720, storage = null, reducedMotion = 'no-preference',
  settle = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion });
  const page = await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  // The page's time stands still except when the test moves it. The clock runs from install to pause, so it
  // starts well before the pause: a busy machine can take seconds between the two calls.
  await page.clock.install({ time: T0 - 3600 * 1000 });
  await page.clock.pauseAt(T0 + 1000);
  await page.addInitScript(fakeProgram);
  const steps = {};
  const defs = defaults();
  for (const [cmd, a] of Object.entries(answers)) {
    if (Array.isArray(a)) steps[cmd] = a;
    else defs[cmd] = a;
  }
  await page.addInitScript(({ steps: s, defs: d, storage: st }) => {
    window.__fake.steps = s;
    window.__fake.defaults = d;
    if (st) for (const [k, v] of Object.entries(st)) localStorage.setItem(k, v);
  }, { steps, defs, storage });
  await page.goto(env.server.url, { waitUntil: 'load' });
  const p = new PageDriver(page, context, problems);
  if (settle) await p.until(() => document.activeElement && document.activeElement.id === 'primary'
    || window.__fake.pending.length > 0, null, 'start-up');
  return p;
}

class PageDriver {
  constructor(page, context, problems) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  eval(fn, arg) { return this.page.evaluate(fn, arg); }

  // Waits, on the real clock, until fn (run in the page) gives a truthy value, and gives it.
  async until(fn, arg = null, what = String(fn)) {
    const end = Date.now() + WAIT_MS;
    for (;;) {
      const v = await this.page.evaluate(fn, arg);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(10);
    }
  }

  // Lets pending promise chains in the page run to their end.
  async idle() {
    for (let i = 0; i < 5; i++) await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  }

  // Jumps the page's clock: each due timer fires once (a 3 s interval fires once for a jump of 3 s).
  async tick(ms) {
    await this.page.clock.fastForward(ms);
    await this.idle();
  }

  // Runs the clock frame by frame, for the controller polling.
  async frames(ms) {
    await this.page.clock.runFor(ms);
    await this.idle();
  }

  log() { return this.eval(() => window.__fake.log.slice()); }
  calls(cmd) { return this.eval((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd); }
  clearCalls() { return this.eval(() => { window.__fake.calls = []; window.__fake.log = []; }); }
  answer(cmd, ...steps) { return this.eval(([c, s]) => { (window.__fake.steps[c] = window.__fake.steps[c] || []).push(...s); }, [cmd, steps]); }
  always(cmd, step) { return this.eval(([c, s]) => { window.__fake.defaults[c] = s; }, [cmd, step]); }
  async release(cmd, step) {
    await this.until((c) => window.__fake.pending.some((p) => p.cmd === c), cmd, `a held ${cmd}`);
    const args = await this.eval(([c, s]) => window.__fake.release(c, s), [cmd, step]);
    await this.idle();
    return args;
  }
  held(cmd) { return this.eval((c) => window.__fake.pending.filter((p) => p.cmd === c).length, cmd); }
  async emit(event, payload) {
    await this.eval(([e, p]) => window.__fake.emit(e, p), [event, payload]);
    await this.idle();
  }

  // What a player sees of the dock. Visibility is read from the layout alone, never from the attribute.
  dock() {
    return this.eval(() => {
      const $ = (id) => document.getElementById(id);
      const seen = (e) => e.getClientRects().length > 0;
      return {
        line: $('state-line').textContent,
        bad: $('state-line').classList.contains('bad'),
        cells: [...$('cells').children].map((d) => [d.children[0].textContent, d.children[1].textContent]),
        bar: seen($('bar')) ? Number($('bar').getAttribute('aria-valuenow')) : null,
        paused: $('bar').classList.contains('paused'),
        primary: $('primary').textContent,
        sub: $('primary').dataset.sub || '',
        enabled: !$('primary').disabled,
        secondary: seen($('secondary')) ? $('secondary').textContent : null,
        manage: seen($('manage')),
      };
    });
  }

  shown(id) { return this.eval((i) => document.getElementById(i).getClientRects().length > 0, id); }
  text(id) { return this.eval((i) => document.getElementById(i).textContent, id); }
  toasts() { return this.eval(() => [...document.querySelectorAll('#toasts .toast')].map((t) => t.querySelector('p').textContent)); }
  async click(selector) {
    await this.page.click(selector);
    await this.idle();
  }

  async close() {
    assert.deepEqual(this.problems, [], 'no page error or console error');
    await this.context.close();
  }
}

module.exports = { launch, open, T0, PRODUCTS, READY, RELEASES, sleep };
