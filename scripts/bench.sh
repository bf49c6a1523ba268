#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its own figures.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages "${RUN_PACKAGES[@]}" "${SERVER_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build -DQUILLORA_BUILD_BENCH=ON
for bench in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  QT_QPA_PLATFORM=offscreen "$bench"
done
# Benchmarks that drive the real program under Xvfb.
for bench in "$ROOT"/bench/bench_*.py; do
  echo "== $(basename "$bench")"
  python3 "$bench" "$BUILD_DIR/src/quillora"
done
