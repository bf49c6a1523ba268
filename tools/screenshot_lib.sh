# Shared by the screenshot scripts: finds the program, prepares the output
# folder and a private Xvfb with a desktop picture behind the window.
# Source it with the script's arguments: OUT_DIR [PATH_TO_quillora].

out_dir=${1:?usage: $(basename "$0") OUT_DIR [PATH_TO_quillora]}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=${2:-}
if [[ -z "$exe" ]]; then
  for candidate in "$here"/build*/src/quillora; do
    [[ -x "$candidate" ]] && exe=$candidate && break
  done
fi
[[ -x "$exe" ]] || { echo "quillora executable not found; pass it as the second argument" >&2; exit 2; }
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A private display, and a desktop picture so that translucent themes have
# something behind them.
start_screen() {
  # Xvfb picks a free display itself and reports it once it is ready.
  Xvfb -displayfd 1 -screen 0 1280x860x24 -nolisten tcp >"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$work/display")
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  convert -size 1280x860 gradient:'#2F5D8C-#C9A3D9' "$work/desktop.png"
  display -window root "$work/desktop.png" >/dev/null 2>&1 &
  pids+=($!)
}

# Prints the program's visible window id once it shows (empty after 10 s).
wait_for_window() {
  local window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Quillora$' 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  printf '%s' "$window"
}
