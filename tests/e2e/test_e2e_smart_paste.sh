#!/usr/bin/env bash
# The real program on X11: a text card and a picture card copied from the
# window within two seconds form one rapid copy set; the next Ctrl+V in
# another program pastes the set part by part, the text first and then the
# picture, each in its own format; afterwards the clipboard holds the whole
# set again, and the next Ctrl+V pastes it part by part once more.
#
#   test_e2e_smart_paste.sh PATH_TO_quillora PATH_TO_paste_target
set -uo pipefail

exe=$(realpath "${1:?usage: test_e2e_smart_paste.sh PATH_TO_quillora PATH_TO_paste_target}")
target=$(realpath "${2:?usage: test_e2e_smart_paste.sh PATH_TO_quillora PATH_TO_paste_target}")
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
start_display
start_window_manager

history="$work/keys/data/Quillora/history.json"

start_ready keys --background
sleep 1

# --- A picture, then a text, copied in other programs (far enough apart not
# to join one set). The window lists the text first, the picture beside it.
convert -size 48x36 xc:firebrick "$work/picture.png"
xclip -selection clipboard -t image/png -i "$work/picture.png"
wait_for 50 has_count 1 || fail "the picture was not captured"
sleep 2.5
text="Текст из набора $RANDOM"
printf '%s' "$text" | xclip -selection clipboard
wait_for 50 has_count 2 || fail "the text was not captured"

# --- The other program, focused once the set is made.
log="$work/pastes.txt"
"$target" "$log" >"$work/target.log" 2>&1 &
pids+=($!)
wait_for 100 sh -c "xdotool search --onlyvisible --name '^paste-target\$' >/dev/null 2>&1" ||
  { fail "the paste target did not show"; finish; exit 1; }
target_window=$(xdotool search --onlyvisible --name '^paste-target$' | head -n1)

# --- Both cards' copy buttons clicked within two seconds. The cards' copy
# buttons sit 114 and 263 pixels from the window's left edge, 197 from its top
# (two columns of cards under the tabs and the search row).
xdotool key ctrl+alt+v
wait_for 50 has_visible_window || { fail "the window did not show"; finish; exit 1; }
sleep 0.5
click_in "$(visible_window)" 114 197
sleep 0.4
click_in "$(visible_window)" 263 197
sleep 0.5
[[ -n "${E2E_SHOT:-}" ]] && import -window root "$E2E_SHOT"
check "the clipboard holds the set's text" \
  sh -c "timeout 5 xclip -selection clipboard -o 2>/dev/null | grep -qF '$text'"
html_has_picture() {
  timeout 5 xclip -selection clipboard -t text/html -o 2>/dev/null | grep -q '<img [^>]*src="data:image/png;base64,'
}
check "and its picture, embedded in the HTML" html_has_picture

# --- Ctrl+V in the other program: the text, then the picture.
xdotool windowactivate --sync "$target_window" 2>/dev/null
sleep 0.3
xdotool key ctrl+v
pasted_twice() { [[ $( { wc -l <"$log"; } 2>/dev/null || echo 0) -ge 2 ]]; }
if wait_for 50 pasted_twice; then
  check "first paste: the text alone" test "$(sed -n 1p "$log")" == "text $text"
  check "second paste: the picture alone" test "$(sed -n 2p "$log")" == "image 48x36"
else
  fail "the set was not pasted part by part"; cat "$log" 2>/dev/null
fi
sleep 1
check "one Ctrl+V gave exactly two pastes" test "$(wc -l <"$log")" -eq 2
check "the clipboard holds the whole set again" html_has_picture

# --- The set stays armed: the next Ctrl+V pastes it part by part once more.
xdotool key ctrl+v
pasted_again() {
  [[ $(wc -l <"$log") -eq 4 && "$(sed -n 3p "$log")" == "text $text" &&
     "$(sed -n 4p "$log")" == "image 48x36" ]]
}
check "a second Ctrl+V pastes the set part by part again" wait_for 50 pasted_again

finish
