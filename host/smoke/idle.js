// The idle probe, run after the report. Body of an async function with `phase`:
// "settle" waits (at most 60 s) until no animation runs; "measure" then counts the page's
// wake-ups over `idleMs` and names the animations still running.
const counts = window.__larkspanWakeups;
const running = () =>
  document
    .getAnimations()
    .filter((animation) => animation.playState === "running")
    .map((animation) => animation.animationName || animation.transitionProperty || "script");
if (phase === "settle") {
  const deadline = Date.now() + 60000;
  while (running().length > 0 && Date.now() < deadline) await counts.sleep(100);
  // Let whatever the last animation started (a state change, a fetch) finish too.
  await counts.sleep(1000);
  return JSON.stringify({ idle: "settled", at: Date.now(), running: running() });
}
const before = { timers: counts.timers, frames: counts.frames, sources: { ...counts.sources } };
await counts.sleep(idleMs);
const sources = {};
for (const [source, total] of Object.entries(counts.sources)) {
  const added = total - (before.sources[source] || 0);
  if (added > 0) sources[source] = added;
}
return JSON.stringify({
  idle: "measured",
  at: Date.now(),
  ms: idleMs,
  timers: counts.timers - before.timers,
  frames: counts.frames - before.frames,
  sources,
  running: running(),
});
