#!/usr/bin/env python3
"""The sync server killed with SIGKILL at random moments while clients post
clips, 200 times: after each restart every clip the server had answered 200
for is still listed, and the server starts on the data it left.

    test_server_crash_loop.py PATH_TO_quillora-server [KILLS]
"""
import base64
import http.client
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

server_exe = sys.argv[1]
kills = int(sys.argv[2]) if len(sys.argv) > 2 else 200
work = tempfile.mkdtemp(prefix="quillora-server-crash-")
data = os.path.join(work, "data")
EMAIL, PASSWORD = "crash@example.com", "password123"
rng = random.Random(int(os.environ.get("CRASH_SEED", "19")))


def start():
    process = subprocess.Popen([server_exe, "--data", data, "--listen", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    match = re.search(r"listening on http://([\d.]+):(\d+)", line)
    if not match:
        process.kill()
        raise SystemExit("FAIL: the server did not start: %r" % line)
    return process, int(match.group(2))


def request(port, method, path, body=None, token=None, timeout=10):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    connection.request(method, path, json.dumps(body) if body is not None else None, headers)
    response = connection.getresponse()
    payload = response.read()
    connection.close()
    return response.status, payload


def sealed_clip(n):
    # The server keeps ciphertext only; any 32 bytes and a 12-byte nonce will do.
    return {"encrypted_payload": base64.b64encode(n.to_bytes(32, "big")).decode(),
            "encryption_nonce": base64.b64encode(bytes(12)).decode(), "encryption_version": 1}


def listed(port, token):
    ids, offset = set(), 0
    while True:
        status, body = request(port, "GET", "/v1/clips?kind=text&offset=%d&limit=100" % offset,
                               token=token)
        if status != 200:
            raise SystemExit("FAIL: listing answered %d: %s" % (status, body[:200]))
        page = json.loads(body)
        page = page["clips"] if isinstance(page, dict) else page
        ids.update(str(c["id"]) for c in page)
        if len(page) < 100:
            return ids
        offset += 100


def main():
    created = subprocess.run([server_exe, "admin", "--data", data, "create-user", EMAIL, PASSWORD],
                             capture_output=True, text=True)
    if created.returncode != 0:
        raise SystemExit("FAIL: create-user: " + created.stderr)
    process, port = start()
    status, body = request(port, "POST", "/v1/auth/login",
                           {"email": EMAIL, "password": PASSWORD, "device_name": "crash",
                            "device_key": "k", "platform": "windows"})
    if status not in (200, 201):
        raise SystemExit("FAIL: login answered %d: %s" % (status, body))
    token = json.loads(body)["token"]

    acknowledged = set()
    counter = [0]
    failures = 0
    for round_number in range(1, kills + 1):
        lock = threading.Lock()
        stop = threading.Event()

        def post_clips():
            while not stop.is_set():
                with lock:
                    counter[0] += 1
                    n = counter[0]
                try:
                    status, body = request(port, "POST", "/v1/clips/text", sealed_clip(n), token,
                                           timeout=5)
                except (OSError, http.client.HTTPException):
                    return
                if status == 200:
                    with lock:
                        acknowledged.add(str(json.loads(body)["id"]))
                # Every round lists all clips again: a modest pace keeps that cheap.
                stop.wait(0.01)

        clients = [threading.Thread(target=post_clips) for _ in range(2)]
        for client in clients:
            client.start()
        time.sleep(rng.uniform(0.0, 0.25))
        process.send_signal(signal.SIGKILL)
        process.wait()
        stop.set()
        for client in clients:
            client.join()

        process, port = start()
        missing = acknowledged - listed(port, token)
        if missing:
            failures += 1
            print("FAIL: after kill %d, %d acknowledged clips are gone: %s"
                  % (round_number, len(missing), sorted(missing)[:10]))
            acknowledged -= missing
    process.kill()
    process.wait()
    print("%d kills, %d clips acknowledged, %d rounds lost clips" % (kills, len(acknowledged), failures))
    if failures:
        raise SystemExit(1)
    print("PASS: every acknowledged clip survived every kill")


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
