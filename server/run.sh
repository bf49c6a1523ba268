#!/usr/bin/env bash
# Installs what is missing, builds quillora-server and starts it with its
# embedded store. Arguments go to the server (e.g. --listen 0.0.0.0:8787).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
install_packages "${RUN_PACKAGES[@]}" "${SERVER_PACKAGES[@]}"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DQUILLORA_BUILD_SERVER=ON -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target quillora-server
exec "$BUILD_DIR/server/quillora-server" "$@"
