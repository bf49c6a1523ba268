#!/usr/bin/env bash
# The Debian package as a user gets it: cpack builds it, its .desktop file and
# AppStream metadata pass their standard validators, and (as root) it installs
# on this machine, the installed program starts and hands over to itself, and
# the package is removed again.
#
#   test_package.sh BUILD_DIR
set -uo pipefail

build=${1:?usage: test_package.sh BUILD_DIR}
exe=/usr/bin/quillora
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"

app_id=app.quillora.Quillora
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; fail "cpack builds the package"; finish; exit
fi
deb=$(ls "$work"/pkg/quillora_*.deb 2>/dev/null | head -n1)
check "cpack builds quillora_<version>_<arch>.deb" test -n "$deb"

dpkg-deb -x "$deb" "$work/root"
check "the program is in /usr/bin" test -x "$work/root/usr/bin/quillora"
for size in 16 24 32 48 64 128 256 512; do
  check "hicolor icon ${size}x${size}" test -s "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/quillora.png"
done
check "desktop-file-validate accepts the .desktop file" \
  desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop"
check "appstreamcli accepts the metadata" \
  appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml"
check "the package depends on the libraries it links" \
  sh -c "dpkg-deb -f '$deb' Depends | grep -q libsecret-1-0"
check "the program is stripped" sh -c "! file -L '$work/root/usr/bin/quillora' | grep -q 'not stripped'"

if [[ $(id -u) -ne 0 ]]; then
  echo "not root: the install steps are left out"
  finish; exit
fi
if dpkg-query -W -f='${Status}' quillora 2>/dev/null | grep -q "install ok installed"; then
  echo "quillora is installed already: the install steps are left out"
  finish; exit
fi

apt_quiet=(-y -qq --no-install-recommends -o DPkg::Lock::Timeout=300)
if DEBIAN_FRONTEND=noninteractive apt-get install "${apt_quiet[@]}" "$deb" >"$work/install.log" 2>&1; then
  pass "the package installs"
else
  cat "$work/install.log"; fail "the package installs"; finish; exit
fi
removed=0
remove_package() {
  [[ $removed -eq 1 ]] && return
  removed=1
  DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_quiet[@]}" quillora >"$work/remove.log" 2>&1
}
trap 'remove_package; e2e_cleanup' EXIT

check "installed .desktop file validates" desktop-file-validate /usr/share/applications/$app_id.desktop
check "installed metadata validates" appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml

start_display
start installed --background
if wait_for 150 socket_ready "$work/installed/tmp"; then
  pass "the installed program starts"
  LOCALAPPDATA="$work/installed/data" TMPDIR="$work/installed/tmp" \
    XDG_RUNTIME_DIR="$work/installed/tmp" QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$work/installed/config" timeout 20 "$exe" >"$work/second.log" 2>&1
  check "a second start of the installed program hands over" test $? -eq 0
  check "the installed program enabled its autostart entry" \
    grep -q "^Exec=\"$exe\" --background$" "$work/installed/config/autostart/quillora.desktop"
else
  cat "$work/installed.log"; fail "the installed program starts"
fi
remove_package
check "the package is removed again" test ! -e "$exe"
finish
