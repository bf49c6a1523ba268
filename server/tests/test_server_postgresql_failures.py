#!/usr/bin/env python3
"""Several server processes on one PostgreSQL database, and the failures they
survive:

- events made through one process reach the sockets held by another, each
  exactly once, also when an event is too large for one notification; removing
  a device closes its socket wherever it is held;
- PostgreSQL stopped and started again under load: requests meanwhile fail
  quickly with 503 and a reason (no hang, no crash), /healthz says 503, and
  afterwards the same processes serve again and relay events again;
- one of two processes killed: its device reconnects to the other and, with
  the history it fetches then, misses no clip that was stored;
- pages by offset are exact across the store's runs of clip numbers, after
  deletions.

    test_server_postgresql_failures.py PATH_TO_quillora-server

Exits 77 (skipped) when PostgreSQL is not installed.
"""
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_cluster import started_cluster  # noqa: E402
from server_client import (ServerProcess, Socket, admin, all_clips, request,  # noqa: E402
                           sealed_text, sign_in, upload)

EXE = sys.argv[1]
PASSWORD = "password123"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def events_for(sock, wanted_ids, seconds):
    """Clip events seen on the socket within `seconds`, stopping early once every
    wanted id was seen, then listening a little longer for duplicates."""
    seen = []
    deadline = time.monotonic() + seconds
    done_at = None
    while time.monotonic() < deadline:
        if done_at is None and wanted_ids <= {e.get("id") for e in seen}:
            done_at = time.monotonic()
            deadline = min(deadline, done_at + 0.5)
        try:
            event = sock.receive(max(0.05, deadline - time.monotonic()))
        except socket.timeout:
            break
        if event is None:
            break
        seen.append(event)
    return seen


class Setup:
    """A fresh database and data folder shared by `count` server processes."""

    def __init__(self, cluster, name, count=2):
        self.dir = tempfile.mkdtemp(prefix="quillora-pg-failures-")
        self.data = os.path.join(self.dir, "data")
        self.database = cluster.create_database(name)
        self.email = name + "@example.com"
        created = admin(EXE, self.data, self.database, "create-user", self.email, PASSWORD)
        if created.returncode != 0:
            raise RuntimeError("create-user: " + created.stderr)
        self.servers = [ServerProcess(EXE, self.data, self.database) for _ in range(count)]

    def close(self):
        for server in self.servers:
            server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def events_cross_processes(cluster):
    s = Setup(cluster, "fanout")
    try:
        a, b = s.servers
        pc = sign_in(a.port, s.email, PASSWORD, "PC")
        laptop = sign_in(b.port, s.email, PASSWORD, "Laptop")
        on_a, on_b = Socket(a.port, pc), Socket(b.port, laptop)

        status, body = request(a.port, "POST", "/v1/clips/text", sealed_text(1), pc)
        small = json.loads(body)["id"]
        # Over the 8000 bytes a notification can carry.
        big_text = sealed_text(2, size=30000)
        status, body = request(b.port, "POST", "/v1/clips/text", big_text, laptop)
        big = json.loads(body)["id"]
        seen_b = events_for(on_b, {small, big}, 10)
        seen_a = events_for(on_a, {small, big}, 10)
        for where, seen in (("process B", seen_b), ("process A", seen_a)):
            ids = [e.get("id") for e in seen]
            check(ids.count(small) == 1, "%s got the small event %d times" % (where, ids.count(small)))
            check(ids.count(big) == 1, "%s got the large event %d times" % (where, ids.count(big)))
        large = [e for e in seen_a if e.get("id") == big]
        check(large and large[0].get("encrypted_payload") == big_text["encrypted_payload"],
              "the large event reached the other process changed")

        # Files are in the folder both processes share.
        status, body = upload(b.port, laptop, b"shared bytes")
        check(status == 200, "upload through B answered %d" % status)
        name = json.loads(body)["file_name"]
        status, body = request(a.port, "GET", "/v1/files/" + name, token=pc)
        check(status == 200 and body == b"shared bytes", "a file uploaded through B is not served by A")

        # Removing a device closes its socket in the other process too.
        status, body = request(a.port, "GET", "/v1/devices", token=pc)
        laptop_id = [d["id"] for d in json.loads(body) if d["name"] == "Laptop"][0]
        check(request(a.port, "DELETE", "/v1/devices/" + laptop_id, token=pc)[0] == 200,
              "deleting the device failed")
        closed = False
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if on_b.receive(1) is None:
                    closed = True
                    break
            except socket.timeout:
                pass
        check(closed, "the removed device's socket on the other process stayed open")
    finally:
        s.close()


def postgresql_restarted_under_load(cluster):
    s = Setup(cluster, "restart")
    try:
        a, b = s.servers
        pc = sign_in(a.port, s.email, PASSWORD, "PC")
        laptop = sign_in(b.port, s.email, PASSWORD, "Laptop")
        results, acknowledged = [], set()
        lock = threading.Lock()
        stop = threading.Event()
        counter = [0]

        def post():
            while not stop.is_set():
                with lock:
                    counter[0] += 1
                    n = counter[0]
                started = time.monotonic()
                try:
                    status, body = request(a.port, "POST", "/v1/clips/text", sealed_text(n), pc,
                                           timeout=30)
                except OSError as e:
                    status, body = 0, str(e).encode()
                with lock:
                    results.append((time.monotonic(), status, time.monotonic() - started, body))
                    if status == 200:
                        acknowledged.add(json.loads(body)["id"])
                stop.wait(0.01)

        posters = [threading.Thread(target=post) for _ in range(3)]
        for p in posters:
            p.start()
        time.sleep(1.0)
        cluster.stop("fast")
        down_at = time.monotonic()
        time.sleep(2.0)
        health_down = request(a.port, "GET", "/healthz")[0]
        start_at = time.monotonic()
        cluster.start()
        up_at = time.monotonic()
        time.sleep(2.0)
        stop.set()
        for p in posters:
            p.join()

        during = [r for r in results if down_at + 0.2 < r[0] < start_at]
        after = [r for r in results if r[0] > up_at + 1.0]
        check(health_down == 503, "/healthz answered %d while the database was down" % health_down)
        check(during and all(r[1] == 503 for r in during),
              "requests while the database was down: %s" % sorted({r[1] for r in during}))
        check(all(json.loads(r[3]).get("detail") for r in during if r[1] == 503),
              "a 503 without a reason")
        slowest = max(r[2] for r in results)
        check(slowest < 10, "a request took %.1f s" % slowest)
        check(after and all(r[1] == 200 for r in after),
              "requests after the database came back: %s" % sorted({r[1] for r in after}))
        check(a.alive() and b.alive(), "a server process ended")
        check(request(a.port, "GET", "/healthz")[0] == 200, "/healthz is not 200 again")
        listed = {c["id"] for c in all_clips(b.port, laptop, "text")}
        check(acknowledged <= listed, "%d acknowledged clips are missing" % len(acknowledged - listed))

        # The processes hear each other again (the relay listens anew).
        deadline = time.monotonic() + 15
        relayed = False
        while time.monotonic() < deadline and not relayed:
            on_b = Socket(b.port, laptop)
            status, body = request(a.port, "POST", "/v1/clips/text", sealed_text(10 ** 6), pc)
            clip = json.loads(body)["id"]
            relayed = any(e.get("id") == clip for e in events_for(on_b, {clip}, 2))
            on_b.close()
        check(relayed, "after the restart events no longer reach the other process")
        print("restart: %d requests, %d answered 503 during the outage, slowest %.2f s"
              % (len(results), len(during), slowest))
    finally:
        s.close()


def a_process_killed(cluster):
    s = Setup(cluster, "killed")
    try:
        a, b = s.servers
        phone = sign_in(a.port, s.email, PASSWORD, "Phone")
        pc = sign_in(b.port, s.email, PASSWORD, "PC")
        device = Socket(a.port, phone)
        acknowledged = set()
        stop = threading.Event()

        def post():
            n = 0
            while not stop.is_set():
                n += 1
                status, body = request(b.port, "POST", "/v1/clips/text", sealed_text(n), pc)
                if status == 200:
                    acknowledged.add(json.loads(body)["id"])
                stop.wait(0.02)

        poster = threading.Thread(target=post)
        poster.start()
        seen = set()
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            try:
                event = device.receive(0.2)
                if event:
                    seen.add(event.get("id"))
            except socket.timeout:
                pass
        a.kill()
        # The device notices, reconnects to the other process, then fetches history.
        while True:
            try:
                event = device.receive(5)
            except socket.timeout:
                check(False, "the killed process's socket did not close")
                break
            if event is None:
                break
            seen.add(event.get("id"))
        time.sleep(0.5)
        device = Socket(b.port, phone)
        seen |= {c["id"] for c in all_clips(b.port, phone, "text")}
        time.sleep(0.5)
        stop.set()
        poster.join()
        live_after = events_for(device, acknowledged - seen, 5)
        seen |= {e.get("id") for e in live_after}
        missed = acknowledged - seen
        check(not missed, "the device missed %d stored clips: %s" % (len(missed), sorted(missed)[:5]))
        print("killed: %d clips stored, all seen by the device" % len(acknowledged))
    finally:
        s.close()


def pages_match_offsets(cluster):
    """Pages by offset stay exact across runs of numbers, after deletions one
    by one and by kind, for one kind and for every kind."""
    s = Setup(cluster, "paging", count=1)
    try:
        port = s.servers[0].port
        token = sign_in(port, s.email, PASSWORD, "PC")
        made = []  # (id, kind), oldest first
        for n in range(700):
            if n % 7 == 3:
                status, body = upload(port, token, b"file %d" % n)
            else:
                status, body = request(port, "POST", "/v1/clips/text", sealed_text(n), token)
            clip = json.loads(body)
            made.append((int(clip["id"]), clip["kind"]))
        gone = {clip_id for i, (clip_id, _) in enumerate(made) if i % 11 == 5 or 250 <= i < 270}
        for clip_id in gone:
            check(request(port, "DELETE", "/v1/clips/%d" % clip_id, token=token)[0] == 200,
                  "deleting clip %d failed" % clip_id)
        left = [(i, k) for i, k in made if i not in gone]
        for kind in ("text", "attachment", ""):
            expected = [i for i, k in reversed(left) if not kind or k == kind]
            for offset, limit in ((0, 24), (17, 100), (230, 24), (255, 3), (256, 50),
                                  (len(expected) - 5, 24), (len(expected), 24)):
                status, body = request(port, "GET", "/v1/clips?kind=%s&offset=%d&limit=%d"
                                       % (kind, offset, limit), token=token)
                page = [int(c["id"]) for c in json.loads(body)]
                check(page == expected[offset:offset + limit],
                      "kind %r offset %d limit %d: %s, expected %s"
                      % (kind, offset, limit, page[:5], expected[offset:offset + 5]))
        check(request(port, "DELETE", "/v1/clips?kind=attachment", token=token)[0] == 200,
              "bulk deletion failed")
        texts = [i for i, k in reversed(left) if k == "text"]
        status, body = request(port, "GET", "/v1/clips?offset=300&limit=40", token=token)
        check([int(c["id"]) for c in json.loads(body)] == texts[300:340],
              "pages of every kind are off after a bulk deletion")
    finally:
        s.close()


def main():
    cluster = started_cluster()
    try:
        for case in (events_cross_processes, postgresql_restarted_under_load, a_process_killed,
                     pages_match_offsets):
            print("--- " + case.__name__)
            case(cluster)
    finally:
        cluster.destroy()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
