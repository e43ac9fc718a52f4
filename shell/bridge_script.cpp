/*
 * Builds the script injected into the page, which installs a frozen window.__QLM__ object. Each
 * command is posted as JSON carrying the token, a call id, the command name and its arguments. The
 * call's promise stays pending until the program calls __answer with that id. Listening to events
 * lives wholly in the page, with the program feeding every event through __deliver. bridge_script
 * only places the token into the script's text.
 */
#include "shell/bridge_script.hpp"

namespace qlm::shell {
namespace {
// @TOKEN@ is replaced by hex digits only; no other data ever enters the script's text.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  const token = "@TOKEN@";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel || window.__QLM__) return;
  const post = channel.postMessage.bind(channel);

  // Each call carries an id; the program answers later through __answer with that id.
  const pending = new Map();
  let nextCall = 1;
  function invoke(cmd, args) {
    const id = String(nextCall++);
    let text;
    try {
      text = JSON.stringify({ t: token, i: id, c: String(cmd), a: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  function answer(id, text) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    const r = JSON.parse(text);
    if (r.ok) p.resolve(r.value);
    else p.reject(r.error);
  }

  // The program sends every event to the page, so listening is the page's own affair: it is settled here,
  // without a round trip, under the program's rule for event names.
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextListener = 1;
  const validName = (event) => typeof event === "string" && /^[A-Za-z0-9\-/:_]{1,256}$/.test(event);
  function unlisten(event, id) {
    const m = listeners.get(event);
    if (m) {
      m.delete(id);
      if (m.size === 0) listeners.delete(event);
    }
    return Promise.resolve(null);
  }
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the event handler must be a function");
    if (!validName(event)) return Promise.reject("invalid event name: " + String(event));
    const id = nextListener++;
    let m = listeners.get(event);
    if (!m) listeners.set(event, (m = new Map()));
    m.set(id, handler);
    return Promise.resolve(() => unlisten(event, id));
  }
  function deliver(event, payloadText) {
    const m = listeners.get(event);
    if (!m) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return;
    }
    for (const [id, handler] of Array.from(m)) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const plugin = (name) => (args) => invoke("plugin:" + name, args);
  const api = {
    core: { invoke: invoke },
    event: {
      listen: listen,
      unlisten: unlisten,
      emit: (event, payload) => invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) =>
        invoke("plugin:event|emit_to", { target: target, event: event, payload: payload === undefined ? null : payload }),
    },
    dialog: { open: plugin("dialog|open"), save: plugin("dialog|save"), message: plugin("dialog|message") },
    opener: { openUrl: (url) => invoke("plugin:opener|open_url", { url: url }) },
    autostart: {
      enable: () => invoke("plugin:autostart|enable"),
      disable: () => invoke("plugin:autostart|disable"),
      isEnabled: () => invoke("plugin:autostart|is_enabled"),
    },
  };
  Object.defineProperty(api, "__deliver", { value: deliver });
  Object.defineProperty(api, "__answer", { value: answer });
  const freeze = (o) => {
    for (const v of Object.values(o)) if (v && typeof v === "object") freeze(v);
    return Object.freeze(o);
  };
  Object.defineProperty(window, "__QLM__", { value: freeze(api), enumerable: false, configurable: false, writable: false });
})();
)JS";
}  // namespace

// The script returns without installing anything when the webkit ipc handler is missing or __QLM__
// already exists, so running it a second time in a frame changes nothing. __QLM__ is defined as
// non-writable and non-configurable, and its nested objects are frozen, so page code cannot
// replace the functions.
std::string bridge_script(std::string_view token) {
  // In the script, an answer for an unknown or already settled id is ignored. Delivery skips an
  // event with no listeners or with a payload that does not parse. Handlers are called over a copy
  // of the listener map, so a handler may unlisten while delivery runs, and a throwing handler
  // does not stop the others.
  std::string s(kScript);
  constexpr std::string_view mark = "@TOKEN@";
  // The script holds the mark once, and replace fills only its first occurrence. The token lands
  // inside a JavaScript string literal, so it must hold no quote, backslash or line break.
  s.replace(s.find(mark), mark.size(), token);
  return s;
}

}  // namespace qlm::shell
