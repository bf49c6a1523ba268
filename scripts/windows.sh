#!/usr/bin/env bash
# The Windows program, cross-built on Debian 12 with MinGW: build-win/ →
# build-win/deploy/Quillora (the exe with its DLLs), a portable .zip and the
# installer Quillora-Setup-<version>.exe in build-win/dist/.
#
# Usage: scripts/windows.sh [STAGE...]
#   stages, in this order when none is given: deps build deploy package
#   `test` (not part of the default) runs the whole program under Wine;
#   `bench` prints its sizes, start time and memory there.
#
# The cross-built Qt, OpenSSL and qrencode come from, in this order:
#   $QUILLORA_WIN_DEPS (an unpacked bundle folder or a .tar.zst),
#   the bundle in ../shared/deps/ next to the checkout,
#   ~/.cache/quillora-win-deps/ from an earlier run,
#   or packaging/windows/build-deps.sh, which builds them from Debian's
#   source packages (about 40 minutes on two cores).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WIN_BUILD="${QUILLORA_WIN_BUILD_DIR:-$ROOT/build-win}"
BUNDLE_NAME=quillora-win64-deps-qt6.4.2-openssl3.0.20-qrencode4.1.1
CACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/quillora-win-deps"
VERSION="$(sed -nE 's/^project\(Quillora VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")"
DEPLOY="$WIN_BUILD/deploy/Quillora"
DIST="$WIN_BUILD/dist"
TRIPLE=x86_64-w64-mingw32

WIN_PACKAGES=(
  cmake ninja-build ccache pkg-config zstd zip nsis
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
)
# Only for `test` and `bench`: Wine on a private X display with a tray host.
WINE_TEST_PACKAGES=(wine wine64 xvfb xauth xclip xdotool x11-utils trayer fonts-dejavu-core python3 python3-cryptography)

# unpack_bundle FILE — unpacks into the cache, again only when the file
# changed; prints the folder.
unpack_bundle() {
  local file=$1 sum target="$CACHE_DIR/$BUNDLE_NAME"
  sum="$(sha256sum "$file" | cut -d' ' -f1)"
  if [ "$(cat "$target/.bundle-sha256" 2>/dev/null)" != "$sum" ]; then
    echo "Unpacking $file into $target" >&2
    rm -rf "$target.tmp"
    mkdir -p "$target.tmp"
    tar -I zstd -xf "$file" -C "$target.tmp"
    echo "$sum" >"$target.tmp/.bundle-sha256"
    rm -rf "$target"
    mv "$target.tmp" "$target"
  fi
  echo "$target"
}

is_deps_dir() { [ -f "$1/qt6/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -d "$1/openssl" ] && [ -d "$1/qrencode" ]; }

find_deps() {
  if [ -n "${QUILLORA_WIN_DEPS:-}" ]; then
    if [ -f "$QUILLORA_WIN_DEPS" ]; then
      unpack_bundle "$QUILLORA_WIN_DEPS"
      return
    fi
    is_deps_dir "$QUILLORA_WIN_DEPS" || { echo "QUILLORA_WIN_DEPS=$QUILLORA_WIN_DEPS is no dependency bundle" >&2; exit 1; }
    echo "$QUILLORA_WIN_DEPS"
    return
  fi
  local shared="$ROOT/../shared/deps/$BUNDLE_NAME.tar.zst"
  if [ -f "$shared" ]; then
    unpack_bundle "$(cd "$(dirname "$shared")" && pwd)/$BUNDLE_NAME.tar.zst"
    return
  fi
  if is_deps_dir "$CACHE_DIR/$BUNDLE_NAME"; then
    echo "$CACHE_DIR/$BUNDLE_NAME"
    return
  fi
  echo "No Windows dependencies found: building Qt, OpenSSL and qrencode from Debian's" >&2
  echo "source packages first. This takes about 40 minutes on two cores." >&2
  local work="$CACHE_DIR/build"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  WORK="$work" JOBS="$(nproc)" SUDO="$sudo" bash "$ROOT/packaging/windows/build-deps.sh" >&2
  unpack_bundle "$work/out/$BUNDLE_NAME.tar.zst"
}

stage_build() {
  local deps=$1
  cmake -S "$ROOT" -B "$WIN_BUILD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$deps/qt6/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_SERVER=OFF -DQUILLORA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$WIN_BUILD" -j "$(nproc)" --target quillora
}

# The MinGW runtime DLL named $1: the bundle's copy, else Debian's.
runtime_dll() {
  local deps=$1 name=$2 found
  if [ -f "$deps/qt6/bin/$name" ]; then
    echo "$deps/qt6/bin/$name"
    return
  fi
  found="$($TRIPLE-g++-posix -print-file-name="$name")"
  [ -f "$found" ] || found="/usr/$TRIPLE/lib/$name"
  [ -f "$found" ] || { echo "missing MinGW runtime $name" >&2; exit 1; }
  echo "$found"
}

stage_deploy() {
  local deps=$1 qt="$1/qt6"
  rm -rf "$DEPLOY"
  mkdir -p "$DEPLOY"/{platforms,styles,tls,imageformats}
  cp "$WIN_BUILD/src/quillora.exe" "$DEPLOY/Quillora.exe"
  local dll
  for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Network; do
    cp "$qt/bin/$dll.dll" "$DEPLOY/"
  done
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$(runtime_dll "$deps" "$dll")" "$DEPLOY/"
  done
  cp "$qt/plugins/platforms/qwindows.dll" "$DEPLOY/platforms/"
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$DEPLOY/styles/"
  cp "$qt/plugins/tls/qschannelbackend.dll" "$DEPLOY/tls/"
  for dll in qgif qico qjpeg; do
    cp "$qt/plugins/imageformats/$dll.dll" "$DEPLOY/imageformats/"
  done
  # Qt's own dialogs in Russian; the program looks in translations/ beside itself.
  local qm=/usr/share/qt6/translations/qtbase_ru.qm
  if [ -f "$qm" ]; then
    mkdir -p "$DEPLOY/translations"
    cp "$qm" "$DEPLOY/translations/"
  else
    echo "warning: $qm missing (qt6-translations-l10n): Qt's dialogs stay in English" >&2
  fi
  find "$DEPLOY" \( -name '*.exe' -o -name '*.dll' \) -exec $TRIPLE-strip --strip-unneeded {} +
  echo "Deploy folder: $DEPLOY ($(du -sh "$DEPLOY" | cut -f1))"
}

stage_package() {
  [ -x "$DEPLOY/Quillora.exe" ] || [ -f "$DEPLOY/Quillora.exe" ] || { echo "no deploy folder: run the deploy stage"; exit 1; }
  mkdir -p "$DIST"
  local zip="$DIST/Quillora-$VERSION-win64.zip"
  rm -f "$zip"
  (cd "$(dirname "$DEPLOY")" && zip -qr -9 "$zip" "$(basename "$DEPLOY")")
  local setup="$DIST/Quillora-Setup-$VERSION.exe"
  makensis -V2 -INPUTCHARSET UTF8 \
    -DVERSION="$VERSION" -DDEPLOY_DIR="$DEPLOY" -DOUT_FILE="$setup" \
    "$ROOT/packaging/windows/installer.nsi"
  ls -l "$zip" "$setup"
}

# The account checks of `test` run against the server of the Linux build
# (QUILLORA_SERVER, else the one in build/); without one they are left out.
wine_test_server() {
  local server="${QUILLORA_SERVER:-$BUILD_DIR/server/quillora-server}"
  if [ -x "$server" ]; then
    echo "$server"
  else
    echo "no quillora-server at $server (the Linux build makes it): the account checks are left out" >&2
  fi
}

# `windows.sh have-deps` answers (exit status 0) whether the dependencies are at
# hand without building them, so the test suite can leave out the long way.
deps_at_hand() {
  [ -n "${QUILLORA_WIN_DEPS:-}" ] || [ -f "$ROOT/../shared/deps/$BUNDLE_NAME.tar.zst" ] ||
    is_deps_dir "$CACHE_DIR/$BUNDLE_NAME"
}
if [ "${1:-}" = have-deps ]; then
  deps_at_hand
  exit
fi

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(deps build deploy package)

packages=("${WIN_PACKAGES[@]}")
for stage in "${stages[@]}"; do
  case "$stage" in test | bench) packages+=("${WINE_TEST_PACKAGES[@]}") ;; esac
done
install_packages "${packages[@]}"

deps=""
for stage in "${stages[@]}"; do
  case "$stage" in
    deps) deps="$(find_deps)"; echo "Windows dependencies: $deps" ;;
    build) stage_build "${deps:-$(find_deps)}" ;;
    deploy) stage_deploy "${deps:-$(find_deps)}" ;;
    package) stage_package ;;
    test) bash "$ROOT/tests/win32/run_wine_program_test.sh" "$DEPLOY" "$DIST/Quillora-Setup-$VERSION.exe" "$(wine_test_server)" ;;
    bench) bash "$ROOT/bench/bench_wine_program.sh" "$DIST/Quillora-Setup-$VERSION.exe" ;;
    *) echo "unknown stage: $stage (deps build deploy package test bench)"; exit 2 ;;
  esac
done
