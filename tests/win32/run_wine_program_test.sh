#!/usr/bin/env bash
# The whole Windows program under Wine, as a user meets it: a fresh Wine
# prefix on a private Xvfb with a tray host. It starts in the background with
# its tray icon, writes its settings and history into the Wine user's
# %LOCALAPPDATA%\Quillora, records a text and a PNG copied on the X display,
# hands a second start over to the first, and copies an entry back from its
# window onto the X clipboard. It writes its autostart Run value, which its
# settings dialog removes. Given a quillora-server, it signs in through that
# dialog, keeps the token as "dpapi:…" and stays signed in over a restart,
# posts a copied text sealed and puts another device's text on the X
# clipboard. The installer installs silently and the installed program
# starts; while it runs, the uninstaller and the installer refuse. Then the
# uninstaller removes the program and its Run value but keeps the data.
#
# Usage: run_wine_program_test.sh DEPLOY_FOLDER [INSTALLER [QUILLORA_SERVER]]
set -euo pipefail

deploy="$(cd "$1" && pwd)"
installer="${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}"
server="${3:-}"
[ -z "$server" ] || [ -x "$server" ] || { echo "no quillora-server at $server"; exit 1; }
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

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { timeout 60 wine reg query "$run_key" /v Quillora 2>/dev/null | tr -d '\r' | sed -n 's/^ *Quillora *REG_SZ *//p'; }
autostart_command="\"$(winepath -w "$exe" 2>/dev/null)\" --background"
run_value_is_command() { [ "$(run_value)" = "$autostart_command" ]; }
run_value_missing() { [ -z "$(run_value)" ]; }
check "the start writes the autostart Run value: $autostart_command" run_value_is_command

stop_program() {
  timeout 20 wineserver -k 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
stop_program "$first_pid"

# --- The settings dialog, as a user meets it; with a server, the account too.
echo "== the settings dialog ($SECONDS s)"
[ -n "$server" ] || echo "no quillora-server given: the account checks are left out"
if [ -n "$server" ]; then
  # A copy: a build of the checkout may replace the file meanwhile.
  cp "$server" "$work/quillora-server"
  server="$work/quillora-server"
  email=wine@example.com
  password=wine-password-1
  "$server" admin --data "$work/server" create-user "$email" "$password" >/dev/null ||
    { fail "create-user failed"; finish; }
  "$server" --data "$work/server" --listen 127.0.0.1:0 --no-access-log >"$work/server.out" 2>"$work/server.log" &
  pids+=($!)
  wait_for 100 grep -q "listening on" "$work/server.out" || { fail "the server did not start"; finish; }
  url="$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/server.out" | head -n1)"
  peer() { python3 "$here/cloud_peer.py" "$@"; }
  # The other device signs in first, so the account key is the one it offered.
  peer_token="$(peer sign-in "$url" "$email" "$password" "Другой-ПК" "$work/account.key")" ||
    { fail "the other device could not sign in"; finish; }
  # Where the program's service is comes from settings.json only.
  python3 - "$data/settings.json" "$url" <<'EOF'
import json, sys
settings = json.load(open(sys.argv[1], encoding="utf-8"))
settings["cloud_url"] = sys.argv[2]
open(sys.argv[1], "w", encoding="utf-8").write(json.dumps(settings, ensure_ascii=False))
EOF
fi

start_wine settings "$exe"
settings_pid=$last_pid
check "a start without --background shows the window" wait_for 600 window_shown
dialog_shown() { dialog="$(xdotool search --onlyvisible --name '^Настройки$' 2>/dev/null | head -n1)"; [ -n "$dialog" ]; }
open_settings() { click_in "$window" 255 28; wait_for 20 dialog_shown; }
check "the gear opens the settings dialog" wait_for 5 open_settings

stored_token() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8"))["cloud_token"])' "$data/settings.json" 2>/dev/null; }
token_protected() { case "$(stored_token)" in dpapi:?*) return 0 ;; *) return 1 ;; esac; }
if [ -n "$server" ]; then
  click_in "$dialog" 473 242
  xdotool type --delay 20 "$email"
  click_in "$dialog" 473 327
  xdotool type --delay 20 "$password"
  click_in "$dialog" 473 378
  check "signing in stores the token as dpapi:… in settings.json" wait_for 300 token_protected
  protected_token="$(stored_token)"
fi

# "Остальное", the autostart check box, "Сохранить".
click_in "$dialog" 74 210
click_in "$dialog" 217 88
click_in "$dialog" 704 675
dialog_closed() { ! dialog_shown; }
check "\"Сохранить\" closes the dialog" wait_for 100 dialog_closed
check "turning autostart off removes the Run value" wait_for 100 run_value_missing

if [ -n "$server" ]; then
  text_up="Из Wine на сервер $RANDOM$RANDOM"
  printf '%s' "$text_up" | xclip -selection clipboard
  sealed_on_server() { peer sealed "$url" "$peer_token" "$work/account.key" "$text_up"; }
  check "a text copied under Wine reaches the server sealed under the account key, never in the clear" \
    wait_for 300 sealed_on_server
  # Posts TEXT as the other device until it is on the X clipboard: the
  # program's socket may still be on its way in.
  arrives_on_clipboard() {
    local text="$1 $((++attempt))"
    peer post "$url" "$peer_token" "$work/account.key" "$text" || return 1
    wait_for 50 sh -c '[ "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" = "$1" ]' _ "$text"
  }
  attempt=0
  check "a text posted by another device appears on the X clipboard" \
    wait_for 6 arrives_on_clipboard "С другого устройства $RANDOM"
fi
stop_program "$settings_pid"

echo "== a restart ($SECONDS s)"
start_wine restart "$exe" --background
restart_pid=$last_pid
check "the next start writes the Run value again" wait_for 600 run_value_is_command
if [ -n "$server" ]; then
  check "the protected token is kept over the restart" test "$(stored_token)" = "$protected_token"
  attempt=0
  check "after the restart the program is still signed in: another device's text reaches the X clipboard" \
    wait_for 6 arrives_on_clipboard "После перезапуска $RANDOM"
fi
stop_program "$restart_pid"

if [ -n "$installer" ]; then
  echo "== the installer ($SECONDS s)"
  [ -f "$installer" ] || { fail "no installer at $installer"; finish; }
  programs="$local_appdata/Programs/Quillora"
  start_menu="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillora'
  timeout 300 wine "$installer" /S >"$work/installer.log" 2>&1 || true
  timeout 120 wineserver -w || true
  check "the installer puts the program into the user's programs folder" test -f "$programs/Quillora.exe"
  check "the installer puts the platform plugin beside it" test -f "$programs/platforms/qwindows.dll"
  check "the installer adds a Start-menu shortcut" test -f "$start_menu/Quillora.lnk"
  check "the installer registers its uninstaller for this user" \
    timeout 60 wine reg query "$uninstall_key" /v UninstallString

  # The installed program, on a machine where no autostart value names
  # another copy yet (an existing one is kept as it is).
  timeout 60 wine reg delete "$run_key" /v Quillora /f >/dev/null 2>&1 || true
  start_wine installed "$programs/Quillora.exe" --background
  installed_pid=$last_pid
  check "the installed program starts and docks its tray icon" wait_for 600 tray_icon_docked
  autostart_command="\"$(winepath -w "$programs/Quillora.exe" 2>/dev/null)\" --background"
  check "its Run value names the installed program" wait_for 300 run_value_is_command
  # In place (_?=), so that its exit code is the uninstaller's own.
  set +e
  timeout 300 wine "$programs/uninstall.exe" /S "_?=$(winepath -w "$programs")" >"$work/refused.log" 2>&1
  refused=$?
  set -e
  check "the uninstaller refuses while the program runs (exit code 2, got $refused)" test "$refused" -eq 2
  # A running program's own files could not be deleted anyway; the rest could.
  check "and leaves the program in place" test -f "$programs/Quillora.exe" -a -f "$programs/translations/qtbase_ru.qm" \
    -a -f "$programs/platforms/qwindows.dll" -a -f "$programs/uninstall.exe"
  check "with its shortcut" test -f "$start_menu/Quillora.lnk"
  check "and its uninstall entry" timeout 60 wine reg query "$uninstall_key" /v UninstallString
  check "and running" kill -0 "$installed_pid"
  set +e
  timeout 300 wine "$installer" /S >"$work/reinstall.log" 2>&1
  reinstalled=$?
  set -e
  check "the installer, too, refuses to install over the running program (exit code 2, got $reinstalled)" \
    test "$reinstalled" -eq 2
  stop_program "$installed_pid"

  timeout 300 wine "$programs/uninstall.exe" /S >"$work/uninstaller.log" 2>&1 || true
  timeout 120 wineserver -w || true
  # The uninstaller runs from a copy of itself, which may still be finishing.
  wait_for 300 sh -c "! test -e '$programs/Quillora.exe'" || true
  check "the uninstaller removes the program" test ! -e "$programs"
  check "the uninstaller removes the shortcut" test ! -e "$start_menu/Quillora.lnk"
  check "the uninstaller removes the Run value" run_value_missing
  check "the uninstaller keeps the history" test -f "$history"
fi

finish
