#!/usr/bin/env python3
"""Checks which way includes run in agents/: no include cycle between modules, and the rooms
import one way (formats, catalog, then connect and tries beside each other, then dispatch).

A module is a header with its source file; it depends on every agents/ header either includes.
Exits 1 and names what breaks the rule.
"""
import re
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
agents = root / "agents"

# What each room may include besides itself, the platform seam and result.h.
allowed = {
    "formats": set(),
    "platform": {"formats"},
    "catalog": {"formats", "platform"},
    "connect": {"formats", "platform", "catalog"},
    "tries": {"formats", "platform", "catalog"},
    "": {"formats", "platform", "catalog", "connect", "tries"},  # dispatch at the top
}
include = re.compile(r'^\s*#\s*include\s+"agents/([^"]+)\.h"', re.M)


def room_of(module: str) -> str:
    parts = module.split("/")
    return parts[0] if len(parts) > 1 and parts[0] in allowed else ""


def main() -> int:
    graph: dict[str, set[str]] = {}
    for path in sorted(agents.rglob("*")):
        if path.suffix not in (".h", ".cpp") or "tests" in path.relative_to(agents).parts:
            continue
        module = str(path.relative_to(agents).with_suffix(""))
        deps = graph.setdefault(module, set())
        for dep in include.findall(path.read_text(encoding="utf-8")):
            if dep != module and dep != "result":
                deps.add(dep)

    problems = []
    for module, deps in graph.items():
        room = room_of(module)
        for dep in deps:
            other = room_of(dep)
            if other != room and other not in allowed[room]:
                problems.append(f"agents/{module} includes agents/{dep}.h ({room or 'top'} may not"
                                f" include {other or 'top'})")

    # Cycles, by depth-first search with colours.
    state: dict[str, int] = {}
    stack: list[str] = []

    def visit(module: str) -> None:
        state[module] = 1
        stack.append(module)
        for dep in sorted(graph.get(module, ())):
            if state.get(dep) == 1:
                cycle = stack[stack.index(dep):] + [dep]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif dep not in state:
                visit(dep)
        stack.pop()
        state[module] = 2

    for module in sorted(graph):
        if module not in state:
            visit(module)

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
