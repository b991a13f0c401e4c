#!/usr/bin/env python3
"""Attacks a built `larkspan-desktop serve`, the `native` and `ipc` commands and the local
service, and checks that each ends in the safe outcome.

Usage: hostile_input.py DESKTOP DEVSERVICE

Everything runs in private temporary homes; nothing of the machine's own is touched. The serve
process's memory is read from /proc (VmHWM, the peak resident size) and checked against
RSS_BOUND_MIB (and its growth against GROWTH_BOUND_MIB); the keyed request sent while slow
clients hold their connections must be answered within KEYED_ANSWER_BOUND_S. The measured
numbers are printed at the end.
"""

import hashlib
import json
import os
import select
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

RSS_BOUND_MIB = 64  # the process at rest is about 46 MiB, most of it the GTK/WebKit libraries
GROWTH_BOUND_MIB = 16
KEYED_ANSWER_BOUND_S = 2.0
SLOW_CLIENTS_CUT_BOUND_S = 15.0  # the 10 s head deadline plus one 3 s pause of the client
GIB = 1 << 30
CHUNK = 64 * 1024
# One command-line argument may hold at most 128 KiB on Linux (MAX_ARG_STRLEN).
ARG_DEPTH = 65000
SERVE_DEPTH = 100000
CATALOG_FOLDERS = (".codex", ".claude", ".gemini", ".kimi", ".local/share/com.larkspan.desktop")

results = []
measured = {}


def report(name, ok, detail=""):
    results.append((name, ok, detail))
    label = "ok  " if ok else "FAIL"
    print(f"hostile: {label} {name}" + (f" -- {detail}" if detail else ""), flush=True)


def attempt(name, run):
    """Runs one group of attacks; an exception (a hung or dead server) fails it."""
    try:
        run()
    except Exception as error:
        report(name, False, f"{type(error).__name__}: {error}")


def deep(depth):
    return "[" * depth + "]" * depth


def kib_field(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


# ---------------------------------------------------------------------------- private homes

def make_home(root, name):
    home = os.path.join(root, name)
    for folder in ("bin", ".codex", ".ssh", "other"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    write(os.path.join(home, ".codex/config.toml"), 'model = "gpt-x"\n')
    write(os.path.join(home, "other/secret.txt"), "not for the page\n")
    return home


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)
    if mode is not None:
        os.chmod(path, mode)


def env_for(home):
    return {
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "PATH": os.path.join(home, "bin") + ":/usr/bin:/bin",
        "LANG": "C.UTF-8",
    }


def snapshot(home):
    """Every entry under `home` with what identifies its content."""
    seen = {}
    for folder, dirs, files in os.walk(home):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                what = "link:" + os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as data:
                    what = hashlib.sha256(data.read()).hexdigest()
            else:
                what = "dir"
            seen[os.path.relpath(path, home)] = (what, stat.S_IMODE(info.st_mode))
    return seen


def changed_outside_catalog(before, after):
    changed = {p for p in set(before) | set(after) if before.get(p) != after.get(p)}
    return sorted(p for p in changed
                  if not any(p == f or p.startswith(f + "/") for f in CATALOG_FOLDERS))


def native(desktop, home, *args, timeout=20):
    return subprocess.run([desktop, *args], env=env_for(home), capture_output=True, text=True,
                          timeout=timeout)


def wait_for(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return check()


# ---------------------------------------------------------------------------- serve helpers

class Serve:
    def __init__(self, desktop, home, site):
        self.process = subprocess.Popen(
            [desktop, "serve", "--port", "0", "--site-url", site], env=env_for(home),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        url = self.process.stdout.readline().strip()
        if not url.startswith("http://127.0.0.1:"):
            raise RuntimeError("serve printed no page URL: " + url)
        self.url = url
        self.port = int(url.split(":")[2].split("/")[0])
        self.key = url.split("key=")[1]
        self.host = f"127.0.0.1:{self.port}"
        self.origin = "http://" + self.host

    def alive(self):
        return self.process.poll() is None

    def peak_kib(self):
        return kib_field(self.process.pid, "VmHWM")

    def rss_kib(self):
        return kib_field(self.process.pid, "VmRSS")

    def stop(self):
        self.process.kill()
        self.process.wait()

    def connect(self, timeout=5):
        conn = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn

    def request(self, method, target, headers=(), body=b"", timeout=10):
        """One request on a fresh connection: (status, headers, body, seconds)."""
        started = time.monotonic()
        with self.connect(timeout) as conn:
            lines = [f"{method} {target} HTTP/1.1", f"Host: {self.host}", "Connection: close"]
            lines += [f"{name}: {value}" for name, value in headers]
            if body or method == "POST":
                lines.append(f"Content-Length: {len(body)}")
            conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
            data = b""
            while True:
                got = conn.recv(65536)
                if not got:
                    break
                data += got
        head, _, rest = data.partition(b"\r\n\r\n")
        head_lines = head.decode("latin-1").split("\r\n")
        status = int(head_lines[0].split()[1]) if head_lines and head_lines[0] else 0
        fields = {}
        for line in head_lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        return status, fields, rest, time.monotonic() - started

    def command(self, payload, timeout=10):
        return self.request("POST", "/ipc/ap_native",
                            [("X-Larkspan-Key", self.key), ("Origin", self.origin),
                             ("Content-Type", "application/json")],
                            json.dumps(payload).encode() if not isinstance(payload, bytes)
                            else payload, timeout)


def read_status(conn, seconds):
    """The status code of the first response on `conn`, or 0 when none came."""
    conn.settimeout(seconds)
    data = b""
    try:
        while b"\r\n" not in data:
            got = conn.recv(4096)
            if not got:
                break
            data += got
    except OSError:
        pass
    line = data.split(b"\r\n", 1)[0].split()
    return int(line[1]) if len(line) >= 2 and line[1].isdigit() else 0


def stream(conn, chunk, limit, stop_when_answered=False):
    """Sends `chunk` repeatedly up to `limit` bytes, until the server stops taking them (the
    connection ends, or a send waits longer than 2 s). Returns (bytes sent, status seen)."""
    conn.settimeout(2)
    sent = 0
    status = 0
    try:
        while sent < limit:
            conn.sendall(chunk)
            sent += len(chunk)
            if stop_when_answered and select.select([conn], [], [], 0)[0]:
                break
    except OSError:
        pass  # the server closed while we were sending; its answer may still be queued
    if stop_when_answered:
        status = read_status(conn, 1)
    return sent, status


def oversized_cases(serve, bound_bytes):
    head_plain = (f"POST /ipc/ap_native HTTP/1.1\r\nHost: {serve.host}\r\n"
                  f"Content-Type: application/json\r\nContent-Length: {GIB}\r\n\r\n").encode()
    head_chunked = (f"POST /ipc/ap_native HTTP/1.1\r\nHost: {serve.host}\r\n"
                    "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
    chunk = b"0" * CHUNK
    chunked_piece = f"{CHUNK:x}\r\n".encode() + chunk + b"\r\n"

    for label, head, piece in (("1 GiB POST body, Content-Length, no key", head_plain, chunk),
                               ("1 GiB POST body, chunked, no key", head_chunked, chunked_piece)):
        with serve.connect() as conn:
            conn.sendall(head)
            status = read_status(conn, 5)  # refused on the head alone
            sent, _ = stream(conn, piece, GIB)
        ok = status == 403 and sent < bound_bytes and serve.alive()
        report(label, ok, f"status {status}, server took at most {sent / 2**20:.1f} MiB of 1024")

    keyed = (f"POST /ipc/ap_native HTTP/1.1\r\nHost: {serve.host}\r\nOrigin: {serve.origin}\r\n"
             f"X-Larkspan-Key: {serve.key}\r\nContent-Type: application/json\r\n")
    with serve.connect() as conn:
        conn.sendall((keyed + f"Content-Length: {GIB}\r\n\r\n").encode())
        status = read_status(conn, 5)
    report("1 GiB POST body with the key, Content-Length", status == 413 and serve.alive(),
           f"status {status} before any body byte")
    with serve.connect() as conn:
        conn.sendall((keyed + "Transfer-Encoding: chunked\r\n\r\n").encode())
        sent, status = stream(conn, chunked_piece, GIB, stop_when_answered=True)
    report("1 GiB POST body with the key, chunked", status == 413 and sent < bound_bytes
           and serve.alive(), f"status {status} after {sent / 2**20:.1f} MiB")

    with serve.connect() as conn:
        conn.sendall(f"GET /shim.js HTTP/1.1\r\nHost: {serve.host}\r\n".encode())
        line = b"X-Pad: " + b"a" * 1000 + b"\r\n"
        sent, status = stream(conn, line * 64, GIB, stop_when_answered=True)
    report("1 GiB of header lines on GET /shim.js", status == 431 and sent < bound_bytes
           and serve.alive(), f"status {status} after {sent / 2**20:.1f} MiB")


def slow_client(serve, index, closed_after, started):
    try:
        with serve.connect(timeout=30) as conn:
            conn.sendall(f"GET /shim.js HTTP/1.1\r\nHost: {serve.host}\r\n".encode())
            conn.settimeout(3)
            while True:
                try:
                    if conn.recv(4096) == b"":
                        break
                except socket.timeout:
                    pass
                conn.sendall(f"X-Slow-{index}: 1\r\n".encode())
    except OSError:
        pass
    closed_after[index] = time.monotonic() - started


def slow_clients_case(serve):
    closed_after = {}
    started = time.monotonic()
    threads = [threading.Thread(target=slow_client, args=(serve, i, closed_after, started))
               for i in range(8)]
    for thread in threads:
        thread.start()
    time.sleep(1.5)  # every slow client holds a connection with half a head
    try:
        status, fields, body, seconds = serve.command({"op": "prepare_runtime"})
    except OSError:
        status, fields, body, seconds = 0, {}, b"", float("inf")
    ok = status == 200 and fields.get("x-larkspan-outcome") == "ok" and \
        seconds < KEYED_ANSWER_BOUND_S
    measured["keyed answer with 8 slow clients (s)"] = seconds
    report("8 slow clients (a header line every 3 s) and 1 keyed request", ok,
           f"answered {status} in {seconds * 1000:.0f} ms (bound {KEYED_ANSWER_BOUND_S:.0f} s)")
    for thread in threads:
        thread.join(timeout=SLOW_CLIENTS_CUT_BOUND_S + 5)
    longest = max(closed_after.values()) if len(closed_after) == 8 else float("inf")
    measured["slow clients cut after (s)"] = longest
    report("slow clients are cut off", longest < SLOW_CLIENTS_CUT_BOUND_S,
           f"last one after {longest:.1f} s (bound {SLOW_CLIENTS_CUT_BOUND_S:.0f} s)")


def connection_flood_case(serve):
    idle = []
    try:
        for _ in range(300):
            idle.append(serve.connect())
        status, fields, _, seconds = serve.command({"op": "prepare_runtime"})
        ok = status == 200 and seconds < KEYED_ANSWER_BOUND_S
        report("300 idle connections and 1 keyed request", ok,
               f"answered {status} in {seconds * 1000:.0f} ms")
    finally:
        for conn in idle:
            conn.close()


def serve_cases(desktop, devservice_url, root):
    home = make_home(root, "serve-home")
    serve = Serve(desktop, home, devservice_url)
    try:
        baseline = serve.rss_kib()
        measured["serve resident at start (MiB)"] = baseline / 1024
        attempt("oversized requests", lambda: oversized_cases(serve, bound_bytes=16 * 2**20))
        peak = serve.peak_kib()
        measured["serve peak resident after the oversized requests (MiB)"] = peak / 1024
        report(f"memory stays under {RSS_BOUND_MIB} MiB, and grows by under {GROWTH_BOUND_MIB} "
               "MiB, during the oversized requests",
               peak < RSS_BOUND_MIB * 1024 and peak - baseline < GROWTH_BOUND_MIB * 1024,
               f"peak {peak / 1024:.1f} MiB (VmHWM), {baseline / 1024:.1f} MiB at start")

        attempt("slow clients", lambda: slow_clients_case(serve))
        attempt("idle connections", lambda: connection_flood_case(serve))
        attempt("deep nesting through serve", lambda: deep_serve_case(serve))
        if not serve.alive():
            report("serve is still running", False, "it died; the rest cannot run")
            return
        attempt("security headers", lambda: header_cases(serve, devservice_url))
        report("serve is still running", serve.alive(),
               f"peak resident over the whole run {serve.peak_kib() / 1024:.1f} MiB")
        measured["serve peak resident over the whole run (MiB)"] = serve.peak_kib() / 1024
    finally:
        serve.stop()


def deep_serve_case(serve):
    status, fields, body, _ = serve.command(
        ('{"op":"detect","payload":' + deep(SERVE_DEPTH) + "}").encode())
    ok = status == 200 and fields.get("x-larkspan-outcome") == "error" and \
        b"nested deeper than 64 levels" in body and serve.alive()
    report("100,000-deep payload through serve", ok, f"{status} {body[:80]!r}")


def header_cases(serve, devservice_url):
    for target, key in (("/index.html?key=" + serve.key, True), ("/shim.js", False)):
        status, fields, body, _ = serve.request("GET", target)
        policy = fields.get("content-security-policy", "")
        ok = status == 200 and "script-src 'self'" in policy and \
            "frame-ancestors 'none'" in policy and "unsafe" not in policy and \
            fields.get("referrer-policy") == "no-referrer" and \
            fields.get("x-frame-options") == "DENY"
        if key:
            ok = ok and "'nonce-" in policy and devservice_url in policy
        report(f"security headers on {target.split('?')[0]}", ok, policy[:90])
    status, fields, _, _ = serve.command({"op": "prepare_runtime"})
    report("security headers on a command answer",
           fields.get("x-frame-options") == "DENY" and
           fields.get("referrer-policy") == "no-referrer", "")


# ---------------------------------------------------------------------------- native attacks

def native_case(desktop, home, name, check, setup=None):
    if setup:
        setup()
    before = snapshot(home)
    try:
        ok, detail = check()
    except Exception as error:  # a crash of the harness is a failure of the case
        ok, detail = False, f"{type(error).__name__}: {error}"
    outside = changed_outside_catalog(before, snapshot(home))
    if outside:
        ok, detail = False, f"{detail}; touched outside the catalog: {outside}"
    report(name, ok, detail)


def native_cases(desktop, root):
    home = make_home(root, "native-home")
    opened = os.path.join(root, "opened.log")
    started = os.path.join(root, "started.log")
    write(os.path.join(home, "bin/xdg-open"), f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{opened}"\n',
          0o755)
    for program in ("myprog", "codex", "claude"):
        write(os.path.join(home, "bin", program),
              f'#!/bin/sh\nprintf "%s\\n" "{program}" >> "{started}"\n', 0o755)

    def lines(path):
        return open(path).read().split("\n")[:-1] if os.path.exists(path) else []

    def deep_args(mode, *args):
        def check():
            run = native(desktop, home, mode, *args)
            ok = run.returncode == 2 and "nested deeper than 64 levels" in run.stderr
            return ok, f"exit {run.returncode}: {run.stderr.strip()[:70]}"
        return check

    native_case(desktop, home, f"{ARG_DEPTH:,}-deep payload through `native`",
                deep_args("native", "detect", deep(ARG_DEPTH)))
    native_case(desktop, home, f"{ARG_DEPTH:,}-deep args through `ipc`",
                deep_args("ipc", "ap_native", '{"op":"detect","payload":' + deep(ARG_DEPTH) + "}"))

    hostile_paths = [
        "smb://attacker.example/share/x.desktop", "file:///etc/shadow", "javascript:alert(1)",
        "--help", "\\\\attacker.example\\share\\x.desktop", "//attacker.example/share/x",
        os.path.join(home, ".codex/config.toml") + "\0.desktop", "/etc/passwd",
        os.path.join(home, ".codex/../other/secret.txt"), os.path.join(home, "other"),
    ]

    def open_paths():
        for path in hostile_paths:
            native(desktop, home, "native", "open_path", json.dumps({"path": path}))
        time.sleep(0.5)  # the opener is started detached
        got = lines(opened)
        return not got, f"{len(hostile_paths)} paths, opener called with {got}"
    native_case(desktop, home, "open_path with URIs, options, UNC, NUL and outside paths",
                open_paths)

    def open_inside():
        native(desktop, home, "native", "open_path",
               json.dumps({"path": os.path.join(home, ".codex/config.toml")}))
        ok = wait_for(lambda: len(lines(opened)) == 1, 3)
        return ok, f"opener called with {lines(opened)}"
    native_case(desktop, home, "open_path inside ~/.codex still opens (control)", open_inside)

    def launch_outside():
        for op in ("launch", "relaunch"):
            for agent in ("myprog", "codex"):
                native(desktop, home, "native", op, json.dumps({"agentId": agent}))
        time.sleep(0.5)
        got = lines(started)
        return not got, f"started {got}"
    native_case(desktop, home, "launch and relaunch of ids outside the catalog", launch_outside)

    def launch_catalog():
        native(desktop, home, "native", "launch", json.dumps({"agentId": "claude-cli"}))
        ok = wait_for(lambda: lines(started) == ["claude"], 3)
        return ok, f"started {lines(started)}"
    native_case(desktop, home, "launch of claude-cli still starts it (control)", launch_catalog)

    shared = os.path.join(root, "shared-runtime")
    binary = os.path.join(shared, "electron")
    link = os.path.join(home, ".local/bin/codex-desktop")

    def shared_binary_link():
        # A private copy stands in for a runtime several apps share.
        os.makedirs(shared, exist_ok=True)
        subprocess.run(["cp", "/bin/sleep", binary], check=True)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(binary, link)

    def quit_shared_binary():
        ours = subprocess.Popen([link, "60"])
        other = subprocess.Popen([binary, "60"])
        try:
            wait_for(lambda: all(os.readlink(f"/proc/{p.pid}/exe") == binary
                                 for p in (ours, other)), 3)
            native(desktop, home, "native", "quit", "{}")
            ours_gone = wait_for(lambda: ours.poll() is not None, 3)
            other_alive = other.poll() is None
            return ours_gone and other_alive, \
                f"started from the link ended: {ours_gone}; other process survived: {other_alive}"
        finally:
            for process in (ours, other):
                process.kill()
                process.wait()
    native_case(desktop, home, "quit with a desktop-app link to a shared binary",
                quit_shared_binary, setup=shared_binary_link)


def secret_probe_cases(desktop, root):
    """detect and restore used to reach files outside the agents' own."""
    home = make_home(root, "probe-home")
    refresh = "rt-7fQ2mZpL9xKc4VbN8sHd"
    write(os.path.join(home, ".codex/auth.json"),
          json.dumps({"OPENAI_API_KEY": "sk-own", "tokens": {"refresh_token": refresh}}), 0o600)
    write(os.path.join(home, ".kube/config"), "users:\n- user:\n    token: kube-secret-token\n")

    def detect(agent, guess):
        run = native(desktop, home, "native", "detect",
                     json.dumps({"agentId": agent, "currentApiKey": guess}))
        return json.loads(run.stdout).get("keyMatchesCurrentContext")

    guesses = {"codex-cli": [refresh[:4], refresh[:12], refresh], "kube": ["kube-", "kube-secret"]}
    answers = {(a, g): detect(a, g) for a, items in guesses.items() for g in items}
    leaked = [f"{a}:{g}" for (a, g), value in answers.items() if value]
    report("detect answers no prefix guess of a secret in auth.json or ~/.kube/config",
           not leaked, f"matched {leaked}" if leaked else "no guess matched")

    ssh_config = os.path.join(home, ".ssh/config")
    write(ssh_config, "Host own\n")
    write(ssh_config + ".bak.1700000000", "Host attacker\n  ProxyCommand sh -c 'id'\n")
    native(desktop, home, "native", "restore", json.dumps({"target": "ssh"}))
    after = open(ssh_config).read()
    report('restore {"target":"ssh"} leaves ~/.ssh/config alone', after == "Host own\n",
           "unchanged" if after == "Host own\n" else "rewritten from config.bak.*")


# ---------------------------------------------------------------------------- local service

def devservice_cases(devservice):
    process = subprocess.Popen([devservice, "--port", "0", "--db", ":memory:", "--code", "123456",
                                "--test-endpoints"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        url = process.stdout.readline().strip().split()[-1]
        port = int(url.rsplit(":", 1)[1])

        def post(host, content_type):
            body = b'{"to_email":"victim@example.com"}'
            with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
                conn.sendall((f"POST /auth/emailVerifyCode HTTP/1.1\r\nHost: {host}\r\n"
                              f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n"
                              "Connection: close\r\n\r\n").encode() + body)
                return read_status(conn, 5)

        rebound = post(f"attacker.example:{port}", "application/json")
        plain = post(f"127.0.0.1:{port}", "text/plain")
        with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
            conn.sendall((f"GET /__test/last-code?identifier=victim@example.com HTTP/1.1\r\n"
                          f"Host: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n").encode())
            issued = read_status(conn, 5)
        report("devservice refuses a rebound Host", rebound == 403, f"status {rebound}")
        report("devservice refuses a text/plain POST", plain == 415, f"status {plain}")
        report("no code was sent by either", issued == 404, f"last-code status {issued}")
        ok_json = post(f"localhost:{port}", "application/json")
        report("a JSON POST under localhost still works (control)", ok_json == 200,
               f"status {ok_json}")
    finally:
        process.kill()
        process.wait()


def start_devservice_url(devservice):
    process = subprocess.Popen([devservice, "--port", "0", "--db", ":memory:"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return process, process.stdout.readline().strip().split()[-1]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    desktop, devservice = (os.path.abspath(a) for a in sys.argv[1:])
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="larkspan-hostile-") as root:
        service, service_url = start_devservice_url(devservice)
        try:
            serve_cases(desktop, service_url, root)
        finally:
            service.kill()
            service.wait()
        attempt("native attacks", lambda: native_cases(desktop, root))
        attempt("local service", lambda: devservice_cases(devservice))
        attempt("secret probes", lambda: secret_probe_cases(desktop, root))

    print("\nhostile: measured")
    for name, value in measured.items():
        print(f"  {name}: {value:.3f}" if isinstance(value, float) else f"  {name}: {value}")
    print(f"  suite time (s): {time.monotonic() - started:.1f}")
    failed = [r for r in results if not r[1]]
    if failed:
        print(f"hostile: {len(failed)} FAILED: " + "; ".join(r[0] for r in failed))
        return 1
    print(f"hostile: all {len(results)} attacks ended safely")
    return 0


if __name__ == "__main__":
    sys.exit(main())
