#!/usr/bin/env python3
"""Start-up of the real program under Xvfb with a tray host, seen from the
outside: the time from process launch until the tray icon's pixels are on the
screen, until the window's pixels are, and (first start without a signature
index) until the check of the pictures has been written back to history.json.

1. A first start on 1000 1920x1080 pictures (and one broken picture file) with
   no image_signatures.bin, as after restoring a backup.
2. Starts on 2000 entries (1000 texts, 1000 1920x1080 pictures), index and
   thumbnails present: with the window and with --background.

    bench_startup.py PATH_TO_quillora [MORE_BUILDS...] [--runs N]

Several programs are measured on the same pictures, one after the other.
"""
import ctypes, hashlib, json, os, random, shutil, statistics, struct, subprocess, sys, tempfile, time, zlib

args = [a for a in sys.argv[1:]]
runs = 5
if "--runs" in args:
    i = args.index("--runs")
    runs = int(args[i + 1])
    del args[i:i + 2]
exes = [os.path.abspath(a) for a in args]
if not exes:
    sys.exit(__doc__)

WIDTH, HEIGHT = 1280, 860
TRAY_COLOUR = (0x7C, 0x5C, 0xFC)  # the icon's background
WINDOW_W, WINDOW_H = 620, 780

# --- Pixels of the screen through Xlib (no extra Python packages).


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


xlib = ctypes.CDLL("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


class Screen:
    def __init__(self):
        self.display = xlib.XOpenDisplay(None)
        if not self.display:
            sys.exit("cannot open the display")
        self.root = xlib.XDefaultRootWindow(self.display)

    def pixels(self, x, y, w, h):
        """(r, g, b) tuples row by row; a 24-bit screen keeps 4 bytes a pixel (BGRX)."""
        image = xlib.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h)
        stride = image.contents.bytes_per_line
        xlib.XDestroyImage(image)
        return [(data[r * stride + 4 * c + 2], data[r * stride + 4 * c + 1], data[r * stride + 4 * c])
                for r in range(h) for c in range(w)]

    def tray_icon_shown(self):
        near = lambda p: all(abs(a - b) <= 24 for a, b in zip(p, TRAY_COLOUR))
        return sum(1 for p in self.pixels(WIDTH - 160, 0, 160, 24) if near(p)) >= 20

    def window_rows(self):
        # Five rows across the area the window snaps to (bottom-right corner).
        x, y = WIDTH - WINDOW_W, HEIGHT - WINDOW_H
        return [self.pixels(x, y + WINDOW_H * k // 6, WINDOW_W, 1) for k in range(1, 6)]


def window_changed(before, now):
    changed = sum(1 for a, b in zip(sum(before, []), sum(now, [])) if a != b)
    return changed >= 0.3 * WINDOW_W * 5


# --- Fixtures.


def png(width, height, rng):
    """8 x 8 blocks of random colours: distinct pictures, quick to write."""
    bw, bh = width // 8, height // 8
    raw = bytearray()
    for by in range(8):
        row = b"\x00" + b"".join(bytes(rng.randrange(256) for _ in range(3)) * bw for _ in range(8))
        raw += row * bh
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 1)) + chunk(b"IEND", b""))


def entry(kind, content, created, digest, category="other"):
    return {"kind": kind, "content": content, "created": created, "digest": digest, "source_device": "",
            "server_id": "", "category": category, "is_favorite": False, "favorite_hotkey": "",
            "rich_html": "", "remote_file_name": "", "is_thumbnail": False, "favorite_created": 0,
            "original_name": "", "size_bytes": 0}


def make_pictures(folder, count):
    rng = random.Random(2026)
    names = []
    for i in range(count):
        data = png(1920, 1080, rng)
        name = hashlib.sha256(data).hexdigest() + ".png"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        names.append(name)
    return names


def data_folder(work, pictures, names, texts, broken):
    """A data folder whose images are hard links to the shared pictures."""
    data = os.path.join(work, "data")
    images = os.path.join(data, "Quillora", "images")
    os.makedirs(images)
    now = time.time()
    items = []
    for i, name in enumerate(names):
        os.link(os.path.join(pictures, name), os.path.join(images, name))
        items.append(entry("image", os.path.join(images, name), now - 2 * i, name[:64]))
        if i < texts:
            text = f"Запись {i}: " + "съешь же ещё этих мягких французских булок " * 3
            items.append(entry("text", text, now - 2 * i - 1, hashlib.sha256(text.encode()).hexdigest(),
                               "long_text"))
    if broken:
        path = os.path.join(images, "0" * 64 + ".png")
        with open(path, "wb") as f:
            f.write(b"not a picture")
        items.insert(len(items) // 2, entry("image", path, now - 1000, "0" * 64))
    with open(os.path.join(data, "Quillora", "history.json"), "w", encoding="utf-8") as f:
        json.dump(items, f, ensure_ascii=False, indent=2)
    return data


# --- Runs.


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                             "-nolisten", "tcp"], pass_fds=[write], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write)
    number = os.read(read, 32).decode().strip()
    os.environ["DISPLAY"] = f":{number}"
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                             "120", "--height", "24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if subprocess.run(["xdotool", "search", "--class", "trayer"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    time.sleep(0.5)
    return [tray, xvfb]


def launch(exe, data, background, wait_for_check, timeout=120):
    """Milliseconds from launch to tray icon, window and rewritten history (None: not seen)."""
    tmp = os.path.join(os.path.dirname(data), "tmp")
    os.makedirs(tmp, mode=0o700, exist_ok=True)
    history = os.path.join(data, "Quillora", "history.json")
    inode = os.stat(history).st_ino
    env = dict(os.environ, LOCALAPPDATA=data, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp, QT_QPA_PLATFORM="xcb")
    screen = Screen()
    rows_before = screen.window_rows()
    start = time.perf_counter()
    proc = subprocess.Popen([exe] + (["--background"] if background else []), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tray = window = check = None
    while time.perf_counter() - start < timeout:
        elapsed = (time.perf_counter() - start) * 1000
        if tray is None and screen.tray_icon_shown():
            tray = elapsed
        if window is None and not background and window_changed(rows_before, screen.window_rows()):
            window = elapsed
        if check is None and wait_for_check and os.stat(history).st_ino != inode:
            check = elapsed
        if tray is not None and (background or window is not None) and (check is not None or not wait_for_check):
            break
        time.sleep(0.002)
    proc.terminate()
    proc.wait()
    xlib.XCloseDisplay(screen.display)
    # Let the tray host forget the icon before the next start.
    time.sleep(0.5)
    return tray, window, check


def warm_up(exe, data):
    """A first start with the window: it builds the signature index and the
    first page's thumbnails. Ends once the index has stopped growing."""
    tmp = os.path.join(os.path.dirname(data), "tmp")
    os.makedirs(tmp, mode=0o700, exist_ok=True)
    env = dict(os.environ, LOCALAPPDATA=data, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp, QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    index = os.path.join(data, "Quillora", "image_signatures.bin")
    last, steady = -1, 0
    for _ in range(600):
        time.sleep(0.25)
        size = os.path.getsize(index) if os.path.exists(index) else -1
        steady = steady + 1 if size == last and size > 0 else 0
        last = size
        if steady >= 8:
            break
    proc.terminate()
    proc.wait()
    time.sleep(0.5)


def show(label, values):
    seen = [v for v in values if v is not None]
    if not seen:
        return f"{label} not seen"
    text = f"{label} median {statistics.median(seen):.0f} ms (min {min(seen):.0f}, max {max(seen):.0f})"
    return text + (f", seen in {len(seen)} of {len(values)}" if len(seen) < len(values) else "")


def main():
    helpers = start_display()
    pictures = tempfile.mkdtemp()
    try:
        names = make_pictures(pictures, 1000)
        for exe in exes:
            print(f"== {exe}")
            first = []
            for _ in range(max(1, runs // 2)):
                work = tempfile.mkdtemp()
                first.append(launch(exe, data_folder(work, pictures, names, 0, True), False, True))
                shutil.rmtree(work)
            print("first start, 1000 1920x1080 pictures + 1 broken, no signature index:")
            print("  " + show("launch to tray icon:", [r[0] for r in first]))
            print("  " + show("launch to shown window:", [r[1] for r in first]))
            print("  " + show("launch to checked history saved:", [r[2] for r in first]))

            work = tempfile.mkdtemp()
            data = data_folder(work, pictures, names, 1000, False)
            warm_up(exe, data)
            shown = [launch(exe, data, False, False) for _ in range(runs)]
            hidden = [launch(exe, data, True, False) for _ in range(runs)]
            shutil.rmtree(work)
            print("2000 entries (1000 texts, 1000 1920x1080 pictures), index present:")
            print("  " + show("launch to tray icon:", [r[0] for r in shown]))
            print("  " + show("launch to shown window:", [r[1] for r in shown]))
            print("  " + show("launch to tray icon, --background:", [r[0] for r in hidden]))
    finally:
        shutil.rmtree(pictures)
        for p in helpers:
            p.terminate()
            p.wait()


main()
