#!/bin/sh
# Builds the per-user MSI from larkspan-desktop.wxs with wixl.
# usage: build-msi.sh VERSION EXE ICON COPYRIGHT OUTPUT
set -eu
if [ $# -ne 5 ]; then
  echo "usage: $0 VERSION EXE ICON COPYRIGHT OUTPUT" >&2
  exit 2
fi
if ! command -v wixl >/dev/null 2>&1; then
  echo "build-msi: wixl is missing (run scripts/bootstrap.sh)" >&2
  exit 1
fi
version=$1
wxs=$(cd "$(dirname "$0")" && pwd)/larkspan-desktop.wxs
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac }
output=$(absolute "$5")
# The product code follows from the upgrade code and the version (a name-based UUID).
upgrade_code=$(sed -nE 's/.*UpgradeCode="([0-9A-F-]+)".*/\1/p' "$wxs")
product_code=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "larkspan-desktop " + sys.argv[2])).upper())' \
  "$upgrade_code" "$version")

# wixl (0.101) finds sources only by relative paths from its working folder: stage them.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
ln -s "$(absolute "$2")" "$stage/larkspan-desktop.exe"
ln -s "$(absolute "$3")" "$stage/larkspan.ico"
ln -s "$(absolute "$4")" "$stage/copyright.txt"

rm -f "$output"
status=0
# It says "unimplemented" about advertised shortcuts; ours is a plain one, so that line goes.
(cd "$stage" && wixl --arch x64 -D Version="$version" -D ProductCode="$product_code" \
  -D Exe=larkspan-desktop.exe \
  -D Icon=larkspan.ico -D Copyright=copyright.txt -o "$output" "$wxs") >"$stage/log" 2>&1 ||
  status=$?
grep -v 'builder.vala:[0-9]*: unimplemented' "$stage/log" >&2 || true
if [ $status -ne 0 ] || [ ! -s "$output" ]; then
  echo "build-msi: wixl failed ($status)" >&2
  rm -f "$output"
  exit 1
fi
