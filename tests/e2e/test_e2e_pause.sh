#!/usr/bin/env bash
# The real program under Xvfb with a tray host: capture paused from the tray
# menu records nothing (also after a restart) until it is resumed there, and
# copies from a program on the ignored list are never recorded.
#
#   test_e2e_pause.sh PATH_TO_quillora PATH_TO_clip_owner
set -uo pipefail

exe=${1:?usage: test_e2e_pause.sh PATH_TO_quillora PATH_TO_clip_owner}
owner=${2:?usage: test_e2e_pause.sh PATH_TO_quillora PATH_TO_clip_owner}
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
start_display

data="$work/pause/data/Quillora"
history="$data/history.json"
preferences="$data/preferences.json"
paused_in_file() {
  python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["capture_paused"] is (sys.argv[2] == "true") else 1)' \
    "$preferences" "$1" 2>/dev/null
}
start_program() {
  start_ready pause --background
}
stop_program() { kill "$last_pid" 2>/dev/null; wait "$last_pid" 2>/dev/null; }

# The tray icon: the program's window docked in the tray host's panel, as
# "x y" of its centre on the screen.
tray_icon_centre() {
  xwininfo -root -tree 2>/dev/null | sed -n '/("panel" "trayer")/,/("trayer" "Trayer")/p' |
    grep '("quillora"' | head -n1 |
    sed -E 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4/' |
    awk '{ print $3 + int($1 / 2), $4 + int($2 / 2) }'
}
menu_open() { xdotool search --onlyvisible --class quillora 2>/dev/null | grep -q .; }
# Chooses the n-th entry of the tray menu by keyboard.
choose_tray_entry() {
  local n=$1 centre
  centre=$(tray_icon_centre)
  [[ -n "$centre" ]] || return 1
  # shellcheck disable=SC2086
  xdotool mousemove $centre click 3
  wait_for 50 menu_open || return 1
  sleep 0.3
  for _ in $(seq "$n"); do xdotool key Down; done
  xdotool key Return
}

start_program
wait_for 100 sh -c '[ -n "$(xwininfo -root -tree 2>/dev/null | grep "(\"quillora\"")" ]'
printf 'до паузы' | xclip -selection clipboard
wait_for 150 has_count 1 || fail "copy before the pause was not recorded"

# --- Pause from the tray menu: "Приостановить запись" is its second entry.
if choose_tray_entry 2 && wait_for 50 paused_in_file true; then
  pass "tray menu pauses capture (kept in preferences.json)"
else
  fail "tray menu did not pause capture"
fi
printf 'во время паузы' | xclip -selection clipboard
sleep 1.5
check "copy while paused is not recorded" has_count 1

# --- The pause outlasts a restart.
stop_program
start_program
printf 'пауза после перезапуска' | xclip -selection clipboard
sleep 1.5
check "pause lasts across a restart" has_count 1

# --- Resume from the tray menu: the same entry now reads "Возобновить запись".
if choose_tray_entry 2 && wait_for 50 paused_in_file false; then
  pass "tray menu resumes capture"
else
  fail "tray menu did not resume capture"
fi
printf 'после паузы' | xclip -selection clipboard
check "copy after resuming is recorded" wait_for 150 has_count 2
check "nothing copied during the pause is in the history" \
  sh -c "! grep -q -e 'во время паузы' -e 'после перезапуска' '$history'"

# --- Ignored programs: xclip on the list, the other client not.
stop_program
python3 - "$preferences" <<'PY'
import json, sys
path = sys.argv[1]
prefs = json.load(open(path))
prefs["ignored_programs"] = ["KeePassXC", "xclip"]
json.dump(prefs, open(path, "w"), ensure_ascii=False)
PY
start_program
# A copy from another program first: once it is recorded, capture is running.
# The same text offered again is no new entry.
for _ in 1 2 3 4 5; do
  "$owner" --text 'до игнорируемых' >"$work/owner.out" 2>/dev/null &
  pids+=($!)
  wait_for 30 has_count 3 && break
done
check "copy from another program is recorded" has_count 3
# xclip forks: the process that opened its X connection has exited by the
# time the copy arrives, and its child holds the clipboard.
printf 'пароль из игнорируемой программы' | xclip -selection clipboard
sleep 1.5
check "copy from an ignored program is not recorded" has_count 3
# With -quiet it stays in the foreground until the next copy takes over.
printf 'второй пароль из игнорируемой программы' | xclip -quiet -selection clipboard >/dev/null 2>&1 &
pids+=($!)
sleep 1.5
"$owner" --text 'из другой программы' >"$work/owner.out" 2>/dev/null &
pids+=($!)
check "copy after the ignored ones is recorded" wait_for 150 has_count 4
check "copies from an ignored program are not recorded (forking or not)" has_count 4
check "their text is nowhere in the history" sh -c "! grep -q 'игнорируемой' '$history'"

finish
