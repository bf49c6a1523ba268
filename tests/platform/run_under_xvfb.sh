#!/usr/bin/env bash
# Runs a test program on a private Xvfb with a window manager (openbox), US and
# Russian layouts, and a session bus of its own; passes the program's result on.
set -u
exe=$1; shift
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 1 -screen 0 1280x860x24 -nolisten tcp >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
HOME="$work" openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
# The keymap change only sticks once a client (the window manager) is up.
for _ in $(seq 50); do
  setxkbmap -layout us,ru && setxkbmap -query | grep -q 'us,ru' && break
  sleep 0.1
done
setxkbmap -query | grep -q 'us,ru' || { echo "setxkbmap failed"; exit 1; }
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" LOCALAPPDATA="$work/localappdata"
export QT_QPA_PLATFORM=xcb QUILLORA_TEST_WORK="$work"
dbus-run-session -- "$exe" "$@"
