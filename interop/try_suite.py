#!/usr/bin/env python3
"""Interoperability of `try_agent`: the real agent CLIs, once connected, answer the try through
a stand-in gateway with the issued key; with the stand-in stopped, the try fails clearly within
its time limit.

Each case starts from a fresh private home: `native install` connects the agent to a stand-in,
then `native try_agent` runs the real CLI the way the desktop program does (the CLI found on
PATH, the program's own flags, a private working folder). The stand-in's reply carries the
issued key in capitals with a terminal title sequence inside it, which the answer must hide;
and a second after each try answers, nothing the CLI started may still run. Kimi Code is left
out: the package registries reachable here do not carry it.

usage: try_suite.py [--desktop PATH] [--manual-config] [--keep] [AGENT_ID ...]
  --manual-config  skips these cases: a try needs the program's own connection
  --keep           keep each case's folder and print where it is
Run through run.sh, after suite.py.
"""

import json
import os
import secrets
import sys
import tempfile
import time
from pathlib import Path

from harness import StandIn, arguments, clean_env, end_case, native, prepare, run, tail
from stand_in import REPLY
from common import Report, key_of
from suite import CLAUDE, CODEX, GEMINI

# Short enough for a suite, long enough for a Node CLI on a loaded machine to start and give up.
STOPPED_LIMIT_MS = 45_000
SLACK = 30  # seconds the program may take beyond the limit: starting, ending the tree, reading


def try_agent(desktop, root, agent_id, key, env, cwd, limit_ms=None):
    """The answer of `native try_agent`, and how long it took in seconds."""
    if limit_ms:
        env = {**env, "LARKSPAN_TRY_TIME_LIMIT_MS": str(limit_ms)}
    started = time.monotonic()
    code, out, err = run([desktop, "--site-url", root, "native", "try_agent",
                          json.dumps({"agentId": agent_id, "apiKey": key})], cwd, env,
                         (limit_ms or 90_000) / 1000 + SLACK)
    try:
        answer = json.loads(out)
    except ValueError:
        answer = {"unreadable": f"exit {code}: {tail(out)} {tail(err)}"}
    return answer, time.monotonic() - started


def shows_part_of(text, key):
    """Whether any eight characters of the key, in any letter case, are in the text."""
    text, key = text.lower(), key.lower()
    return any(key[at:at + 8] in text for at in range(len(key) - 7))


def still_running(home):
    """The processes whose environment names `home` as theirs: what a try started."""
    marker = b"HOME=" + os.fsencode(home) + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if marker in environ.read():
                    with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                        found.append(f"{entry}: {cmdline.read()[:80]!r}")
        except OSError:
            continue  # gone, or not ours
    return found


def run_agent(agent, args, report):
    report.case = agent.id
    print(f"\n{agent.id}")
    case_dir = Path(tempfile.mkdtemp(prefix=f"larkspan-try-{agent.id}-"))
    home, tmp = case_dir / "home", case_dir / "tmp"
    project = home / "project"
    for folder in (project, tmp):
        folder.mkdir(parents=True)
    key = "sk-ls-" + secrets.token_hex(24)
    capitals = key.upper()
    stand_in = StandIn(case_dir / "requests.jsonl",
                       f"{REPLY} {capitals[:12]}\x1b]0;t\x07{capitals[12:]}")
    root = f"http://127.0.0.1:{stand_in.port}"
    env = clean_env(home, tmp, agent.env)
    try:
        _, problems = native(args.desktop, "install",
                             {"agentId": agent.id, "modelApiBaseUrl": root, "apiKey": key,
                              "model": "interop-model"}, clean_env(home, tmp), project)
        report.check("native install answers ok", problems)

        answer, took = try_agent(args.desktop, root, agent.id, key, env, project)
        print(f"  note the try ran for {took:.1f} s")
        report.check("the try answers ok with the stand-in's reply, the key in it hidden",
                     [] if answer.get("ok") is True and REPLY in answer.get("reply", "")
                     and "[hidden]" in answer.get("reply", "")
                     else [json.dumps(answer)[:2000]])
        with_key = [r for r in stand_in.requests() if key_of(r["headers"]) == key]
        report.check("the request reached the stand-in with the issued key",
                     [] if with_key else [f"{r['method']} {r['path']}" for r in stand_in.requests()]
                     or ["no requests"])
        shown = json.dumps(answer, ensure_ascii=False)
        report.check("no part of the key is in the answer, in any letter case",
                     [shown[:2000]] if shows_part_of(shown, key) else [])
        time.sleep(1)
        report.check("nothing the try started runs a second after it answered",
                     still_running(home))
        # The CLIs keep files of their own in TMPDIR; the try's folder is ours.
        report.check("the try's folder is gone",
                     [str(p) for p in tmp.iterdir() if p.name.startswith("larkspan-")])

        stand_in.stop()
        answer, took = try_agent(args.desktop, root, agent.id, key, env, project,
                                 STOPPED_LIMIT_MS)
        print(f"  note with the stand-in stopped the try ran for {took:.1f} s: "
              f"{answer.get('reason')} {answer.get('exitCode')}")
        report.check("with the stand-in stopped the try fails, saying why",
                     [] if answer.get("ok") is False
                     and answer.get("reason") in ("exited", "timed_out", "no_reply")
                     else [json.dumps(answer)[:2000]])
        report.check("... within its limit",
                     [] if took < STOPPED_LIMIT_MS / 1000 + SLACK else [f"took {took:.1f} s"])
        time.sleep(1)
        report.check("... and nothing it started runs a second later", still_running(home))
    finally:
        end_case(stand_in, case_dir, args.keep)


def main():
    args = arguments(__doc__.split("\n")[0])
    if args.manual_config:
        print("interop try: skipped (--manual-config)")
        return 0
    prepare(args)
    report = Report()
    for agent in (CODEX, CLAUDE, GEMINI):
        if not args.agents or agent.id in args.agents:
            run_agent(agent, args, report)
    return report.finish("interop try")


if __name__ == "__main__":
    sys.exit(main())
