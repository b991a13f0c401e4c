// Counts the page's wake-ups for the idle probe: every timer and animation-frame callback, by
// kind and delay. Installed before any page script, only when the smoke test measures idling.
(() => {
  const counts = { timers: 0, frames: 0, sources: {} };
  const originalSetTimeout = window.setTimeout;
  const count = (kind, source) => {
    counts[kind] += 1;
    counts.sources[source] = (counts.sources[source] || 0) + 1;
  };
  const wrap = (name, kind) => {
    const original = window[name];
    window[name] = function (callback, ...rest) {
      if (typeof callback !== "function") return original.call(window, callback, ...rest);
      const source = kind === "frames" ? name : name + "(" + Number(rest[0] || 0) + ")";
      return original.call(
        window,
        function (...args) {
          count(kind, source);
          return callback.apply(this, args);
        },
        ...rest,
      );
    };
  };
  wrap("setTimeout", "timers");
  wrap("setInterval", "timers");
  wrap("requestAnimationFrame", "frames");
  // The probe's own waiting is not the page's.
  counts.sleep = (ms) => new Promise((resolve) => originalSetTimeout.call(window, resolve, ms));
  window.__larkspanWakeups = counts;
})();
