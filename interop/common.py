"""What the interoperability suites share: the private home and its CLIs, the stand-in gateway,
the checks on requests and on the user's files, and the report."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import tomllib
from pathlib import Path

HERE = Path(__file__).resolve().parent
BIN = HERE / "node_modules" / ".bin"
PROMPT = "Reply with one short line."
CLI_TIMEOUT = 120  # seconds: a loaded 2-core machine starts the Node CLIs slowly
NATIVE_TIMEOUT = 60
KEY_HEADERS = ("authorization", "x-api-key", "x-goog-api-key")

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


# --- reading the files -----------------------------------------------------------------------

def split_json_comments(text):
    """JSON with // and /* */ comments, as Gemini CLI accepts it: (plain JSON, the comments)."""
    out, comments, i, n = [], [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i) or text.startswith("/*", i):
            if text.startswith("//", i):
                end = text.find("\n", i)
            else:
                end = text.find("*/", i + 2)
                end = end + 2 if end >= 0 else end
            end = n if end < 0 else end
            comments.append(text[i:end].rstrip("\r"))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out), comments


def strip_json_comments(text):
    return split_json_comments(text)[0]


def toml_comments(text):
    """The comments of a TOML text: what follows a "#" outside a string, line by line."""
    comments = []
    for line in text.splitlines():
        quote = None
        for i, c in enumerate(line):
            if quote:
                quote = None if c == quote and line[i - 1] != "\\" else quote
            elif c in "\"'":
                quote = c
            elif c == "#":
                comments.append(line[i:].rstrip("\r"))
                break
    return comments


def comments_of(name, text):
    if name.endswith(".json"):
        return split_json_comments(text)[1]
    if name.endswith(".toml") or name.endswith(".env"):
        return toml_comments(text)
    return []


def lost_comments(name, before, after):
    """The comments of the user's file that `after` no longer holds."""
    kept = comments_of(name, after)
    return [f"{name}: {comment!r}" for comment in comments_of(name, before)
            if comment not in kept]


def parse(name, text):
    """A settings file as data: a dict for JSON and TOML, a list of lines for a .env."""
    if name.endswith(".env"):
        return [line for line in text.splitlines() if line.strip()]
    if name.endswith(".toml"):
        return tomllib.loads(text)
    return json.loads(strip_json_comments(text))


def leaves(document, path=()):
    if isinstance(document, dict) and document:
        for key, value in document.items():
            yield from leaves(value, path + (key,))
    else:
        yield path, document


def lookup(document, path):
    for key in path:
        if not isinstance(document, dict) or key not in document:
            return KeyError
        document = document[key]
    return document


def lost_settings(name, before, after, may_change):
    """The user's settings in `before` that `after` no longer holds, outside `may_change`."""
    try:
        old, new = parse(name, before), parse(name, after)
    except ValueError as error:
        return [f"{name} no longer parses: {error}"]
    if isinstance(old, list):  # .env lines: every line that sets another name stays as it was
        return [line for line in old
                if line.split("=", 1)[0].removeprefix("export ").strip() not in may_change
                and line not in new]
    return [f"{name}: {'.'.join(path) or '(top level)'}" for path, value in leaves(old)
            if not any(path[:len(prefix)] == prefix for prefix in may_change)
            and lookup(new, path) != value]


def trust_project(home, project):
    # The user trusted the project folder once; an untrusted folder ignores ~/.gemini/.env.
    (home / ".gemini").mkdir(exist_ok=True)
    (home / ".gemini/trustedFolders.json").write_text(json.dumps({str(project): "TRUST_FOLDER"}))
    # The project's own settings, not the user's: no usage statistics. (Only the interactive
    # mode checks for updates; a machine-wide settings file is skipped under a world-writable
    # /tmp.)
    (project / ".gemini").mkdir()
    (project / ".gemini/settings.json").write_text(
        json.dumps({"privacy": {"usageStatisticsEnabled": False}}))


# --- running ---------------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.passed, self.failed, self.case = 0, [], ""

    def check(self, name, problems):
        problems = [problems] if isinstance(problems, str) else list(problems)
        if problems:
            self.failed.append(f"{self.case}: {name}")
            print(f"  FAIL {name}")
            for problem in problems:
                print(f"       {problem}")
        else:
            self.passed += 1
            print(f"  ok   {name}")


def start_case(report, agent_id, label):
    """Announces a case; its folder, and in it the home, a project in the home, and a TMPDIR."""
    report.case = f"{agent_id}, {label}"
    print(f"\n{report.case}")
    case_dir = Path(tempfile.mkdtemp(prefix=f"larkspan-interop-{agent_id}-"))
    home, project, tmp = case_dir / "home", case_dir / "home" / "project", case_dir / "tmp"
    for folder in (project, tmp):
        folder.mkdir(parents=True)
    return case_dir, home, project, tmp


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
    def __init__(self, log):
        self.log = log
        self.process = subprocess.Popen([sys.executable, str(HERE / "stand_in.py"), str(log)],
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


def request_checks(report, endpoint, requests, key, wants_model, model_label, whose="issued"):
    """The call `endpoint` reached the stand-in with `key` asking for a model `wants_model`
    accepts, and no request carried another key."""
    calls = [r for r in requests if r["method"] == "POST"
             and re.fullmatch(endpoint, r["path"].split("?", 1)[0])]
    shown = [f"{r['method']} {r['path']} -> {r['status']}" for r in requests] or ["no requests"]
    with_key = [r for r in calls if key_of(r["headers"]) == key]
    report.check(f"{endpoint} reached the stand-in with the {whose} key",
                 [] if with_key else ["requests seen:"] + shown)
    models = sorted({str(r["model"]) for r in with_key})
    report.check(f"... and asked for the model {model_label}",
                 [] if with_key and all(wants_model(r["model"]) for r in with_key)
                 else [f"models asked for: {models}"])
    foreign = [f"{r['path']}: {name}: {value[:24]}..." for r in requests
               for name, value in r["headers"].items()
               if name in KEY_HEADERS and value not in (key, "Bearer " + key)]
    report.check("no request carried another key", foreign)
    unknown = [f"{r['method']} {r['path']}" for r in requests if r["status"] == 404]
    if unknown:
        print(f"  note calls the stand-in does not answer: {', '.join(unknown)}")


def key_of(headers):
    for name in KEY_HEADERS:
        value = headers.get(name)
        if value:
            return value.removeprefix("Bearer ")
    return None
