#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS] — builds the fuzz targets with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer (build folder build-san, shared with the
# sanitized unit tests) and runs each for SECONDS (default 60), one after the
# other, at the lowest priority. Inputs found are kept in build-san/fuzz-found/
# for the next run; a crash stops with its input in build-san/fuzz-artifacts/.
# FUZZ_TARGETS="fuzz_a fuzz_b" picks targets; FUZZ_ARGS adds libFuzzer options
# (e.g. FUZZ_ARGS=-runs=1000000).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-60}"
SAN_DIR="${QUILLORA_SAN_BUILD_DIR:-$BUILD_DIR-san}"
install_packages "${RUN_PACKAGES[@]}" "${SERVER_PACKAGES[@]}" clang libclang-rt-14-dev python3
configure_sanitized "$SAN_DIR"
nice -n 10 cmake --build "$SAN_DIR" --target fuzzers -j "$(nproc)"
cd "$SAN_DIR"
failed=()
while IFS=$'\t' read -r name program corpus; do
  [ -z "$name" ] && continue
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then
    continue
  fi
  echo "== $name ($seconds s)"
  mkdir -p "fuzz-found/$name" fuzz-logs
  # shellcheck disable=SC2086
  if ! FUZZ_FOUND_DIR="$SAN_DIR/fuzz-found/$name" FUZZ_LOG="$SAN_DIR/fuzz-logs/$name.log" \
      nice -n 19 bash "$ROOT/fuzz/run_fuzzer.sh" "$program" "$corpus" "$seconds" ${FUZZ_ARGS:-}; then
    failed+=("$name")
  fi
done <"$SAN_DIR/fuzzers.txt"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
echo "All fuzz targets passed."
