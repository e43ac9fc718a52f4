// The page's state and its only way to the program: every command goes through `invoke` and every event
// through `listen`; no other module touches window.__QLM__, so the page tests' fake program replaces all
// of it at once.
const Q = window.__QLM__;

// Without the program (the markup opened on its own) the page stays as the markup drew it.
export const hasProgram = !!(Q && Q.core && Q.event);

export const invoke = (command, args) => Q.core.invoke(command, args);
export const quiet = (promise) => promise.catch(() => {});

export async function listen(event, handler) {
  try {
    await Q.event.listen(event, (e) => handler(e && e.payload));
  } catch (e) { /* the page goes on without this event */ }
}

// The text of a command's failure.
export function msg(failure) {
  if (failure && typeof failure.message === 'string' && failure.message !== '') return failure.message;
  if (failure && typeof failure === 'object') {
    try { return JSON.stringify(failure); } catch (e) { /* falls through */ }
  }
  return String(failure);
}

// What several areas read. Each field names the modules that write it; every other module only reads it.
export const state = {
  products: [], // stage.js (loadProducts)
  current: 'quillmar', // stage.js (select, followCurrent)
  stageId: null, // stage.js (select): the product the stage shows; actions take this one
  settings: { folders: {}, auto_update: true, limit_kb: 0, autostart: false }, // dialogs.js; stage.js (locate)
  status: null, // stage.js: the last `status` answer of the product on the stage
  job: null, // job.js (run)
  me: null, // main.js (session at start); friends.js (sign-in, sign-out)
  roster: null, // friends.js
  clientVersion: '', // main.js
  started: false, // main.js, once the first stage is drawn
  lastCheck: 0, // stage.js (refresh)
};
