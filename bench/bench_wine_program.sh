#!/usr/bin/env bash
# The Windows program's figures under Wine 8 on Xvfb with a tray host, in a
# fresh prefix: the installer's size and the installed size (after a silent
# install), and for several starts of the installed Quillora.exe with
# --background (Wine's own processes started afresh each time, as after
# signing in) the time from launch until its tray icon is docked, and its
# resident memory (VmRSS) once it has settled.
#
#   bench_wine_program.sh INSTALLER [--runs N]
set -euo pipefail

installer="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
runs=5
[ "${2:-}" = --runs ] && runs=${3:?}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../tests/e2e/e2e_lib.sh"

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
bench_cleanup() {
  timeout 20 wineserver -k 2>/dev/null || true
  e2e_cleanup
}
trap bench_cleanup EXIT

start_display
timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
timeout 120 wineserver -w || true
cp /usr/share/fonts/truetype/dejavu/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

programs="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/Quillora"
timeout 300 wine "$installer" /S >/dev/null 2>&1 || true
timeout 120 wineserver -w || true
[ -f "$programs/Quillora.exe" ] || { echo "the installer did not install"; exit 1; }
mib() { python3 -c 'import sys; print("%.1f MiB" % (int(sys.argv[1]) / 1048576))' "$1"; }
echo "installer: $(mib "$(stat -c %s "$installer")") ($(basename "$installer"))"
echo "installed: $(mib "$(du -sb "$programs" | cut -f1)") in $(find "$programs" -type f | wc -l) files"

tray_icon_docked() {
  xwininfo -root -tree 2>/dev/null | sed -n '/("panel" "trayer")/,/("trayer" "Trayer")/p' |
    grep -q '("explorer.exe" "explorer.exe")'
}
tray_icon_gone() { ! tray_icon_docked; }
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }

times=() rss=()
for run in $(seq "$runs"); do
  begin=$(date +%s.%N)
  wine "$programs/Quillora.exe" --background >"$work/run$run.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for 1200 tray_icon_docked || { echo "run $run: no tray icon within 120 s"; exit 1; }
  end=$(date +%s.%N)
  # Settled: the start's work (history, thumbnails, the first paint) is over.
  sleep 5
  times+=("$(python3 -c 'import sys; print(round(float(sys.argv[2]) - float(sys.argv[1]), 2))' "$begin" "$end")")
  rss+=("$(rss_kib "$pid")")
  # Wine's own processes (and with them the docked icon) go too, so each
  # start includes Wine's start, as the first one after signing in does.
  timeout 20 wineserver -k 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait_for 300 tray_icon_gone || { echo "run $run: the tray icon stayed"; exit 1; }
done
python3 - "${times[*]}" "${rss[*]}" <<'EOF'
import statistics, sys
times = [float(t) for t in sys.argv[1].split()]
rss = [int(r) / 1024 for r in sys.argv[2].split()]
print("start to tray icon: median %.2f s (first %.2f s, all %s)"
      % (statistics.median(times), times[0], " ".join("%.2f" % t for t in times)))
print("RSS of Quillora.exe after start: median %.1f MiB (min %.1f, max %.1f)"
      % (statistics.median(rss), min(rss), max(rss)))
EOF
