#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need. Safe to run again:
# it asks apt only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev libbrotli-dev brotli libcpp-httplib-dev libboost-dev libsqlite3-dev libsodium-dev
  libsecret-1-dev libtoml11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth imagemagick chromium fonts-noto-cjk python3
  g++-mingw-w64-x86-64 googletest wine wine64 librsvg2-bin icoutils
  dpkg-dev fakeroot lintian desktop-file-utils appstream wixl msitools
  python3-gi gir1.2-gtk-3.0 hicolor-icon-theme
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# The Windows build compiles the Brotli decoder from Debian's source package (`apt-get
# source`), which needs deb-src entries. They mirror the machine's
# own deb entries, so no archive address is written here.
deb_src=/etc/apt/sources.list.d/larkspan-deb-src.sources
needs_update=0
if [[ ! -e $deb_src ]] && ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list \
  /etc/apt/sources.list.d/; then
  echo "bootstrap: adding deb-src entries for the Windows build's sources"
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      if [[ -e $file ]]; then
        sed -e 's/^Types:.*$/Types: deb-src/' "$file"
        echo
      fi
    done
    if [[ -f /etc/apt/sources.list ]]; then
      # One-line entries become stanzas; options in brackets are dropped.
      sed -nE 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]+(.*)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
        /etc/apt/sources.list
    fi
  } | "${sudo_cmd[@]}" tee "$deb_src" >/dev/null
  needs_update=1
fi

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  needs_update=0
  # Unpacking without a sync after every file, which is much faster on a fresh machine; a package
  # unpacked when the power failed may need `apt-get install --reinstall`.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi
if ((needs_update)); then
  "${sudo_cmd[@]}" apt-get update -qq
fi
