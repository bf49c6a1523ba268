#!/usr/bin/env bash
# run_fuzzer.sh PROGRAM CORPUS SECONDS [libFuzzer options...]
# Runs every seed of CORPUS, then mutates for SECONDS. Inputs it finds go to
# FUZZ_FOUND_DIR when set, else to a temporary folder; never into the
# repository. A crash, a leak or an input slower than the time-out fails the
# run and is kept in ./fuzz-artifacts/.
set -euo pipefail
program=$1
corpus=$2
seconds=$3
shift 3
name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$PWD/fuzz-artifacts/$name"
mkdir -p "$artifacts"
found="${FUZZ_FOUND_DIR:-$work/found}"
mkdir -p "$found"
status=0
"$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$found" "$corpus" >"$work/log" 2>&1 || status=$?
[ -n "${FUZZ_LOG:-}" ] && cp "$work/log" "$FUZZ_LOG"
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done|INFO: seed corpus)' "$work/log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/log"
  echo "$name: failed; the input is in $artifacts/" >&2
fi
exit "$status"
