#!/usr/bin/env python3
"""Figures for several server processes on one PostgreSQL (not a test):

1. Two quillora-server processes on one database, SOCKETS realtime sockets of
   one account spread across them: for each text POSTed (alternately to either
   process), the time until its event has arrived at every socket, and at each
   socket; p50 and p99 over POSTS posts.
2. An account of CLIPS text clips paged as the program pages (offset and
   limit): the time of the first, a middle and the last page.

    bench_postgresql.py PATH_TO_quillora-server [SOCKETS] [POSTS] [CLIPS]

Starts its own PostgreSQL (durable settings) from Debian's packages. One
Python thread reads every socket, so its own reading time is in the figures.
"""
import json
import os
import re
import resource
import selectors
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from pg_cluster import started_cluster  # noqa: E402
from server_client import (ServerProcess, admin, handshake, request, sealed_text,  # noqa: E402
                           sign_in)

EXE = sys.argv[1]
SOCKETS = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
POSTS = int(sys.argv[3]) if len(sys.argv) > 3 else 100
CLIPS = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
PASSWORD = "password123"
ID = re.compile(rb'"id":"(\d+)"')


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def ms(seconds):
    return "%.1f ms" % (seconds * 1000)


class Sockets:
    """Many realtime sockets read by one thread through epoll: the leanest
    reading Python allows, since the reading time is part of the figure."""

    def __init__(self, ports, token, count):
        self.selector = selectors.DefaultSelector()
        self.buffers = {}
        self.arrivals = {}  # clip id -> arrival times
        for i in range(count):
            port = ports[i % len(ports)]
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(handshake(port, token))
            head = b""
            while b"\r\n\r\n" not in head:
                head += sock.recv(4096)
            if b" 101 " not in head.split(b"\r\n")[0]:
                raise ConnectionError(head.split(b"\r\n")[0].decode())
            sock.setblocking(False)
            self.buffers[sock] = head.split(b"\r\n\r\n", 1)[1]
            self.selector.register(sock, selectors.EVENT_READ)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            for key, _ in self.selector.select(0.05):
                now = time.monotonic()
                sock = key.fileobj
                try:
                    data = sock.recv(65536)
                except BlockingIOError:
                    continue
                if not data:
                    self.selector.unregister(sock)
                    continue
                self.buffers[sock] = self.consume(self.buffers[sock] + data, now)

    def consume(self, buffer, now):
        # Whole frames only; events are single small text frames.
        while len(buffer) >= 2:
            length, start = buffer[1] & 0x7F, 2
            if length == 126:
                if len(buffer) < 4:
                    break
                length, start = int.from_bytes(buffer[2:4], "big"), 4
            elif length == 127:
                if len(buffer) < 10:
                    break
                length, start = int.from_bytes(buffer[2:10], "big"), 10
            if len(buffer) < start + length:
                break
            match = ID.search(buffer, start, start + length)
            if match:
                self.arrivals.setdefault(match.group(1).decode(), []).append(now)
            buffer = buffer[start + length:]
        return buffer

    def close(self):
        self.stop.set()
        self.thread.join()
        for sock in self.buffers:
            sock.close()


def fan_out(servers, token):
    sockets = Sockets([s.port for s in servers], token, SOCKETS)
    time.sleep(1.0)
    every, each = [], []
    for n in range(POSTS):
        port = servers[n % len(servers)].port
        started = time.monotonic()
        status, body = request(port, "POST", "/v1/clips/text", sealed_text(n + 1), token)
        clip = json.loads(body)["id"]
        deadline = time.monotonic() + 10
        while len(sockets.arrivals.get(clip, ())) < SOCKETS and time.monotonic() < deadline:
            time.sleep(0.001)
        times = sockets.arrivals.get(clip, [])
        if len(times) < SOCKETS:
            print("post %d reached %d of %d sockets" % (n, len(times), SOCKETS))
            continue
        every.append(max(times) - started)
        each += [t - started for t in times]
        time.sleep(0.05)
    sockets.close()
    return every, each


def paging(cluster, database, server, token, user_id):
    name = database.rsplit("/", 1)[1]
    # Made in the database directly (a POST each would take minutes), numbered
    # as the server numbers them.
    cluster.psql("INSERT INTO clips (user_id, kind, source_device_id, source_device_name, "
                 "encrypted_payload, encryption_nonce, encryption_version, created_at, seq) "
                 "SELECT u.id, 'text', 1, 'bench', encode(sha256(int8send(g)), 'base64'), "
                 "'AAAAAAAAAAAAAAAA', 1, 1800000000, u.clip_seq + g "
                 "FROM generate_series(1, %d) g, users u WHERE u.id = %d ORDER BY g"
                 % (CLIPS, user_id), database=name)
    cluster.psql("UPDATE users SET clip_seq = clip_seq + %d WHERE id = %d" % (CLIPS, user_id),
                 database=name)
    # What autovacuum does soon after a bulk of inserts.
    cluster.psql("VACUUM ANALYZE clips", database=name)
    newest = int(cluster.psql("SELECT max(id) FROM clips", database=name))
    figures = {}
    for label, offset in (("first", 0), ("middle", CLIPS // 2), ("last", CLIPS - 24)):
        times = []
        for _ in range(21):
            started = time.monotonic()
            status, body = request(server.port, "GET", "/v1/clips?kind=text&offset=%d&limit=24"
                                   % offset, token=token)
            times.append(time.monotonic() - started)
            page = json.loads(body)
            assert status == 200 and len(page) == 24, (status, body[:200])
            assert page[0]["id"] == str(newest - offset), (offset, page[0]["id"])
        figures[label] = (offset, statistics.median(times), max(times))
    return figures


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(soft, min(hard, SOCKETS * 2 + 1024))
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    if wanted < SOCKETS + 256:
        raise SystemExit("open files are limited to %d; raise ulimit -n" % wanted)
    cluster = started_cluster(durable=True)
    work = tempfile.mkdtemp(prefix="quillora-bench-pg-")
    servers = []
    try:
        database = cluster.create_database("bench")
        data = os.path.join(work, "data")
        created = admin(EXE, data, database, "create-user", "bench@example.com", PASSWORD)
        if created.returncode != 0:
            raise SystemExit(created.stderr)
        extra = ["--max-sockets-per-account", str(SOCKETS + 10)]
        servers = [ServerProcess(EXE, data, database, extra) for _ in range(2)]
        token = sign_in(servers[0].port, "bench@example.com", PASSWORD, "bench")
        every, each = fan_out(servers, token)
        print("fan-out: %d sockets on 2 processes, %d posts" % (SOCKETS, len(every)))
        print("  POST to the event at every socket: p50 %s, p99 %s, max %s"
              % (ms(percentile(every, 50)), ms(percentile(every, 99)), ms(max(every))))
        print("  POST to the event at one socket:   p50 %s, p99 %s"
              % (ms(percentile(each, 50)), ms(percentile(each, 99))))
        user_id = int(created.stdout.split()[2])
        figures = paging(cluster, database, servers[0], token, user_id)
        print("paging: %d text clips, pages of 24 (median / max of 21 requests)" % CLIPS)
        for label, (offset, median, worst) in figures.items():
            print("  %-6s page (offset %6d): %s / %s" % (label, offset, ms(median), ms(worst)))
    finally:
        for server in servers:
            server.stop()
        cluster.destroy()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
