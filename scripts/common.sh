# Shared by the README's two commands: installs what a fresh Debian 12 machine
# lacks (only the missing packages) and configures the build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUILLORA_BUILD_DIR:-$ROOT/build}"

# What building and running the program needs.
RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev
  qt6-image-formats-plugins qt6-translations-l10n libgl-dev libssl-dev libqrencode-dev
  libx11-dev libxtst-dev libxi-dev libxres-dev libsecret-1-dev
)
# What the sync server (server/) needs besides the compiler and OpenSSL.
SERVER_PACKAGES=(
  libboost1.81-dev libsqlite3-dev libargon2-dev libpng-dev libjpeg62-turbo-dev libcurl4-openssl-dev
  libpqxx-dev
)
# What only the tests and benchmarks need: the test server library, a
# PostgreSQL server that the server's tests start in a temporary folder, a private
# X display with a window manager, tray host and keyboard tools, a keyring
# under its own session bus, the package validators, MinGW with Wine for
# the Windows layer, and clang with its sanitizer and libFuzzer runtimes for
# the second, sanitized build.
TEST_PACKAGES=(
  clang-format clang libclang-rt-14-dev
  qt6-httpserver-dev
  postgresql
  xvfb xauth xclip xdotool trayer x11-utils x11-xkb-utils x11-xserver-utils openbox xterm imagemagick
  fonts-dejavu-core python3 python3-cryptography dbus gnome-keyring libsecret-tools
  chromium # the browser client's tests (playwright-core never downloads one)
  desktop-file-utils appstream file dpkg-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64
)

# install_packages PACKAGE... — installs those of the given packages that are missing.
install_packages() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

configure_and_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}

# configure_sanitized DIR — the second build folder: clang with AddressSanitizer
# and UndefinedBehaviorSanitizer, plus libFuzzer coverage; the unit tests and
# the fuzz targets are built there (-O1: sanitized tests stay quick).
configure_sanitized() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS=-O1 -DQUILLORA_SANITIZE=ON -DQUILLORA_FUZZ=ON -DQUILLORA_WERROR=ON \
    -DQUILLORA_BUILD_TESTS=ON -DQUILLORA_BUILD_BENCH=OFF >/dev/null
}
