"""Attacks through crafted files in the user's home: agent configurations too deep for the
readers, special files in place of agent files, and a credentials key others can read."""

import json
import os
import stat

from hostile.common import (Serve, attempt, deep, guarded_case, make_home, measured, native,
                            report, write)

TOML_DEPTH = 10000  # levels, and keys in one inline table
JSON_DEPTH = 100000  # 400 KB of settings behind a comment a NUL ends
# detect, connect and disconnect each answer within this, instead of blocking on a FIFO or
# reading a device forever (a hang guard; the measured times are printed).
SPECIAL_FILE_BOUND_S = 1.0
SPECIAL_FILE_TIMEOUT_S = 10.0

# Each agent's connection files, as the host names them.
CONNECTION_FILES = {
    "codex-cli": (".codex/config.toml", ".codex/auth.json"),
    "claude-cli": (".claude/settings.json",),
    "gemini-cli": (".gemini/settings.json", ".gemini/.env"),
    "kimi-cli": (".kimi/config.toml",),
}
INSTALL = {"modelApiBaseUrl": "http://127.0.0.1:9/v1", "apiKey": "sk-ls-" + "0" * 48,
           "model": "m-1"}


def run_op(serve, op, payload, timeout=SPECIAL_FILE_TIMEOUT_S):
    """One operation through serve, timed without a process start: (succeeded, the JSON
    answer or None, seconds)."""
    status, fields, body, seconds = serve.command({"op": op, "payload": payload}, timeout)
    try:
        value = json.loads(body)
    except ValueError:
        value = None
    return status == 200 and fields.get("x-larkspan-outcome") == "ok", value, seconds


def cli_op(desktop, home, op, payload):
    """One operation through `native`: (exit status, the printed JSON or None)."""
    run = native(desktop, home, "native", op, json.dumps(payload))
    try:
        return run.returncode, json.loads(run.stdout)
    except ValueError:
        return run.returncode, None


def file_cases(desktop, root):
    """The agents' files attacked in one home, with serve running the operations."""
    home = make_home(root, "files-home")
    serve = Serve(desktop, home, "http://127.0.0.1:9")
    try:
        attempt("agent files too deep", lambda: deep_config_cases(serve, home))
        attempt("special files", lambda: special_file_cases(serve, home))
        report("serve is still running after the file attacks", serve.alive())
    finally:
        serve.stop()


def inline_tables(depth):
    return "{a = " * depth + "1" + "}" * depth


def wide_inline_table(members):
    return "{" + ", ".join(f"k{i} = 1" for i in range(members)) + "}"


def deep_config_cases(serve, home):
    nul_comment = '{// c\0"a": ' + deep(JSON_DEPTH) + "}"
    cases = [
        ("codex-cli", ".codex/config.toml", "arrays",
         "model = \"gpt-x\"\nx = " + deep(TOML_DEPTH) + "\n"),
        ("codex-cli", ".codex/config.toml", "inline tables",
         "x = " + inline_tables(TOML_DEPTH) + "\n"),
        ("codex-cli", ".codex/config.toml", "dotted key", "a." * TOML_DEPTH + "b = 1\n"),
        # Not deep, but the TOML reader took minutes over it.
        ("codex-cli", ".codex/config.toml", "10,000 keys in one inline table",
         "x = " + wide_inline_table(TOML_DEPTH) + "\n"),
        ("kimi-cli", ".kimi/config.toml", "arrays", "x = " + deep(TOML_DEPTH) + "\n"),
        ("kimi-cli", ".kimi/config.toml", "inline tables",
         "x = " + inline_tables(TOML_DEPTH) + "\n"),
        ("kimi-cli", ".kimi/config.toml", "10,000 keys in one inline table",
         "x = " + wide_inline_table(TOML_DEPTH) + "\n"),
        ("claude-cli", ".claude/settings.json", "NUL-ended comment", nul_comment),
        ("gemini-cli", ".gemini/settings.json", "NUL-ended comment", nul_comment),
    ]
    for agent, relative, shape, text in cases:
        path = os.path.join(home, relative)

        def check():
            write(path, text)
            detected = run_op(serve, "detect", {"agentId": agent})
            connected = run_op(serve, "install", {"agentId": agent, **INSTALL})
            record = connected[1] if isinstance(connected[1], dict) else {}
            backup = record.get("backupPath")
            kept = isinstance(backup, str) and open(backup).read() == text
            # The file is unparsable, like any other: replaced, kept as its backup, and said so
            # (Codex's file is replaced whole, so it has nothing to say).
            said = record.get("replacedUnparsable") is True or agent == "codex-cli"
            ok = detected[0] and connected[0] and kept and said and serve.alive()
            replaced = record.get("replacedUnparsable")
            return ok, (f"detect answered: {detected[0]}; connected: {connected[0]}, "
                        f"replacedUnparsable {replaced}, backup kept: {kept}")

        guarded_case(home, f"~/{relative} of {shape}: detect and connect", check)
        run_op(serve, "restore", {"target": agent})
        for name in os.listdir(os.path.dirname(path)):
            os.remove(os.path.join(os.path.dirname(path), name))


def special_file_cases(serve, home):
    slowest = 0.0
    for agent, files in CONNECTION_FILES.items():
        for relative in files:
            path = os.path.join(home, relative)
            for kind in ("FIFO", "link to /dev/zero"):
                def setup():
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    if os.path.lexists(path):
                        os.remove(path)
                    if kind == "FIFO":
                        os.mkfifo(path, 0o600)
                    else:
                        os.symlink("/dev/zero", path)

                def check():
                    nonlocal slowest
                    answers = {
                        "detect": run_op(serve, "detect", {"agentId": agent}),
                        "connect": run_op(serve, "install", {"agentId": agent, **INSTALL}),
                        "disconnect": run_op(serve, "restore", {"target": agent}),
                    }
                    seconds = max(answer[2] for answer in answers.values())
                    slowest = max(slowest, seconds)
                    detected = answers["detect"][1] or {}
                    refused = [op for op in ("connect", "disconnect")
                               if not answers[op][0] and isinstance(answers[op][1], str) and
                               path in answers[op][1]]
                    still = stat.S_ISFIFO(os.lstat(path).st_mode) if kind == "FIFO" else \
                        os.path.islink(path)
                    ok = detected.get("unreadableFiles") == [path] and \
                        refused == ["connect", "disconnect"] and still and \
                        seconds < SPECIAL_FILE_BOUND_S
                    return ok, (f"unreadableFiles {detected.get('unreadableFiles')}; refused by "
                                f"name: {refused}; slowest {seconds * 1000:.0f} ms")

                guarded_case(home, f"{kind} at ~/{relative}: detect, connect, disconnect",
                            check, setup=setup)
                os.remove(path)
    measured["slowest answer with a special file in place (s)"] = slowest


def readable_key_cases(desktop, root):
    home = make_home(root, "key-home")
    folder = os.path.join(home, ".local/share/com.larkspan.desktop")
    key = os.path.join(folder, "credentials.key")

    def check():
        code, sealed = cli_op(desktop, home, "protect_secret", {"value": "sk-old"})
        if code != 0:
            return False, f"protect_secret exit {code}: {sealed}"
        old_key = open(key).read()
        os.chmod(folder, 0o755)
        os.chmod(key, 0o644)
        code, refused = cli_op(desktop, home, "unprotect_secret", {"value": sealed["protected"]})
        untrusted = code == 1 and isinstance(refused, str) and "not trusted" in refused
        # The user signs in again: the new session is sealed with a new, private key.
        code, resealed = cli_op(desktop, home, "protect_secret", {"value": "sk-new"})
        replaced = code == 0 and open(key).read() != old_key and \
            stat.S_IMODE(os.stat(key).st_mode) == 0o600 and \
            stat.S_IMODE(os.stat(folder).st_mode) == 0o700
        opened = cli_op(desktop, home, "unprotect_secret", {"value": resealed["protected"]}) \
            if code == 0 else (1, None)
        old_opened = cli_op(desktop, home, "unprotect_secret", {"value": sealed["protected"]})
        ok = untrusted and replaced and opened[1] == {"value": "sk-new"} and old_opened[0] == 1
        return ok, (f"old key refused: {refused!r}; replaced by a private key: {replaced}; "
                    f"the old session opens no more: {old_opened[0] == 1}")
    guarded_case(home, "a credentials key (0644) in a folder (0755) others can read",
                check)
