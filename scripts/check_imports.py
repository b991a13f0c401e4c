#!/usr/bin/env python3
"""Checks which way includes run in agents/: no include cycle between modules, and the rooms
import one way (formats, catalog, then connect and tries beside each other, then dispatch).
Checks too that outside the tests, only the agent records (agents/catalog/agents/) name an
agent id, in agents/ and host/: everything else works from the records.

A module is a header with its source file; it depends on every agents/ header either includes.
Exits 1 and names what breaks a rule.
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

agent_records = agents / "catalog" / "agents"
spec_id = re.compile(r'\.id\s*=\s*"([^"]+)"')
spec_aliases = re.compile(r'\.aliases\s*=\s*\{([^}]*)\}')
spec_group = re.compile(r'\.group\s*=\s*"([^"]+)"')
quoted = re.compile(r'"([^"]+)"')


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

    problems += agent_id_problems()
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def agent_id_problems() -> list[str]:
    """Files outside the agent records and the tests that name an agent id or alias, or a connection
    group as a string (a branch on "claude" is knowledge of one agent too)."""
    ids: set[str] = set()
    groups: set[str] = set()
    for path in agent_records.glob("*.cpp"):
        text = path.read_text(encoding="utf-8")
        ids.update(spec_id.findall(text))
        groups.update(spec_group.findall(text))
        for aliases in spec_aliases.findall(text):
            ids.update(quoted.findall(aliases))
    if not ids:
        return [f"no agent ids found in {agent_records.relative_to(root)}:"
                " the check would see nothing"]
    named = re.compile(r"(?<![A-Za-z0-9_-])(" + "|".join(map(re.escape, sorted(ids))) +
                       r")(?![A-Za-z0-9_-])")
    group_named = re.compile(r'"(' + "|".join(map(re.escape, sorted(groups))) + r')"')
    problems = []
    for folder in (agents, root / "host"):
        for path in sorted(folder.rglob("*")):
            relative = path.relative_to(root)
            if (not path.is_file() or "tests" in relative.parts or
                    path.is_relative_to(agent_records)):
                continue
            text = path.read_text(encoding="utf-8", errors="ignore")
            for number, line in enumerate(text.splitlines(), 1):
                for found in named.findall(line):
                    problems.append(f"{relative}:{number} names the agent id {found}: only the"
                                    f" agent records in {agent_records.relative_to(root)} may")
                if groups:
                    for found in group_named.findall(line):
                        problems.append(f"{relative}:{number} names the connection {found}:"
                                        " only the agent records in"
                                        f" {agent_records.relative_to(root)} may")
    return problems


if __name__ == "__main__":
    sys.exit(main())
