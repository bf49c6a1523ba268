#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillora on the current X display.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages "${RUN_PACKAGES[@]}"
configure_and_build -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_BENCH=OFF -DQUILLORA_BUILD_SERVER=OFF
exec "$BUILD_DIR/src/quillora" "$@"
