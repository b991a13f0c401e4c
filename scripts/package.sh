#!/usr/bin/env bash
# Builds the two installable packages into dist/: the Debian package (CPack, from the release
# build) and the per-user Windows installer (wixl, from the mingw-w64 cross build).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh
jobs=${JOBS:-$(nproc)}
version=$(sed -nE 's/^project\(larkspan_desktop VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)

# The web build and the asset generator of the default build serve both packages, so the page
# is built once.
[[ -f build/build.ninja ]] || cmake --preset default >/dev/null
cmake --build build -j"$jobs" --target embed_assets larkspan_web_assets

echo "package: the Debian package (release build)"
source scripts/lib/release.sh
# The test command builds the same folder with the local service for its suites; the
# program's objects are the same either way.
configure_release -DLARKSPAN_DEVSERVICE=OFF
cmake --build build-release -j"$jobs"
rm -rf build-release/packages
(cd build-release && cpack -G DEB >/dev/null)

echo "package: the Windows installer (cross build)"
cmake --preset windows >/dev/null
cmake --build build-windows -j"$jobs" --target larkspan_msi

mkdir -p dist
cp "build-release/packages/larkspan-desktop_${version}_amd64.deb" \
  "build-windows/larkspan-desktop-${version}-x64.msi" dist/
echo "package: dist/larkspan-desktop_${version}_amd64.deb"
echo "package: dist/larkspan-desktop-${version}-x64.msi"
