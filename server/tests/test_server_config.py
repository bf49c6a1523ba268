#!/usr/bin/env python3
"""The server and its admin command read their options from --config FILE:
paths in the file are taken from the file's folder, a "#" inside a value is
part of it, the command line overrides the file, and a bad file stops the
server with its line named.

    test_server_config.py PATH_TO_quillora-server

With QUILLORA_TEST_DATABASE (see pg_cluster.py) the file also names a fresh
PostgreSQL database, and the data folder must then hold no SQLite store.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from server_client import Checks, fresh_database, request, sign_in

server_exe = sys.argv[1]
work = tempfile.mkdtemp(prefix="quillora-server-config-")
check = Checks()


def write_config(name, text):
    folder = os.path.join(work, "etc")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def database_line():
    database = fresh_database("config")
    return "database = %s\n" % database if database else ""


def serve(*args):
    process = subprocess.Popen([server_exe] + list(args), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    match = re.search(r"listening on http://[\d.]+:(\d+)", process.stdout.readline())
    if not match:
        process.kill()
        raise SystemExit("FAIL: the server did not start: " + process.stderr.read())
    return process, int(match.group(1))


def stop(process):
    process.terminate()
    out, _ = process.communicate(timeout=10)
    return out


def main():
    config = write_config("server.conf", (
        "# a comment, then every kind of value\n"
        "\n"
        "data = ../data\n"
        + database_line() +
        "listen = 127.0.0.1:0\n"
        "  metrics-token = tok#en  \n"
        "no-access-log = yes\n"
        "trusted-proxy = 192.0.2.1, 127.0.0.1\n"
        "quota-bytes = 2048   # a comment after a space\n"))
    data = os.path.join(work, "data")

    created = subprocess.run([server_exe, "admin", "--config", config, "create-user",
                              "config@example.com", "password123"], capture_output=True, text=True)
    check("admin create-user with the file's data and database", created.returncode == 0,
          created.stderr)
    check("the data folder is taken from the file's folder", os.path.isdir(data), os.listdir(work))
    sqlite = os.path.exists(os.path.join(data, "quillora.db"))
    if os.environ.get("QUILLORA_TEST_DATABASE"):
        check("the store is the file's PostgreSQL database", not sqlite)
    else:
        check("the store is SQLite in the file's data folder", sqlite)

    process, port = serve("--config", config)
    try:
        token = sign_in(port, "config@example.com", "password123", "config-device")
        check("the server signs in the account the admin command made", bool(token))
        status, _ = request(port, "GET", "/metrics")
        check("the file's metrics token locks /metrics", status == 401, status)
        status, _ = request(port, "GET", "/metrics", token="tok#en")
        check("a \"#\" inside a value is part of it", status == 200, status)
        status, body = request(port, "GET", "/v1/account/limits", token=token)
        check("the file's quota reaches the account",
              status == 200 and json.loads(body)["image_quota_bytes"] == 2048, body)
        # Behind the file's trusted proxy a stranger's wrong passwords lock
        # out his forwarded address only.
        wrong = {"email": "config@example.com", "password": "not the password"}
        statuses = [request(port, "POST", "/v1/auth/login", wrong,
                            forwarded_for="203.0.113.5")[0] for _ in range(11)]
        check("wrong passwords from one forwarded address are refused", statuses[-1] == 429,
              statuses)
        right = {"email": "config@example.com", "password": "password123"}
        status, _ = request(port, "POST", "/v1/auth/login", right, forwarded_for="198.51.100.7")
        check("the file's trusted proxy: another forwarded address signs in", status == 200,
              status)
    finally:
        log = stop(process)
    check("no-access-log = yes leaves out the access log", log == "", log[:200])

    process, port = serve("--config", config, "--metrics-token", "other", "--access-log")
    try:
        status, _ = request(port, "GET", "/metrics", token="tok#en")
        check("the command line overrides the file (old token refused)", status == 401, status)
        status, _ = request(port, "GET", "/metrics", token="other")
        check("the command line overrides the file (new token taken)", status == 200, status)
    finally:
        log = stop(process)
    check("--access-log overrides the file's no-access-log", "GET /metrics 200" in log, log[:200])

    for name, text, expected in [
        ("unknown.conf", "listen = 127.0.0.1:0\ncolour = blue\n", "unknown.conf:2: unknown name colour"),
        ("no-equals.conf", "listen 127.0.0.1:0\n", "no-equals.conf:1: expected name = value"),
        ("flag.conf", "no-access-log = perhaps\n", "no-access-log takes yes or no"),
        ("empty.conf", "data =\n", "data needs a value"),
    ]:
        path = write_config(name, text)
        # The admin command checks the lines it skips as well.
        for who, args in (("the server", ["--config", path]),
                          ("admin", ["admin", "--config", path, "list-users"])):
            run = subprocess.run([server_exe] + args, capture_output=True, text=True, timeout=10)
            check("%s is refused by %s: %s" % (name, who, expected),
                  run.returncode == 2 and expected in run.stderr, (run.returncode, run.stderr))
    run = subprocess.run([server_exe, "--config", os.path.join(work, "missing.conf")],
                         capture_output=True, text=True, timeout=10)
    check("a missing file is refused", run.returncode == 2 and "cannot read" in run.stderr,
          (run.returncode, run.stderr))

    check.end()


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
