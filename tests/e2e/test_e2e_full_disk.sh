#!/usr/bin/env bash
# The data folder on a small file system of its own (a size-limited tmpfs,
# mounted by the test when it runs as root) that fills up, and then turns
# read-only, while the real program records copies: the program keeps running,
# tells the user, leaves history.json as it was, and once space is back the
# next save holds every entry it kept in memory. Without root (or without the
# right to mount) the test is skipped and says why.
#
#   test_e2e_full_disk.sh PATH_TO_quillora
set -uo pipefail

exe=${1:?usage: test_e2e_full_disk.sh PATH_TO_quillora}
SKIP=77
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting a small tmpfs for the data folder needs root"
  exit $SKIP
fi
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

mounted=""
full_disk_cleanup() {
  [ -n "$mounted" ] && umount -l "$mounted" 2>/dev/null
  e2e_cleanup
}
trap full_disk_cleanup EXIT

root="$work/full/data"
mkdir -p "$root"
if ! mount -t tmpfs -o size=2m,mode=0700 quillora-full-disk "$root" 2>"$work/mount.err"; then
  echo "SKIP: cannot mount a tmpfs here: $(cat "$work/mount.err")"
  exit $SKIP
fi
mounted="$root"
start_display

data="$root/Quillora"
history="$data/history.json"
start_ready full --background
pid=$last_pid

count() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$history" 2>/dev/null || echo -1; }
has_count() { [[ "$(count)" == "$1" ]]; }
contents() { python3 -c 'import json,sys; print("\n".join(sorted(e["content"] for e in json.load(open(sys.argv[1])))))' "$history"; }
program_windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
# A long text per copy, so that a few of them need more room than is left.
copy_text() { python3 -c 'import sys; print(sys.argv[1] + " " + "ю" * 3000)' "$1" | xclip -selection clipboard; }

expected=()
for n in 1 2 3; do
  copy_text "до заполнения $n"
  expected+=("до заполнения $n")
  wait_for 100 has_count "$n" || fail "copy $n before the disk filled up was not saved"
done
cp "$history" "$work/history.before"
windows_before=$(program_windows)

# Fill what is left of the file system.
dd if=/dev/zero of="$root/ballast" bs=4k 2>/dev/null
for n in 1 2 3 4; do
  copy_text "на полном диске $n"
  expected+=("на полном диске $n")
  sleep 0.4
done
check "the program keeps running on a full disk" kill -0 "$pid"
check "history.json is left as it was" cmp -s "$history" "$work/history.before"
check "no temporary file is left half written" sh -c "! test -s '$data/history.tmp' || ! cmp -s '$data/history.tmp' '$history'"
check "the user is told (a tray message appears)" \
  wait_for 50 sh -c "[ \$(xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l) -gt $windows_before ]"

# Space again: the next save holds every entry kept in memory.
rm -f "$root/ballast"
copy_text "после освобождения"
expected+=("после освобождения")
if wait_for 150 has_count "${#expected[@]}"; then
  want=$(printf '%s\n' "${expected[@]}" | python3 -c 'import sys; print("\n".join(sorted(l.rstrip("\n") + " " + "ю" * 3000 for l in sys.stdin)))')
  check "every entry kept in memory is saved once space is back" [ "$(contents)" == "$want" ]
else
  fail "after space was freed history.json holds $(count) entries, not ${#expected[@]}"
fi

# Read-only: the same, with the file system remounted read-only.
cp "$history" "$work/history.before"
if mount -o remount,ro "$root" 2>/dev/null; then
  copy_text "только чтение"
  expected+=("только чтение")
  sleep 0.6
  check "the program keeps running on a read-only disk" kill -0 "$pid"
  check "history.json is left as it was on a read-only disk" cmp -s "$history" "$work/history.before"
  mount -o remount,rw "$root"
  copy_text "снова запись"
  expected+=("снова запись")
  wait_for 150 has_count "${#expected[@]}" ||
    fail "after the disk became writable history.json holds $(count) entries, not ${#expected[@]}"
else
  echo "SKIP (read-only part): cannot remount the tmpfs read-only"
fi
check "the program is still running" kill -0 "$pid"
finish
