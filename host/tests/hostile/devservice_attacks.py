"""Attacks on the local stand-in of the service."""

import socket
import subprocess

from hostile.common import read_status, report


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
