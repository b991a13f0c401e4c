"""What the connect-and-disconnect suites share besides the harness: the checks on the user's
files and on the requests, the case folders and the report."""

import json
import re
import tempfile
import tomllib
from pathlib import Path

from harness import BIN, HERE, POISON, StandIn, clean_env, native, run, tail  # noqa: F401

PROMPT = "Reply with one short line."
CLI_TIMEOUT = 120  # seconds: a loaded 2-core machine starts the Node CLIs slowly
KEY_HEADERS = ("authorization", "x-api-key", "x-goog-api-key")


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

    def finish(self, label):
        """Prints the failures and the count; the exit status."""
        for failure in self.failed:
            print(f"FAILED {failure}")
        print(f"{label}: {self.passed} passed, {len(self.failed)} failed")
        return 1 if self.failed else 0


def start_case(report, agent_id, label):
    """Announces a case; its folder, and in it the home, a project in the home, and a TMPDIR."""
    report.case = f"{agent_id}, {label}"
    print(f"\n{report.case}")
    case_dir = Path(tempfile.mkdtemp(prefix=f"larkspan-interop-{agent_id}-"))
    home, project, tmp = case_dir / "home", case_dir / "home" / "project", case_dir / "tmp"
    for folder in (project, tmp):
        folder.mkdir(parents=True)
    return case_dir, home, project, tmp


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
