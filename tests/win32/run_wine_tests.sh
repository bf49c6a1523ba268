#!/usr/bin/env bash
# Builds the Win32 backend and its test program with MinGW (static, warnings
# as errors) and runs it under Wine on a private X display, in a throw-away
# Wine prefix. Exits non-zero when the build fails, Wine fails, or any check
# fails.
#
# Usage: run_wine_tests.sh [output folder]   (default: a temporary folder)
set -euo pipefail

if [ "${1:-}" = "--inside-display" ]; then
    # Second stage, running under xvfb-run: the prefix and the program exist.
    exe="$2"
    log="$3"
    # Wine ends its console lines with CR LF.
    timeout 120 wine "$exe" 2>>"$log.stderr" | tr -d '\r' | tee "$log" || true
    timeout 30 wineserver -w || true
    exit 0
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(cd "$here/../../src" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillora-wine.XXXXXX")"
out="${1:-$work/build}"
mkdir -p "$out"

cleanup() {
    [ -n "${ws_server:-}" ] && kill "$ws_server" 2>/dev/null
    # Only this prefix's wineserver, which this script started.
    WINEPREFIX="$work/prefix" timeout 20 wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cxx=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++; do
    if command -v "$candidate" >/dev/null; then
        cxx="$candidate"
        break
    fi
done
for tool in wine wineserver xvfb-run timeout; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 1; }
done
[ -n "$cxx" ] || { echo "missing tool: x86_64-w64-mingw32-g++"; exit 1; }

exe="$out/Win32PlatformTests.exe"
echo "== building with $cxx"
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -static -I"$src" \
    "$src"/platform/win32/*.cpp \
    "$src/desktop/text_focus.cpp" \
    "$src/clipboard/dropfiles.cpp" \
    "$here/win32_platform_tests.cpp" \
    -luser32 -lgdi32 -lcrypt32 -ladvapi32 -lwinmm -lshell32 -lwinhttp \
    -o "$exe"

export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

log="$work/output.txt"
started=$(date +%s)
echo "== creating the Wine prefix"
timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
    'timeout 240 wineboot --init >/dev/null 2>&1; timeout 60 wineserver -w' || {
    echo "wineboot failed or timed out"
    exit 1
}
# The WebSocket peer for the socket cases; the program finds it by its port.
python3 "$here/ws_test_server.py" "$work/ws-port" &
ws_server=$!
for _ in $(seq 50); do [ -s "$work/ws-port" ] && break; sleep 0.1; done
export QUILLORA_WS_TEST_PORT="$(cat "$work/ws-port" 2>/dev/null || true)"
echo "== running the tests"
timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$here/run_wine_tests.sh" --inside-display "$exe" "$log" || true
echo "== Wine took $(( $(date +%s) - started )) s"

last="$(grep -v '^[[:space:]]*$' "$log" 2>/dev/null | tail -n 1 || true)"
if [[ "$last" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    if [ "${BASH_REMATCH[1]}" -gt 0 ] && [ "${BASH_REMATCH[2]}" -eq 0 ]; then
        exit 0
    fi
    exit 1
fi
echo "the test program did not finish (last line: '$last')"
[ -s "$log.stderr" ] && tail -n 20 "$log.stderr"
exit 1
