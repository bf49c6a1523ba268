#!/usr/bin/env bash
# Screenshots of the real window over a realistic history: Russian and
# English texts, code in several languages, screenshots, photos, files and
# favourites. One PNG per theme, layout, view mode and tab.
#
#   tools/screenshots_history.sh OUT_DIR [PATH_TO_quillora]
#
# Each run has its own display, data folder and socket folder. Needs Xvfb,
# xdotool, ImageMagick and python3.
set -euo pipefail

source "$(dirname "$0")/screenshot_lib.sh" "$@"
start_screen
# Pictures that do not look alike, so the store keeps them apart.
media="$work/media"
mkdir -p "$media"
convert -size 1280x720 plasma:fractal -blur 0x2 "$media/photo-sea.jpg"
convert -size 900x1200 gradient:'#F4A261-#264653' -swirl 120 "$media/photo-tall.jpg"
convert -size 1920x1080 xc:'#1E1E2E' -fill '#CDD6F4' -pointsize 48 -annotate +80+140 'Build passed: 214 tests' \
  -fill '#F38BA8' -draw 'rectangle 80,200 900,260' "$media/screenshot-ci.png"
convert -size 1366x768 xc:white -fill '#3355CC' -draw 'rectangle 0,0 1366,60' -fill black -pointsize 30 \
  -annotate +40+140 'Отчёт за квартал' -fill '#22AA66' -draw 'rectangle 40,200 300,600' "$media/screenshot-report.png"
convert -size 640x640 radial-gradient:'#FFD166-#EF476F' "$media/avatar.png"
convert -size 300x120 pattern:checkerboard -fill '#118AB2' -colorize 40 "$media/logo.png"
printf '%%PDF-1.4 demo' >"$work/files-Договор поставки.pdf"

make_data() {
  local data=$1 theme=$2 expanded=$3 view=$4
  mkdir -p "$data/Quillora/images" "$data/Quillora/files"
  cp "$media"/* "$data/Quillora/images/"
  cp "$work/files-Договор поставки.pdf" "$data/Quillora/files/Договор поставки.pdf"
  printf '{\n  "theme": "%s",\n  "expanded_layout": %s,\n  "view_mode": "%s"\n}\n' "$theme" "$expanded" "$view" \
    >"$data/Quillora/settings.json"
  python3 - "$data/Quillora" <<'PY'
import hashlib, json, os, sys, time
root = sys.argv[1]
now = time.time()
entries = []
def add(kind, content, age, category="other", favorite=False, device="", server_id="", name="", size=0):
    digest = hashlib.sha256((kind + content).encode()).hexdigest()
    entries.append({"kind": kind, "content": content, "created": now - age, "digest": digest,
                    "source_device": device, "server_id": server_id, "category": category,
                    "is_favorite": favorite, "favorite_hotkey": "", "rich_html": "", "remote_file_name": "",
                    "is_thumbnail": False, "favorite_created": (now - age / 2) if favorite else 0,
                    "original_name": name, "size_bytes": size})
img = lambda f: os.path.join(root, "images", f)
add("text", "Привет! Встречаемся завтра в 10:00 у главного входа, не забудь пропуск.", 60, device="Ноутбук")
add("text", "def fibonacci(n):\n    a, b = 0, 1\n    for _ in range(n):\n        a, b = b, a + b\n    return a", 120, "code", True, server_id="c1")
add("image", img("screenshot-ci.png"), 200, "screenshot")
add("text", "https://www.example.org/docs/getting-started?lang=ru#installation", 300, "link")
add("text", "+7 (916) 555-12-34", 400, "phone", device="Телефон", server_id="p1")
add("image", img("photo-sea.jpg"), 500, favorite=True, name="Закат на море.jpg", server_id="i1")
add("text", "SELECT id, name, created_at\nFROM users\nWHERE active = 1\nORDER BY created_at DESC\nLIMIT 50;", 600, "code")
add("attachment", os.path.join(root, "files", "Договор поставки.pdf"), 700, favorite=True, size=248131)
add("text", "Meeting notes: ship the release candidate on Friday, then collect feedback from the beta group and fix the crash in the importer.", 800, "long_text")
add("text", "const total = items.reduce((sum, item) => sum + item.price * item.qty, 0);\nconsole.log(`Итого: ${total}`);", 900, "code")
add("image", img("screenshot-report.png"), 1000, "screenshot")
add("text", "Иванов Пётр Сергеевич", 1100, "name", True)
add("attachment", "/home/user/Загрузки/presentation_final_v3.pptx", 1200, size=5837412, server_id="a2")
add("image", img("photo-tall.jpg"), 1300)
add("text", "ivan.petrov@example.com", 1400, "email")
add("text", "#include <vector>\nint main() {\n    std::vector<int> v{1, 2, 3};\n    return v.size();\n}", 1500, "code")
add("image", img("avatar.png"), 1600, favorite=True)
add("attachment", "/home/user/archive.tar.gz", 1700, size=73400320)
add("text", "г. Москва, ул. Тверская, д. 7, кв. 15", 1800, "address_details")
add("image", img("logo.png"), 1900)
add("text", "Don't forget to water the plants 🌱", 2000)
add("text", "Очень длинный текст без пробелов: " + "абвгдеёжзийклмнопрстуфхцчшщыэюя" * 4, 2100, "long_text")
for i in range(14):
    add("text", f"Заметка {i + 1}: проверить расписание поездов и купить билеты", 2200 + i * 100)
json.dump(entries, open(os.path.join(root, "history.json"), "w"), ensure_ascii=False, indent=2)
PY
}

tabs=(all text image files favorite)
shoot() {
  local theme=$1 layout=$2 view=$3 expanded=false
  [[ $layout == expanded ]] && expanded=true
  local name="$theme-$layout-$view" data="$work/data-$theme-$layout-$view" tmp="$work/tmp-$theme-$layout-$view"
  mkdir -p "$tmp"
  make_data "$data" "$theme" "$expanded" "$view"
  LOCALAPPDATA=$data TMPDIR=$tmp QT_QPA_PLATFORM=xcb "$exe" >"$work/log-$name" 2>&1 &
  local pid=$!
  local window
  window=$(wait_for_window)
  if [[ -z "$window" ]]; then
    echo "no window for $name" >&2; cat "$work/log-$name" >&2; kill "$pid" 2>/dev/null || true; return 1
  fi
  sleep 1.2
  eval "$(xdotool getwindowgeometry --shell "$window")"
  local margin=10
  [[ $theme == glass ]] && margin=0
  local tab_y=$((Y + margin + 52 + 24))
  local inner=$((WIDTH - 2 * margin - 24))
  for i in "${!tabs[@]}"; do
    local tab_x=$((X + margin + 12 + inner * (2 * i + 1) / 10))
    xdotool mousemove "$tab_x" "$tab_y" click 1
    xdotool mousemove $((X + WIDTH + 30)) $((Y + 5))
    sleep 0.5
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out_dir/$name-${tabs[$i]}.png"
    echo "$out_dir/$name-${tabs[$i]}.png"
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for theme in ${THEMES:-dark light glass}; do
  for layout in ${LAYOUTS:-compact expanded}; do
    for view in ${VIEWS:-grid list}; do
      shoot "$theme" "$layout" "$view"
    done
  done
done
