#!/usr/bin/env python3
"""Hotkey figures of the real program on X11 (Xvfb, openbox, a tray host):
the window hotkey's press to the window shown, and a quick-paste choice to the
text arriving in another program. The measuring client is bench_x11_hotkeys,
built next to this script's benchmarks.

    bench_hotkeys.py PATH_TO_quillora [ROUNDS]
"""
import os, subprocess, sys, tempfile, time

exe = os.path.abspath(sys.argv[1])
rounds = sys.argv[2] if len(sys.argv) > 2 else "30"
probe = os.path.join(os.path.dirname(os.path.dirname(exe)), "bench", "bench_x11_hotkeys")
if not os.path.exists(probe):
    print("bench_x11_hotkeys was not built (X11 backend off): skipped")
    sys.exit(0)

work = tempfile.mkdtemp()
procs = []
try:
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    procs.append(xvfb)
    os.environ["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
    env = dict(os.environ, HOME=work)
    procs.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    procs.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                   "--width", "120", "--height", "24"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(1.5)
    env = dict(os.environ, LOCALAPPDATA=os.path.join(work, "data"), TMPDIR=work, XDG_RUNTIME_DIR=work,
               QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
    procs.append(subprocess.Popen([exe, "--background"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(150):
        if os.path.exists(os.path.join(work, "Quillora-single-instance")):
            break
        time.sleep(0.1)
    time.sleep(1)
    subprocess.run(["xclip", "-selection", "clipboard"], input="вставленный текст".encode(), check=True)
    time.sleep(1)
    subprocess.run([probe, rounds], env=dict(os.environ, QT_QPA_PLATFORM="xcb", QUILLORA_BENCH_WORK=work),
                   check=False)
finally:
    for proc in reversed(procs):
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
    subprocess.run(["rm", "-rf", work])
