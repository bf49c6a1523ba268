#!/usr/bin/env bash
# The whole Windows program under Wine, as a user meets it: a fresh Wine
# prefix on a private Xvfb with a tray host. It starts in the background with
# its tray icon, writes its settings and history into the Wine user's
# %LOCALAPPDATA%\Quillora, records a text and a PNG copied on the X display,
# hands a second start over to the first, and copies an entry back from its
# window onto the X clipboard; the installer installs silently and its
# uninstaller removes the program and its Run value but keeps the data.
#
# Usage: run_wine_program_test.sh DEPLOY_FOLDER [INSTALLER]
set -euo pipefail

deploy="$(cd "$1" && pwd)"
installer="${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}"
exe="$deploy/Quillora.exe"
[ -f "$exe" ] || { echo "no $exe: run scripts/windows.sh first"; exit 1; }
for tool in wine wineserver wineboot Xvfb trayer xclip xdotool xwininfo python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 1; }
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../e2e/e2e_lib.sh"

export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_cleanup() {
  # Only this prefix's wineserver, which this script started.
  timeout 20 wineserver -k 2>/dev/null || true
  e2e_cleanup
}
trap wine_cleanup EXIT

start_display
echo "== creating the Wine prefix"
timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed or timed out"; exit 1; }
timeout 120 wineserver -w || true
cp /usr/share/fonts/truetype/dejavu/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

local_appdata="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
[ -d "$local_appdata" ] || { echo "no %LOCALAPPDATA% in the prefix at $local_appdata"; exit 1; }
data="$local_appdata/Quillora"
history="$data/history.json"

start_wine() {
  local name=$1; shift
  wine "$@" >"$work/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "== program output"
    tail -n 30 "$work"/*.log 2>/dev/null || true
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed ($SECONDS s)"
  exit 0
}

# A window docked into the tray host's panel: Wine's explorer.exe docks one
# for each tray icon a program adds, and nothing else here adds one.
tray_icon_docked() {
  xwininfo -root -tree 2>/dev/null | sed -n '/("panel" "trayer")/,/("trayer" "Trayer")/p' |
    grep -q '("explorer.exe" "explorer.exe")'
}
is_json() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); sys.exit(0 if isinstance(v, getattr(__builtins__, sys.argv[2])) else 1)' "$1" "$2" 2>/dev/null; }
history_has_text() { python3 - "$history" "$1" <<'EOF' 2>/dev/null
import json, sys
items = json.load(open(sys.argv[1]))
sys.exit(0 if any(sys.argv[2] in json.dumps(item, ensure_ascii=False) for item in items) else 1)
EOF
}

echo "== the program ($SECONDS s)"
start_wine first "$exe" --background
first_pid=$last_pid
check "settings.json is written as a JSON object" wait_for 600 is_json "$data/settings.json" dict
check "the tray icon is docked in the tray host" wait_for 300 tray_icon_docked
tray_icon_docked || xwininfo -root -tree | sed -n '/("panel" "trayer")/,/("trayer" "Trayer")/p' | head -n 20

text="Текст из Wine $RANDOM$RANDOM"
printf '%s' "$text" | xclip -selection clipboard
check "a text copied on the X display is recorded" wait_for 300 history_has_text "$text"
check "history.json is written as a JSON list" is_json "$history" list

set +e
timeout 120 wine "$exe" >"$work/second.log" 2>&1
second=$?
set -e
check "a second start hands over and exits 0 (got $second)" test "$second" -eq 0
check "the first program keeps running" kill -0 "$first_pid"

# A picture: a small PNG made here, so the test needs no image tools.
python3 - "$work/picture.png" <<'EOF'
import struct, sys, zlib
width, height = 96, 64
rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 2, y * 4, 128)) for y in range(height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
EOF
xclip -selection clipboard -t image/png -i "$work/picture.png"
# Prints the stored file of the newest entry when that is a picture whose
# absolute Windows path names a file in the data folder's images folder.
newest_picture() { python3 - "$history" "$data" <<'EOF' 2>/dev/null
import json, ntpath, os, sys
item = json.load(open(sys.argv[1]))[0]
folder, name = ntpath.split(item["content"])
path = os.path.join(sys.argv[2], "images", name)
if (item["kind"] != "image" or not ntpath.isabs(item["content"])
        or not ntpath.normcase(folder).endswith("\\quillora\\images") or not os.path.isfile(path)):
    sys.exit(1)
print(path)
EOF
}
picture_recorded() { newest_picture >/dev/null; }
check "a PNG copied on the X display is recorded as a picture" wait_for 300 picture_recorded
picture="$(newest_picture || true)"
check "its file in the data folder's images is named by its SHA-256" \
  test -n "$picture" -a "$(basename "$picture")" = "$(sha256sum "$picture" 2>/dev/null | cut -d' ' -f1).png"

# Copy-back: the second start showed the window. The compact grid puts the
# older entry (the text) in the right column, its copy button in the card's
# top-right corner; a card not drawn yet on a busy machine takes another click.
window_shown() { window="$(xdotool search --onlyvisible --name '^Quillora$' 2>/dev/null | head -n1)"; [ -n "$window" ]; }
clipboard_is_text() { [ "$(timeout 5 xclip -selection clipboard -o 2>/dev/null | tr -d "\0")" = "$text" ]; }
clipboard_is_not_text() { ! clipboard_is_text; }
copied_back() { click_in "$window" 253 187; wait_for 10 clipboard_is_text; }
check "the window is shown" wait_for 100 window_shown
check "before the click the clipboard holds the picture, not the text" clipboard_is_not_text
check "an entry copied back from the window reaches xclip -o" wait_for 5 copied_back

timeout 20 wineserver -k 2>/dev/null || true
wait "$first_pid" 2>/dev/null || true

if [ -n "$installer" ]; then
  echo "== the installer ($SECONDS s)"
  [ -f "$installer" ] || { fail "no installer at $installer"; finish; }
  programs="$local_appdata/Programs/Quillora"
  start_menu="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillora'
  run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
  timeout 300 wine "$installer" /S >"$work/installer.log" 2>&1 || true
  timeout 120 wineserver -w || true
  check "the installer puts the program into the user's programs folder" test -f "$programs/Quillora.exe"
  check "the installer puts the platform plugin beside it" test -f "$programs/platforms/qwindows.dll"
  check "the installer adds a Start-menu shortcut" test -f "$start_menu/Quillora.lnk"
  check "the installer registers its uninstaller for this user" \
    timeout 60 wine reg query "$uninstall_key" /v UninstallString
  # As the program's autostart would have left it.
  timeout 60 wine reg add "$run_key" /v Quillora /t REG_SZ /d "\"C:\\x\\Quillora.exe\" --background" /f >/dev/null 2>&1
  timeout 300 wine "$programs/uninstall.exe" /S >"$work/uninstaller.log" 2>&1 || true
  timeout 120 wineserver -w || true
  # The uninstaller runs from a copy of itself, which may still be finishing.
  wait_for 300 sh -c "! test -e '$programs/Quillora.exe'" || true
  check "the uninstaller removes the program" test ! -e "$programs"
  check "the uninstaller removes the shortcut" test ! -e "$start_menu/Quillora.lnk"
  run_value_gone() { ! timeout 60 wine reg query "$run_key" /v Quillora >/dev/null 2>&1; }
  check "the uninstaller removes the Run value" run_value_gone
  check "the uninstaller keeps the history" test -f "$history"
fi

finish
