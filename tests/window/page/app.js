window.secondStarts = [];
window.qlmReady = window.__QLM__.event
  .listen("second_start", (e) => window.secondStarts.push(e.payload))
  .then(() => true);
window.addEventListener("load", () => {
  window.qlmReady.then(() => window.__QLM__.core.invoke("loaded", { href: location.href }));
});
