#!/usr/bin/env bash
# Builds both packages with scripts/package.sh and tests them by installing them: the .deb into
# a throwaway root whose package database is a copy of this machine's (so dpkg checks the
# computed dependencies against what is installed here), the MSI into a fresh Wine prefix.
# Pictures of the installed icon as a desktop shows it go to test-output/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/package.sh
version=$(sed -nE 's/^project\(larkspan_desktop VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
deb=$PWD/dist/larkspan-desktop_${version}_amd64.deb
msi=$PWD/dist/larkspan-desktop-${version}-x64.msi
app_id=com.larkspan.desktop
icon_sizes=(16 22 24 32 48 64 128 256)
pictures=$PWD/test-output/packages
# The system's Python, which has the GObject bindings (a pyenv one on PATH may not).
system_python=/usr/bin/python3

work=$(mktemp -d)
cleanup() {
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

check_prefix=test-packages
source scripts/lib/checks.sh
fail() {
  echo "test-packages: $*" >&2
  return 1
}

# ---- The Debian package ----------------------------------------------------------------

control_fields() {
  local field
  for field in Package Version Architecture Section Maintainer Homepage; do
    [[ -n $(dpkg-deb -f "$deb" "$field") ]] || {
      fail "control field $field is empty"
      return 1
    }
  done
  [[ $(dpkg-deb -f "$deb" Package) == larkspan-desktop &&
    $(dpkg-deb -f "$deb" Version) == "$version" &&
    $(dpkg-deb -f "$deb" Architecture) == amd64 &&
    $(dpkg-deb -f "$deb" Description) == "Larkspan desktop client"* ]] ||
    fail "control: $(dpkg-deb -f "$deb" Package Version Architecture Description | head -4)"
}

# dpkg-shlibdeps names the libraries the binary links; a hand-written list would not have
# the versions.
computed_dependencies() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "test-packages: Depends: $depends"
  local package
  for package in libc6 libstdc++6 libwebkit2gtk-4.1-0 libgtk-3-0 libsodium23 libsecret-1-0; do
    grep -qE "(^|, )${package//+/\\+} \(>= [^)]+\)" <<<"$depends" || {
      fail "Depends lacks $package (>= ...)"
      return 1
    }
  done
}

# Exactly these files: the program, its desktop integration and its documents; no local
# service, no test or development files.
package_contents() {
  local expected actual size
  expected=$(
    {
      echo ./usr/bin/larkspan-desktop
      echo ./usr/share/applications/$app_id.desktop
      echo ./usr/share/metainfo/$app_id.metainfo.xml
      for size in "${icon_sizes[@]}"; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
      done
      echo ./usr/share/icons/hicolor/scalable/apps/$app_id.svg
      echo ./usr/share/doc/larkspan-desktop/copyright
      echo ./usr/share/doc/larkspan-desktop/changelog.gz
      echo ./usr/share/man/man1/larkspan-desktop.1.gz
    } | sort
  )
  actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
  [[ $actual == "$expected" ]] ||
    fail "contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
}

# No errors and no warnings; the remaining informational tags are printed.
lintian_clean() {
  local out status=0
  out=$(lintian --tag-display-limit 0 --display-info "$deb" 2>&1) || status=$?
  [[ -z $out ]] || printf 'test-packages: lintian: %s\n' "${out//$'\n'/$'\n'test-packages: lintian: }"
  ! grep -qE '^[EW]: ' <<<"$out" || {
    fail "lintian reports errors or warnings"
    return 1
  }
  ((status == 0)) || fail "lintian exited $status"
}

root=$work/root
# A throwaway root: dpkg's database there starts as a copy of this machine's, so the install
# fails unless every computed dependency is installed here (the build machine has them all).
install_deb() {
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
  local as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(fakeroot)
  "${as_root[@]}" dpkg --root="$root" --force-not-root --force-script-chrootless --no-triggers --log=/dev/null \
    --install "$deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    return 1
  }
  [[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' \
    larkspan-desktop) == "install ok installed $version" ]]
}

installed_binary_is_stripped_release() {
  local binary=$root/usr/bin/larkspan-desktop
  [[ -x $binary ]] || {
    fail "$binary is not executable"
    return 1
  }
  ! readelf -S "$binary" | grep -qE '\.(symtab|debug_info)' || fail "$binary is not stripped"
}

# The program runs from where the package put it, with a private HOME.
installed_binary_detects() {
  local home=$work/home out
  mkdir -p "$home"
  out=$(env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" \
    larkspan-desktop native detect '{"agentId":"claude-cli"}')
  echo "test-packages: detect: $out"
  "$system_python" - "$out" "$home" <<'PY'
import json, sys
result, home = json.loads(sys.argv[1]), sys.argv[2]
assert result["agentId"] == "claude-cli" and result["platform"] == "linux", result
assert result["configPath"] == home + "/.claude/settings.json", result
assert result["available"] is False and result["configExists"] is False, result
PY
}

desktop_entry_valid() {
  local entry=$root/usr/share/applications/$app_id.desktop
  desktop-file-validate "$entry" &&
    grep -qx 'Name=Larkspan' "$entry" &&
    grep -qx 'Comment=Larkspan desktop client' "$entry" &&
    grep -qx 'Exec=larkspan-desktop' "$entry" &&
    grep -qx "Icon=$app_id" "$entry" &&
    grep -qx 'Categories=Development;Utility;' "$entry" &&
    grep -qx 'StartupWMClass=larkspan-desktop' "$entry"
}

icons_rendered() {
  local size png
  for size in "${icon_sizes[@]}"; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [[ $(identify -format '%w %h %[channels]' "$png") == "$size $size srgba" ]] || {
      fail "$png: $(identify -format '%w %h %[channels]' "$png")"
      return 1
    }
  done
  cmp -s web/public/brand/mark.svg "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
}

metainfo_valid() {
  local metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
  appstreamcli validate --no-net "$metainfo" &&
    grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" &&
    grep -q '<screenshot type="default">' "$metainfo" &&
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"
}

# A desktop finds the entry through XDG_DATA_DIRS (GLib loads it only when Exec is on PATH)
# and the icon by name through the hicolor theme; both must resolve inside the root. The
# icons it picks at 48 and 256 px are drawn on a light and a dark panel for a person to see.
desktop_finds_entry_and_icons() {
  mkdir -p "$pictures"
  env -u DISPLAY -u WAYLAND_DISPLAY PATH="$root/usr/bin:/usr/bin:/bin" \
    XDG_DATA_DIRS="$root/usr/share:/usr/share" XDG_DATA_HOME="$work/no-user-data" \
    "$system_python" - "$root" "$app_id" "$work/lookup" <<'PY'
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
root, app_id, out = sys.argv[1:4]
info = Gio.DesktopAppInfo.new(app_id + ".desktop")
assert info is not None, "the desktop entry is not found"
assert info.get_filename() == f"{root}/usr/share/applications/{app_id}.desktop", info.get_filename()
assert info.get_name() == "Larkspan" and info.get_executable() == "larkspan-desktop"
icon = info.get_icon().to_string()
assert icon == app_id, icon
theme = Gtk.IconTheme.new()
with open(out, "w") as paths:
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        found = theme.lookup_icon(icon, size, 0)
        want = f"{root}/usr/share/icons/hicolor/{size}x{size}/apps/{app_id}.png"
        assert found is not None and found.get_filename() == want, (size, found and found.get_filename())
        paths.write(f"{size} {found.get_filename()}\n")
PY
  local size png
  while read -r size png; do
    [[ $size == 48 || $size == 256 ]] || continue
    local pad=$((size / 2))
    convert \( -size $((size + 2 * pad))x$((size + 2 * pad)) xc:'#f6f5f4' "$png" -gravity center -composite \) \
      \( -size $((size + 2 * pad))x$((size + 2 * pad)) xc:'#242424' "$png" -gravity center -composite \) \
      +append "$pictures/icon-$size.png"
    echo "test-packages: picture of the $size px icon: $pictures/icon-$size.png"
  done <"$work/lookup"
}

# Every library the page bundles (the lock file's non-development packages) has a paragraph.
copyright_lists_bundled_libraries() {
  "$system_python" - packaging/copyright web/package-lock.json <<'PY'
import json, re, sys
copyright = open(sys.argv[1]).read()
lock = json.load(open(sys.argv[2]))
missing = []
for path, package in lock["packages"].items():
    if not path or package.get("dev") or package.get("devOptional"):
        continue
    name = path.removeprefix("node_modules/")
    licence = {"MIT": "Expat"}.get(package.get("license"), package.get("license"))
    paragraph = re.search(r"^Files: (?:.*\n )*.*web/node_modules/" + re.escape(name) +
                          r"/\*.*\n(?:(?!\n).*\n)*?License: (.*)$", copyright, re.M)
    if not paragraph or paragraph.group(1) != licence:
        missing.append(f"{name} ({licence})")
if missing:
    sys.exit("packaging/copyright lacks: " + ", ".join(missing))
PY
}

echo "test-packages: $deb"
check "control fields" control_fields
check "dependencies computed by dpkg-shlibdeps" computed_dependencies
check "package contents (no local service)" package_contents
check "lintian: no errors, no warnings" lintian_clean
check "copyright lists every bundled library" copyright_lists_bundled_libraries
check "installs into a throwaway root against this machine's packages" install_deb
check "installed binary is stripped" installed_binary_is_stripped_release
check "installed larkspan-desktop native detect with a private HOME" installed_binary_detects
check "desktop entry in /usr/share/applications passes desktop-file-validate" desktop_entry_valid
check "hicolor icons 16 to 256 px and scalable" icons_rendered
check "metainfo in /usr/share/metainfo passes appstreamcli validate" metainfo_valid
check "the desktop finds the entry and the icon by name" desktop_finds_entry_and_icons

# ---- The Windows installer ---------------------------------------------------------------

msi_table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
msi_property() { msi_table Property | awk -F'\t' -v key="$1" '$1 == key { print $2 }'; }

msi_summary_per_user() {
  local info
  info=$(msiinfo suminfo "$msi")
  # Source bit 8: no elevated privileges needed; no ALLUSERS: the per-user context.
  grep -qx 'Template: x64;1033' <<<"$info" &&
    grep -qx 'Author: larkspan' <<<"$info" &&
    grep -qE '^Source: (10|8) ' <<<"$info" &&
    [[ -z $(msi_property ALLUSERS) ]]
}
msi_version_and_publisher() {
  [[ $(msi_property ProductVersion) == "$version" && $(msi_property ProductName) == Larkspan &&
    $(msi_property Manufacturer) == larkspan &&
    $(msi_property UpgradeCode) == '{3E637C4C-A9A0-4390-9554-27DE67A06334}' &&
    $(msi_property ProductCode) =~ ^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$ &&
    $(msi_property ARPPRODUCTICON) == larkspan.ico ]]
}
msi_files() {
  msi_table File | grep -qP '^larkspan_desktop\.exe\tProgram\tlarkspan-desktop\.exe\t' &&
    msi_table File | grep -qP '^copyright\.txt\tProgram\tcopyright\.txt\t' &&
    msi_table Directory | grep -qP '^INSTALLDIR\tUserProgramsFolder\tLarkspan$' &&
    msi_table Directory | grep -qP '^UserProgramsFolder\tLocalAppDataFolder\tPrograms$' &&
    mkdir -p "$work/extract" && (cd "$work/extract" && msiextract "$msi" >/dev/null) &&
    cmp -s build-windows/larkspan-desktop.exe "$(find "$work/extract" -name larkspan-desktop.exe)"
}
msi_shortcut() {
  msi_table Shortcut |
    grep -qP '^StartMenuShortcut\tProgramMenuFolder\tLarkspan\tStartMenuShortcut\t\[#larkspan_desktop\.exe\]\t\tLarkspan desktop client\t\tlarkspan\.ico\t'
}
msi_upgrades_older() {
  msi_table Upgrade | grep -qP "^\{3E637C4C-A9A0-4390-9554-27DE67A06334\}\t\t${version//./\\.}\t\t1\t\tWIX_UPGRADE_DETECTED$" &&
    msi_table InstallExecuteSequence | grep -qP '^RemoveExistingProducts\t'
}

echo "test-packages: $msi"
check "MSI summary: x64, per-user, no elevation" msi_summary_per_user
check "MSI version $version, publisher larkspan, fixed upgrade code" msi_version_and_publisher
check "MSI files: the exe that was built, into LocalAppData\\Programs\\Larkspan" msi_files
check "MSI Start-menu shortcut with the icon" msi_shortcut
check "MSI removes older versions (MajorUpgrade)" msi_upgrades_older

wine=$(command -v wine64 || command -v wine || true)
[[ -n $wine ]] || {
  echo "test-packages: wine is not installed (run scripts/bootstrap.sh)" >&2
  exit 1
}
export WINEPREFIX=$work/wine WINEDEBUG=-all
# No .NET or Gecko prompts, and no menu entries written into this machine's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
echo "test-packages: preparing a Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
local_app_data=$user_dir/AppData/Local
program_dir=$local_app_data/Programs/Larkspan
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Larkspan.lnk"

# The user's data, which uninstalling must leave alone: the page's profile and the credentials
# key beside it, an agent's configuration and its backup.
user_files=(
  "$local_app_data/$app_id/EBWebView/Default/Local Storage/leveldb/000003.log"
  "$local_app_data/$app_id/credentials.key"
  "$user_dir/.codex/config.toml"
  "$user_dir/.codex/config.toml.bak.1765000000"
)
for file in "${user_files[@]}"; do
  mkdir -p "$(dirname "$file")"
  echo "user data: $file" >"$file"
done

msiexec() {
  local status=0
  "$wine" msiexec "$@" >/dev/null 2>&1 || status=$?
  wineserver -w
  return $status
}
# The product's Apps & features entries as "DisplayName|DisplayVersion|Publisher" lines. Windows
# keeps a per-user product's entry under HKCU, Wine under HKLM: both are read.
arp_entries() {
  local hive
  for hive in HKCU HKLM; do
    "$wine" reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null
  done | tr -d '\r' | awk '
    /^HKEY_/ { if (name == "Larkspan") print name "|" version "|" publisher; name = version = publisher = "" }
    $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 } $1 == "Publisher" { publisher = $3 }
    END { if (name == "Larkspan") print name "|" version "|" publisher }'
}
# Registered in the user's context, not the machine's.
registered_per_user() {
  "$wine" reg query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | tr -d '\r' |
    grep -qE 'ProductName +REG_SZ +Larkspan$'
}

# An older release first, so that installing this one must replace it.
IFS=. read -r major minor patch <<<"$version"
if ((patch > 0)); then
  older=$major.$minor.$((patch - 1))
elif ((minor > 0)); then
  older=$major.$((minor - 1)).0
else
  older=$((major - 1)).0.0
fi
older_msi=$work/larkspan-desktop-$older-x64.msi
packaging/build-msi.sh "$older" build-windows/larkspan-desktop.exe \
  build-windows/host/larkspan-desktop.ico packaging/copyright "$older_msi"
installed_older() { msiexec /i "$older_msi" /qn && [[ $(arp_entries) == "Larkspan|$older|larkspan" ]]; }
check "msiexec /i $older (an older release) in a fresh prefix" installed_older

installed() {
  msiexec /i "$msi" /qn &&
    [[ -f $program_dir/larkspan-desktop.exe && -f $program_dir/copyright.txt && -f $shortcut ]]
}
check "msiexec /i installs into LocalAppData\\Programs\\Larkspan with a Start-menu shortcut" installed
replaced_older() { [[ $(arp_entries) == "Larkspan|$version|larkspan" ]]; }
check "Apps & features: one entry, Larkspan $version by larkspan (the older one replaced)" replaced_older
check "installed for the user, not the machine" registered_per_user
not_downgraded() {
  ! msiexec /i "$older_msi" /qn && [[ $(arp_entries) == "Larkspan|$version|larkspan" ]]
}
check "the older release does not install over it" not_downgraded
installed_detect_codex() {
  local out
  out=$("$wine" "$program_dir/larkspan-desktop.exe" native detect_codex | tr -d '\r')
  echo "test-packages: detect_codex: $out"
  grep -q '"platform":"win32"' <<<"$out"
}
check "the installed exe answers native detect_codex" installed_detect_codex

# A rebuilt package of the installed version (another package code, the same product code)
# is refused or taken as the same product; it never makes a second entry.
rebuilt_not_beside() {
  local rebuilt=$work/rebuilt/larkspan-desktop-$version-x64.msi
  mkdir -p "$work/rebuilt"
  packaging/build-msi.sh "$version" build-windows/larkspan-desktop.exe \
    build-windows/host/larkspan-desktop.ico packaging/copyright "$rebuilt"
  msiexec /i "$rebuilt" /qn || true
  [[ $(arp_entries) == "Larkspan|$version|larkspan" && -f $program_dir/larkspan-desktop.exe ]]
}
check "a rebuilt package of the same version does not install beside it" rebuilt_not_beside

uninstalled() {
  msiexec /x "$msi" /qn && [[ ! -e $program_dir && ! -e $shortcut && -z $(arp_entries) ]]
}
check "msiexec /x removes the program, the shortcut and the entry" uninstalled
user_data_kept() {
  local file
  for file in "${user_files[@]}"; do
    [[ $(cat "$file" 2>/dev/null) == "user data: $file" ]] || {
      fail "$file was not kept"
      return 1
    }
  done
}
check "uninstalling keeps the profile, the credentials key and the agents' files" user_data_kept

checks_done
