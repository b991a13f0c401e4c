#!/usr/bin/env python3
"""Start-up, memory and idling of the window, against the bare engine and Chromium --app.

Four columns measured side by side on one virtual display (Xvfb), in rotating order:

- the bare engine window (bench/window/bare_window.cpp: GTK 3 + WebKitGTK, a 1080x700 window,
  a one-line page, painted on the CPU) - the floor;
- the window (GTK + WebKitGTK) on a fresh profile: the first run's login screen;
- the window on a fresh copy of a signed-in profile (against the local service): a returning
  user's daily start, on the main screen;
- Chromium --app on `serve` showing the login screen.

Start-up is spawn -> the first screen painted: the page's `larkspan:first-screen` mark (set two
animation frames after the first screen is in the document; the bare page sets it two frames after
load), in wall-clock time; spawn -> every agent row painted in its detected state
(`larkspan:rows`, the main screen only); and spawn -> the interface answering input on that
screen (the `larkspan:interactive` mark), which comes later when the screen was drawn before the
interface ran. Memory is RSS and PSS summed over the process tree one second after the first
screen, and PSS by process and kind of mapping from /proc/PID/smaps. The JS served before the
first screen is read from Chromium's resource timing.

Idling (the window only, against the local service): 10 s on the login screen and 10 s on the
main screen (a saved session), each once the page has settled (no animation running), then the
main screen again without the watch of the agents' files: the CPU time of the whole process tree,
its threads' context switches, and the page's own timer and animation-frame callbacks.
`--idle-only` measures that alone, the two main-screen rows as the median of `--runs` starts
each, taken in turn.

usage: startup_bench.py BUILD/larkspan-desktop [--runs 6] [--idle-seconds 10] [--no-idle]
                        [--idle-only] [--write docs/benchmarks.md]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_SECONDS = 1.0
WATCH_THREAD = "agent-watch"  # the thread that reads the watch of the agents' files
SIGN_IN_CODE = "424242"
BEGIN = "<!-- host-startup-memory:begin -->"
END = "<!-- host-startup-memory:end -->"
MARK = "larkspan:first-screen"
INTERACTIVE_MARK = "larkspan:interactive"
ROWS_MARK = "larkspan:rows"


# ---- processes ------------------------------------------------------------------------------

def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def process_tree(root):
    tree = children_of()
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        found.append(pid)
        stack.extend(tree.get(pid, []))
    return found


def memory_kib(pids):
    """(RSS, PSS) summed over the processes, in KiB."""
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    name, value = line.split(":", 1)
                    if name == "Rss":
                        rss += int(value.split()[0])
                    elif name == "Pss":
                        pss += int(value.split()[0])
        except OSError:
            pass
    return rss, pss


def mapping_kind(path):
    """What a mapping of /proc/PID/smaps holds, by its name."""
    if not path or path.startswith("[anon"):
        return "anonymous (JS heap, malloc, caches)"
    if path == "[heap]":
        return "anonymous (JS heap, malloc, caches)"
    if path.startswith("["):
        return path.strip("[]").split(":")[0]
    if path.startswith("/memfd:") or path.startswith("/dev/shm") or "(deleted)" in path:
        return "shared memory"
    name = os.path.basename(path)
    for prefix, kind in (("libwebkit2gtk", "WebKit code"), ("libjavascriptcoregtk", "JavaScriptCore code"),
                         ("libgtk-3", "GTK code"), ("libgdk-3", "GTK code"), ("libicu", "ICU code and data")):
        if name.startswith(prefix):
            return kind
    if name.endswith((".ttf", ".otf", ".ttc", ".pcf.gz")) or "/fonts/" in path:
        return "font files"
    if ".so" in name:
        return "other libraries"
    return "other files"


def memory_breakdown(pids):
    """{process name: {kind: PSS KiB}} from the kernel's smaps of each process."""
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
            kinds = out.setdefault(name, {})
            kind = None
            with open(f"/proc/{pid}/smaps") as smaps:
                for line in smaps:
                    first = line.split(None, 1)[0]
                    if "-" in first and not first.endswith(":"):
                        fields = line.split(None, 5)
                        kind = mapping_kind(fields[5].strip() if len(fields) > 5 else "")
                    elif first == "Pss:":
                        kinds[kind] = kinds.get(kind, 0) + int(line.split()[1])
        except OSError:
            pass
    return out


def activity(pids):
    """Per thread, keyed (process name, thread id): (CPU ns, context switches)."""
    threads = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                    cpu_ns = int(schedstat.read().split()[0])
                switches = 0
                with open(f"/proc/{pid}/task/{task}/status") as status:
                    for line in status:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split(":")[1])
                threads[(name, int(task))] = (cpu_ns, switches)
        except OSError:
            pass
    return threads


def thread_switches(pids, thread_name):
    """Context switches so far of the threads called `thread_name`."""
    total = 0
    for pid in pids:
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/comm") as comm:
                    if comm.read().strip() != thread_name:
                        continue
                with open(f"/proc/{pid}/task/{task}/status") as status:
                    for line in status:
                        if line.startswith(("voluntary_ctxt_switches",
                                            "nonvoluntary_ctxt_switches")):
                            total += int(line.split(":")[1])
        except OSError:
            pass
    return total


def activity_between(before, after, seconds):
    """{process name: (% of one core, context switches per second)} over the interval; a thread
    that started meanwhile counts from zero, one that ended counts up to its last reading."""
    out = {}
    for key in set(before) | set(after):
        start, end = before.get(key, (0, 0)), after.get(key, before.get(key))
        cpu, switches = out.get(key[0], (0.0, 0.0))
        out[key[0]] = (cpu + (end[0] - start[0]) / 1e9 / seconds * 100,
                       switches + (end[1] - start[1]) / seconds)
    return out


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                out.append(comm.read().strip())
        except OSError:
            pass
    return sorted(set(out))


def start_xvfb():
    for number in range(90, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return xvfb, f":{number}"
            time.sleep(0.05)
        xvfb.kill()
    raise RuntimeError("cannot start Xvfb")


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def read_json_line(process, label):
    line = process.stdout.readline()
    if not line:
        raise RuntimeError(f"{label}: no report")
    report = json.loads(line)
    if "error" in report:
        raise RuntimeError(f"{label}: {report['error']}")
    return report


def measure_after_first_screen(pid, first_screen_ms):
    """Memory of the tree one second after the first screen."""
    delay = first_screen_ms / 1000 + SETTLE_SECONDS - time.time()
    if delay > 0:
        time.sleep(delay)
    pids = process_tree(pid)
    rss, pss = memory_kib(pids)
    return rss, pss, names(pids), memory_breakdown(pids)


# ---- the three columns ----------------------------------------------------------------------

def run_reporting_program(command, env, label, profile=None):
    """A program that prints {"firstScreen": ms, ...} on its first line (window, bare engine),
    on a fresh profile, or on a fresh copy of `profile`."""
    data = tempfile.mkdtemp(prefix="larkspan-bench-")
    if profile:
        shutil.rmtree(data)
        shutil.copytree(profile, data, symlinks=True)
    env = dict(env, XDG_DATA_HOME=data)
    started = time.time()
    program = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        report = read_json_line(program, label)
        if not report.get("firstScreen"):
            raise RuntimeError(f"{label}: no first screen in {report}")
        rss, pss, processes, breakdown = measure_after_first_screen(program.pid,
                                                                    report["firstScreen"])
        interactive = report.get("interactive")
        rows = report.get("rows")
        page = report.get("page") or {}
        navigation = page.get("navigationStart")
        return {"start": report["firstScreen"] - started * 1000,
                "navigation": navigation - started * 1000 if navigation else None,
                "page_part": report["firstScreen"] - navigation if navigation else None,
                "rss": rss, "pss": pss,
                "names": processes, "screen": report.get("screen"), "breakdown": breakdown,
                "interactive": interactive - started * 1000 if interactive else None,
                "rows": rows - started * 1000 if rows else None,
                # The page's own marks, wall-clock ms, with the start of its navigation.
                "marks": dict(page.get("marks") or {}, navigationStart=page.get("navigationStart"))}
    finally:
        stop(program)
        shutil.rmtree(data, ignore_errors=True)


class DevToolsPipe:
    """Chromium's --remote-debugging-pipe: JSON messages separated by NUL bytes."""

    def __init__(self, to_browser, from_browser):
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.buffer = b""
        self.next_id = 1

    def call(self, method, params=None, session=None):
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.next_id += 1
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise RuntimeError("Chromium closed the debugging pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == message["id"]:
                if "error" in reply:
                    raise RuntimeError(reply["error"])
                return reply["result"]


# Resolves with the mark's wall-clock time and the JS the page had fetched by then.
FIRST_SCREEN_EXPRESSION = """new Promise((resolve) => {
  const name = "%s";
  const done = (entry) => {
    const scripts = performance.getEntriesByType("resource")
      .filter((r) => new URL(r.name).pathname.endsWith(".js") && r.startTime < entry.startTime)
      .map((r) => [new URL(r.name).pathname, r.decodedBodySize]);
    const inline = [...document.scripts].filter((s) => !s.src)
      .reduce((sum, s) => sum + new TextEncoder().encode(s.textContent).length, 0);
    resolve({ at: performance.timeOrigin + entry.startTime, scripts, inline });
  };
  const found = performance.getEntriesByName(name)[0];
  if (found) return done(found);
  new PerformanceObserver((list, observer) => {
    const entry = list.getEntriesByName(name)[0];
    if (entry) { observer.disconnect(); done(entry); }
  }).observe({ type: "mark", buffered: true });
})""" % MARK

# Resolves with the wall-clock time of the interface's interactive mark.
INTERACTIVE_EXPRESSION = """new Promise((resolve) => {
  const wall = (entry) => performance.timeOrigin + entry.startTime;
  const found = performance.getEntriesByName("%s")[0];
  if (found) return resolve(wall(found));
  new PerformanceObserver((list, observer) => {
    const entry = list.getEntriesByName("%s")[0];
    if (entry) { observer.disconnect(); resolve(wall(entry)); }
  }).observe({ type: "mark", buffered: true });
})""" % (INTERACTIVE_MARK, INTERACTIVE_MARK)


def run_chromium(chromium, url, env):
    profile = tempfile.mkdtemp(prefix="larkspan-bench-chromium-")
    to_browser_read, to_browser_write = os.pipe()
    from_browser_read, from_browser_write = os.pipe()

    def wire_pipes():
        os.dup2(to_browser_read, 3)
        os.dup2(from_browser_write, 4)

    started = time.time()
    browser = subprocess.Popen(
        [chromium, f"--app={url}", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--password-store=basic", f"--user-data-dir={profile}", "--remote-debugging-pipe"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(3, 4),
        preexec_fn=wire_pipes)
    os.close(to_browser_read)
    os.close(from_browser_write)
    pipe = DevToolsPipe(to_browser_write, from_browser_read)
    try:
        session = None
        while session is None:
            targets = pipe.call("Target.getTargets")["targetInfos"]
            pages = [t for t in targets if t["type"] == "page"]
            if pages:
                session = pipe.call("Target.attachToTarget",
                                    {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
            else:
                time.sleep(0.01)
        seen = None
        while seen is None:
            # Until the page has committed, the expression runs in the blank document before it,
            # whose context goes away under it.
            try:
                result = pipe.call("Runtime.evaluate", {"expression": FIRST_SCREEN_EXPRESSION,
                                                        "awaitPromise": True,
                                                        "returnByValue": True}, session)
                seen = result.get("result", {}).get("value")
            except RuntimeError:
                pass
            if seen is None:
                time.sleep(0.02)
        interactive = pipe.call("Runtime.evaluate", {"expression": INTERACTIVE_EXPRESSION,
                                                     "awaitPromise": True,
                                                     "returnByValue": True}, session)
        interactive = interactive.get("result", {}).get("value")
        rss, pss, processes, _ = measure_after_first_screen(browser.pid, seen["at"])
        return {"start": seen["at"] - started * 1000, "rss": rss, "pss": pss, "names": processes,
                "scripts": seen["scripts"], "inline": seen["inline"],
                "interactive": interactive - started * 1000 if interactive else None}
    finally:
        try:
            pipe.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            stop(browser)
        os.close(to_browser_write)
        os.close(from_browser_read)
        shutil.rmtree(profile, ignore_errors=True)


# ---- the saved session ----------------------------------------------------------------------

def start_devservice(devservice):
    service = subprocess.Popen([devservice, "--port", "0", "--db", ":memory:", "--code",
                                SIGN_IN_CODE], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    line = service.stdout.readline()
    site = line.rsplit(" ", 1)[-1].strip()
    if not site.startswith("http"):
        stop(service)
        raise RuntimeError(f"the local service did not start: {line!r}")
    return service, site


def saved_session_profile(binary, env, site):
    """A profile as a returning user has it: signed in, then two starts of the main screen. The
    first leaves what the next start detects and shows (the agents, the wallet figures); the
    second, drawn from that, its first render for the starts after it."""
    data = tempfile.mkdtemp(prefix="larkspan-bench-session-")
    for sign_in in (True, False, False):
        command = [binary, "--smoke-test", "--smoke-hold-ms", "3000", "--site-url", site]
        if sign_in:
            command += ["--smoke-sign-in", SIGN_IN_CODE]
        window = subprocess.Popen(command, env=dict(env, XDG_DATA_HOME=data),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            report = read_json_line(window, "window (preparing the saved session)")
            window.wait(timeout=60)
        finally:
            stop(window)
        want = "login" if sign_in else "main"
        if report.get("screen") != want or (sign_in and not report.get("signedIn")):
            raise RuntimeError(f"preparing the saved session: {report}")
    return data


# ---- idling ---------------------------------------------------------------------------------

def run_idle(binary, env, data, site, idle_seconds, sign_in, watch=True):
    """One start of the window on the profile in `data`, idling once settled; with `watch`
    false, without the watch of the agents' files."""
    command = [binary, "--smoke-test", "--smoke-hold-ms", "200", "--smoke-idle-ms",
               str(int(idle_seconds * 1000)), "--site-url", site]
    if sign_in:
        command += ["--smoke-sign-in", SIGN_IN_CODE]
    if not watch:
        command += ["--smoke-no-watch"]
    started = time.time()
    window = subprocess.Popen(command, env=dict(env, XDG_DATA_HOME=data), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        report = read_json_line(window, "window")
        read_json_line(window, "window (settling)")
        pids = process_tree(window.pid)
        before, at = activity(pids), time.time()
        watch_before = thread_switches(pids, WATCH_THREAD)
        measured = read_json_line(window, "window (idling)")
        after, elapsed = activity(pids), time.time() - at
        watch_woke = thread_switches(pids, WATCH_THREAD) - watch_before
        processes = activity_between(before, after, elapsed)
        return {"screen": report.get("screen"), "signedIn": report.get("signedIn"),
                "start": report["firstScreen"] - started * 1000,
                "cpu": sum(cpu for cpu, _ in processes.values()),
                "switches": sum(switches for _, switches in processes.values()),
                "processes": processes,
                "timers": measured["timers"], "frames": measured["frames"],
                "watch_woke": watch_woke,
                "sources": measured["sources"], "running": measured["running"]}
    finally:
        stop(window)


def median_run(runs):
    """The run whose CPU is the median of `runs`."""
    return sorted(runs, key=lambda run: run["cpu"])[len(runs) // 2]


def measure_idle(binary, env, site, idle_seconds, repeats=1):
    data = tempfile.mkdtemp(prefix="larkspan-bench-idle-")
    try:
        login = run_idle(binary, env, data, site, idle_seconds, sign_in=True)
        if login["screen"] != "login" or not login["signedIn"]:
            raise RuntimeError(f"the login run did not sign in: {login}")
        # With and without the watch in turn, so that both meet the same load.
        mains, unwatched = [], []
        for _ in range(repeats):
            mains.append(run_idle(binary, env, data, site, idle_seconds, sign_in=False))
            if mains[-1]["screen"] != "main":
                raise RuntimeError(f"the saved session did not open the main screen: {mains[-1]}")
            unwatched.append(run_idle(binary, env, data, site, idle_seconds, sign_in=False,
                                      watch=False))
        main = median_run(mains)
        main["repeats"] = repeats
        return login, main, median_run(unwatched)
    finally:
        shutil.rmtree(data, ignore_errors=True)


# ---- the report -----------------------------------------------------------------------------

def sources_text(idle):
    if not idle["sources"]:
        return "none"
    return ", ".join(f"`{name}` ×{count}" for name, count in sorted(idle["sources"].items()))


def idle_rows(idle_seconds, login, main, unwatched):
    rows = []
    for label, idle in (("login screen", login), ("main screen (saved session)", main),
                        ("main screen, without the watch of the agents' files", unwatched)):
        running = ", ".join(idle["running"]) or "none"
        split = ", ".join(f"{name} {cpu:.2f} %" for name, (cpu, _) in sorted(idle["processes"].items()))
        rows.append(f"| {label} | {idle['cpu']:.2f} % ({split}) | {idle['switches']:.1f}/s | "
                    f"{idle['timers']} ({sources_text(idle)}) | {idle['frames']} | {running} |")
    return f"""
Idling, the window only, against the local service: {idle_seconds:.0f} s once the page has
settled (no animation running). CPU is the whole process tree's CPU time (all threads, from
/proc schedstat) over the wall time; context switches are summed over its threads; the page's
callbacks are counted by a script the smoke mode installs before the page's own. The first two
rows watch the agents' files and programs (the hub's live rows); the last is the main screen
again with that watch off (`--smoke-no-watch`), the same way.

| {idle_seconds:.0f} s idle | CPU of one core | context switches | page timer callbacks | animation frames | animations running |
|---|---|---|---|---|---|
{chr(10).join(rows)}

The watch's idle cost: {main['cpu'] - unwatched['cpu']:+.2f} % of one core (the main screen with
it against without it, {repeats_text(main)}; the budget is no more than without it). The watch's
own thread (`{WATCH_THREAD}`) woke {main['watch_woke']} times in the main screen's {idle_seconds:.0f} s idle.
"""


def breakdown_table(columns):
    """PSS by process and kind of mapping, the median over each column's starts, in MiB."""
    labels = {"bare": "floor", "window": "login", "session": "saved session"}
    keys = set()
    for rows in columns.values():
        for row in rows:
            for process, kinds in row["breakdown"].items():
                keys.update((process, kind) for kind in kinds)

    def value(name, key):
        return statistics.median(row["breakdown"].get(key[0], {}).get(key[1], 0)
                                 for row in columns[name]) / 1024

    # The web process of either window is WebKitWebProcess; the program is ours or the floor's.
    def rank(key):
        return (key[0], -max(value(name, key) for name in columns))

    lines = []
    for key in sorted(keys, key=rank):
        values = [value(name, key) for name in columns]
        if max(values) < 0.2:
            continue
        cells = " | ".join(f"{v:.1f}" for v in values)
        lines.append(f"| {key[0]} | {key[1]} | {cells} |")
    head = " | ".join(labels[name] for name in columns)
    return f"""
PSS by process and kind of mapping (the kernel's `/proc/PID/smaps`, MiB, medians; rows under
0.2 MiB left out). The floor's program is `larkspan-bare-window` (`larkspan-bare-w`).

| process | mapping | {head} |
|---|---|{"---|" * len(columns)}
{chr(10).join(lines)}
"""


def repeats_text(main):
    repeats = main.get("repeats", 1)
    return "one run each" if repeats == 1 else f"the median of {repeats} runs each, taken in turn"


IDLE_START = "\nIdling, the window only"


def idle_only(binary, devservice, args):
    """The idle rows alone, measured as in the whole run; written over the idle part of the
    section, the start-up and memory figures above it left as they were measured."""
    load = os.getloadavg()[0]
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    service, site = start_devservice(devservice)
    try:
        idle = measure_idle(binary, env, site, args.idle_seconds, repeats=args.runs)
    finally:
        stop(service)
        stop(xvfb)
    text = idle_rows(args.idle_seconds, *idle)
    print(f"load average {load:.1f} at the start\n{text}")
    if args.write:
        document = open(args.write).read()
        head, rest = document.split(IDLE_START, 1)
        document = head + text.rstrip("\n") + "\n" + END + rest.split(END, 1)[1]
        with open(args.write, "w") as out:
            out.write(document)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=6)
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--no-idle", action="store_true")
    parser.add_argument("--idle-only", action="store_true",
                        help="measure idling alone; --write then replaces only its part")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--write", help="update the start-up/memory section of this file")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    build = os.path.dirname(binary)
    if args.idle_only:
        return idle_only(binary, os.path.join(build, "larkspan-devservice"), args)
    # The floor is built on request only.
    subprocess.run(["cmake", "--build", build, "--target", "larkspan-bare-window"], check=True,
                   stdout=subprocess.DEVNULL)
    bare = os.path.join(build, "larkspan-bare-window")
    devservice = os.path.join(build, "larkspan-devservice")

    load_before = os.getloadavg()[0]
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    serve = subprocess.Popen([binary, "serve"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    service, site = start_devservice(devservice)
    profile = None
    columns = {"bare": [], "window": [], "session": [], "chromium": []}
    window = [binary, "--smoke-test", "--smoke-hold-ms", "3000"]
    runners = {
        "bare": lambda: run_reporting_program([bare, "3000"], env, "bare window"),
        "window": lambda: run_reporting_program(window, env, "window"),
        "session": lambda: run_reporting_program(window + ["--site-url", site], env,
                                                 "window (saved session)", profile),
        "chromium": lambda: run_chromium(args.chromium, url, env),
    }
    try:
        url = serve.stdout.readline().strip()
        profile = saved_session_profile(binary, env, site)
        order = list(columns)
        for run in range(args.runs):
            shift = run % len(order)
            for name in order[shift:] + order[:shift]:
                columns[name].append(runners[name]())
            print(f"run {run + 1} (load {os.getloadavg()[0]:.1f}): " + ", ".join(
                f"{name} {columns[name][-1]['start']:.0f} ms {columns[name][-1]['pss'] / 1024:.0f} MiB"
                for name in order), file=sys.stderr)
        wrong = [row for row in columns["session"] if row["screen"] != "main"]
        if wrong:
            raise RuntimeError(f"a saved-session start did not open the main screen: {wrong[0]}")
        serve_rss, serve_pss = memory_kib([serve.pid])
        idle = None if args.no_idle else measure_idle(binary, env, site, args.idle_seconds)
    finally:
        stop(serve)
        stop(service)
        stop(xvfb)
        if profile:
            shutil.rmtree(profile, ignore_errors=True)
    load_after = os.getloadavg()[0]

    def median(name, key):
        return statistics.median(row[key] for row in columns[name])

    b_start, w_start, s_start, c_start = (median(n, "start") for n in columns)
    # Each start split at its page's navigation: the engine's own start before it, the page after.
    b_nav, w_nav, s_nav = (median(n, "navigation") for n in ("bare", "window", "session"))
    b_page, w_page, s_page = (median(n, "page_part") for n in ("bare", "window", "session"))
    w_ready, s_ready, c_ready = (median(n, "interactive") for n in ("window", "session", "chromium"))
    s_rows = median("session", "rows")
    b_rss, w_rss, s_rss = (median(n, "rss") / 1024 for n in ("bare", "window", "session"))
    b_pss, w_pss, s_pss = (median(n, "pss") / 1024 for n in ("bare", "window", "session"))
    c_rss = (median("chromium", "rss") + serve_rss) / 1024
    c_pss = (median("chromium", "pss") + serve_pss) / 1024
    first = columns["chromium"][0]
    js_files = sorted(first["scripts"])
    js_total = sum(size for _, size in js_files) + first["inline"]
    js_text = " + ".join(f"`{path}` {size:,}" for path, size in js_files)
    chromium_version = subprocess.run([args.chromium, "--version"], capture_output=True,
                                      text=True).stdout.strip()
    webkit_version = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                                    capture_output=True, text=True).stdout.strip()
    idle_text = "" if idle is None else idle_rows(args.idle_seconds, *idle)
    breakdown_text = breakdown_table({n: columns[n] for n in ("bare", "window", "session")})
    section = f"""{BEGIN}
## Desktop host: start-up, memory and idling

Measured by `host/bench/startup_bench.py build/larkspan-desktop --runs {args.runs}` on one
Xvfb display (1280×800×24): the four columns in rotating order, {args.runs} starts each;
medians. The first-run columns start with a fresh profile (the login screen); the saved-session
column starts each time with a fresh copy of one profile that signed in against the local
service and then opened the main screen once (a returning user's daily start). Start-up is
spawn → the first screen painted (the page's `{MARK}` mark, two animation frames after the
screen is in the document, whether drawn from its prerendered markup or by the interface; the
bare engine's one-line page sets it two frames after load); spawn → every agent row painted in
its detected state (`{ROWS_MARK}`); and spawn → the interface answering input on that screen
(`{INTERACTIVE_MARK}`, its first commit of a real screen). Each start to the first screen is also
split at its page's navigation (the page's `performance.timeOrigin`): the engine's own start
before it, the page's part after it. Memory is summed over the process tree
one second after the first screen; the Chromium figures include the `serve` process that
answers it. The bare engine window is `bench/window/bare_window.cpp` (GTK 3 + WebKitGTK, a
1080×700 window, a one-line page, hardware acceleration off). WebKitGTK {webkit_version};
{chromium_version} (`--app`, `--disable-gpu`, `--no-sandbox`). Load average
{load_before:.1f} at the start, {load_after:.1f} at the end.

| | bare engine window (floor) | window, first run (login) | window, saved session (main) | Chromium `--app` from `serve` (login) |
|---|---|---|---|---|
| start-up to first screen | {b_start:.0f} ms | {w_start:.0f} ms ({w_start / b_start:.2f}×) | {s_start:.0f} ms ({s_start / b_start:.2f}×) | {c_start:.0f} ms ({c_start / b_start:.2f}×) |
| of which spawn → the page's navigation | {b_nav:.0f} ms | {w_nav:.0f} ms | {s_nav:.0f} ms | |
| of which navigation → first screen (the page) | {b_page:.0f} ms | {w_page:.0f} ms | {s_page:.0f} ms | |
| start-up to every row detected | | | {s_rows:.0f} ms ({s_rows / b_start:.2f}×) | |
| start-up to the screen answering input | (the same page) | {w_ready:.0f} ms ({w_ready / b_start:.2f}×) | {s_ready:.0f} ms ({s_ready / b_start:.2f}×) | {c_ready:.0f} ms |
| RSS sum | {b_rss:.0f} MiB | {w_rss:.0f} MiB | {s_rss:.0f} MiB | {c_rss:.0f} MiB |
| PSS sum | {b_pss:.0f} MiB | {w_pss:.0f} MiB (+{w_pss - b_pss:.0f}) | {s_pss:.0f} MiB (+{s_pss - b_pss:.0f}) | {c_pss:.0f} MiB |

- Budgets, against the floor measured in the same run: the login screen ≤ 1.10×
  ({w_start / b_start:.2f}×); the saved session's main screen ≤ 1.15× ({s_start / b_start:.2f}×) with
  every row detected by ≤ 1.25× ({s_rows / b_start:.2f}×); PSS ≤ the floor + 12 MiB in both starts
  (+{w_pss - b_pss:.1f} and +{s_pss - b_pss:.1f} MiB). Chromium's column is for reference: its
  whole start is {c_start / b_start:.2f}× the floor.
- JS served before the first screen (Chromium, login): {js_total:,} bytes ({js_text} + inline {first['inline']:,}).
- Starts, in run order (ms to first screen): """ + "; ".join(
        f"{name} " + ", ".join(f"{row['start']:.0f}" for row in columns[name]) for name in columns) + f""".
- Processes: window {", ".join(columns["window"][0]["names"])}; Chromium
  {", ".join(first["names"])}.
{breakdown_text}{idle_text}{END}
"""
    print(section)
    if args.write:
        text = open(args.write).read() if os.path.exists(args.write) else "# Benchmarks\n"
        if BEGIN in text and END in text:
            head, rest = text.split(BEGIN, 1)
            text = head + section.rstrip("\n") + rest.split(END, 1)[1]
        else:
            text = text.rstrip("\n") + "\n\n" + section
        with open(args.write, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
