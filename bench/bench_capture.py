#!/usr/bin/env python3
"""Clipboard change to history.json renamed into place, measured on the real
program under Xvfb: xclip exits, then the file's inode changes (the rename).
Prints median and p95 for texts and for 1920x1080 PNG pictures, with an empty
and with a full (2000-entry) history; the program sits in the tray except
where the label says the window is open. Copies follow each other as soon as
the previous one is on disk.

    bench_capture.py PATH_TO_quillora [ROUNDS]
"""
import hashlib, json, os, random, shutil, statistics, subprocess, sys, tempfile, time

exe = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200


def start_display(work):
    n = 90
    while os.path.exists(f"/tmp/.X{n}-lock"):
        n += 1
    display = f":{n}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = display
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    return xvfb


def full_history(data):
    os.makedirs(os.path.join(data, "Quillora"), exist_ok=True)
    items = []
    for i in range(2000):
        text = f"Запись {i}: " + "съешь же ещё этих мягких французских булок " * 3
        items.append({"kind": "text", "content": text, "created": 1.7e9 + i,
                      "digest": hashlib.sha256(text.encode()).hexdigest(), "source_device": "", "server_id": "",
                      "category": "long_text", "is_favorite": False, "favorite_hotkey": "", "rich_html": "",
                      "remote_file_name": "", "is_thumbnail": False, "favorite_created": 0,
                      "original_name": "", "size_bytes": 0})
    with open(os.path.join(data, "Quillora", "history.json"), "w", encoding="utf-8") as f:
        json.dump(items, f, ensure_ascii=False, indent=2)


def measure(history, copy):
    before = os.stat(history).st_ino if os.path.exists(history) else None
    copy()  # returns when xclip has exited
    start = time.perf_counter()
    deadline = start + 5
    while time.perf_counter() < deadline:
        try:
            if os.stat(history).st_ino != before:
                return (time.perf_counter() - start) * 1000
        except FileNotFoundError:
            pass
        time.sleep(0.0005)
    return None


def run(label, prefill, make_copy, count, window_open=False):
    work = tempfile.mkdtemp()
    data, tmp = os.path.join(work, "data"), os.path.join(work, "tmp")
    os.makedirs(data), os.makedirs(tmp, mode=0o700)
    if prefill:
        full_history(data)
    env = dict(os.environ, LOCALAPPDATA=data, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp, QT_QPA_PLATFORM="xcb")
    args = [exe] if window_open else [exe, "--background"]
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(os.path.join(tmp, "Quillora-single-instance")):
            break
        time.sleep(0.1)
    time.sleep(1)
    history = os.path.join(data, "Quillora", "history.json")
    times = [t for t in (measure(history, make_copy(i)) for i in range(count)) if t is not None]
    proc.terminate()
    proc.wait()
    shutil.rmtree(work)
    if not times:
        print(f"{label}: no capture observed")
        return
    times.sort()
    p95 = times[min(len(times) - 1, int(len(times) * 0.95))]
    print(f"{label}: median {statistics.median(times):.1f} ms, p95 {p95:.1f} ms ({len(times)} of {count})")


def text_copy(i):
    text = f"Текст номер {i} {random.random()}"
    return lambda: subprocess.run(["xclip", "-selection", "clipboard"], input=text.encode(), check=True)


def image_copy_factory(folder):
    def make(i):
        path = os.path.join(folder, f"{i}.png")
        subprocess.run(["convert", "-size", "16x9", f"plasma:fractal", "-seed", str(i), "-scale", "1920x1080!",
                        path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return lambda: subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path], check=True)
    return make


xvfb = start_display(tempfile.gettempdir())
try:
    run("text, empty history", False, text_copy, rounds)
    run("text, 2000-entry history", True, text_copy, rounds)
    # An open window renders each capture too, after the file is written; copies
    # made back to back then wait for the previous rendering.
    run("text, 2000-entry history, window open", True, text_copy, rounds, window_open=True)
    images = tempfile.mkdtemp()
    run("1920x1080 picture, empty history", False, image_copy_factory(images), 20)
    run("1920x1080 picture, 2000-entry history", True, image_copy_factory(images), 20)
    shutil.rmtree(images)
finally:
    xvfb.terminate()
