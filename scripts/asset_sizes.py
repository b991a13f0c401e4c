#!/usr/bin/env python3
"""Prints the served and stored (Brotli) size of every embedded asset as a Markdown table,
next to the sizes of the original client's assets. Usage: scripts/asset_sizes.py [DIST]"""
import os
import subprocess
import sys

# The original client's asset table: path or kind -> (stored, served) bytes.
ORIGINAL = {
    "/index.html": (206, 478), "/shim.js": (4155, 15116), "/brand.js": (826, 2214),
    "bundle": (296710, 1034943), "webview chunk": (1029, 3265), "stylesheet": (21511, 136079),
    "/assets/space-grotesk-700.ttf": (40153, 88256), "display font": (5164, 5160),
    "heading font": (4916, 4912), "wallet background": (1048952, 1048947),
    "gift picture": (20441, 20437), "default avatar": (17253, 17258),
    "openclaw logo": (1798, 4951), "/brand/mark.svg": (4291, 12543),
    "/brand/mark-white.svg": (4295, 12543), "/brand/silver.svg": (4216, 12429),
    "/brand/support-qr.png": (5810, 7489),
}


def original_of(path):
    if path in ORIGINAL:
        return ORIGINAL[path]
    name = os.path.basename(path)
    if name.startswith("index-") and name.endswith(".js"):
        return ORIGINAL["bundle"]
    if name.startswith("index-") and name.endswith(".css"):
        return ORIGINAL["stylesheet"]
    if name.startswith("jersey-10"):
        return ORIGINAL["display font"]
    if name.startswith("rem-"):
        return ORIGINAL["heading font"]
    return None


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
    print("| Asset | Stored (Brotli) | Served | Original stored | Original served |")
    print("|---|---|---|---|---|")
    for path, stored, served in rows:
        original = original_of(path)
        before = f"{original[0]:,} | {original[1]:,}" if original else "– | –"
        print(f"| `{path}` | {stored:,} | {served:,} | {before} |")
    total_stored = sum(row[1] for row in rows)
    total_served = sum(row[2] for row in rows)
    original_stored = sum(value[0] for value in ORIGINAL.values())
    original_served = sum(value[1] for value in ORIGINAL.values())
    print(f"| total ({len(rows)} assets; original 17) | {total_stored:,} | {total_served:,} | "
          f"{original_stored:,} | {original_served:,} |")


if __name__ == "__main__":
    main()
