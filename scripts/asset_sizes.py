#!/usr/bin/env python3
"""Prints the served and stored (Brotli) size of every embedded asset as a Markdown table and
checks the size budgets. Usage: scripts/asset_sizes.py [DIST]; exits 1 when a budget is
exceeded."""
import os
import subprocess
import sys

# Budgets in served bytes.
BUNDLE_BUDGET = 517_000  # the interface bundle, /assets/index-*.js
TOTAL_BUDGET = 810_000  # everything served


def is_bundle(path):
    name = os.path.basename(path)
    return path.startswith("/assets/") and name.startswith("index-") and name.endswith(".js")


def main():
    dist = sys.argv[1] if len(sys.argv) > 1 else "build/host/web-dist"
    rows = []
    for folder, _, files in os.walk(dist):
        for file in files:
            path = os.path.join(folder, file)
            served = os.path.getsize(path)
            stored = len(subprocess.run(["brotli", "-c", "-q", "11", path],
                                        capture_output=True, check=True).stdout)
            rows.append(("/" + os.path.relpath(path, dist), stored, served))
    rows.sort(key=lambda row: (row[0] != "/index.html", row[0]))
    print("| Asset | Stored (Brotli) | Served |")
    print("|---|---|---|")
    for path, stored, served in rows:
        print(f"| `{path}` | {stored:,} | {served:,} |")
    total_stored = sum(row[1] for row in rows)
    total_served = sum(row[2] for row in rows)
    print(f"| total ({len(rows)} assets) | {total_stored:,} | {total_served:,} |")

    bundle = sum(row[2] for row in rows if is_bundle(row[0]))
    checks = [("interface bundle", bundle, BUNDLE_BUDGET), ("everything served", total_served, TOTAL_BUDGET)]
    print()
    within = True
    for label, size, budget in checks:
        ok = size < budget
        within = within and ok
        print(f"{label}: {size:,} bytes served, budget {budget:,}: {'within' if ok else 'OVER'}")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
