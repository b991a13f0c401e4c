// The window smoke test's report, read once the page has loaded; its `firstScreen` is also the
// start-up benchmark's finish line. Runs as the body of an async function. `signInCode`, when
// not empty, then signs in through the page's own bridge (the local service's fixed code), so
// that the next start of the same profile opens the main screen.
await new Promise((resolve) => {
  if (document.readyState === "complete") resolve();
  else addEventListener("load", () => resolve(), { once: true });
});
await new Promise((resolve) => setTimeout(resolve, 0));
// Wall-clock time of a performance mark; null when it does not come within `within` ms.
const markTime = (name, within = 60000) =>
  new Promise((resolve) => {
    const wall = (entry) => Math.round(performance.timeOrigin + entry.startTime);
    const found = performance.getEntriesByName(name)[0];
    if (found) return resolve(wall(found));
    const guard = setTimeout(() => resolve(null), within);
    new PerformanceObserver((list, observer) => {
      const entry = list.getEntriesByName(name)[0];
      if (!entry) return;
      observer.disconnect();
      clearTimeout(guard);
      resolve(wall(entry));
    }).observe({ type: "mark", buffered: true });
  });
// The first screen painted, and the interface answering input on it.
const firstScreen = await markTime("larkspan:first-screen");
const interactive = await markTime("larkspan:interactive");
const screen = document.querySelector(".screen > *")?.className?.split(" ")[0] ?? null;
// Every agent row in its detected state: the main screen only.
const rows = screen === "main" ? await markTime("larkspan:rows") : null;
const client = window.__LARKSPAN__;
const attempt = async (command, args) => {
  try {
    return { ok: true, value: await client.invoke(command, args) };
  } catch (failure) {
    return { ok: false, value: failure };
  }
};
// Where the page's own part of start-up went: its document's arrival, and every mark it set.
const timing = performance.timing;
const marks = Object.fromEntries(
  performance
    .getEntriesByType("mark")
    .filter((mark) => mark.name.startsWith("larkspan:"))
    .map((mark) => [mark.name, Math.round(performance.timeOrigin + mark.startTime)]),
);
const report = {
  loadEventEnd: performance.timing.loadEventEnd,
  page: {
    navigationStart: timing.navigationStart,
    responseEnd: timing.responseEnd,
    domInteractive: timing.domInteractive,
    domContentLoaded: timing.domContentLoadedEventEnd,
    marks,
  },
  firstScreen,
  interactive,
  rows,
  screen,
  location: location.href,
  title: document.title,
  hasRoot: document.getElementById("root") !== null,
  rootChildren: document.getElementById("root")?.childElementCount ?? 0,
  client: typeof client?.invoke,
  siteUrl: client?.settings?.siteUrl ?? null,
  apiBaseUrl: client?.settings?.apiBaseUrl ?? null,
  version: client?.settings?.version ?? null,
  keyLength: (client?.settings?.key ?? "").length,
  previousRun: localStorage.getItem("larkspan.smoke.run"),
};
localStorage.setItem("larkspan.smoke.run", String(Date.now()));
report.unknownOp = await attempt("ap_native", { op: "no_such_op" });
report.acl = await attempt("plugin:event|listen", {});
report.rawBytes = await attempt("ap_native", new Uint8Array([1, 2, 3]));
report.notFound = await attempt("open_codex_install", {});
if (signInCode) {
  const options = { siteUrl: report.siteUrl, loginMethod: "email", identifier: "smoke@larkspan.test" };
  await attempt("send_verification_code", { options });
  const signedIn = await attempt("login_with_verification_code", {
    options: { ...options, verifyCode: signInCode, registerLanguage: "en-US" },
  });
  report.signedIn = signedIn.ok && typeof signedIn.value?.apiKey === "string";
}
return JSON.stringify(report);
