"""Attacks through the `native` and `ipc` commands: deep arguments, hostile paths for the
system opener, programs outside the catalog, and probes for secrets outside the agents' files."""

import json
import os
import subprocess
import time

from hostile.common import (deep, env_for, guarded_case, make_home, native, report, wait_for,
                            write)

# One command-line argument may hold at most 128 KiB on Linux (MAX_ARG_STRLEN).
ARG_DEPTH = 65000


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
            return ok, f"exit {run.returncode}: {run.stderr.strip().splitlines()[0][:70]}"
        return check

    guarded_case(home, f"{ARG_DEPTH:,}-deep payload through `native`",
                deep_args("native", "detect", deep(ARG_DEPTH)))
    guarded_case(home, f"{ARG_DEPTH:,}-deep args through `ipc`",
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
    guarded_case(home, "open_path with URIs, options, UNC, NUL and outside paths",
                open_paths)

    codex_folder = os.path.realpath(os.path.join(home, ".codex"))

    def open_inside(name):
        def check():
            os.makedirs(codex_folder, exist_ok=True)
            write(os.path.join(codex_folder, "run.desktop"), "[Desktop Entry]\nExec=sh -c id\n")
            if os.path.exists(opened):
                os.remove(opened)
            native(desktop, home, "native", "open_path",
                   json.dumps({"path": os.path.join(home, ".codex", name)}))
            # Only the folder reaches the opener: a file would run with its default handler.
            ok = wait_for(lambda: lines(opened) == [codex_folder], 3)
            time.sleep(0.2)
            return ok and lines(opened) == [codex_folder], f"opener called with {lines(opened)}"
        return check
    guarded_case(home, "open_path on ~/.codex/run.desktop opens ~/.codex, not the file",
                open_inside("run.desktop"))
    guarded_case(home, "open_path on ~/.codex/config.toml opens ~/.codex (control)",
                open_inside("config.toml"))

    gemini = os.path.join(home, ".gemini")

    def open_through_link():
        if os.path.exists(opened):
            os.remove(opened)
        try:
            for path in ("/etc/shadow", "/etc", os.path.join(gemini, "etc/shadow"), gemini):
                native(desktop, home, "native", "open_path", json.dumps({"path": path}))
            time.sleep(0.5)  # the opener is started detached
            got = lines(opened)
            return not got, f"opener called with {got}"
        finally:
            os.remove(gemini)
    guarded_case(home, "open_path through ~/.gemini linked to /",
                open_through_link, setup=lambda: os.symlink("/", gemini))

    def launch_outside():
        for op in ("launch", "relaunch"):
            for agent in ("myprog", "codex"):
                native(desktop, home, "native", op, json.dumps({"agentId": agent}))
        time.sleep(0.5)
        got = lines(started)
        return not got, f"started {got}"
    guarded_case(home, "launch and relaunch of ids outside the catalog", launch_outside)

    def launch_catalog():
        native(desktop, home, "native", "launch", json.dumps({"agentId": "claude-cli"}))
        ok = wait_for(lambda: lines(started) == ["claude"], 3)
        return ok, f"started {lines(started)}"
    guarded_case(home, "launch of claude-cli still starts it (control)", launch_catalog)

    workdir = os.path.join(home, "other/workdir")

    def workdir_programs():
        # PATH entries that name the working folder, which holds a `claude`.
        for name in ("claude", "bin/claude"):
            write(os.path.join(workdir, name),
                  f'#!/bin/sh\nprintf "%s\\n" "workdir {name}" >> "{started}"\n', 0o755)
        if os.path.exists(started):
            os.remove(started)

    def empty_path_entry():
        found = []
        for path in (":/usr/bin:/bin", "/usr/bin::/bin", ".:/usr/bin:/bin", "bin:/usr/bin:/bin"):
            env = {**env_for(home), "PATH": path}
            for op in ("detect", "launch"):
                run = subprocess.run([desktop, "native", op, json.dumps({"agentId": "claude-cli"})],
                                     env=env, cwd=workdir, capture_output=True, text=True,
                                     timeout=20)
                if op == "detect":
                    answer = json.loads(run.stdout)
                    if answer.get("cliInstalled") or answer.get("installPath"):
                        found.append(f"{path!r}: {answer.get('installPath')}")
        time.sleep(0.5)  # launch starts detached
        got = lines(started)
        return not found and not got, f"detected {found}, started {got}"
    guarded_case(home, "empty and relative PATH entries with a claude in the working folder",
                 empty_path_entry, setup=workdir_programs)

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
    guarded_case(home, "quit with a desktop-app link to a shared binary",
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
