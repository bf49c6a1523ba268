#!/usr/bin/env bash
# Fails when a folder under src/ reaches a layer above its own, by an include
# or by linking that layer's library, or when a folder without widgets uses a
# Qt Widgets header or links Qt6::Widgets. The widget headers are taken from
# the installed Qt, so a new widget class is caught without editing this file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SRC="$ROOT/src"

# Each folder and the folders below it that it may use; kept in step with the
# target_link_libraries() of the folder's CMakeLists.txt.
declare -A ALLOWED=(
  [common]=""
  [platform]="common"
  [config]="common platform"
  [history]="common platform config"
  [clipboard]="common platform config history"
  [cloud]="common platform config history"
  [desktop]="common platform config history clipboard"
  [core]="common platform config history clipboard cloud desktop"
  [components]="common platform config history core"
  [dialogs]="common platform config history clipboard cloud desktop core components"
  [ui]="common platform config history clipboard cloud desktop core components dialogs"
  [app]="common platform config history clipboard cloud desktop core components dialogs ui"
)
# The folders without widgets.
CORE=(common platform config history clipboard cloud desktop core)
# Every folder, matched by the first part of a path under src/.
FOLDERS=(components common platform config history clipboard cloud desktop core dialogs ui app)

declare -A LIBRARY=(
  [common]=quillora_common [platform]=quillora_platform [config]=quillora_config
  [history]=quillora_history [clipboard]=quillora_clipboard [cloud]=quillora_cloud
  [desktop]=quillora_desktop [core]=quillora_core [components]=quillora_components
  [dialogs]=quillora_dialogs
  [ui]=quillora_ui [app]=quillora_app
)

widgets_dir="${QT_WIDGETS_INCLUDE_DIR:-}"
if [ -z "$widgets_dir" ]; then
  for candidate in /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
    [ -d "$candidate" ] && widgets_dir="$candidate" && break
  done
fi
if [ -z "$widgets_dir" ] || [ ! -d "$widgets_dir" ]; then
  echo "check_layers: Qt Widgets headers not found (set QT_WIDGETS_INCLUDE_DIR)" >&2
  exit 2
fi
qt_dir="$(dirname "$widgets_dir")"

# Every header of the widget module; a few (qaction.h, qshortcut.h, …) only
# forward to Qt Gui in Qt 6 and are not widget headers.
declare -A WIDGET_HEADER=()
for path in "$widgets_dir"/*; do
  name="$(basename "$path")"
  shared=0
  for other in "$qt_dir"/Qt*/; do
    [ "$(basename "$other")" = QtWidgets ] && continue
    [ -e "$other$name" ] && shared=1 && break
  done
  [ "$shared" -eq 0 ] && WIDGET_HEADER[$name]=1
done
WIDGET_HEADER[QtWidgets]=1
if [ "${#WIDGET_HEADER[@]}" -lt 100 ]; then
  echo "check_layers: only ${#WIDGET_HEADER[@]} widget headers in $widgets_dir" >&2
  exit 2
fi

folder_of() { # path under src/ -> its folder, or nothing
  local f
  for f in "${FOLDERS[@]}"; do
    case "$1" in "$f"/*) echo "$f"; return ;; esac
  done
}

is_core() {
  local c
  for c in "${CORE[@]}"; do [ "$c" = "$1" ] && return 0; done
  return 1
}

may_use() { # folder, used folder
  [ "$1" = "$2" ] && return 0
  local a
  for a in ${ALLOWED[$1]}; do [ "$a" = "$2" ] && return 0; done
  return 1
}

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

cd "$SRC"
while IFS= read -r file; do
  folder="$(folder_of "$file")"
  [ -n "$folder" ] || continue
  while IFS=: read -r line include; do
    header="${include#*[<\"]}"
    header="${header%%[>\"]*}"
    if [[ "$include" == *'<'* ]]; then
      is_core "$folder" || continue
      name="${header#QtWidgets/}"
      if [ -n "${WIDGET_HEADER[$name]:-}" ] || [[ "$header" == QtWidgets/* ]]; then
        fail "src/$file:$line: $folder uses no widgets, but includes <$header>"
      fi
    elif [ -e "$header" ]; then
      used="$(folder_of "$header")"
      [ -n "$used" ] || continue
      may_use "$folder" "$used" || fail "src/$file:$line: $folder may not include $header ($used is not below it)"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" | sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*/\1:/')
done < <(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print | sed 's#^\./##' | sort)

# The libraries each folder links.
for folder in "${FOLDERS[@]}"; do
  cmake_file="$folder/CMakeLists.txt"
  if [ ! -f "$cmake_file" ]; then
    fail "src/$cmake_file: missing (every folder builds its own library)"
    continue
  fi
  if is_core "$folder" && grep -nE 'Qt6?::Widgets|Qt6?Widgets' "$cmake_file" >/dev/null; then
    fail "src/$cmake_file: $folder uses no widgets, but links Qt Widgets"
  fi
  while read -r lib; do
    [ "$lib" = "${LIBRARY[$folder]}" ] && continue
    case "$lib" in quillora_warnings | quillora_add_library) continue ;; esac
    ok=0
    for used in "${!LIBRARY[@]}"; do
      if [ "${LIBRARY[$used]}" = "$lib" ] && may_use "$folder" "$used"; then ok=1; fi
    done
    [ "$ok" -eq 1 ] || fail "src/$cmake_file: $folder may not link $lib"
  done < <(grep -v '^[[:space:]]*#' "$cmake_file" | grep -oE '\bquillora_[a-z_]+' | sort -u)
done

if [ "$failures" -gt 0 ]; then
  echo "check_layers: $failures problem(s)" >&2
  exit 1
fi
echo "check_layers: layers point down; no widgets below ui/"
