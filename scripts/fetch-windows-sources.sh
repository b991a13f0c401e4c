#!/usr/bin/env bash
# Fetches and unpacks Debian source packages for the Windows build, which compiles a few
# libraries itself (there are no mingw packages of them). Usage: DEST PACKAGE...
# Each package ends up as DEST/PACKAGE (a link to the unpacked tree); a finished package is
# not fetched again.
set -euo pipefail
dest=$1
shift
mkdir -p "$dest"
cd "$dest"

for package in "$@"; do
  [[ -e $package.done && -e $package ]] && continue
  rm -rf "$package" "$package.done" "$package-work"
  mkdir "$package-work"
  # The newest version first; an older one only when the newest cannot be fetched.
  mapfile -t versions < <(apt-cache showsrc "$package" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u -r -V)
  if ((${#versions[@]} == 0)); then
    echo "fetch-windows-sources: no source package $package (run scripts/bootstrap.sh)" >&2
    exit 1
  fi
  fetched=""
  for version in "${versions[@]}"; do
    if (cd "$package-work" && apt-get source -qq --only-source "$package=$version" >/dev/null 2>&1); then
      fetched=$version
      break
    fi
    rm -rf "$package-work"/*
  done
  if [[ -z $fetched ]]; then
    echo "fetch-windows-sources: cannot fetch the source of $package" >&2
    exit 1
  fi
  tree=$(find "$package-work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  ln -s "$tree" "$package"
  echo "$fetched" >"$package.done"
  echo "fetch-windows-sources: $package $fetched"
done
