// The job display: install, update or repair in the dock, its pause and cancel, and its progress.
import { $, setText, toast, twoPress } from './dom.js';
import { left, size } from './formats.js';
import { dock, followCurrent, productOf, refresh, select, showError } from './stage.js';
import { invoke, msg, quiet, state } from './state.js';

// Jobs this page started or took up, so a status answer asked before one began is known, and an event
// that comes after the end of one is not taken for another.
export let jobsStarted = 0;

export async function run(mode) {
  if (state.job) return;
  const id = state.current;
  const p = productOf(id);
  jobsStarted += 1;
  state.job = { mode, paused: false, last: null, speed: 0 };
  dock({ line: mode === 'repair' ? 'Checking every game file…' : `Getting ${p.name} ready…`, bar: 0,
    primary: { text: 'Pause', act: togglePause }, secondary: { text: 'Cancel', act: cancel }, manage: false });
  $('primary').focus();
  let answer;
  try {
    answer = await invoke('run_job', { productId: id, mode });
  } catch (failure) {
    state.job = null;
    const text = msg(failure);
    if (text.startsWith('Stopped.')) {
      await afterJob();
      toast('Stopped. What already arrived is kept for next time.');
    } else {
      showError(text, () => run(mode));
    }
    return;
  }
  state.job = null;
  await afterJob();
  if (answer && answer.nothing === true) {
    toast(mode === 'repair' ? 'Every game file checked out. Nothing needed fixing.' : `${p.name} is up to date.`);
  } else {
    toast(`${p.name} ${answer && answer.version} is installed and ready to play.`);
  }
}

// A job that ran before this page started (the page was loaded again mid-download): shown from the status
// that says a job runs, or from its first event, with its game on the stage. Its answer went to the page
// before, so its end is its "done" event or a status that no longer finds it busy.
const ADOPTED_CHECK_MS = 5000;

export function adopt(id) {
  if (state.job) return;
  const job = { mode: 'install', paused: false, last: null, speed: 0, adopted: true, watch: null };
  jobsStarted += 1;
  state.job = job;
  watchAdopted(job);
  dock({ line: 'A download is running…', bar: 0, primary: { text: 'Pause', act: togglePause },
    secondary: { text: 'Cancel', act: cancel }, manage: false });
  showJobGame(id);
}

// One look at a time, the next 5 s after the last answer: a look reads the whole file list, and on a slow
// link looks that did not wait would pile up beside the download they watch. A failed look tries again.
function watchAdopted(job) {
  job.watch = setTimeout(async () => {
    job.watch = null;
    let answer = null;
    try { answer = await invoke('status', { productId: state.current }); } catch (e) { /* looked at again */ }
    if (state.job !== job) return;
    if (answer && answer.busy === false) endAdopted();
    else watchAdopted(job);
  }, ADOPTED_CHECK_MS);
}

function showJobGame(id) {
  if (typeof id !== 'string' || id === state.current || !state.products.some((p) => p.id === id)) return;
  state.current = id;
  select(id);
}

function endAdopted() {
  clearTimeout(state.job.watch);
  state.job = null;
  afterJob();
}

async function afterJob() {
  const id = state.current;
  await followCurrent();
  if (state.current === id) await refresh();
}

function togglePause() {
  if (!state.job) return;
  state.job.paused = !state.job.paused;
  quiet(invoke('job_control', { action: state.job.paused ? 'pause' : 'resume' }));
  const primary = $('primary');
  const text = state.job.paused ? 'Resume' : 'Pause';
  setText(primary, text);
  primary.setAttribute('aria-label', text);
  $('bar').classList.toggle('paused', state.job.paused);
  setText($('state-line'), state.job.paused ? 'Paused. What has arrived is kept.' : 'Downloading…');
  // The download's facts say so at once, not at its next progress.
  if (state.job.last) {
    const [speed, timeLeft] = pace();
    for (const cell of $('cells').children) {
      const term = cell.children[0].textContent;
      if (term === 'Speed') setText(cell.children[1], speed);
      else if (term === 'Time left') setText(cell.children[1], timeLeft);
    }
  }
}

// A download's speed and time left; a paused one reads "Paused" in both.
function pace() {
  const j = state.job;
  if (j.paused) return ['Paused', 'Paused'];
  return [j.speed !== 0 ? `${size(j.speed)}/s` : 'Starting', left((j.last.total - j.last.done) / j.speed)];
}

function cancel() {
  if (!state.job) return;
  twoPress($('secondary'), 'Press again to cancel', () => quiet(invoke('job_control', { action: 'stop' })));
}

function jobButtons() {
  return { primary: { text: state.job.paused ? 'Resume' : 'Pause', act: togglePause },
    secondary: { text: 'Cancel', act: cancel }, manage: false, paused: state.job.paused };
}

export function onProgress(payload) {
  if (!payload) return;
  if (!state.job && jobsStarted === 0 && ['checking', 'downloading', 'applying'].includes(payload.stage)) adopt(payload.product);
  if (!state.job) return;
  if (state.job.adopted) {
    showJobGame(payload.product);
    if (payload.stage === 'done') {
      endAdopted();
      return;
    }
  }
  const n = (v) => Number(v) || 0;
  if (payload.stage === 'checking') {
    if (state.job.mode !== 'repair') return;
    dock(Object.assign({ line: 'Checking every game file…', bar: n(payload.index) / Math.max(1, n(payload.count)) * 100,
      cells: [['Checked', `${n(payload.index) + 1} of ${n(payload.count)} files`]] }, jobButtons()));
  } else if (payload.stage === 'applying') {
    dock({ line: 'Putting the new files in place…', bar: 100, primary: { text: 'Finishing' }, manage: false });
  } else if (payload.stage === 'downloading') {
    // The program's clock when it measured: events can reach the page bunched.
    const now = Number.isFinite(payload.at) ? payload.at : performance.now();
    const done = n(payload.done);
    const total = n(payload.total);
    if (state.job.last && !state.job.paused) {
      const dt = (now - state.job.last.t) / 1000;
      const got = done - state.job.last.done;
      if (dt > 0 && got >= 0) state.job.speed = state.job.speed !== 0 ? state.job.speed * 0.85 + (got / dt) * 0.15 : got / dt;
    }
    state.job.last = { t: now, done, total };
    const pct = total !== 0 ? done / total * 100 : 100;
    const paused = state.job.paused;
    const [speed, timeLeft] = pace();
    dock(Object.assign({
      line: paused ? 'Paused. What has arrived is kept.' : state.job.mode === 'repair' ? 'Downloading repaired files…' : 'Downloading…',
      bar: pct,
      cells: [
        ['Done', `${Math.floor(pct)}%`],
        ['Downloaded', `${size(done)} of ${size(total)}`],
        ['Speed', speed],
        ['Time left', timeLeft],
        ['File', `${n(payload.index) + 1} of ${n(payload.count)}`],
      ],
    }, jobButtons()));
  }
}
