#!/usr/bin/env bash
# outbox.json written by the program's own outbox code, killed with SIGKILL at
# random moments KILLS times: the file always loads, nothing is set aside as
# unreadable, and it holds every entry of the last write that was reported done.
#
#   test_outbox_crash_loop.sh PATH_TO_outbox_writer [KILLS]
set -uo pipefail

writer=${1:?usage: test_outbox_crash_loop.sh PATH_TO_outbox_writer [KILLS]}
kills=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
outbox="$work/Quillora/outbox.json"
mkdir -p "$work/Quillora"
RANDOM=19
failures=0

for round in $(seq "$kills"); do
  "$writer" "$outbox" >"$work/written" 2>/dev/null &
  pid=$!
  sleep "0.$(printf '%03d' $((RANDOM % 300)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  done_count=$(grep -E '^[0-9]+$' "$work/written" | tail -n1)
  if ! result=$(python3 - "$outbox" "${done_count:-0}" 2>&1 <<'PY'
import json, os, sys
path, done = sys.argv[1], int(sys.argv[2])
folder = os.path.dirname(path)
aside = [n for n in os.listdir(folder) if ".bad" in n]
if aside:
    sys.exit("set aside: %s" % aside)
if not os.path.exists(path):
    sys.exit(0 if done == 0 else "outbox.json is gone")
entries = json.load(open(path, encoding="utf-8"))
texts = [e["text"] for e in entries]
if texts != ["запись %d" % i for i in range(len(texts))]:
    sys.exit("entries out of order or damaged")
if len(texts) < done:
    sys.exit("%d entries, but a write of %d was reported done" % (len(texts), done))
print(len(texts))
PY
  ); then
    echo "FAIL: after kill $round: $result"
    failures=$((failures + 1))
    [ "$failures" -ge 3 ] && break
  fi
done
echo "$kills kills, ${result:-0} entries in the outbox at the end"
[ "$failures" -eq 0 ] && echo "PASS: outbox.json always loaded and kept every reported write"
[ "$failures" -eq 0 ]
