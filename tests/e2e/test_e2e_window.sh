#!/usr/bin/env bash
# The real program under Xvfb with a tray host: a "--background" start shows
# no window until a second start hands over; a normal start shows the window
# in the bottom-right corner of the screen.
#
#   test_e2e_window.sh PATH_TO_quillora
set -uo pipefail

exe=${1:?usage: test_e2e_window.sh PATH_TO_quillora}
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
start_display

visible_window() { xdotool search --onlyvisible --name '^Quillora$' 2>/dev/null | head -n1; }
has_visible_window() { [[ -n "$(visible_window)" ]]; }

# --- Background start: no window, a tray icon, the window on hand-over.
start background --background
bg_pid=$last_pid
if wait_for 150 socket_ready "$work/background/tmp"; then
  sleep 1.5 # let start-up finish; a window would be mapped by now
  if has_visible_window; then fail "--background showed a window"; else pass "--background shows no window"; fi
  if kill -0 "$bg_pid" 2>/dev/null; then pass "background instance keeps running"; else fail "background instance exited"; fi
  # The tray icon is embedded into the tray host as a child of its panel.
  if xwininfo -root -tree 2>/dev/null | sed -n '/("panel" "trayer")/,/("trayer" "Trayer")/p' |
    grep -q '("quillora"'; then
    pass "tray icon docked in the tray host"
  else
    fail "no tray icon in the tray host"
  fi
  LOCALAPPDATA="$work/background/data" TMPDIR="$work/background/tmp" QT_QPA_PLATFORM=xcb \
    timeout 20 "$exe" >"$work/second.log" 2>&1
  second_rc=$?
  [[ $second_rc -eq 0 ]] && pass "second start exits 0" || fail "second start exited $second_rc"
  if wait_for 100 has_visible_window; then pass "hand-over shows the window"; else fail "hand-over showed no window"; fi
else
  fail "background instance never listened"; cat "$work/background.log"
fi
kill "$bg_pid" 2>/dev/null; wait "$bg_pid" 2>/dev/null
wait_for 50 sh -c '! xdotool search --onlyvisible --name "^Quillora\$" >/dev/null 2>&1'

# --- Normal start: the window shows at once, compact, in the bottom-right corner.
start normal
normal_pid=$last_pid
if wait_for 150 has_visible_window; then
  pass "normal start shows the window"
  eval "$(xdotool getwindowgeometry --shell "$(visible_window)")"
  eval "$(xdotool getdisplaygeometry --shell | sed 's/^/SCREEN_/')"
  if [[ "$WIDTH" == 340 && "$HEIGHT" == 650 && $((X + WIDTH)) == "$SCREEN_WIDTH" && $((Y + HEIGHT)) == "$SCREEN_HEIGHT" ]]; then
    pass "compact window in the bottom-right corner"
  else
    fail "window at ${X},${Y} ${WIDTH}x${HEIGHT} on ${SCREEN_WIDTH}x${SCREEN_HEIGHT}"
  fi
else
  fail "normal start showed no window"; cat "$work/normal.log"
fi
kill "$normal_pid" 2>/dev/null; wait "$normal_pid" 2>/dev/null

finish
