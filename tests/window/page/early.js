// Runs before any other script of the page: the global object must already be there.
window.qlmAtStart = typeof window.__QLM__ === "object" && typeof window.__QLM__.core.invoke === "function" &&
  typeof window.__QLM__.event.listen === "function";
