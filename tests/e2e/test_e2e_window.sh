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
  LOCALAPPDATA="$work/background/data" TMPDIR="$work/background/tmp" \
    XDG_RUNTIME_DIR="$work/background/tmp" QT_QPA_PLATFORM=xcb \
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

# --- A restored history without the signature index: the window does not
# wait for its pictures; their check is applied afterwards (a broken picture
# removed, pixel-equal copies merged into one entry).
mkdir -p "$work/restored/data/Quillora/images"
python3 - "$work/restored/data/Quillora" <<'PY'
import hashlib, json, os, struct, sys, zlib
folder = sys.argv[1]
chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
raw = b"".join(b"\x00" + bytes((x * 7 + y) % 256 for x in range(1920 * 3)) for y in range(1080))
body = chunk(b"IHDR", struct.pack(">IIBBBBB", 1920, 1080, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw, 1))
def entry(kind, content, created, digest):
    return {"kind": kind, "content": content, "created": created, "digest": digest}
items = [entry("text", "restored text", 1.7e9 + 1000, hashlib.sha256(b"restored text").hexdigest())]
pictures = [b"\x89PNG\r\n\x1a\n" + body[:25] + chunk(b"tEXt", b"Comment\x00copy %d" % i) + body[25:] +
            chunk(b"IEND", b"") for i in range(200)] + [b"not a picture"]
for i, data in enumerate(pictures):
    digest = hashlib.sha256(data).hexdigest()
    path = os.path.join(folder, "images", digest + ".png")
    with open(path, "wb") as f:
        f.write(data)
    items.append(entry("image", path, 1.7e9 + i, digest))
with open(os.path.join(folder, "history.json"), "w") as f:
    json.dump(items, f)
PY
entries() { python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$work/restored/data/Quillora/history.json"; }
check_applied() { [ "$(entries)" -eq 2 ]; }
wait_for 50 sh -c '! xdotool search --onlyvisible --name "^Quillora\$" >/dev/null 2>&1'
start restored
restored_pid=$last_pid
if wait_for 150 has_visible_window; then
  pass "restored history: the window shows"
  # That the window does not wait for the check is a matter of timing, shown
  # by bench/bench_startup.py and pinned without timing by test_history_file.
  if wait_for 900 check_applied; then
    pass "restored history: the check removed the broken picture and merged the copies"
  else
    fail "restored history holds $(entries) entries after the check"
  fi
  check "restored history: one picture file left" [ "$(ls "$work/restored/data/Quillora/images" | wc -l)" -eq 1 ]
else
  fail "restored history: no window"; cat "$work/restored.log"
fi
kill "$restored_pid" 2>/dev/null; wait "$restored_pid" 2>/dev/null

# --- Another version already running: the styled dialog names the problem and
# the second start exits 0 once it is closed.
mkdir -p "$work/other/data" "$work/other/tmp"
chmod 700 "$work/other/tmp"
python3 - "$work/other/tmp/Quillora-single-instance" <<'PY' &
import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(1)
server.settimeout(30)
connection, _ = server.accept()
connection.recv(100)
connection.sendall(b"1.4.20")
connection.close()
PY
pids+=($!)
wait_for 50 test -S "$work/other/tmp/Quillora-single-instance"
LOCALAPPDATA="$work/other/data" TMPDIR="$work/other/tmp" XDG_RUNTIME_DIR="$work/other/tmp" \
  QT_QPA_PLATFORM=xcb "$exe" >"$work/other.log" 2>&1 &
other_pid=$!
pids+=("$other_pid")
dialog() { xdotool search --onlyvisible --name '^Quillora уже запущен$' 2>/dev/null | head -n1; }
if wait_for 100 sh -c "[ -n \"\$(xdotool search --onlyvisible --name '^Quillora уже запущен\$' 2>/dev/null)\" ]"; then
  pass "another version shows the already-running dialog"
  xdotool windowactivate --sync "$(dialog)" key Escape 2>/dev/null || xdotool key Escape
  if wait_for 50 sh -c "! kill -0 $other_pid 2>/dev/null"; then
    wait "$other_pid"; rc=$?
    check "closing the dialog ends the second start with 0" [ "$rc" -eq 0 ]
  else
    fail "second start still running after the dialog closed"
  fi
else
  fail "no already-running dialog"; cat "$work/other.log"
fi

finish
