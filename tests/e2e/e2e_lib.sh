# Shared by the end-to-end scripts: a private Xvfb with a tray host, the
# program started in its own data and socket folders, PASS/FAIL bookkeeping.
# Source it after setting `exe`.

work=$(mktemp -d)
pids=()
failures=0

# Only our own children: a pid that was waited for earlier (the crash loop
# starts hundreds) may belong to another test's process by now.
own_child() {
  local key value
  while read -r key value; do
    # A bare `return` in the EXIT trap would give the status the script
    # ended with, and a failed test would leave its processes running.
    [[ "$key" == PPid: ]] && { [[ "$value" == "$$" ]]; return $?; }
  done 2>/dev/null <"/proc/$1/status"
  return 1
}

e2e_cleanup() {
  for pid in "${pids[@]}"; do own_child "$pid" && kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

# Polls a command for up to $1 tenths of a second.
wait_for() {
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

start_display() {
  # Xvfb picks a free display itself and reports it once it is ready, so that
  # tests running side by side never share (or fight over) one display.
  Xvfb -displayfd 1 -screen 0 1280x860x24 -nolisten tcp >"$work/display" 2>/dev/null &
  pids+=($!)
  wait_for 100 test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=:$(head -n1 "$work/display")
  wait_for 100 xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "Xvfb did not answer"; exit 1; }

  # The tray host is up once it owns its panel window; on a busy machine its
  # first start can be lost, so it gets a second one.
  local attempt
  for attempt in 1 2; do
    trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_for 150 sh -c 'xdotool search --class trayer >/dev/null 2>&1' && return 0
    kill "${pids[-1]}" 2>/dev/null || true
  done
  echo "trayer did not start"; cat "$work/trayer.log"; exit 1
}

# Starts the program in its own data and socket folders; sets $last_pid.
start() {
  local name=$1; shift
  mkdir -p "$work/$name/data" "$work/$name/tmp"
  # The socket folder doubles as the runtime folder, private as a session's is.
  chmod 700 "$work/$name/tmp"
  # Autostart entries go to a folder of the test's own; no session keyring.
  LOCALAPPDATA="$work/$name/data" TMPDIR="$work/$name/tmp" XDG_RUNTIME_DIR="$work/$name/tmp" \
    QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$work/$name/config" XDG_DATA_HOME="$work/$name/xdg-data" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    "$exe" "$@" >"$work/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}

socket_ready() { [[ -S "$1/Quillora-single-instance" ]]; }

# `start`, then waits for the program's single-instance socket, which it opens
# once it records copies; a program that never gets there ends the test, its
# log shown by `finish`. A run that was killed leaves its socket behind, and
# that one would be taken for the new start's: it goes first.
start_ready() {
  rm -f "$work/$1/tmp/Quillora-single-instance"
  start "$@"
  wait_for 150 socket_ready "$work/$1/tmp" && return 0
  fail "program $1 did not start"
  finish
  exit 1
}

# Clicks DX DY pixels from the top-left corner of WINDOW.
click_in() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}

# A real window manager on the display, for focus and window activation.
start_window_manager() {
  HOME="$work" openbox >/dev/null 2>&1 &
  pids+=($!)
  wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window' ||
    { echo "openbox did not start"; exit 1; }
}

# Entries in the history file named by $history (0 while it cannot be read).
count() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$history" 2>/dev/null || echo 0; }
has_count() { [[ "$(count)" == "$1" ]]; }

visible_window() { xdotool search --onlyvisible --name '^Quillora$' 2>/dev/null | head -n1; }
has_visible_window() { [[ -n "$(visible_window)" ]]; }
no_visible_window() { [[ -z "$(visible_window)" ]]; }

finish() {
  echo "$failures failed"
  if [[ $failures -ne 0 ]]; then
    # What the programs said helps with a failure seen only on a busy machine.
    for log in "$work"/*.log; do
      [[ -s "$log" ]] && { echo "--- $(basename "$log")"; tail -n 40 "$log"; }
    done
  fi
  [[ $failures -eq 0 ]]
}
