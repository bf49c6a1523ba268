#!/usr/bin/env python3
"""What one client can make the server spend, and what stays of a request
that never finished: the open-file limit, connections per address and in
total, header and body deadlines, an early 413 for a full quota, a socket
that never reads, previews that cost too much or fail, the work pools,
partial uploads left by a killed process, and the TLS suites.

    test_server_limits.py PATH_TO_quillora-server

Loopback only; other loopback addresses (127.0.0.2, ...) stand for other
peers. Every wait is bounded and far longer than what it waits for.
"""
import hashlib
import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from server_client import Checks, ServerProcess, admin, handshake, request, sealed_text, sign_in, upload

server_exe = sys.argv[1]
work = tempfile.mkdtemp(prefix="quillora-server-limits-")
EMAIL, PASSWORD = "limits@example.com", "password123"
BOUNDARY = "limits-boundary"
check = Checks()


def fresh_data(name):
    data = os.path.join(work, name)
    created = admin(server_exe, data, None, "create-user", EMAIL, PASSWORD)
    if created.returncode != 0:
        raise SystemExit("FAIL: create-user: " + created.stderr)
    return data


def connect(port, source="127.0.0.1", timeout=5):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def half_header(port, source="127.0.0.1"):
    """A connection that has sent the start of a request and nothing more."""
    sock = connect(port, source)
    sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
    return sock


def closed_by_server(sock, within):
    """Whether the server closes the connection within `within` seconds."""
    sock.settimeout(within)
    try:
        while True:
            if not sock.recv(4096):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def healthz(port, source="127.0.0.1", timeout=5):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                            source_address=(source, 0))
    try:
        connection.request("GET", "/healthz")
        return connection.getresponse().status
    except OSError:
        return None
    finally:
        connection.close()


def eventually(condition, within=10):
    end = time.monotonic() + within
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def upload_head(port, token, length, path="/v1/clips/attachment", source="127.0.0.1"):
    sock = connect(port, source)
    sock.sendall(("POST %s HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                  "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n"
                  % (path, token, BOUNDARY, length)).encode())
    return sock


def form(data, name="f.bin"):
    return (("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n\r\n"
             % (BOUNDARY, name)).encode() + data + ("\r\n--%s--\r\n" % BOUNDARY).encode())


def status_of(sock, timeout=10):
    """The status of the reply on a raw connection, or None when none came."""
    sock.settimeout(timeout)
    reply = b""
    try:
        while b"\r\n" not in reply:
            chunk = sock.recv(4096)
            if not chunk:
                break
            reply += chunk
    except OSError:
        pass
    match = re.match(rb"HTTP/1.1 (\d+)", reply)
    return int(match.group(1)) if match else None


def png(width, height, rows=None):
    """A grey PNG; `rows` replaces the compressed pixel data (to damage it)."""
    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload
                + struct.pack(">I", zlib.crc32(kind + payload)))
    if rows is None:
        compressor = zlib.compressobj(9)
        line = bytes(width + 1)
        rows = b"".join(compressor.compress(line) for _ in range(height)) + compressor.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", rows) + chunk(b"IEND", b""))


def thumbnail_type(port, token, clip):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", "/v1/files/%s/thumbnail" % clip["file_name"],
                           headers={"Authorization": "Bearer " + token})
        response = connection.getresponse()
        response.read()
        return response.status, response.getheader("Content-Type")
    finally:
        connection.close()


def test_file_limit():
    """Out of descriptors, the accept loop waits instead of spinning, and
    serves again once connections have gone."""
    def few_files():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
    data = fresh_data("files")
    process = subprocess.Popen([server_exe, "--data", data, "--listen", "127.0.0.1:0",
                                "--no-access-log", "--max-connections", "10000",
                                "--max-connections-per-address", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               preexec_fn=few_files)
    port = int(re.search(r":(\d+)$", process.stdout.readline().strip()).group(1))
    hogs = []
    try:
        for _ in range(90):  # more than the 64 descriptors; the rest wait in the backlog
            hogs.append(half_header(port))
        time.sleep(0.5)
        before = cpu_seconds(process.pid)
        time.sleep(3)
        spent = cpu_seconds(process.pid) - before
        check("at the open-file limit the server does not spin on accept (%.2f s of CPU in 3 s)"
              % spent, spent < 0.3, spent)
        for sock in hogs:
            sock.close()
        hogs = []
        check("the server answers again once the connections are gone",
              eventually(lambda: healthz(port, timeout=2) == 200, 15))
    finally:
        for sock in hogs:
            sock.close()
        process.kill()
        process.wait()


def test_connection_limits():
    # Through a configuration file, which takes the new options as the command line does.
    config = os.path.join(work, "caps.conf")
    with open(config, "w") as f:
        f.write("max-connections = 6\nmax-connections-per-address = 3\n")
    server = ServerProcess(server_exe, fresh_data("caps"), extra=["--config", config])
    port = server.port
    hogs = []
    try:
        hogs += [half_header(port, "127.0.0.2") for _ in range(3)]
        time.sleep(0.3)
        extra = half_header(port, "127.0.0.2")
        check("a connection over the limit of its address is closed at once",
              closed_by_server(extra, 5))
        extra.close()
        check("another address is served while one is at its limit",
              healthz(port, "127.0.0.1") == 200)
        time.sleep(1)  # for the server to see that connection closed
        hogs += [half_header(port, "127.0.0.3") for _ in range(3)]
        time.sleep(0.3)
        extra = half_header(port, "127.0.0.4")
        check("a connection over the total limit is closed at once", closed_by_server(extra, 5))
        extra.close()
        hogs.pop(0).close()
        check("a closed connection gives its place back",
              eventually(lambda: healthz(port, "127.0.0.4", timeout=2) == 200))
    finally:
        for sock in hogs:
            sock.close()
        server.stop()


def test_deadlines():
    data = fresh_data("deadlines")
    server = ServerProcess(server_exe, data, extra=["--header-timeout", "1", "--body-timeout", "1",
                                                    "--body-min-rate", "1000"])
    port = server.port
    try:
        token = sign_in(port, EMAIL, PASSWORD, "deadlines")

        def dripped(sock, text):
            """Sends `text` a byte every 0.3 s; whether the server closed within 8 s."""
            end = time.monotonic() + 8
            for byte in text:
                if time.monotonic() > end:
                    return False
                try:
                    sock.sendall(bytes([byte]))
                except OSError:
                    return True
                if closed_by_server(sock, 0.3):
                    return True
            return False

        sock = connect(port)
        check("a header sent a byte at a time is cut off at its deadline",
              dripped(sock, b"GET /healthz HTTP/1.1\r\nX-Padding: " + b"a" * 100))
        sock.close()

        login = connect(port)
        login.sendall(b"POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json"
                      b"\r\nContent-Length: 1000\r\n\r\n")
        attachment = upload_head(port, token, 100000)
        for what, sock in (("a JSON body", login), ("an upload", attachment)):
            check("%s sent a byte at a time is cut off at its deadline" % what,
                  dripped(sock, b"x" * 100))
            sock.close()

        # 6000 bytes over 2.5 s: past the second of grace, but at six times the
        # minimum rate, so the deadline keeps ahead of it.
        body = form(b"y" * 5800)
        sock = upload_head(port, token, len(body))
        step = len(body) // 6 + 1
        for at in range(0, len(body), step):
            sock.sendall(body[at:at + step])
            time.sleep(0.5)
        check("a body arriving above the minimum rate outlives the grace period",
              status_of(sock) == 200)
        sock.close()
        leftovers = [f for f in os.listdir(os.path.join(data, "tmp")) if f.endswith(".part")]
        check("bodies cut off leave no partial file", not leftovers, leftovers)
    finally:
        server.stop()


def test_full_quota():
    server = ServerProcess(server_exe, fresh_data("quota"), extra=["--quota-bytes", "100000"])
    port = server.port
    try:
        token = sign_in(port, EMAIL, PASSWORD, "quota")
        status, _ = upload(port, token, b"z" * 60000)
        check("an upload within the quota is stored", status == 200, status)
        sock = upload_head(port, token, 5 * 1024 * 1024)
        check("an upload whose length cannot fit the quota is refused before its body",
              status_of(sock, 10) == 413)
        sock.close()
        status, _ = upload(port, token, b"z" * 60000)
        check("a small upload over the quota is still refused after its body", status == 413,
              status)
    finally:
        server.stop()


def test_socket_queue():
    server = ServerProcess(server_exe, fresh_data("queue"))
    port = server.port

    def sockets_open():
        status, body = request(port, "GET", "/metrics")
        match = re.search(rb"^quillora_sockets_open (\d+)", body, re.M)
        return int(match.group(1)) if status == 200 and match else None

    try:
        token = sign_in(port, EMAIL, PASSWORD, "queue")
        slow = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.settimeout(10)
        slow.connect(("127.0.0.1", port))
        slow.sendall(handshake(port, token))
        check("the silent socket is open", eventually(lambda: sockets_open() == 1, 5))
        # 40 posts of 0.8 MB: far below the count the queue allows, far above
        # what a socket may hold in bytes (with the kernel's buffers).
        for n in range(40):
            status, _ = request(port, "POST", "/v1/clips/text", sealed_text(n, 600000), token)
            if status != 200:
                break
        check("large texts are posted", status == 200, status)
        check("a socket that never reads is closed once its queue passes its byte limit",
              eventually(lambda: sockets_open() == 0, 10), sockets_open())
        slow.close()
    finally:
        server.stop()


def test_previews():
    data = fresh_data("previews")
    server = ServerProcess(server_exe, data)
    port = server.port
    try:
        token = sign_in(port, EMAIL, PASSWORD, "previews")
        for what, picture, expected in (
                ("a small picture gets a JPEG preview", png(60, 40), "image/jpeg"),
                ("a PNG of 42 million pixels gets the file itself, not a decode",
                 png(7000, 6000), "image/png")):
            status, body = upload(port, token, picture, "p.png", "/v1/clips/file", timeout=30)
            clip = json.loads(body) if status == 200 else {}
            got = thumbnail_type(port, token, clip) if clip else (status, None)
            check(what, got == (200, expected), got)

        # Valid head, damaged pixels: no preview, and that is remembered. The
        # stored file is then replaced by a sound picture: a server that
        # decoded it again would now answer with a JPEG.
        damaged = png(64, 64, rows=b"\x78\x9c\x63\x60broken")
        status, body = upload(port, token, damaged, "d.png", "/v1/clips/file")
        clip = json.loads(body)
        check("a damaged picture gets the file itself",
              thumbnail_type(port, token, clip) == (200, "image/png"))
        digest = hashlib.sha256(damaged).hexdigest()
        with open(os.path.join(data, "files", digest[:2], digest), "wb") as f:
            f.write(png(64, 64))
        check("a failed preview is not attempted again",
              thumbnail_type(port, token, clip) == (200, "image/png"))
    finally:
        server.stop()


def test_heavy_pool():
    """Sign-ins queue for their own threads: a quick request sent after a
    burst of them is answered before the burst is through."""
    server = ServerProcess(server_exe, fresh_data("pools"), extra=["--threads", "1"])
    port = server.port
    finished = []
    lock = threading.Lock()

    def run(name, call):
        call()
        with lock:
            finished.append(name)

    try:
        logins = [threading.Thread(target=run, args=("login", lambda i=i: sign_in(
            port, EMAIL, PASSWORD, "pool-%d" % i))) for i in range(12)]
        for t in logins:
            t.start()
        time.sleep(0.1)
        quick = threading.Thread(target=run, args=("quick", lambda: request(
            port, "GET", "/v1/health")))
        quick.start()
        for t in logins + [quick]:
            t.join(60)
        check("a quick request is not queued behind password hashing",
              "quick" in finished and finished.index("quick") < len(finished) - 1, finished)

        # 60 sign-ins at once against one hashing thread, whose queue holds 32
        # more: the rest are answered 503 at once rather than queued.
        body = json.dumps({"email": EMAIL, "password": PASSWORD, "device_name": "burst",
                           "device_key": "burst-key", "platform": "windows"}).encode()
        head = ("POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % len(body)).encode()
        burst = [connect(port) for _ in range(60)]
        for sock in burst:
            sock.sendall(head + body)
        statuses = [status_of(sock, 60) for sock in burst]
        for sock in burst:
            sock.close()
        check("sign-ins past the bounded queue are answered 503, the others 200",
              statuses.count(503) > 0 and statuses.count(503) + statuses.count(200) == 60,
              sorted(set(statuses), key=str))
    finally:
        server.stop()


def test_partial_uploads():
    data = fresh_data("partial")
    tmp = os.path.join(data, "tmp")

    def partial_files():
        return {f for f in os.listdir(tmp) if f.endswith(".part")}

    first = ServerProcess(server_exe, data)
    token = sign_in(first.port, EMAIL, PASSWORD, "partial")
    sock = upload_head(first.port, token, 200000)
    sock.sendall(form(b"p" * 100000)[:50000])
    check("a partial upload is on disk", eventually(lambda: bool(partial_files()), 5))
    left = partial_files()
    first.kill()
    sock.close()

    second = ServerProcess(server_exe, data)
    try:
        check("a killed server's partial uploads are removed at the next start",
              not (left & partial_files()), left & partial_files())
        # A third process on the same folder starts while the second is
        # receiving an upload: that one is left alone and completes.
        body = form(b"q" * 100000)
        sock = upload_head(second.port, token, len(body))
        sock.sendall(body[:50000])
        check("a running server's partial upload is on disk",
              eventually(lambda: bool(partial_files()), 5))
        receiving = partial_files()
        third = ServerProcess(server_exe, data)
        third.stop()
        check("a starting server leaves a running one's uploads alone",
              receiving <= partial_files(), (receiving, partial_files()))
        sock.sendall(body[50000:])
        check("and that upload completes", status_of(sock) == 200)
        sock.close()
    finally:
        second.stop()


def test_tls_suites():
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                           "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                          capture_output=True, text=True)
    if made.returncode != 0:
        check("a test certificate is made", False, made.stderr)
        return
    data = fresh_data("tls")
    process = subprocess.Popen([server_exe, "--data", data, "--listen", "127.0.0.1:0",
                                "--no-access-log", "--tls-cert", cert, "--tls-key", key],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(re.search(r":(\d+)$", process.stdout.readline().strip()).group(1))
        for suite, allowed in (("ECDHE-RSA-AES128-GCM-SHA256", True),
                               ("ECDHE-RSA-CHACHA20-POLY1305", True),
                               ("AES128-GCM-SHA256", False),
                               ("AES256-SHA256", False)):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers(suite + ":@SECLEVEL=0")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
                    with context.wrap_socket(raw) as tls:
                        tls.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                        served = tls.recv(64).startswith(b"HTTP/1.1 200")
            except (ssl.SSLError, OSError):
                served = False
            check("TLS 1.2 with %s is %s" % (suite, "served" if allowed else "refused"),
                  served == allowed)
    finally:
        process.kill()
        process.wait()


try:
    for test in (test_file_limit, test_connection_limits, test_deadlines, test_full_quota,
                 test_socket_queue, test_previews, test_heavy_pool, test_partial_uploads,
                 test_tls_suites):
        test()
finally:
    shutil.rmtree(work, ignore_errors=True)
check.end()
