#!/usr/bin/env python3
"""The sync server killed with SIGKILL at random moments while clients post
texts and upload files, 200 times (every fifth time right after a burst of
texts posted at once, which the embedded store commits together, has been
answered): after each restart every clip the server
had answered 200 for is listed exactly once, a text whose answer the kill cut
off and that is posted again with the same sealed bytes (as the program's
outbox does) is listed exactly once too, no listed clip is half written
(every listed file downloads whole, with the bytes that were sent), and the
server starts on the data it left.

    test_server_crash_loop.py PATH_TO_quillora-server [KILLS]

With QUILLORA_TEST_DATABASE (see pg_cluster.py) the server keeps its store in
a fresh PostgreSQL database of that server.
"""
import base64
import hashlib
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

from server_client import fresh_database, request, upload

server_exe = sys.argv[1]
kills = int(sys.argv[2]) if len(sys.argv) > 2 else 200
work = tempfile.mkdtemp(prefix="quillora-server-crash-")
data = os.path.join(work, "data")
EMAIL, PASSWORD = "crash@example.com", "password123"
rng = random.Random(int(os.environ.get("CRASH_SEED", "19")))
store_args = []
server_log = os.path.join(work, "server.err")  # every start's stderr, shown on a failure


def use_postgresql():
    database = fresh_database("crash")
    if database:
        store_args.extend(["--database", database])


def start():
    # Handler threads enough for a burst of texts to share one commit.
    process = subprocess.Popen([server_exe, "--data", data, "--listen", "127.0.0.1:0",
                                "--threads", "8"] + store_args,
                               stdout=subprocess.PIPE, stderr=open(server_log, "a"), text=True)
    line = process.stdout.readline()
    match = re.search(r"listening on http://([\d.]+):(\d+)", line)
    if not match:
        process.kill()
        raise SystemExit("FAIL: the server did not start: %r" % line)
    return process, int(match.group(2))


def sealed_clip(n):
    # The server keeps ciphertext only; any 32 bytes and a 12-byte nonce will do.
    return {"encrypted_payload": base64.b64encode(n.to_bytes(32, "big")).decode(),
            "encryption_nonce": base64.b64encode(bytes(12)).decode(), "encryption_version": 1}


def listed(port, token, kind):
    """Every clip of the kind, by id; a listing that names an id twice fails."""
    clips, offset = {}, 0
    while True:
        status, body = request(port, "GET", "/v1/clips?kind=%s&offset=%d&limit=100"
                               % (kind, offset), token=token)
        if status != 200:
            raise SystemExit("FAIL: listing answered %d: %s" % (status, body[:200]))
        page = json.loads(body)
        page = page["clips"] if isinstance(page, dict) else page
        for clip in page:
            if str(clip["id"]) in clips:
                raise SystemExit("FAIL: clip %s is listed twice" % clip["id"])
            clips[str(clip["id"])] = clip
        if len(page) < 100:
            return clips
        offset += 100


def half_written(port, token, clip, sent_digest):
    """Why a listed clip is not whole, or None."""
    if clip["kind"] == "text":
        payload = base64.b64decode(clip.get("encrypted_payload", ""))
        return None if len(payload) == 32 else "text payload of %d bytes" % len(payload)
    status, body = request(port, "GET", "/v1/files/" + clip["file_name"], token=token)
    if status != 200:
        return "file answered %d" % status
    if len(body) != clip["size_bytes"]:
        return "file of %d bytes listed as %d" % (len(body), clip["size_bytes"])
    if sent_digest and hashlib.sha256(body).hexdigest() != sent_digest:
        return "file differs from the bytes sent"
    return None


def main():
    use_postgresql()
    created = subprocess.run([server_exe, "admin", "--data", data] + store_args
                             + ["create-user", EMAIL, PASSWORD], capture_output=True, text=True)
    if created.returncode != 0:
        raise SystemExit("FAIL: create-user: " + created.stderr)
    process, port = start()
    status, body = request(port, "POST", "/v1/auth/login",
                           {"email": EMAIL, "password": PASSWORD, "device_name": "crash",
                            "device_key": "k", "platform": "windows"})
    if status not in (200, 201):
        raise SystemExit("FAIL: login answered %d: %s" % (status, body))
    token = json.loads(body)["token"]

    acknowledged = {}  # id -> digest of the uploaded bytes ("" for texts)
    unanswered = []  # texts whose post the kill cut off
    retried = 0
    verified = set()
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
                    with lock:
                        unanswered.append(n)
                    return
                if status == 200:
                    with lock:
                        acknowledged[str(json.loads(body)["id"])] = ""
                # Every round lists all clips again: a modest pace keeps that cheap.
                stop.wait(0.01)

        def upload_files():
            while not stop.is_set():
                data = rng.randbytes(rng.randrange(1, 400 * 1024))
                try:
                    status, body = upload(port, token, data, timeout=5)
                except (OSError, http.client.HTTPException):
                    return
                if status == 200:
                    with lock:
                        acknowledged[str(json.loads(body)["id"])] = hashlib.sha256(data).hexdigest()
                stop.wait(0.02)

        def post_at_once(go):
            with lock:
                counter[0] += 1
                n = counter[0]
            go.wait()
            try:
                status, body = request(port, "POST", "/v1/clips/text", sealed_clip(n), token,
                                       timeout=5)
            except (OSError, http.client.HTTPException):
                with lock:
                    unanswered.append(n)
                return
            if status == 200:
                with lock:
                    acknowledged[str(json.loads(body)["id"])] = ""

        if round_number % 5 == 0:
            # Texts that waited for one commit together: the kill comes the
            # moment the last answer is in, before anything else is written.
            go = threading.Barrier(8)
            burst = [threading.Thread(target=post_at_once, args=(go,)) for _ in range(8)]
            for client in burst:
                client.start()
            for client in burst:
                client.join()
            clients = []
        else:
            clients = [threading.Thread(target=post_clips) for _ in range(2)]
            clients.append(threading.Thread(target=upload_files))
            for client in clients:
                client.start()
            time.sleep(rng.uniform(0.0, 0.25))
        process.send_signal(signal.SIGKILL)
        process.wait()
        stop.set()
        for client in clients:
            client.join()

        process, port = start()
        # Sent again with the same bytes, whether or not the first attempt was stored.
        for n in unanswered:
            status, body = request(port, "POST", "/v1/clips/text", sealed_clip(n), token)
            if status != 200:
                raise SystemExit("FAIL: a retried text answered %d: %s" % (status, body[:200]))
            acknowledged[str(json.loads(body)["id"])] = ""
        retried += len(unanswered)
        unanswered.clear()
        clips = listed(port, token, "text")
        payloads = [clip["encrypted_payload"] for clip in clips.values()]
        if len(payloads) != len(set(payloads)):
            failures += 1
            print("FAIL: after kill %d, %d texts are stored twice"
                  % (round_number, len(payloads) - len(set(payloads))))
        clips.update(listed(port, token, "attachment"))
        missing = set(acknowledged) - set(clips)
        broken = {}
        for clip_id, clip in clips.items():
            if clip_id in verified:
                continue
            why = half_written(port, token, clip, acknowledged.get(clip_id))
            if why:
                broken[clip_id] = why
            verified.add(clip_id)
        if missing or broken:
            failures += 1
            print("FAIL: after kill %d, %d acknowledged clips are gone: %s; half written: %s"
                  % (round_number, len(missing), sorted(missing)[:10], list(broken.items())[:10]))
            for clip_id in missing:
                del acknowledged[clip_id]
    process.kill()
    process.wait()
    files = sum(1 for digest in acknowledged.values() if digest)
    print("%d kills, %d clips acknowledged (%d files), %d texts posted again, %d rounds lost or "
          "broke clips" % (kills, len(acknowledged), files, retried, failures))
    if failures:
        raise SystemExit(1)
    print("PASS: every acknowledged clip survived every kill, once and whole")


try:
    main()
except BaseException:
    if os.path.exists(server_log):
        lines = [line for line in open(server_log, errors="replace") if "data folder" not in line]
        print("server stderr (last lines):\n" + "".join(lines[-20:]))
    raise
finally:
    shutil.rmtree(work, ignore_errors=True)
