#!/usr/bin/env python3
"""Two builds side by side on a returning user's daily start, in pairs.

Each pair is one saved-session start of build A and one of build B, in alternating order, each
build on a fresh copy of a profile it signed in to itself, on one virtual display against the
local service (startup_bench.py's saved-session column). On a noisy machine the medians of two
columns move together; the pairs' differences (B - A) are what show a change's own effect.

Printed per build, as medians: spawn -> first screen, -> interactive, PSS, and the page's own
phases from its marks: navigation -> first script, first script -> screen in the document,
screen in the document -> painted, navigation -> painted. Then the median and mean of the pairs'
differences of the last two. PSS reads higher than in startup_bench.py's table, where the
`serve` process running beside the columns shares the engine's library pages with them.

usage: pair_bench.py A/larkspan-desktop B/larkspan-desktop [--pairs 14]
"""

import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_bench as bench  # noqa: E402

PHASES = {
    "first script": ("navigationStart", "larkspan:first-script"),
    "screen in document": ("larkspan:first-script", "larkspan:first-screen-built"),
    "painted": ("larkspan:first-screen-built", "larkspan:first-screen"),
    "page": ("navigationStart", "larkspan:first-screen"),
}


def one_start(binary, env, site, profile):
    run = bench.run_reporting_program(
        [binary, "--smoke-test", "--smoke-hold-ms", "3000", "--site-url", site], env,
        f"{binary} (saved session)", profile)
    if run["screen"] != "main":
        raise RuntimeError(f"{binary}: the saved session opened {run['screen']!r}, not the main screen")
    marks = run["marks"]
    phases = {name: marks[end] - marks[begin] for name, (begin, end) in PHASES.items()
              if marks.get(begin) and marks.get(end)}
    return {"start": run["start"], "interactive": run["interactive"], "pss": run["pss"] / 1024,
            **phases}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--pairs", type=int, default=14)
    args = parser.parse_args()
    builds = [os.path.abspath(args.a), os.path.abspath(args.b)]
    devservice = os.path.join(os.path.dirname(builds[0]), "larkspan-devservice")

    xvfb, display = bench.start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    service, site = bench.start_devservice(devservice)
    # One profile per program; a build given twice (an A/A run) starts from the same one.
    profiles = {}
    runs = ([], [])
    try:
        for binary in builds:
            if binary not in profiles:
                profiles[binary] = bench.saved_session_profile(binary, env, site)
        for pair in range(args.pairs):
            for side in ((0, 1) if pair % 2 == 0 else (1, 0)):
                runs[side].append(one_start(builds[side], env, site, profiles[builds[side]]))
            print(f"pair {pair + 1}: A {runs[0][-1].get('page', 0):.0f} ms, "
                  f"B {runs[1][-1].get('page', 0):.0f} ms", file=sys.stderr)
    finally:
        bench.stop(service)
        bench.stop(xvfb)
        for profile in profiles.values():
            shutil.rmtree(profile, ignore_errors=True)

    for label, binary, side in zip("AB", builds, runs):
        print(f"{label} {binary}: " + ", ".join(
            f"{key} {statistics.median(r[key] for r in side if r.get(key) is not None):.1f}"
            for key in side[0]))
    a_runs, b_runs = runs
    for key in ("painted", "page"):
        differences = [b[key] - a[key] for a, b in zip(a_runs, b_runs) if key in a and key in b]
        if differences:
            print(f"B - A, {key}: median {statistics.median(differences):+.1f} ms, "
                  f"mean {statistics.mean(differences):+.1f} ms over {len(differences)} pairs")


if __name__ == "__main__":
    main()
