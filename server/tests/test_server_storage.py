#!/usr/bin/env python3
"""What the server stores, through its HTTP API: files shared by two accounts
survive one account's deletions, texts count against the quota, an export is
written a few clips at a time, and a full disk is told as such (507), lets the
server start again and lets an account delete its clips.

    test_server_storage.py PATH_TO_quillora-server

With QUILLORA_TEST_DATABASE (see pg_cluster.py) the server keeps its store in
a fresh PostgreSQL database of that server. The full disk is a small tmpfs,
which only root may mount; for other users that part is skipped.
"""
import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile

from server_client import Checks, ServerProcess, admin, fresh_database, request, sign_in, upload

server_exe = sys.argv[1]
work = tempfile.mkdtemp(prefix="quillora-server-storage-")
PASSWORD = "password123"
NO_SPACE = "На сервере закончилось место для хранения, повторите позже"
check = Checks()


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

    def peak_memory(self):
        """The server's peak resident memory so far, in bytes."""
        with open("/proc/%d/status" % self.server.process.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        raise SystemExit("FAIL: no VmHWM for the server")


def text_body(payload_bytes):
    return {"encrypted_payload": base64.b64encode(os.urandom(payload_bytes)).decode(),
            "encryption_nonce": base64.b64encode(os.urandom(12)).decode(),
            "encryption_version": 1}


def stored_size(body):
    return len(body["encrypted_payload"]) + len(body["encryption_nonce"])


def limits(port, token):
    status, body = request(port, "GET", "/v1/account/limits", token=token)
    if status != 200:
        raise SystemExit("FAIL: limits answered %d" % status)
    return json.loads(body)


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


def texts_count_against_the_quota():
    service = Service("quota", extra=["--quota-bytes", "20000"]).start()
    try:
        token = service.account("quota@example.com")
        first = text_body(6000)
        status, body = request(service.port, "POST", "/v1/clips/text", first, token=token)
        check("a text within the quota is stored", status == 200, (status, body))
        first_id = json.loads(body)["id"]
        used = limits(service.port, token)["image_used_bytes"]
        check("a text's stored size counts as used", used == stored_size(first),
              (used, stored_size(first)))
        status, _ = request(service.port, "POST", "/v1/clips/text", first, token=token)
        check("a retried text is not counted twice",
              status == 200 and limits(service.port, token)["image_used_bytes"] == used)
        second = text_body(9000)  # the two together are over 20000 as stored
        status, body = request(service.port, "POST", "/v1/clips/text", second, token=token)
        check("a text over the quota is refused with 413", status == 413, (status, body))
        request(service.port, "DELETE", "/v1/clips/" + first_id, token=token)
        check("deleting the text gives its room back",
              limits(service.port, token)["image_used_bytes"] == 0)
        status, _ = request(service.port, "POST", "/v1/clips/text", second, token=token)
        check("then the second text fits", status == 200, status)
    finally:
        service.stop()


def export_is_written_a_few_clips_at_a_time():
    service = Service("export").start()
    try:
        token = service.account("export@example.com")
        texts = 80
        posted = []
        for _ in range(texts):
            body = text_body(675 * 1024)  # 900 KiB once in Base64, the largest a text may be
            status, reply = request(service.port, "POST", "/v1/clips/text", body, token=token,
                                    timeout=30)
            if status != 200:
                raise SystemExit("FAIL: posting a text answered %d" % status)
            posted.append(json.loads(reply)["id"])
        picture = os.urandom(5000)
        status, reply = upload(service.port, token, picture, name="p.png", path="/v1/clips/file")
        check("an image is stored", status == 200, status)
        image = json.loads(reply)
        text_bytes = texts * 900 * 1024

        before = service.peak_memory()
        status, archive = request(service.port, "GET", "/v1/account/export", token=token,
                                  timeout=120)
        growth = service.peak_memory() - before
        check("the export answers 200", status == 200, status)
        check("the export does not hold the history in memory (peak grew by %.0f MiB for %.0f "
              "MiB of texts)" % (growth / 2**20, text_bytes / 2**20), growth < text_bytes / 2)

        bundle = zipfile.ZipFile(io.BytesIO(archive))
        check("every entry of the archive reads back whole", bundle.testzip() is None)
        clips = json.loads(bundle.read("clips.json"))
        ids = [c["id"] for c in clips]
        check("clips.json lists every clip once, newest first",
              ids == [image["id"]] + posted[::-1], ids[:5])
        check("the image is in the archive",
              bundle.read("files/" + image["file_name"]) == picture)
        check("devices.json and account.json are in the archive",
              {"devices.json", "account.json"} <= set(bundle.namelist()), bundle.namelist())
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
    texts_count_against_the_quota()
    export_is_written_a_few_clips_at_a_time()
    full_disk()
finally:
    shutil.rmtree(work, ignore_errors=True)
check.end()
