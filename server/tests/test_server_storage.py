#!/usr/bin/env python3
"""What the server stores, through its HTTP API: files shared by two accounts
survive one account's deletions, and a full disk is told as such (507), lets
the server start again and lets an account delete its clips.

    test_server_storage.py PATH_TO_quillora-server

With QUILLORA_TEST_DATABASE (see pg_cluster.py) the server keeps its store in
a fresh PostgreSQL database of that server. The full disk is a small tmpfs,
which only root may mount; for other users that part is skipped.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

from server_client import ServerProcess, admin, fresh_database, request, sign_in, upload

server_exe = sys.argv[1]
work = tempfile.mkdtemp(prefix="quillora-server-storage-")
PASSWORD = "password123"
NO_SPACE = "На сервере закончилось место для хранения, повторите позже"
failures = 0


def check(what, ok, detail=""):
    global failures
    print(("PASS: " if ok else "FAIL: ") + what + ("" if ok else " " + str(detail)[:300]))
    if not ok:
        failures += 1


class Service:
    """A server on a data folder of its own (and a database of its own)."""

    def __init__(self, name, data=None, extra=()):
        self.data = data or os.path.join(work, name)
        self.database = fresh_database("storage_" + name)
        self.extra = list(extra)
        self.server = None

    def start(self):
        self.server = ServerProcess(server_exe, self.data, self.database, self.extra)
        self.port = self.server.port
        return self

    def stop(self):
        if self.server:
            self.server.stop()

    def account(self, email):
        made = admin(server_exe, self.data, self.database, "create-user", email, PASSWORD)
        if made.returncode != 0:
            raise SystemExit("FAIL: create-user: " + made.stderr)
        return sign_in(self.port, email, PASSWORD, email.split("@")[0])


def shared_file_under_two_accounts():
    """One account uploads and deletes the same bytes over and over while the
    other uploads them and downloads its copy: every upload answered 200 must
    download."""
    service = Service("shared").start()
    try:
        tokens = [service.account("one@example.com"), service.account("two@example.com")]
        content = os.urandom(32 * 1024)
        missing = []
        errors = []

        def churn(token, rounds):
            try:
                churn_rounds(token, rounds)
            except OSError as e:
                errors.append(("no answer", e))

        def churn_rounds(token, rounds):
            for _ in range(rounds):
                status, body = upload(service.port, token, content)
                if status != 200:
                    errors.append(("upload", status, body[:100]))
                    continue
                clip = json.loads(body)
                status, got = request(service.port, "GET", "/v1/files/" + clip["file_name"],
                                      token=token)
                if status != 200 or got != content:
                    missing.append(status)
                request(service.port, "DELETE", "/v1/clips/" + clip["id"], token=token)

        threads = [threading.Thread(target=churn, args=(t, 80)) for t in tokens]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check("uploads of the same bytes by two accounts all succeed", not errors, errors[:3])
        check("no upload answered 200 loses its file to the other account's deletion",
              not missing, "%d lost: %s" % (len(missing), missing[:5]))
        files = [f for _, _, names in os.walk(os.path.join(service.data, "files"))
                 for f in names if not f.endswith(".lock")]
        check("the last deletion takes the file along", files == [], files)
    finally:
        service.stop()


def mount_small_disk(path, size):
    """A tmpfs of `size` at `path`; False when this user may not mount one."""
    if os.geteuid() != 0:
        return False
    os.makedirs(path, exist_ok=True)
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0700" % size, "tmpfs",
                           path], capture_output=True).returncode == 0


def fill(path):
    """Writes `path` until the disk refuses another byte."""
    with open(path, "ab", buffering=0) as f:
        for chunk in (65536, 4096, 512, 1):
            try:
                while True:
                    f.write(b"\0" * chunk)
            except OSError:
                pass


def full_disk():
    disk = os.path.join(work, "disk")
    if not mount_small_disk(disk, 32 * 2**20):
        print("SKIP: the full disk needs root to mount a small tmpfs")
        return
    service = None
    try:
        service = Service("full", data=os.path.join(disk, "data")).start()
        token = service.account("full@example.com")
        stored = []
        for _ in range(3):
            status, body = upload(service.port, token, os.urandom(2**20))
            if status != 200:
                raise SystemExit("FAIL: an upload before the disk filled answered %d" % status)
            stored.append(json.loads(body)["id"])
        filler = os.path.join(disk, "filler")
        fill(filler)

        # Room for the body of a 1 MiB upload but not for the file taken out of it.
        os.truncate(filler, os.path.getsize(filler) - 1536 * 1024)
        status, body = upload(service.port, token, os.urandom(2**20))
        check("an upload the disk cannot take is answered 507, not as too large",
              status == 507 and json.loads(body)["detail"] == NO_SPACE, (status, body))
        fill(filler)
        status, body = upload(service.port, token, os.urandom(2**20))
        check("an upload whose body does not fit is answered 507",
              status == 507 and json.loads(body)["detail"] == NO_SPACE, (status, body))

        service.stop()
        try:
            service.start()
        except RuntimeError as e:
            check("the server starts again on the full disk", False, e)
            return
        check("the server starts again on the full disk", True)
        status, _ = request(service.port, "GET", "/v1/clips", token=token)
        check("the history is read on the full disk", status == 200, status)
        status, body = request(service.port, "DELETE", "/v1/clips/" + stored[0], token=token)
        check("a clip is deleted on the full disk", status == 200, (status, body))
        status, body = request(service.port, "DELETE", "/v1/clips?kind=attachment", token=token)
        check("clips of a kind are deleted on the full disk",
              status == 200 and sorted(json.loads(body)["ids"]) == sorted(stored[1:]),
              (status, body))
        status, _ = upload(service.port, token, os.urandom(2**20))
        check("the room freed takes a new upload", status == 200, status)
    finally:
        if service:
            service.stop()
        subprocess.run(["umount", disk])


try:
    shared_file_under_two_accounts()
    full_disk()
finally:
    shutil.rmtree(work, ignore_errors=True)
if failures:
    raise SystemExit("%d failed" % failures)
