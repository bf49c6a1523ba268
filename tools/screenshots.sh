#!/usr/bin/env bash
# Takes screenshots of the real window under Xvfb: one PNG per theme and
# layout, written to the folder given as the first argument.
#
#   tools/screenshots.sh OUT_DIR [PATH_TO_quillora]
#
# Each run uses its own display, tray host, data folder and socket folder, so
# it never meets another running copy. Needs Xvfb, trayer, xdotool, ImageMagick.
set -euo pipefail

source "$(dirname "$0")/screenshot_lib.sh" "$@"
start_screen
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 1

shoot() {
  local theme=$1 layout=$2 expanded=false
  [[ $layout == expanded ]] && expanded=true
  local data="$work/data-$theme-$layout" tmp="$work/tmp-$theme-$layout"
  mkdir -p "$data/Quillora" "$tmp"
  printf '{\n  "theme": "%s",\n  "expanded_layout": %s\n}\n' "$theme" "$expanded" \
    >"$data/Quillora/settings.json"
  LOCALAPPDATA=$data TMPDIR=$tmp QT_QPA_PLATFORM=xcb "$exe" >"$work/log-$theme-$layout" 2>&1 &
  local pid=$!
  local window
  window=$(wait_for_window)
  if [[ -z "$window" ]]; then
    echo "no window for $theme/$layout" >&2
    cat "$work/log-$theme-$layout" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  sleep 1 # let the deferred theme effects and first paint land
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out_dir/window-$theme-$layout.png"
  import -window root "$out_dir/screen-$theme-$layout.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out_dir/window-$theme-$layout.png"
}

for theme in dark light glass; do
  for layout in compact expanded; do
    shoot "$theme" "$layout"
  done
done
