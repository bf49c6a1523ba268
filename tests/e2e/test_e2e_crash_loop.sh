#!/usr/bin/env bash
# The real program recording copies under Xvfb, killed with SIGKILL at random
# moments (also while it starts), KILLS times: after every kill history.json,
# settings.json and outbox.json load, nothing is set aside as unreadable, and
# every entry that had reached history.json before the kill is still there.
#
#   test_e2e_crash_loop.sh PATH_TO_quillora [KILLS]
set -uo pipefail

exe=${1:?usage: test_e2e_crash_loop.sh PATH_TO_quillora [KILLS]}
kills=${2:-200}
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/e2e_lib.sh"
start_display

data="$work/crash/data/Quillora"
seen="$work/seen.json"
mkdir -p "$data"
# An outbox left from an earlier session: whatever happens, it stays whole.
printf '[{"kind":"text","text":"ждёт отправки","html":"","digest":"%064d"}]' 0 >"$data/outbox.json"
export EXPECTED_OUTBOX=1
RANDOM=19

copied=0
lost_rounds=0
for round in $(seq "$kills"); do
  start crash --background
  pid=$last_pid
  # Copies keep coming while the program starts, reads and writes.
  (
    for n in 1 2 3 4 5 6; do
      printf 'запись %d.%d' "$round" "$n" | xclip -selection clipboard 2>/dev/null
      sleep 0.1
    done
  ) &
  copier=$!
  # 0 to 1.5 s: sometimes before the first copy is read, sometimes mid-write.
  sleep "$((RANDOM % 1500 / 1000)).$(printf '%03d' $((RANDOM % 1000)))"
  python3 "$here/crash_check.py" snapshot "$data" "$seen"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  wait "$copier" 2>/dev/null
  copied=$((copied + 6))
  if ! reason=$(python3 "$here/crash_check.py" verify "$data" "$seen"); then
    lost_rounds=$((lost_rounds + 1))
    fail "after kill $round: $reason"
    cp -r "$data" "$work/failed-$round" 2>/dev/null
    [ "$lost_rounds" -ge 3 ] && break
  fi
done

entries=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$data/history.json" 2>/dev/null || echo 0)
echo "$kills kills, $copied copies offered, $entries entries kept"
check "entries were recorded between the kills" [ "$entries" -gt 0 ]
[ "$lost_rounds" -eq 0 ] && pass "every file loaded and no written entry was lost after $kills kills"
finish
