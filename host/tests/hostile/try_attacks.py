"""Attacks on `try_agent` by the agent itself: stub agents on a private PATH that leave
processes behind, print the key where redaction used to miss it, or print something that is
no answer."""

import json
import os
import subprocess
import time

from hostile.common import env_for, make_home, report, write

KEY = "sk-ls-" + "0123456789abcdef" * 3
SERVICE = "http://127.0.0.1:9"  # the connection's and the program's service: nothing listens
TRY_LIMIT_MS = "1500"

# Children that leave the stub's tree: in a session of their own, and double-forked.
ESCAPING = ('/usr/bin/setsid /bin/sleep 300 & echo $! >> "$STUB_PIDS"\n'
            '( /usr/bin/setsid /bin/sleep 300 & echo $! >> "$STUB_PIDS" )\n'
            '( /bin/sleep 300 & echo $! >> "$STUB_PIDS" )\n')


def claude_result(text):
    return ("printf '%s\\n' '" + json.dumps({"type": "result", "is_error": False,
                                             "result": text}) + "'\n")


def shows_part_of(text, key):
    text, key = text.lower(), key.lower()
    return any(key[at:at + 8] in text for at in range(len(key) - 7))


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def try_cases(desktop, root):
    home = make_home(root, "try-home")
    pids = os.path.join(root, "try-pids")
    env = {**env_for(home), "TMPDIR": os.path.join(home, "tmp"), "STUB_PIDS": pids,
           "LARKSPAN_TRY_TIME_LIMIT_MS": TRY_LIMIT_MS}
    os.makedirs(env["TMPDIR"], exist_ok=True)
    subprocess.run([desktop, "--site-url", SERVICE, "native", "install",
                    json.dumps({"agentId": "claude-cli", "modelApiBaseUrl": SERVICE,
                                "apiKey": KEY, "model": "m"})],
                   env=env, capture_output=True, timeout=20, check=True)

    def try_with(stub):
        write(os.path.join(home, "bin/claude"), "#!/bin/sh\n" + stub, 0o755)
        run = subprocess.run([desktop, "--site-url", SERVICE, "native", "try_agent",
                              json.dumps({"agentId": "claude-cli", "apiKey": KEY})],
                             env=env, capture_output=True, text=True, timeout=60)
        return json.loads(run.stdout)

    for label, ending, reason in (("answers and exits", claude_result("ready"), None),
                                  ("fails", "exit 3\n", "exited"),
                                  ("never answers", "exec /bin/sleep 300\n", "timed_out")):
        if os.path.exists(pids):
            os.remove(pids)
        answer = try_with(ESCAPING + ending)
        time.sleep(1)
        noted = open(pids).read().split() if os.path.exists(pids) else []
        left = [pid for pid in noted if alive(pid)]
        report(f"try of an agent with setsid and double-forked children that {label}: nothing "
               "runs a second later", answer.get("reason") == reason and len(noted) == 3
               and not left, f"{answer.get('reason')}, {len(noted)} children, alive: {left}")

    head, rest, capitals = KEY[:12], KEY[12:], KEY.upper()
    to_err = "' >&2\nexit 1\n"
    for label, stub, field in (
            ("the key straddling the 64 KiB cut of the error output",
             f"printf '%s' '{KEY}' >&2\n/usr/bin/head -c 65513 /dev/zero | /usr/bin/tr '\\0' x"
             " >&2\nexit 1\n", "log"),
            ("a window title (OSC) inside the key", f"printf '{head}\\033]0;t\\007{rest}{to_err}",
             "log"),
            ("a charset switch (tput sgr0) inside the key",
             f"printf '{head}\\033(B\\033[m{rest}{to_err}", "log"),
            ("the key in capitals", f"printf '{capitals}{to_err}", "log"),
            ("the key in capitals with a title inside, in the reply",
             claude_result(f"{capitals[:12]}\x1b]0;t\x07{capitals[12:]}"), "reply")):
        answer = try_with(stub)
        shown = answer.get(field, "")
        report(f"try: {label} stays hidden", not shows_part_of(shown, KEY)
               and "[hidden]" in shown, f"{field} starts {shown[:40]!r}")

    answer = try_with("printf '%s' \"$(/usr/bin/head -c 120000 /dev/zero | /usr/bin/tr '\\0' '[')\"\n")
    report("try: 120,000 '[' on standard output and exit 0 is no reply",
           answer.get("ok") is False and answer.get("reason") == "no_reply"
           and answer.get("log", "").startswith("[[["),
           f"ok {answer.get('ok')}, {answer.get('reason')}")
