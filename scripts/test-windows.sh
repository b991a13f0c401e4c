#!/usr/bin/env bash
# Cross-builds the Windows preset with mingw-w64, runs the agent operations suite under Wine and
# checks larkspan-desktop.exe (its resources, imports, `native`, `ipc` and `serve`), all in one
# fresh Wine prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
# The cross build takes the asset generator and the web build from the Linux build.
[[ -f build/build.ninja ]] || cmake --preset default >/dev/null
cmake --build build -j"$jobs" --target embed_assets larkspan_web_assets
cmake --preset windows >/dev/null
cmake --build build-windows -j"$jobs"
exe=build-windows/larkspan-desktop.exe

failures=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "test-windows: ok   $name"
  else
    echo "test-windows: FAIL $name" >&2
    failures=$((failures + 1))
  fi
}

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
        ole32.dll) ;;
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
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

echo "test-windows: preparing a Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w

# gtest's summary goes to stdout.
check "agent operations suite" "$wine" build-windows/larkspan_agents_tests.exe --gtest_color=no "$@"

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
serve_answers() {
  local port=$((20000 + RANDOM % 20000)) out=$WINEPREFIX/serve.out url="" pid code_with code_without
  "$wine" "$exe" serve --port "$port" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    url=$(head -n 1 "$out" | tr -d '\r')
    [[ $url == http* ]] && break
    sleep 0.2
  done
  code_with=$(curl -s -o /dev/null -w '%{http_code}' "$url" || true)
  code_without=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/index.html" || true)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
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

if ((failures)); then
  echo "test-windows: $failures check(s) failed" >&2
  exit 1
fi
