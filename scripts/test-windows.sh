#!/usr/bin/env bash
# Cross-builds the Windows preset with mingw-w64, runs the agent operations suite and the host's
# Windows tests under Wine and checks larkspan-desktop.exe (its resources, imports, `native`,
# `ipc` and `serve`, and the window with a stand-in WebView2 runtime), all in one fresh Wine
# prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
# The cross build takes the asset generator and the web build from the Linux build.
[[ -f build/build.ninja ]] || cmake --preset default >/dev/null
cmake --build build -j"$jobs" --target embed_assets larkspan_web_assets
cmake --preset windows >/dev/null
cmake --build build-windows -j"$jobs"
exe=build-windows/larkspan-desktop.exe

check_prefix=test-windows
source scripts/lib/checks.sh

# Resources and imports need no Wine.
version_block() {
  wrestool -x --raw -t 16 "$exe" | python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
fixed = data.index(struct.pack("<I", 0xFEEF04BD))
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
text = data.decode("utf-16-le", "replace")
wanted = {"CompanyName": "larkspan", "FileDescription": "Larkspan", "ProductName": "Larkspan",
          "FileVersion": "0.2.39", "ProductVersion": "0.2.39"}
ok = (file_ms, file_ls, product_ms, product_ls) == (2, 39 << 16, 2, 39 << 16)
for key, value in wanted.items():
    ok = ok and (key + "\0" in text) and (value + "\0" in text.split(key + "\0", 1)[1][:40])
sys.exit(0 if ok else 1)'
}
icon_group() {
  local sizes ico
  ico=$(mktemp)
  wrestool -x -t 14 -n 32512 "$exe" >"$ico"
  sizes=$(icotool -l "$ico" |
    sed -nE 's/.*--width=([0-9]+) --height=\1 --bit-depth=32.*/\1/p' | tr '\n' ' ')
  rm -f "$ico"
  [[ $sizes == "16 32 48 64 128 256 " ]]
}
manifest_only_common_controls() {
  local manifest
  manifest=$(wrestool -x --raw -t 24 -n 1 "$exe")
  grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" &&
    ! grep -qiE 'dpiAware|requestedExecutionLevel|trustInfo' <<<"$manifest"
}
only_system_dlls() {
  local dlls
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
  local dll
  for dll in $dlls; do
    case $dll in
      # mswsock.dll: AcceptEx, which serve mode's Asio sockets use.
      kernel32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | bcrypt.dll | crypt32.dll | shell32.dll | \
        ole32.dll | user32.dll | gdi32.dll | advapi32.dll | shlwapi.dll) ;;
      *)
        echo "test-windows: $exe imports $dll" >&2
        return 1
        ;;
    esac
  done
}
check "version resource 0.2.39.0 and its strings" version_block
check "icon group 32512: 16 to 256 px, 32-bit" icon_group
check "manifest with Common Controls 6.0.0.0 only" manifest_only_common_controls
check "imports system DLLs only" only_system_dlls

wine=$(command -v wine64 || command -v wine || true)
if [[ -z $wine ]]; then
  echo "test-windows: wine is not installed (run scripts/bootstrap.sh)" >&2
  exit 1
fi

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
trap 'wineserver -k >/dev/null 2>&1 || true; [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null
      rm -rf "$WINEPREFIX"' EXIT

# The window needs a display: a virtual one, for the whole Wine session.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WINEPREFIX/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $WINEPREFIX/display ]] && break
  sleep 0.1
done
export DISPLAY=":$(tr -d '\n' <"$WINEPREFIX/display")"

echo "test-windows: preparing a Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w

# gtest's summary goes to stdout.
check "agent operations suite" "$wine" build-windows/larkspan_agents_tests.exe --gtest_color=no "$@"
check "host suite (WebView2 declarations, runtime choice)" \
  "$wine" build-windows/larkspan_host_windows_tests.exe --gtest_color=no

detect_codex() {
  local out
  out=$("$wine" "$exe" native detect_codex | tr -d '\r')
  grep -q '"platform":"win32"' <<<"$out" &&
    grep -qE '"configPath":"C:\\\\users\\\\[^"\\]+\\\\\.codex/config\.toml"' <<<"$out"
}
ipc_acl() {
  local out status=0
  out=$("$wine" "$exe" ipc 'plugin:event|listen' '{}' | tr -d '\r') || status=$?
  [[ $status -eq 1 && $out == '"Command plugin:event|listen not allowed by ACL"' ]]
}
# The page URL the program prints as its first line, once it is there (up to 30 s).
first_url() { # FILE
  local url=""
  for _ in $(seq 150); do
    url=$(head -n 1 "$1" 2>/dev/null | tr -d '\r')
    [[ $url == http* ]] && break
    sleep 0.2
  done
  echo "$url"
}
stop() { # PID
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
serve_answers() {
  local port=$((20000 + RANDOM % 20000)) out=$WINEPREFIX/serve.out url pid code_with code_without
  "$wine" "$exe" serve --port "$port" >"$out" 2>&1 &
  pid=$!
  url=$(first_url "$out")
  code_with=$(curl -s -o /dev/null -w '%{http_code}' "$url" || true)
  code_without=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/index.html" || true)
  stop "$pid"
  [[ $url == "http://127.0.0.1:$port/index.html?key="* && $code_with == 200 && $code_without == 403 ]]
}
# The same server code as on Linux; the hostile-input suite covers it there in full.
serve_holds() {
  local port=$((20000 + RANDOM % 20000)) out=$WINEPREFIX/serve-hostile.out url="" pid status=0
  "$wine" "$exe" serve --port "$port" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    url=$(head -n 1 "$out" | tr -d '\r')
    [[ $url == http* ]] && break
    sleep 0.2
  done
  python3 - "$url" <<'PY' || status=$?
import json, socket, sys, time
url = sys.argv[1]
port, key = int(url.split(":")[2].split("/")[0]), url.split("key=")[1]
host = f"127.0.0.1:{port}"
def exchange(data, conn=None):
    conn = conn or socket.create_connection(("127.0.0.1", port), timeout=10)
    conn.sendall(data)
    reply = b""
    while b"\r\n\r\n" not in reply:
        got = conn.recv(65536)
        if not got:
            break
        reply += got
    return reply
def command(body):
    return exchange((f"POST /ipc/ap_native HTTP/1.1\r\nHost: {host}\r\nX-Larkspan-Key: {key}\r\n"
                     f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
                     "Connection: close\r\n\r\n").encode() + body)
refused = exchange(f"POST /ipc/ap_native HTTP/1.1\r\nHost: {host}\r\n"
                   f"Content-Length: {1 << 30}\r\n\r\n".encode())
slow = socket.create_connection(("127.0.0.1", port), timeout=10)
slow.sendall(f"GET /shim.js HTTP/1.1\r\nHost: {host}\r\n".encode())
started = time.monotonic()
answered = command(b'{"op":"prepare_runtime"}')
seconds = time.monotonic() - started
deep = command(b'{"op":"detect","payload":' + b"[" * 100000 + b"]" * 100000 + b"}")
ok = refused.startswith(b"HTTP/1.1 403") and answered.startswith(b"HTTP/1.1 200") and \
    seconds < 2 and deep.startswith(b"HTTP/1.1 200") and b"x-larkspan-outcome: error" in deep.lower()
sys.exit(0 if ok else 1)
PY
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return $status
}
check "native detect_codex under Wine" detect_codex
check "ipc plugin:event|listen refused under Wine" ipc_acl
check "serve answers with the key, refuses without" serve_answers
check "serve refuses a 1 GiB body on its head, answers past a slow client, refuses deep JSON" \
  serve_holds

# ---- The window, with a stand-in WebView2 runtime --------------------------------------------
# host/tests/webview2_standin.cpp records what the program does with it in standin.log and
# drives a page session; see there. The program finds it through the environment variable,
# through registry entries like the runtime's installer writes, and as a loader beside it.
standin=build-windows/webview2-standin/EmbeddedBrowserWebView.dll
runtime_id='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
drive_c=$WINEPREFIX/drive_c
install_standin() { # FOLDER (under C:)
  mkdir -p "$drive_c/$1/EBWebView/x64"
  cp "$standin" "$drive_c/$1/EBWebView/x64/"
}
install_standin runtimes/named
install_standin runtimes/installed
mkdir -p "$drive_c/runtimes/empty" "$drive_c/app"
cp "$exe" "$standin" "$drive_c/app/"
mv "$drive_c/app/EmbeddedBrowserWebView.dll" "$drive_c/app/WebView2Loader.dll"
# The default browser is the stand-in's recorder, so opening a page leaves a line in the log.
for scheme in http https; do
  "$wine" reg add "HKCR\\$scheme\\shell\\open\\command" /ve /f \
    /d "rundll32.exe C:\\app\\WebView2Loader.dll,RecordOpen %1" >/dev/null 2>&1
done

# Runs the program once: run_program NAME PROGRAM [VAR=VALUE...]; results in $WINEPREFIX/NAME.
run_program() {
  local program=$2 out=$WINEPREFIX/$1
  shift 2
  mkdir -p "$out"
  local status=0
  env "$@" LARKSPAN_STANDIN_DIR="Z:${out//\//\\}" timeout 90 "$wine" "$program" \
    >"$out/stdout" 2>"$out/stderr" || status=$?
  echo "$status" >"$out/status"
}
# The page session's checks, on the log of one run.
window_session_ok() {
  local out=$WINEPREFIX/$1 environment=$2 log
  log=$(tr -d '\r' <"$out/standin.log" 2>/dev/null) || return 1
  local profile='user_data_folder=C:\\users\\[^\\]+\\AppData\\Local\\com\.larkspan\.desktop$'
  local -a wanted=(
    "^environment $environment $profile"
    '^window title=Larkspan client=1080x700 minimum=960x640 centred=1 icon=1 visible=1 dpi_awareness=2$'
    '^setting AreDevToolsEnabled=0$'
    '^setting IsZoomControlEnabled=0$'
    '^setting AreBrowserAcceleratorKeysEnabled=0$'
    '^controller AllowExternalDrop=0$'
    '^filter http://larkspan\.localhost/\* context=0$'
    '^controller bounds=1080x700$'
    '^controller IsVisible=1$'
    '^navigate http://larkspan\.localhost/index\.html$'
    '^navigation http://larkspan\.localhost/index\.html user=0 cancel=0$'
    '^response 1 GET http://larkspan\.localhost/index\.html status=200 reason=OK headers=Content-Type: text/html \|.*Access-Control-Allow-Origin: http://larkspan\.localhost \|Cache-Control: no-store \|.*X-Content-Type-Options: nosniff \|.* window_thread=1$'
    '^response 2 GET http://larkspan\.localhost/shim\.js status=200 reason=OK headers=Content-Type: text/javascript \|'
    '^response 3 POST http://larkspan\.localhost/ipc/ap_native status=200 reason=OK headers=Content-Type: application/json \|Cache-Control: no-store \|X-Larkspan-Outcome: ok \|.* window_thread=1$'
    '^response 4 POST http://larkspan\.localhost/ipc/ap_native status=200 reason=OK headers=Content-Type: application/json \|Cache-Control: no-store \|X-Larkspan-Outcome: error \|.* window_thread=1$'
    '^response 5 POST http://larkspan\.localhost/ipc/ap_native status=403 '
    '^navigation file:///C:/users/dropped\.txt user=1 cancel=1$'
    '^navigation https://example\.invalid/followed\?a=1&b=2 user=1 cancel=1$'
    '^navigation https://example\.invalid/redirected user=0 cancel=1$'
    '^new_window https://example\.invalid/new-window user=1 handled=1$'
    '^new_window https://example\.invalid/popup user=0 handled=1$'
    '^new_window javascript:alert\(1\) user=1 handled=1$'
    '^download http://larkspan\.localhost/report\.csv cancel=1$'
    '^permission camera state=2$'
    '^permission clipboard-read state=2$'
    # The watch saw another program write Claude Code's settings, and told the page.
    '^web_message \{"agents":\["claude-cli","claude-desktop"\]\}$'
    '^controller close$'
  )
  local pattern ok=0
  for pattern in "${wanted[@]}"; do
    if ! grep -qE "$pattern" <<<"$log"; then
      echo "test-windows: $1: no line matches $pattern" >&2
      ok=1
    fi
  done
  # Commands are answered in the order they were sent.
  [[ $(grep -oE '^response [34] ' <<<"$log" | tr -d '\n') == "response 3 response 4 " ]] || ok=1
  grep -q 'id="root"' "$out/response-1.body" && grep -q '__LARKSPAN_SETTINGS__' "$out/response-1.body" || ok=1
  cmp -s "$out/response-2.body" build/host/web-dist/shim.js || ok=1
  python3 - "$out/response-3.body" "$out/response-4.body" <<'PY' || ok=1
import json, sys
detect = json.load(open(sys.argv[1]))
unknown = json.load(open(sys.argv[2]))
assert detect["agentId"] == "claude-cli" and detect["platform"] == "win32", detect
assert detect["configPath"].endswith(".claude/settings.json"), detect
assert unknown == "unsupported native op: no_such_op", unknown
PY
  [[ $(cat "$out/status") == 0 ]] || { echo "test-windows: $1: exit status $(cat "$out/status")" >&2; ok=1; }
  return $ok
}
# The links the user followed and the new window the user asked for reached the browser
# opener; nothing else did (a script's own new window, a redirect, a dropped file).
links_opened_ok() {
  local out=$WINEPREFIX/$1 opened=""
  for _ in $(seq 50); do
    opened=$(grep -a '^opened ' "$out/standin.log" | tr -d '\r' | sort)
    [[ $(wc -l <<<"$opened") -ge 2 ]] && break
    sleep 0.2
  done
  sleep 1
  opened=$(grep -a '^opened ' "$out/standin.log" | tr -d '\r' | sort)
  [[ $opened == $'opened https://example.invalid/followed?a=1&b=2\nopened https://example.invalid/new-window' ]]
}

# No runtime: an empty folder in the variable and no registrations.
no_runtime_declined() {
  run_program no-runtime-exit "$exe" 'WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\runtimes\empty' \
    LARKSPAN_WEBVIEW2_MISSING=exit
  local out=$WINEPREFIX/no-runtime-exit
  [[ $(cat "$out/status") == 1 && ! -s $out/stdout ]] &&
    grep -qF 'error while running Larkspan: no WebView2 runtime in C:\runtimes\empty (named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER)' "$out/stderr"
}
# The browser instead: the page URL on stdout, answering; the browser is handed a one-time
# address without the key (a command line may be logged), which leads to that page once.
browser_fallback() { # NAME; its port goes to NAME/port
  local out=$WINEPREFIX/$1 url pid code opened="" first again
  mkdir -p "$out"
  WEBVIEW2_BROWSER_EXECUTABLE_FOLDER='C:\runtimes\empty' LARKSPAN_WEBVIEW2_MISSING=browser \
    LARKSPAN_STANDIN_DIR="Z:${out//\//\\}" "$wine" "$exe" >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  url=$(first_url "$out/stdout")
  code=$(curl -s -o /dev/null -w '%{http_code}' "$url" || true)
  for _ in $(seq 50); do
    opened=$(grep -a '^opened ' "$out/standin.log" 2>/dev/null | head -n 1 | tr -d '\r')
    [[ -n $opened ]] && break
    sleep 0.2
  done
  opened=${opened#opened }
  first=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$opened" || true)
  again=$(curl -s -o /dev/null -w '%{http_code}' "$opened" || true)
  stop "$pid"
  grep -qF 'error while running Larkspan: no WebView2 runtime' "$out/stderr" || return 1
  [[ $opened =~ ^http://127\.0\.0\.1:[0-9]+/launch\?token=[0-9a-f]{32}$ ]] || {
    echo "test-windows: $1: the browser was handed '$opened'" >&2
    return 1
  }
  [[ $first == "303 $url" && $again == 403 ]] || {
    echo "test-windows: $1: the one-time address answered '$first', then '$again'" >&2
    return 1
  }
  [[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/index\.html\?key= && $code == 200 ]] || return 1
  echo "${BASH_REMATCH[1]}" >"$out/port"
}
browser_port_remembered() {
  browser_fallback browser-first && browser_fallback browser-again || return 1
  local first again saved
  first=$(cat "$WINEPREFIX/browser-first/port")
  again=$(cat "$WINEPREFIX/browser-again/port")
  saved=$(cat "$drive_c"/users/*/AppData/Local/com.larkspan.desktop/browser-port | tr -d '\r\n')
  [[ $first == "$again" && $first == "$saved" ]]
}
check "no runtime, declined: the fatal line, exit 1" no_runtime_declined
check "no runtime: the page in the browser, on the remembered port" browser_port_remembered

window_named_folder() {
  run_program named "$exe" 'WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\runtimes\named'
  window_session_ok named 'entry=runtime runtime_type=1 options=none'
}
check "window, runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER" window_named_folder
check "window: followed links open in the browser, nothing else" links_opened_ok named

for key in Clients ClientState; do
  value=(/v pv /d 120.0.2210.91)
  [[ $key == ClientState ]] && value=(/v EBWebView /d 'C:\runtimes\installed')
  "$wine" reg add "HKLM\\Software\\Wow6432Node\\Microsoft\\EdgeUpdate\\$key\\$runtime_id" \
    "${value[@]}" /f >/dev/null 2>&1
done
window_registered() {
  run_program registered "$exe"
  window_session_ok registered 'entry=runtime runtime_type=0 options=none'
}
window_loader() {
  run_program loader 'C:\app\larkspan-desktop.exe'
  window_session_ok loader 'entry=loader browser_folder=\(none\)'
}
check "window, runtime found in the registry (per machine)" window_registered
check "window, WebView2Loader.dll beside the program" window_loader

checks_done
