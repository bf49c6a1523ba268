#!/usr/bin/env bash
# The real program under Xvfb, fed by real X11 clients (xclip and a small
# clipboard owner): every kind of copy lands in history.json as it should.
#
#   test_e2e_capture.sh PATH_TO_quillora PATH_TO_clip_owner
set -uo pipefail

exe=${1:?usage: test_e2e_capture.sh PATH_TO_quillora PATH_TO_clip_owner}
owner=${2:?usage: test_e2e_capture.sh PATH_TO_quillora PATH_TO_clip_owner}
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
start_display

export COMPUTERNAME=E2E-DESK
start_ready capture --background
history="$work/capture/data/Quillora/history.json"

# Prints one field of the newest entry.
newest() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0][sys.argv[2]])' "$history" "$1"; }
sha() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }

# Offers content with the owner client and waits until the program has read it.
offer() { "$owner" "$@" >"$work/owner.out" 2>/dev/null & pids+=($!); wait_for 150 grep -q owned "$work/owner.out"; }

# --- Plain text: trimmed, hashed, from this device.
printf '  Привет из другой программы  ' | xclip -selection clipboard
if wait_for 150 has_count 1; then
  check "text stored trimmed" [ "$(newest content)" == "Привет из другой программы" ]
  check "text digest is the SHA-256 of the trimmed text" [ "$(newest digest)" == "$(sha 'Привет из другой программы')" ]
  check "source device" [ "$(newest source_device)" == "E2E-DESK" ]
  check "prose category" [ "$(newest category)" == "other" ]
else
  fail "text was not captured"
fi

# --- The same text again: still one entry.
printf 'Привет из другой программы' | xclip -selection clipboard
sleep 1
check "same text twice keeps one entry" has_count 1

# --- Text with HTML, offered together.
offer --text 'https://example.org/docs' --html '<a href="https://example.org/docs">docs</a>'
if wait_for 150 has_count 2; then
  check "link category" [ "$(newest category)" == "link" ]
  check "rich HTML kept" [ "$(newest rich_html)" == '<a href="https://example.org/docs">docs</a>' ]
else
  fail "text with HTML was not captured"
fi

# --- A picture: stored as a PNG named by the SHA-256 of its bytes.
convert -size 160x90 gradient:navy-orange "$work/picture.png"
xclip -selection clipboard -t image/png -i "$work/picture.png"
if wait_for 150 has_count 3; then
  stored=$(newest content)
  check "picture entry" [ "$(newest kind)" == "image" ]
  check "picture file inside images/" [ "$(dirname "$stored")" == "$work/capture/data/Quillora/images" ]
  check "picture named by its SHA-256" [ "$(basename "$stored")" == "$(sha256sum "$stored" | cut -d' ' -f1).png" ]
  check "picture digest" [ "$(newest digest)" == "$(sha256sum "$stored" | cut -d' ' -f1)" ]
else
  fail "picture was not captured"
fi

# --- A file URL: an attachment entry.
printf 'report' >"$work/report.txt"
printf 'file://%s\n' "$work/report.txt" | xclip -selection clipboard -t text/uri-list
if wait_for 150 has_count 4; then
  check "file becomes an attachment" [ "$(newest kind)" == "attachment" ]
  check "attachment keeps its path" [ "$(newest content)" == "$work/report.txt" ]
  check "attachment size" [ "$(newest size_bytes)" == "6" ]
else
  fail "file was not captured"
fi

# --- A password manager's secret: never recorded.
offer --text 'correct horse battery staple' --data x-kde-passwordManagerHint secret
sleep 1.5
check "marked secret is not recorded" has_count 4
check "secret is nowhere in the history" sh -c "! grep -q 'battery staple' '$history'"

# --- A copy made by the program itself is not captured again.
kill "$last_pid" 2>/dev/null
start copyback
history="$work/copyback/data/Quillora/history.json"
if wait_for 150 sh -c "xdotool search --onlyvisible --name '^Quillora\$' >/dev/null 2>&1"; then
  printf 'первая запись' | xclip -selection clipboard
  wait_for 150 has_count 1
  printf 'вторая запись' | xclip -selection clipboard
  wait_for 150 has_count 2
  # The compact grid puts the older entry in the right column; its copy button
  # sits in the card's top-right corner. On a busy machine the card may not be
  # drawn yet, so the click is repeated until the clipboard changes.
  clipboard_is_first() { [ "$(xclip -selection clipboard -o 2>/dev/null)" == "первая запись" ]; }
  for _ in 1 2 3 4 5; do
    click_in "$(visible_window)" 263 198
    wait_for 10 clipboard_is_first && break
  done
  check "card copy puts the entry on the clipboard" clipboard_is_first
  check "own copy is not captured again" has_count 2
  check "history order unchanged" [ "$(newest content)" == "вторая запись" ]
else
  fail "window did not show"; cat "$work/copyback.log"
fi

# --- A copy made the moment the program reports that it runs (its socket)
# is recorded. Drawing the tray icon runs the event loop before capture is
# built; a start into a tray host that has just lost the previous icon is the
# slow case, so the program is started several times.
kill "$last_pid" 2>/dev/null; wait "$last_pid" 2>/dev/null
history="$work/restart/data/Quillora/history.json"
for n in 1 2 3; do
  start_ready restart --background
  printf 'сразу после запуска %s' "$n" | xclip -selection clipboard
  check "copy made as start $n reports ready is recorded" \
    wait_for 150 grep -q "сразу после запуска $n" "$history"
  kill "$last_pid" 2>/dev/null; wait "$last_pid" 2>/dev/null
done

finish
