#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# the whole test suite; then builds the unit tests, the fuzz targets and the
# server again with AddressSanitizer and UndefinedBehaviorSanitizer (clang, a
# second build folder) and runs them, each fuzz target briefly over its seed
# corpus and the server under its API test. Ends with CTest's summaries; any
# failure of either run fails the command.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages "${RUN_PACKAGES[@]}" "${SERVER_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build -DQUILLORA_WERROR=ON -DQUILLORA_BUILD_TESTS=ON -DQUILLORA_BUILD_BENCH=ON
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)") || status=1

# The browser client in Debian's Chromium (never a downloaded browser) against
# the server just built. Node and npm come with our machines; Debian's own
# are the fallback where they are missing.
command -v npm >/dev/null || install_packages nodejs npm
(cd "$ROOT/server/web-tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund &&
  QUILLORA_BUILD_DIR="$BUILD_DIR" node --test --test-concurrency=1 ./*.test.mjs) || status=1

SAN_DIR="${QUILLORA_SAN_BUILD_DIR:-$BUILD_DIR-san}"
configure_sanitized "$SAN_DIR"
cmake --build "$SAN_DIR" --target unit_tests fuzzers test_server_api quillora-server -j "$(nproc)"
# A report ends the test with a failure; leaks count as findings too.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$SAN_DIR" && ctest -L '^(unit|fuzz)$' --output-on-failure -j "$(nproc)") || status=1
# The server's API test runs the sanitized server as its peer.
(cd "$SAN_DIR" && ctest -R '^test_server_api$' --output-on-failure) || status=1

# The Windows program: cross-built with MinGW, packaged, and run and installed
# under Wine, wherever its dependency bundle is at hand (building it takes about
# 40 minutes: `bash scripts/windows.sh` does that on its own).
if bash "$ROOT/scripts/windows.sh" have-deps; then
  bash "$ROOT/scripts/windows.sh" deps build deploy package test || status=1
else
  echo "Windows program left out: no dependency bundle at hand (see scripts/windows.sh)"
fi
exit "$status"
