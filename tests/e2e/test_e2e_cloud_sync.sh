#!/usr/bin/env bash
# Two instances of the real program, each on its own X display with its own
# data folder, signed in to one account of a real quillora-server: a text
# copied on one shows in the other's history and on its clipboard; a
# favourite and deletions made by one device reach the other; "Обновить"
# brings what was added while a window's socket was down.
#
#   test_e2e_cloud_sync.sh PATH_TO_quillora PATH_TO_quillora-server
set -uo pipefail

exe=${1:?usage: test_e2e_cloud_sync.sh PATH_TO_quillora PATH_TO_quillora-server}
server=${2:?usage: test_e2e_cloud_sync.sh PATH_TO_quillora PATH_TO_quillora-server}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The account key is kept under the desktop's data protection: a private
# session bus with an unlocked keyring of its own.
if [[ -z "${QUILLORA_E2E_KEYRING:-}" ]]; then
  keyring_home=$(mktemp -d)
  trap 'rm -rf "$keyring_home"' EXIT
  mkdir -p "$keyring_home/run" && chmod 700 "$keyring_home/run"
  HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_home/run" XDG_DATA_HOME="$keyring_home/data" \
    QUILLORA_E2E_KEYRING=1 dbus-run-session -- bash -c '
      printf "e2e-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
      exec bash "$@"' e2e "${BASH_SOURCE[0]}" "$exe" "$server"
  exit $?
fi

source "$here/e2e_lib.sh"

# --- The service and the account.
"$server" admin --data "$work/server" create-user e2e@example.com 'Пароль-e2e-1' >/dev/null ||
  { echo "create-user failed"; exit 1; }
"$server" --data "$work/server" --listen 127.0.0.1:0 >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
wait_for 100 grep -q "listening on" "$work/server.out" || { echo "server did not start"; exit 1; }
url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/server.out" | head -n1)

# Both reach the service through a proxy that notes each realtime socket and
# can cut those of one token (and refuse new ones) while plain requests pass.
python3 - "$work" "${url##*:}" <<'PY' >"$work/proxy.log" 2>&1 &
import asyncio, os, sys
work, target = sys.argv[1], int(sys.argv[2])
block = os.path.join(work, "block-socket")
sockets = []
async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except Exception:
        pass
    finally:
        writer.close()
def blocked(head):
    try:
        token = open(block, "rb").read().strip()
    except OSError:
        return False
    return bool(token) and token in head
async def handle(client_reader, client_writer):
    head = await client_reader.read(65536)
    upgrade = b"upgrade: websocket" in head.lower()
    if not head or (upgrade and blocked(head)):
        client_writer.close()
        return
    reader, writer = await asyncio.open_connection("127.0.0.1", target)
    writer.write(head)
    await writer.drain()
    if upgrade:
        sockets.append((head, client_writer, writer))
        with open(os.path.join(work, "sockets.log"), "a") as log:
            log.write("socket\n")
    await asyncio.gather(pipe(client_reader, writer), pipe(reader, client_writer))
async def watch():
    while True:
        await asyncio.sleep(0.2)
        for entry in [e for e in sockets if blocked(e[0])]:
            entry[1].close()
            entry[2].close()
            sockets.remove(entry)
async def main():
    proxy = await asyncio.start_server(handle, "127.0.0.1", 0)
    with open(os.path.join(work, "proxy.port"), "w") as f:
        f.write(str(proxy.sockets[0].getsockname()[1]))
    await asyncio.gather(proxy.serve_forever(), watch())
asyncio.run(main())
PY
pids+=($!)
wait_for 100 test -s "$work/proxy.port" || { echo "proxy did not start"; exit 1; }
proxy_url="http://127.0.0.1:$(cat "$work/proxy.port")"

# Signs in as a device of its own; prints the token. The first sign-in
# offers the account key.
sign_in() {
  python3 - "$url" "$1" <<'PY'
import base64, json, os, sys, urllib.request
key = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()
body = json.dumps({"email": "e2e@example.com", "password": "Пароль-e2e-1", "device_name": sys.argv[2],
                   "device_key": "e2e-" + sys.argv[2], "platform": "windows", "encryption_key": key})
request = urllib.request.Request(sys.argv[1] + "/v1/auth/login", body.encode(),
                                 {"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(request))["token"])
PY
}

# api TOKEN METHOD PATH [JSON]: a request as that device; prints the status.
api() {
  python3 - "$url" "$@" <<'PY'
import sys, urllib.request, urllib.error
url, token, method, path = sys.argv[1:5]
body = sys.argv[5].encode() if len(sys.argv) > 5 else None
request = urllib.request.Request(url + path, body, {"Authorization": "Bearer " + token,
                                                    "Content-Type": "application/json"}, method=method)
try:
    print(urllib.request.urlopen(request).status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
}

token_a=$(sign_in "ПК-A") && token_b=$(sign_in "ПК-B") || { echo "sign-in failed"; exit 1; }

# The entry of NAME's history whose text is TEXT, as JSON ("" when none).
entry() {
  python3 - "$work/$1/data/Quillora/history.json" "$2" <<'PY'
import json, sys
try:
    data = json.load(open(sys.argv[1], encoding="utf-8"))
except Exception:
    data = []
items = data.get("items", []) if isinstance(data, dict) else data
for item in items:
    if item.get("kind") == "text" and item.get("content") == sys.argv[2]:
        print(json.dumps(item, ensure_ascii=False))
        break
PY
}
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get(sys.argv[2], ""))' "$1" "$2"; }
has_entry() { [[ -n "$(entry "$1" "$2")" ]]; }
has_no_entry() { [[ -z "$(entry "$1" "$2")" ]]; }
entry_field_is() { local e; e=$(entry "$1" "$2"); [[ -n "$e" && "$(field "$e" "$3")" == "$4" ]]; }
clipboard_of() { DISPLAY=$1 timeout 5 xclip -selection clipboard -o 2>/dev/null; }
clipboard_is() { [[ "$(clipboard_of "$1")" == "$2" ]]; }
copy_on() { printf '%s' "$2" | DISPLAY=$1 xclip -selection clipboard; }

# start_instance NAME DISPLAY CLOUD_URL TOKEN: the program signed in, on its display.
start_instance() {
  local name=$1 display=$2 cloud=$3 token=$4
  mkdir -p "$work/$name/data/Quillora" "$work/$name/tmp"
  chmod 700 "$work/$name/tmp"
  # Without a token the instance starts again on the settings it kept.
  [[ -n "$token" ]] && python3 -c 'import json,sys; json.dump({"cloud_url": sys.argv[2], "cloud_token": sys.argv[3],
    "device_name": sys.argv[4]}, open(sys.argv[1], "w"), ensure_ascii=False)' \
    "$work/$name/data/Quillora/settings.json" "$cloud" "$token" "ПК-$name"
  DISPLAY=$display LOCALAPPDATA="$work/$name/data" TMPDIR="$work/$name/tmp" \
    XDG_RUNTIME_DIR="$work/$name/tmp" QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$work/$name/config" "$exe" >"$work/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}
# The account key stored: the account status has arrived.
key_stored() { compgen -G "$work/$1/data/Quillora/key-*.bin" >/dev/null; }

start_display; display_a=$DISPLAY
start_display; display_b=$DISPLAY

# One after the other: the first start makes the keyring's secret.
start_instance A "$display_a" "$proxy_url" "$token_a"
pid_a=$last_pid
wait_for 600 key_stored A || { fail "A never received the account status"; finish; exit 1; }
start_instance B "$display_b" "$proxy_url" "$token_b"
wait_for 600 key_stored B || { fail "B never received the account status"; finish; exit 1; }
sockets_open() { [[ $(wc -l <"$work/sockets.log" 2>/dev/null || echo 0) -ge 2 ]]; }
wait_for 300 sockets_open || { fail "the realtime sockets did not open"; finish; exit 1; }
sleep 0.5 # the service has taken both in

# --- A text copied on A.
text_ab="Заметка с A $RANDOM"
copy_on "$display_a" "$text_ab"
check "A records its copy" wait_for 300 has_entry A "$text_ab"
check "the text reaches B's history" wait_for 300 entry_field_is B "$text_ab" source_device "ПК-A"
check "the text is on B's clipboard" wait_for 150 clipboard_is "$display_b" "$text_ab"
sleep 1
check "B did not capture its own write" test "$(grep -c "$text_ab" "$work/B/data/Quillora/history.json")" -eq 1
clip_id=$(field "$(entry B "$text_ab")" server_id)
check "B's entry carries the server id" test -n "$clip_id"

# --- A favourite set by A, with its combination.
check "A marks the clip a favourite" test "$(api "$token_a" PATCH "/v1/clips/$clip_id/favorite" \
  '{"favorite": true, "hotkey": "Ctrl+Alt+7"}')" == 200
check "B shows it as a favourite" wait_for 300 entry_field_is B "$text_ab" is_favorite True
check "with its combination" entry_field_is B "$text_ab" favorite_hotkey "Ctrl+Alt+7"

# --- A text copied on B, then deleted there: gone from A too.
text_ba="Заметка с B $RANDOM"
copy_on "$display_b" "$text_ba"
check "the text from B reaches A" wait_for 300 has_entry A "$text_ba"
check "and A's clipboard" wait_for 150 clipboard_is "$display_a" "$text_ba"
id_ba=$(field "$(entry A "$text_ba")" server_id)
check "B deletes it" test "$(api "$token_b" DELETE "/v1/clips/$id_ba")" == 200
check "the deletion reaches A" wait_for 300 has_no_entry A "$text_ba"
# And the other way: A deletes the favourite; a single deletion takes it.
check "A deletes the favourite" test "$(api "$token_a" DELETE "/v1/clips/$clip_id")" == 200
check "the deletion reaches B" wait_for 300 has_no_entry B "$text_ab"

# --- B's socket down: a copy on A arrives only with "Обновить".
printf '%s' "$token_b" >"$work/block-socket"
sleep 1.5
text_late="Пока B был без связи $RANDOM"
copy_on "$display_a" "$text_late"
check "A records the late copy" wait_for 300 has_entry A "$text_late"
sleep 2 # sent by A and published by the service meanwhile
check "B does not have it yet" has_no_entry B "$text_late"
window_b=$(DISPLAY=$display_b xdotool search --onlyvisible --name '^Quillora$' | head -n1)
eval "$(DISPLAY=$display_b xdotool getwindowgeometry --shell "$window_b")"
# The footer's refresh button: 30 × 30 at the right end of the footer.
DISPLAY=$display_b xdotool mousemove $((X + WIDTH - 35)) $((Y + HEIGHT - 32)) click 1
check "\"Обновить\" brings it to B" wait_for 300 has_entry B "$text_late"
check "without touching B's clipboard" test "$(clipboard_of "$display_b")" != "$text_late"
if [[ -n "${QUILLORA_E2E_SCREENSHOT:-}" ]]; then
  DISPLAY=$display_b import -window root "$QUILLORA_E2E_SCREENSHOT" 2>/dev/null
fi
rm -f "$work/block-socket"

# --- A restarted: still signed in, with its token kept under the keyring.
kill "$pid_a"; wait "$pid_a" 2>/dev/null
check "A's settings hold no token in the clear" \
  bash -c '! grep -qF "$1" "$2" && grep -q "\"cloud_token\": \"[a-z]*:" "$2"' _ \
  "$token_a" "$work/A/data/Quillora/settings.json"
start_instance A "$display_a" "$proxy_url" ""
text_after="После перезапуска A $RANDOM"
# B copies until A's new socket is in and the text reaches it.
arrived_after_restart() {
  copy_on "$display_b" "$text_after $((++attempt))"
  wait_for 30 sh -c "grep -qF '$text_after' '$work/A/data/Quillora/history.json'"
}
attempt=0
check "A, restarted, is signed in and receives B's copy" wait_for 20 arrived_after_restart

finish
