#!/usr/bin/env bash
# Runs a test program under a private session bus with an unlocked GNOME
# Keyring of its own (in a temporary home), as a desktop session has one.
set -u
exe=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
export LOCALAPPDATA="$work/localappdata" QUILLORA_TEST_KEYRING=1 DISPLAY=
exec dbus-run-session -- bash -c '
  printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  exec "$@"' keyring "$exe" "$@"
