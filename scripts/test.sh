#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# the whole test suite; ends with CTest's summary.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages "${RUN_PACKAGES[@]}" "${SERVER_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build -DQUILLORA_WERROR=ON -DQUILLORA_BUILD_TESTS=ON -DQUILLORA_BUILD_BENCH=ON
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
