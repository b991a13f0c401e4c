#!/usr/bin/env python3
"""Start-up time and memory of the window against the same page in Chromium --app mode.

Both run side by side on one virtual display (Xvfb), alternating, each with a fresh
profile. Start-up is the time from spawning the process to the page's load event
(performance.timing.loadEventEnd, wall clock); memory is the resident set (and the
proportional set) of the process tree one second after the load event.

usage: startup_bench.py BUILD/larkspan-desktop [--runs 10] [--write docs/benchmarks.md]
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
BEGIN = "<!-- host-startup-memory:begin -->"
END = "<!-- host-startup-memory:end -->"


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


def run_window(binary, env):
    data = tempfile.mkdtemp(prefix="larkspan-bench-")
    env = dict(env, XDG_DATA_HOME=data)
    started = time.time()
    app = subprocess.Popen([binary, "--smoke-test", "--smoke-hold-ms", "4000"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        report = json.loads(app.stdout.readline())
        startup_ms = report["loadEventEnd"] - started * 1000
        time.sleep(SETTLE_SECONDS)
        pids = process_tree(app.pid)
        rss, pss = memory_kib(pids)
        return startup_ms, rss, pss, names(pids)
    finally:
        stop(app)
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


LOAD_EXPRESSION = ("document.readyState === 'complete' && performance.timing.loadEventEnd > 0"
                   " ? performance.timing.loadEventEnd : 0")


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
        load_end = 0
        while not load_end:
            result = pipe.call("Runtime.evaluate",
                               {"expression": LOAD_EXPRESSION, "returnByValue": True}, session)
            load_end = result.get("result", {}).get("value") or 0
            if not load_end:
                time.sleep(0.01)
        startup_ms = load_end - started * 1000
        time.sleep(SETTLE_SECONDS)
        pids = process_tree(browser.pid)
        rss, pss = memory_kib(pids)
        return startup_ms, rss, pss, names(pids)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--write", help="update the start-up/memory section of this file")
    args = parser.parse_args()

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    serve = subprocess.Popen([os.path.abspath(args.binary), "serve"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = serve.stdout.readline().strip()
        window, chromium = [], []
        for run in range(args.runs):
            window.append(run_window(os.path.abspath(args.binary), env))
            chromium.append(run_chromium(args.chromium, url, env))
            print(f"run {run + 1}: window {window[-1][0]:.0f} ms {window[-1][1] / 1024:.0f} MiB, "
                  f"chromium {chromium[-1][0]:.0f} ms {chromium[-1][1] / 1024:.0f} MiB",
                  file=sys.stderr)
        serve_rss, serve_pss = memory_kib([serve.pid])
    finally:
        stop(serve)
        stop(xvfb)

    def median(rows, column):
        return statistics.median(row[column] for row in rows)

    w_start, c_start = median(window, 0), median(chromium, 0)
    w_rss, c_rss = median(window, 1) / 1024, (median(chromium, 1) + serve_rss) / 1024
    w_pss, c_pss = median(window, 2) / 1024, (median(chromium, 2) + serve_pss) / 1024
    chromium_version = subprocess.run([args.chromium, "--version"], capture_output=True,
                                      text=True).stdout.strip()
    webkit_version = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                                    capture_output=True, text=True).stdout.strip()
    section = f"""{BEGIN}
## Desktop host: start-up and memory

Measured by `host/bench/startup_bench.py build/larkspan-desktop --runs {args.runs}` on one
Xvfb display (1280×800×24), the two front ends alternating, each start with a fresh profile.
Start-up is spawn → the page's load event (`performance.timing.loadEventEnd`), median of
{args.runs}. Memory is summed over the process tree one second after load, median of {args.runs};
the Chromium figure includes the `serve` process that answers it. WebKitGTK {webkit_version};
{chromium_version} (`--app`, `--disable-gpu`, `--no-sandbox`).

| | window (GTK + WebKitGTK) | Chromium `--app` from `serve` | ratio |
|---|---|---|---|
| start-up to load event (median) | {w_start:.0f} ms | {c_start:.0f} ms | {c_start / w_start:.2f}× faster |
| resident memory, RSS sum | {w_rss:.0f} MiB | {c_rss:.0f} MiB | {w_rss / c_rss:.2f} of Chromium |
| proportional memory, PSS sum | {w_pss:.0f} MiB | {c_pss:.0f} MiB | {w_pss / c_pss:.2f} of Chromium |

Processes: window {", ".join(window[0][3])}; Chromium {", ".join(chromium[0][3])}.
Goal: start-up at least 2× faster and at most half the memory of the Chromium-based shell.
{END}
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
