"""What both interoperability suites use: the scrubbed environment the CLIs run in, running a
program with its whole process group ended on a timeout, the desktop program's `native` mode and
the stand-in gateway."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
BIN = HERE / "node_modules" / ".bin"
NATIVE_TIMEOUT = 60

# Whatever the caller's environment holds must never reach a CLI: these point elsewhere, so a
# leak shows up as a wrong key or a missed request.
POISON = {
    name: "http://127.0.0.1:9/leaked" if "URL" in name or "PROXY" in name.upper() else "leaked"
    for name in (
        "OPENAI_API_KEY", "OPENAI_BASE_URL", "CODEX_HOME", "ANTHROPIC_API_KEY",
        "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL", "GEMINI_API_KEY",
        "GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_MODEL", "KIMI_API_KEY",
        "KIMI_BASE_URL", "KIMI_MODEL_NAME", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
        "http_proxy", "https_proxy", "all_proxy")
}


def prepare(args):
    """Checks that the program and the CLIs are there; poisons this process's environment."""
    args.desktop = str(Path(args.desktop).resolve())
    if not args.manual_config and not os.access(args.desktop, os.X_OK):
        sys.exit(f"interop: {args.desktop} is missing (build it first)")
    for tool in ("codex", "claude", "gemini"):
        if not (BIN / tool).exists():
            sys.exit(f"interop: {BIN / tool} is missing (run interop/run.sh, which runs npm ci)")
    os.environ.update(POISON)


def clean_env(home, tmp, extra=()):
    node = shutil.which("node")
    path = [str(BIN)] + ([str(Path(node).parent)] if node else []) + ["/usr/bin", "/bin"]
    return {"HOME": str(home), "PATH": ":".join(dict.fromkeys(path)), "TMPDIR": str(tmp),
            "LANG": "C.UTF-8", "TERM": "dumb", "NO_COLOR": "1", **dict(extra)}


def run(argv, cwd, env, timeout):
    """(exit code, stdout, stderr); the whole process group is ended on a timeout."""
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               errors="replace", start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        return None, out, err + f"\n(ended after {timeout} s)"


def native(desktop, op, payload, env, cwd):
    code, out, err = run([desktop, "native", op, json.dumps(payload)], cwd, env, NATIVE_TIMEOUT)
    try:
        answer = json.loads(out)
    except ValueError:
        answer = None
    if code != 0 or not isinstance(answer, dict) or answer.get("ok") is not True:
        return answer, [f"`native {op}` exited {code}: {out.strip() or err.strip()}"]
    return answer, []


class StandIn:
    def __init__(self, log, reply=None):
        """`reply`: what the model answers instead of stand_in.REPLY."""
        self.log = log
        self.process = subprocess.Popen([sys.executable, str(HERE / "stand_in.py"), str(log)]
                                        + ([reply] if reply is not None else []),
                                        stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["port"]

    def requests(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def tail(text, lines=15):
    return "\n".join(text.strip().splitlines()[-lines:])


def arguments(description):
    """The suites' command line: --desktop, --manual-config, --keep and the agent ids."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--desktop", default=str(HERE.parent / "build" / "larkspan-desktop"))
    parser.add_argument("--manual-config", action="store_true")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("agents", nargs="*")
    return parser.parse_args()


def end_case(stand_in, case_dir, keep):
    stand_in.stop()
    if keep:
        print(f"  kept {case_dir}")
    else:
        shutil.rmtree(case_dir, ignore_errors=True)
