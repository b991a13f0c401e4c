"""Attacks on `serve`: oversized and slow requests, connection floods, deep nesting, forged
guard fields, and the headers of what it answers."""

import os
import re
import socket
import threading
import time

from hostile.common import (CHUNK, GIB, Serve, attempt, deep, make_home, measured, read_status,
                            report, stream, write)

RSS_BOUND_MIB = 64  # the process at rest is about 46 MiB, most of it the GTK/WebKit libraries
GROWTH_BOUND_MIB = 16
KEYED_ANSWER_BOUND_S = 2.0
SLOW_CLIENTS_CUT_BOUND_S = 15.0  # the 10 s head deadline plus one 3 s pause of the client
SERVE_DEPTH = 100000
TOML_DEPTH = 10000
REFUSED_FLOOD_S = 4.0
REFUSED_HELD_S = 2.5  # longer than the server lingers on a refused connection
BODY_FLOOD_CONNECTIONS = 140  # more than serve's 128
BODY_FLOOD_S = 12.0  # longer than serve's 10 s body deadline: the flood reopens what ends
BODY_FLOOD_ANSWER_BOUND_S = 1.0
UNREAD_PIPELINED = 20  # requests each unread connection sends at once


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
        attempt("deep TOML through serve", lambda: deep_toml_serve_case(serve, home))
        attempt("refused-connection flood", lambda: refused_flood_case(serve))
        attempt("key-less bodies flood", lambda: body_flood_case(serve))
        attempt("unread answers flood", lambda: unread_flood_case(serve))
        attempt("duplicate guard fields", lambda: duplicate_field_cases(serve))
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
    # The page carries the key: no cache keeps it, and no response is sniffed for another type.
    for target, expected in (("/index.html?key=" + serve.key, 200),
                             ("/agents?key=" + serve.key, 200),
                             ("/index.html", 403)):  # the key-recovery page
        status, fields, _, _ = serve.request("GET", target)
        cache, sniff = fields.get("cache-control"), fields.get("x-content-type-options")
        report(f"no-store and nosniff on the page {target.split('?')[0]} ({expected})",
               status == expected and cache == "no-store" and sniff == "nosniff",
               f"{status}, Cache-Control: {cache}, X-Content-Type-Options: {sniff}")
    status, fields, _, _ = serve.command({"op": "prepare_runtime"})
    report("no-store and nosniff on a command answer",
           fields.get("cache-control") == "no-store" and
           fields.get("x-content-type-options") == "nosniff", "")


def refused_flood(serve, stop, counts):
    """Refused connections as fast as one client makes them, each held open after its 403."""
    held = []
    head = (f"GET /shim.js HTTP/1.1\r\nHost: evil.example:{serve.port}\r\n\r\n").encode()
    try:
        while not stop.is_set():
            try:
                conn = serve.connect(timeout=2)
                conn.sendall(head)
                if read_status(conn, 2) == 403:
                    counts["refused"] += 1
                held.append((time.monotonic(), conn))
            except OSError:
                counts["failed"] += 1
            while held and time.monotonic() - held[0][0] > REFUSED_HELD_S:
                held.pop(0)[1].close()
            time.sleep(0.002)
    finally:
        for _, conn in held:
            conn.close()


def keyed_during(serve, flood, counts, settle_s, duration_s, bound_s=float("inf")):
    """Runs `flood(serve, stop, counts)` on a thread and, once it has held its connections for
    `settle_s`, sends keyed requests (a page, a command) for `duration_s`. Each must answer 200
    within `bound_s`. Returns ({"answered", "missed"}, the slowest answer in seconds)."""
    stop = threading.Event()
    thread = threading.Thread(target=flood, args=(serve, stop, counts))
    thread.start()
    keyed = {"answered": 0, "missed": 0}
    slowest = 0.0
    try:
        time.sleep(settle_s)
        deadline = time.monotonic() + duration_s
        while time.monotonic() < deadline:
            try:
                if keyed["answered"] % 2:
                    status, _, _, seconds = serve.command({"op": "prepare_runtime"}, timeout=5)
                else:
                    status, _, _, seconds = serve.request("GET", "/index.html?key=" + serve.key,
                                                          timeout=5)
            except OSError:
                status, seconds = 0, 0.0
            keyed["answered" if status == 200 and seconds < bound_s else "missed"] += 1
            slowest = max(slowest, seconds)
            time.sleep(0.05)
    finally:
        stop.set()
        thread.join()
    return keyed, slowest


def refused_flood_case(serve):
    counts = {"refused": 0, "failed": 0}
    # The flood holds its full number of connections first.
    keyed, slowest = keyed_during(serve, refused_flood, counts, REFUSED_HELD_S, REFUSED_FLOOD_S)
    rate = counts["refused"] / (REFUSED_HELD_S + REFUSED_FLOOD_S)
    measured["refused connections per second during the flood"] = rate
    measured["keyed requests answered during the refused flood"] = \
        f"{keyed['answered']} of {keyed['answered'] + keyed['missed']}"
    measured["slowest keyed answer during the refused flood (s)"] = slowest
    ok = keyed["missed"] == 0 and keyed["answered"] > 0 and serve.alive()
    report("refused connections held open (Host: evil.example) and keyed requests meanwhile", ok,
           f"{keyed['answered']} keyed answered, {keyed['missed']} missed, slowest "
           f"{slowest * 1000:.0f} ms; {counts['refused']} refused ({rate:.0f}/s)")


def raw_status(serve, head):
    with serve.connect() as conn:
        conn.sendall(head.encode())
        return read_status(conn, 5)


def duplicate_field_cases(serve):
    ours_host, ours_origin = serve.host, serve.origin
    evil_host, evil_origin = "evil.example", "https://evil.example"
    bad_key = "0" * len(serve.key)

    def ipc(fields):
        lines = [f"{name}: {value}" for name, value in fields]
        return ("POST /ipc/ap_native HTTP/1.1\r\n" + "\r\n".join(lines) +
                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")

    def with_guard(host, origin, keys):
        return [("Host", h) for h in host] + [("Origin", o) for o in origin] + \
            [("X-Larkspan-Key", k) for k in keys]

    cases = [
        ("two Host fields, ours first", ipc(with_guard([ours_host, evil_host], [ours_origin],
                                                        [serve.key]))),
        ("two Host fields, ours last", ipc(with_guard([evil_host, ours_host], [ours_origin],
                                                       [serve.key]))),
        ("two Origin fields, ours first", ipc(with_guard([ours_host], [ours_origin, evil_origin],
                                                          [serve.key]))),
        ("two Origin fields, ours last", ipc(with_guard([ours_host], [evil_origin, ours_origin],
                                                         [serve.key]))),
        ("two key fields, the key first", ipc(with_guard([ours_host], [ours_origin],
                                                          [serve.key, bad_key]))),
        ("two key fields, the key last", ipc(with_guard([ours_host], [ours_origin],
                                                         [bad_key, serve.key]))),
        ("two keys in a page address", f"GET /index.html?key={serve.key}&key={bad_key} HTTP/1.1"
                                       f"\r\nHost: {ours_host}\r\n\r\n"),
    ]
    for name, head in cases:
        status = raw_status(serve, head)
        report(f"{name}: 400", status == 400, f"status {status}")
    control = raw_status(serve, ipc(with_guard([ours_host], [ours_origin], [serve.key])))
    report("one of each still gets through (control)", control == 200, f"status {control}")


def deep_toml_serve_case(serve, home):
    """One keyed `detect` used to take the whole server down."""
    write(os.path.join(home, ".codex/config.toml"), "a = " + deep(TOML_DEPTH) + "\n")
    status, fields, body, _ = serve.command(
        {"op": "detect", "payload": {"agentId": "codex-cli"}})
    ok = status == 200 and fields.get("x-larkspan-outcome") == "ok" and serve.alive()
    report(f"{TOML_DEPTH:,}-deep ~/.codex/config.toml, detect through serve", ok,
           f"{status} {body[:60]!r}, server alive: {serve.alive()}")


def body_flood(serve, stop, counts):
    """Key-less GETs of a file that announce a large body, send one byte of it and hold on;
    whatever the server ends is opened again at once."""
    head = (f"GET /shim.js HTTP/1.1\r\nHost: {serve.host}\r\nContent-Length: 1000000\r\n"
            "\r\nx").encode()
    held = []
    try:
        while not stop.is_set():
            while len(held) < BODY_FLOOD_CONNECTIONS and not stop.is_set():
                try:
                    conn = serve.connect(timeout=2)
                    conn.sendall(head)
                    conn.setblocking(False)
                    held.append(conn)
                    counts["opened"] += 1
                except OSError:
                    counts["failed"] += 1
            for conn in list(held):
                try:
                    got = conn.recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    got = b""
                if got.startswith(b"HTTP/1.1 400"):
                    counts["refused"] += 1
                if not got or got.startswith(b"HTTP/1.1 "):
                    conn.close()
                    held.remove(conn)
            time.sleep(0.01)
    finally:
        for conn in held:
            conn.close()


def body_flood_case(serve):
    """140 key-less connections announcing a body used to hold every place for 10 s."""
    counts = {"opened": 0, "failed": 0, "refused": 0}
    keyed, slowest = keyed_during(serve, body_flood, counts, 1.0, BODY_FLOOD_S,
                                  BODY_FLOOD_ANSWER_BOUND_S)
    measured["slowest keyed answer during the key-less bodies flood (s)"] = slowest
    ok = keyed["missed"] == 0 and keyed["answered"] > 0 and counts["refused"] > 0 and \
        serve.alive()
    report(f"{BODY_FLOOD_CONNECTIONS} key-less GETs announcing a body, held and reopened, and "
           f"keyed requests meanwhile (each within {BODY_FLOOD_ANSWER_BOUND_S:.0f} s)", ok,
           f"{keyed['answered']} keyed answered, {keyed['missed']} missed or late, slowest "
           f"{slowest * 1000:.0f} ms; {counts['opened']} opened, {counts['refused']} refused "
           "with 400")


def unread_flood(serve, target, stop, counts):
    """Key-less connections that ask for a large file many times over and never read: the
    server is left writing answers no one takes. Whatever it ends is opened again."""
    requests = (f"GET {target} HTTP/1.1\r\nHost: {serve.host}\r\n\r\n" * UNREAD_PIPELINED).encode()
    held = []
    try:
        while not stop.is_set():
            while len(held) < BODY_FLOOD_CONNECTIONS and not stop.is_set():
                try:
                    conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    conn.settimeout(2)
                    conn.connect(("127.0.0.1", serve.port))
                    conn.sendall(requests)
                    held.append(conn)
                    counts["opened"] += 1
                except OSError:
                    conn.close()
                    counts["failed"] += 1
            # Ended by the server (dropped for a newer one, or at the write deadline)?
            for conn in list(held):
                try:
                    conn.setblocking(False)
                    ended = conn.recv(1, socket.MSG_PEEK) == b""
                except BlockingIOError:
                    ended = False
                except OSError:
                    ended = True
                if ended:
                    conn.close()
                    held.remove(conn)
            time.sleep(0.05)
    finally:
        for conn in held:
            conn.close()


def unread_flood_case(serve):
    """140 key-less connections whose answers were never read used to hold every place."""
    _, _, page, _ = serve.request("GET", "/index.html?key=" + serve.key)
    # The largest script the page loads: the most for the server to write.
    scripts = {m.decode() for m in re.findall(rb'/assets/[^"\']+\.js', page)} or {"/shim.js"}
    target = max(scripts, key=lambda path: len(serve.request("GET", path)[2]))
    counts = {"opened": 0, "failed": 0}
    keyed, slowest = keyed_during(
        serve, lambda s, stop, c: unread_flood(s, target, stop, c), counts, 1.0, BODY_FLOOD_S,
        BODY_FLOOD_ANSWER_BOUND_S)
    measured["slowest keyed answer during the unread answers flood (s)"] = slowest
    ok = keyed["missed"] == 0 and keyed["answered"] > 0 and serve.alive()
    report(f"{BODY_FLOOD_CONNECTIONS} key-less connections asking {UNREAD_PIPELINED} times for "
           f"{target} and reading nothing, and keyed requests meanwhile (each within "
           f"{BODY_FLOOD_ANSWER_BOUND_S:.0f} s)", ok,
           f"{keyed['answered']} keyed answered, {keyed['missed']} missed or late, slowest "
           f"{slowest * 1000:.0f} ms; {counts['opened']} opened")
