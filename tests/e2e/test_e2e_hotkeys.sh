#!/usr/bin/env bash
# The real program on X11 as a user drives it: Xvfb with a tray host and a
# window manager, keys pressed with xdotool, a terminal as the other program.
# The window hotkey shows and hides the window; the quick-paste hotkey opens
# the menu at the pointer and the chosen entry arrives in the terminal; a
# favourite's hotkey pastes it; the autostart entry is written at start and
# follows the check box of the settings dialog.
#
#   test_e2e_hotkeys.sh PATH_TO_quillora
set -uo pipefail

exe=$(realpath "${1:?usage: test_e2e_hotkeys.sh PATH_TO_quillora}")
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
start_display
start_window_manager

history="$work/keys/data/Quillora/history.json"

start_ready keys --background
sleep 1

check "autostart entry written at start" \
  grep -q "^Exec=\"$exe\" --background$" "$work/keys/config/autostart/quillora.desktop"
check "the autostart entry is a valid desktop entry" \
  desktop-file-validate "$work/keys/config/autostart/quillora.desktop"

# --- The window hotkey toggles the window.
xdotool key ctrl+alt+v
if wait_for 50 has_visible_window; then pass "Ctrl+Alt+V shows the window"; else fail "Ctrl+Alt+V showed no window"; fi
xdotool key ctrl+alt+v
if wait_for 50 no_visible_window; then pass "Ctrl+Alt+V again hides it"; else fail "the window stayed"; fi

# --- Two texts copied in another program.
printf 'первая строка' | xclip -selection clipboard
wait_for 50 has_count 1
sleep 2.5 # a later copy would join the first in one rapid copy set
printf 'echo вставлено из меню' | xclip -selection clipboard
wait_for 50 has_count 2 || fail "copies were not captured"

# --- A terminal as the focused program; what it receives goes to a file.
out="$work/terminal.txt"
xterm -e sh -c "stty -echo; cat > '$out'" >/dev/null 2>&1 &
pids+=($!)
term_active() {
  local active
  active=$(xdotool getactivewindow 2>/dev/null) || return 1
  xprop -id "$active" WM_CLASS 2>/dev/null | grep -qi xterm
}
wait_for 100 sh -c "xdotool search --onlyvisible --class xterm >/dev/null 2>&1"
wait_for 50 term_active || xdotool search --onlyvisible --class xterm windowactivate 2>/dev/null
wait_for 50 term_active || fail "the terminal did not get the focus"
terminal_has() { grep -qF "$1" "$out" 2>/dev/null; }

# --- The quick-paste hotkey opens the menu at the pointer; the newest text is
# chosen with the keyboard (Down to "Текст", Right into it, Return).
xdotool mousemove 300 300
xdotool key ctrl+alt+x
sleep 1
[[ -n "${E2E_SHOT:-}" ]] && import -window root "$E2E_SHOT"
xdotool key Down
sleep 0.3
xdotool key Right
sleep 0.3
xdotool key Return
sleep 0.5
xdotool key Return # the terminal's cat takes whole lines
if wait_for 50 terminal_has "echo вставлено из меню"; then
  pass "the quick-paste choice arrives in the terminal"
else
  fail "nothing arrived from the quick-paste menu"; cat "$out" 2>/dev/null
fi

# --- A favourite with a hotkey pastes without a menu.
kill "$last_pid"; wait "$last_pid" 2>/dev/null
python3 - "$history" <<'PY'
import json, sys
path = sys.argv[1]
items = json.load(open(path, encoding='utf-8'))
for item in items:
    if item['content'] == 'первая строка':
        item['is_favorite'] = True
        item['favorite_hotkey'] = 'Ctrl+Alt+1'
json.dump(items, open(path, 'w', encoding='utf-8'), ensure_ascii=False, indent=2)
PY
start_ready keys --background
sleep 1
wait_for 50 term_active || xdotool search --onlyvisible --class xterm windowactivate 2>/dev/null
xdotool key ctrl+alt+1
sleep 0.5
xdotool key Return
if wait_for 50 terminal_has "первая строка"; then
  pass "the favourite's hotkey pastes it"
else
  fail "the favourite's hotkey pasted nothing"; cat "$out" 2>/dev/null; cat "$work/keys.log"
fi

# --- Autostart off and on again from the settings dialog: the gear in the
# window's title row, the "Остальное" page, its first check box, "Сохранить".
autostart_entry="$work/keys/config/autostart/quillora.desktop"
settings_dialog() { xdotool search --onlyvisible --name '^Настройки$' 2>/dev/null | head -n1; }
toggle_autostart() {
  wait_for 50 has_visible_window || xdotool key ctrl+alt+v
  wait_for 50 has_visible_window || return 1
  click_in "$(visible_window)" 265 38
  wait_for 50 sh -c "xdotool search --onlyvisible --name '^Настройки\$' >/dev/null 2>&1" || return 1
  sleep 0.5
  local dialog
  dialog=$(settings_dialog)
  click_in "$dialog" 77 206
  sleep 0.3
  click_in "$dialog" 219 87
  sleep 0.3
  click_in "$dialog" 702 676
  wait_for 50 sh -c "! xdotool search --onlyvisible --name '^Настройки\$' >/dev/null 2>&1"
}
toggle_autostart || fail "the settings dialog did not open or close"
check "autostart switched off in the settings removes the entry" wait_for 30 test ! -e "$autostart_entry"
toggle_autostart || fail "the settings dialog did not open or close"
check "switched on again, the entry is back" wait_for 30 test -e "$autostart_entry"
check "pointing at this program" grep -q "^Exec=\"$exe\" --background$" "$autostart_entry"

finish
