"""What every group of attacks shares: the report, private homes, and clients of `serve`."""

import hashlib
import json
import os
import select
import socket
import stat
import subprocess
import time

GIB = 1 << 30
CHUNK = 64 * 1024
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
    # .local/share: the parents of the program's own folder, which is in the catalog
    for folder in ("bin", ".codex", ".ssh", "other", ".local/share"):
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


def guarded_case(home, name, check, setup=None):
    """Runs one attack in `home`; it fails too when anything outside the catalog changed."""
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
