"""Attacks on the live watch of the agents' files and on serve's event stream that carries it:
the stream's guard, streams held open by the hundred, and the attacks of the hostile-files
group on the watched places (a FIFO, a link loop, a folder replaced by a file, a flood of
100,000 writes), with serve's memory and CPU measured and the page's commands answered
meanwhile."""

import json
import os
import shutil
import socket
import threading
import time

from hostile.common import Serve, attempt, make_home, measured, read_status, report

TOLD_BOUND_S = 2.0  # from a change on disk to the stream naming the agent
KEYED_ANSWER_BOUND_S = 2.0
FLOOD_WRITES = 100_000
# Serve's own CPU time per write of the flood, its last burst told included. A share of a core
# would depend on how fast the writer runs: the faster the machine, the more events a second.
FLOOD_CPU_PER_WRITE_BOUND_US = 50
FLOOD_GROWTH_BOUND_MIB = 16
HELD_STREAMS = 300


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class EventStream:
    """A page's event stream: the messages it carries, with when each came."""

    def __init__(self, serve):
        self.conn = serve.connect()
        self.conn.sendall((f"GET /events HTTP/1.1\r\nHost: {serve.host}\r\n"
                           f"X-Larkspan-Key: {serve.key}\r\nOrigin: {serve.origin}\r\n\r\n").encode())
        self.messages = []
        self.lock = threading.Lock()
        self.status = read_status(self.conn, 5)
        self.conn.settimeout(None)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        pending = b""
        try:
            while True:
                got = self.conn.recv(65536)
                if not got:
                    return
                pending += got
                while b"\n\n" in pending:
                    block, pending = pending.split(b"\n\n", 1)
                    for line in block.split(b"\n"):
                        if line.startswith(b"data: "):
                            with self.lock:
                                self.messages.append((time.monotonic(), json.loads(line[6:])))
        except (OSError, ValueError):
            return

    def since(self, start):
        with self.lock:
            return [message for at, message in self.messages if at >= start]

    def told_of(self, agent, start, seconds=TOLD_BOUND_S):
        """Seconds from `start` to the first message naming `agent`, or None."""
        deadline = start + seconds
        while time.monotonic() < deadline:
            with self.lock:
                for at, message in self.messages:
                    if at >= start and agent in message.get("agents", []):
                        return at - start
            time.sleep(0.02)
        return None

    def close(self):
        self.conn.close()


def watch_cases(desktop, root):
    home = make_home(root, "watch-home")
    serve = Serve(desktop, home, "http://127.0.0.1:9")
    try:
        attempt("event stream guard", lambda: stream_guard_cases(serve))
        attempt("event streams held open", lambda: held_streams_case(serve))
        attempt("watched places attacked", lambda: place_cases(serve, home))
        attempt("a flood of writes", lambda: flood_case(serve, home))
        report("serve is still running after the watch attacks", serve.alive())
    finally:
        serve.stop()


def stream_guard_cases(serve):
    key, origin = serve.key, serve.origin
    cases = [
        ("no key", "GET", "/events", [], 403),
        ("the key in the address only", "GET", "/events?key=" + key, [], 403),
        ("a wrong key", "GET", "/events", [("X-Larkspan-Key", "0" * 32)], 403),
        ("a foreign origin", "GET", "/events",
         [("X-Larkspan-Key", key), ("Origin", "https://evil.example")], 403),
        ("two keys", "GET", "/events", [("X-Larkspan-Key", key), ("X-Larkspan-Key", key)], 400),
        ("a POST with the key", "POST", "/events", [("X-Larkspan-Key", key), ("Origin", origin)],
         405),
    ]
    for name, method, target, headers, expected in cases:
        status, _, body, _ = serve.request(method, target, headers, timeout=5)
        report(f"event stream: {name} is refused ({expected})", status == expected and
               b"data:" not in body, f"answered {status}")
    # A page from another host name (DNS rebinding) is refused on its head.
    with serve.connect() as conn:
        conn.sendall((f"GET /events HTTP/1.1\r\nHost: evil.example:{serve.port}\r\n"
                      f"X-Larkspan-Key: {key}\r\n\r\n").encode())
        status = read_status(conn, 5)
    report("event stream: a rebound host name is refused (403)", status == 403, f"answered {status}")


def held_streams_case(serve):
    """Keyed streams by the hundred, each held open: a command is still answered, the newest
    streams are kept and the oldest were let go."""
    streams = []
    try:
        for _ in range(HELD_STREAMS):
            conn = serve.connect()
            conn.sendall((f"GET /events HTTP/1.1\r\nHost: {serve.host}\r\n"
                          f"X-Larkspan-Key: {serve.key}\r\n\r\n").encode())
            streams.append(conn)
        status, _, _, seconds = serve.command({"op": "prepare_runtime"})
        peak = serve.peak_kib()
        ended = 0
        for conn in streams[:-8]:
            conn.settimeout(2)
            try:
                data = conn.recv(65536)
                while data:
                    data = conn.recv(65536)
                ended += 1
            except OSError:
                pass
        measured["event streams let go of, of those held open"] = f"{ended} of {HELD_STREAMS - 8}"
        report(f"{HELD_STREAMS} event streams held open and 1 keyed request",
               status == 200 and seconds < KEYED_ANSWER_BOUND_S and ended == HELD_STREAMS - 8,
               f"answered {status} in {seconds * 1000:.0f} ms; {ended} older streams ended; "
               f"peak {peak / 1024:.1f} MiB")
    finally:
        for conn in streams:
            conn.close()


def keyed_answers(serve, stop, record):
    """Detections as the page sends them, every 200 ms, until `stop`, each with serve's resident
    size then."""
    while not stop.is_set():
        try:
            status, fields, _, seconds = serve.command(
                {"op": "detect", "payload": {"agentId": "claude-cli"}}, timeout=10)
            ok = status == 200 and fields.get("x-larkspan-outcome") == "ok"
        except OSError:
            ok, seconds = False, 10.0
        record.append((ok, seconds, serve.rss_kib()))
        time.sleep(0.2)


def place_cases(serve, home):
    events = EventStream(serve)
    try:
        report("event stream opens with the key", events.status == 200, f"answered {events.status}")
        claude = os.path.join(home, ".claude")
        codex = os.path.join(home, ".codex")

        def told(name, agent, change):
            start = time.monotonic()
            change()
            seconds = events.told_of(agent, start)
            status, fields, _, answer_s = serve.command({"op": "detect", "payload": {"agentId": agent}})
            answered = status == 200 and fields.get("x-larkspan-outcome") == "ok" and \
                answer_s < KEYED_ANSWER_BOUND_S
            report(f"watch: {name}: the stream names {agent}, and detect answers", seconds is not None
                   and answered, f"told in {seconds * 1000:.0f} ms" if seconds is not None else
                   "never told")

        def fifo():
            os.makedirs(claude, exist_ok=True)
            os.mkfifo(os.path.join(claude, "settings.json"), 0o600)

        told("a FIFO in place of the settings", "claude-cli", fifo)
        os.remove(os.path.join(claude, "settings.json"))

        def loop():
            shutil.rmtree(codex)
            os.symlink(codex, codex)

        told("a link loop in place of the folder", "codex-cli", loop)

        def folder_again(folder, name, text):
            """What stood in the folder's place goes; a folder holding `name` comes back."""
            def change():
                os.remove(folder)
                os.makedirs(folder)
                with open(os.path.join(folder, name), "w") as out:
                    out.write(text)
            return change

        told("the loop replaced by a folder again", "codex-desktop",
             folder_again(codex, "config.toml", 'model = "m"\n'))

        def folder_to_file():
            shutil.rmtree(claude)
            with open(claude, "w") as out:
                out.write("not a folder")

        told("a folder replaced by a file", "claude-desktop", folder_to_file)
        told("the file replaced by a folder again", "claude-cli",
             folder_again(claude, "settings.json", "{}"))
        # Settled: its own writes seen, the watch is where it should be again.
        time.sleep(1.5)
        told("a write after all that", "claude-cli",
             lambda: open(os.path.join(claude, "settings.json"), "w").write('{"a":1}'))
    finally:
        events.close()


def flood_case(serve, home):
    """100,000 writes to a watched file, then 1,000 files written whole in its place."""
    events = EventStream(serve)
    stop = threading.Event()
    answers = []
    page = threading.Thread(target=keyed_answers, args=(serve, stop, answers))
    settings = os.path.join(home, ".claude/settings.json")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    try:
        time.sleep(0.5)
        baseline = serve.rss_kib()
        page.start()
        cpu_before = cpu_seconds(serve.process.pid)
        start = time.monotonic()
        # As fast as one process writes: every write a change the OS reports.
        fd = os.open(settings, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            for i in range(FLOOD_WRITES):
                os.pwrite(fd, b'{"n": %09d}' % i, 0)
        finally:
            os.close(fd)
        # Then files written whole, one after another, as a sync program does.
        for i in range(FLOOD_WRITES // 100):
            with open(settings, "w") as out:
                out.write('{"n": %d}' % i)
        seconds = time.monotonic() - start
        cpu = (cpu_seconds(serve.process.pid) - cpu_before) / seconds
        time.sleep(1.5)  # the last burst is told
        writes = FLOOD_WRITES + FLOOD_WRITES // 100
        per_write_us = (cpu_seconds(serve.process.pid) - cpu_before) / writes * 1e6
        stop.set()
        page.join()
        messages = events.since(start)
        peak = max((rss for _, _, rss in answers), default=baseline)
        told = [m for m in messages if "claude-cli" in m.get("agents", [])]
        slowest = max((s for _, s, _ in answers), default=0.0)
        missed = sum(1 for ok, _, _ in answers if not ok)
        # One message per burst: at least one per second the flood lasted, plus the last.
        message_bound = int(seconds) + 3
        measured["flood: writes per second"] = FLOOD_WRITES / seconds
        measured["flood: serve CPU, of one core"] = cpu
        measured["flood: serve CPU per write (us)"] = per_write_us
        measured["flood: messages on the event stream"] = len(messages)
        measured["flood: slowest detect meanwhile (s)"] = slowest
        ok = (told and len(messages) <= message_bound and per_write_us < FLOOD_CPU_PER_WRITE_BOUND_US and
              missed == 0 and slowest < KEYED_ANSWER_BOUND_S and
              peak - baseline < FLOOD_GROWTH_BOUND_MIB * 1024 and serve.alive())
        report(f"a flood of {FLOOD_WRITES:,} writes to a watched file", ok,
               f"{seconds:.1f} s; {len(messages)} messages (at most {message_bound}); serve CPU "
               f"{per_write_us:.1f} us a write (under {FLOOD_CPU_PER_WRITE_BOUND_US} us), "
               f"{cpu * 100:.0f} % of a core while the writes lasted; "
               f"{len(answers)} detects, {missed} missed, slowest {slowest * 1000:.0f} ms; "
               f"resident {baseline / 1024:.1f} MiB, at most {peak / 1024:.1f} MiB meanwhile")
    finally:
        stop.set()
        events.close()
