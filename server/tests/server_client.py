"""Small clients of quillora-server for the Python tests and benchmarks:
start a server process, blocking HTTP calls, and a WebSocket reader (the
standard library has none)."""
import base64
import http.client
import json
import os
import re
import socket
import struct
import subprocess


class ServerProcess:
    def __init__(self, exe, data, database=None, extra=()):
        args = [exe, "--data", data, "--listen", "127.0.0.1:0", "--no-access-log"]
        if database:
            args += ["--database", database]
        self.process = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on http://[\d.]+:(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError("the server did not start: %r" % line)
        self.port = int(match.group(1))

    def alive(self):
        return self.process.poll() is None

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()


def admin(exe, data, database, *args):
    extra = ["--database", database] if database else []
    return subprocess.run([exe, "admin", "--data", data] + extra + list(args),
                          capture_output=True, text=True)


def fresh_database(prefix):
    """A new empty database on the server pg_cluster.py started, as a URL; None
    when the test runs without one (the embedded store)."""
    base = os.environ.get("QUILLORA_TEST_DATABASE")
    if not base:
        return None
    name = "%s_%d" % (prefix, os.getpid())
    subprocess.run([os.path.join(os.environ["QUILLORA_TEST_PG_BIN"], "psql"), base, "-qAtc",
                    "CREATE DATABASE " + name], check=True)
    return base.rsplit("/", 1)[0] + "/" + name


def request(port, method, path, body=None, token=None, timeout=10, content_type=None,
            forwarded_for=None):
    """(status, body bytes); raises OSError when the server cannot be reached."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Content-Type": content_type or "application/json"}
    if forwarded_for:
        headers["X-Forwarded-For"] = forwarded_for
    if token:
        headers["Authorization"] = "Bearer " + token
    if body is not None and not isinstance(body, bytes):
        body = json.dumps(body)
    try:
        connection.request(method, path, body, headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def sign_in(port, email, password, device):
    status, body = request(port, "POST", "/v1/auth/login",
                           {"email": email, "password": password, "device_name": device,
                            "device_key": device + "-key", "platform": "windows"})
    if status != 200:
        raise RuntimeError("sign-in answered %d: %r" % (status, body))
    return json.loads(body)["token"]


def sealed_text(n, size=32):
    """What the program posts for a text: ciphertext only, any bytes will do."""
    raw = n.to_bytes(8, "big") * (size // 8)
    return {"encrypted_payload": base64.b64encode(raw).decode(),
            "encryption_nonce": base64.b64encode(bytes(12)).decode(), "encryption_version": 1}


def upload(port, token, data, name="f.bin", path="/v1/clips/attachment", timeout=10):
    boundary = "server-client-boundary"
    body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n\r\n"
            % (boundary, name)).encode() + data + ("\r\n--%s--\r\n" % boundary).encode()
    return request(port, "POST", path, body, token, timeout=timeout,
                   content_type="multipart/form-data; boundary=" + boundary)


def all_clips(port, token, kind):
    """Every clip of the kind, newest first, through the protocol's pages."""
    clips, offset = [], 0
    while True:
        status, body = request(port, "GET", "/v1/clips?kind=%s&offset=%d&limit=100"
                               % (kind, offset), token=token)
        if status != 200:
            raise RuntimeError("listing answered %d: %r" % (status, body[:200]))
        page = json.loads(body)
        clips += page
        if len(page) < 100:
            return clips
        offset += 100


def handshake(port, token):
    key = base64.b64encode(os.urandom(16)).decode()
    return ("GET /v1/ws?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
            % (token, port, key)).encode()


def masked_frame(opcode, payload=b""):
    mask = os.urandom(4)
    data = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + data


class Socket:
    """A device's realtime socket, read synchronously."""

    def __init__(self, port, token, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.sendall(handshake(port, token))
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        status = int(head.split()[1])
        if status != 101:
            raise ConnectionError("the socket was answered %d" % status)

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self, timeout):
        """The next event as a dict; None when the socket closed; raises socket.timeout."""
        self.sock.settimeout(timeout)
        message = b""
        try:
            while True:
                b0, b1 = self._read(2)
                length = b1 & 0x7F
                if length == 126:
                    length = struct.unpack(">H", self._read(2))[0]
                elif length == 127:
                    length = struct.unpack(">Q", self._read(8))[0]
                payload = self._read(length)
                opcode = b0 & 0x0F
                if opcode == 8:
                    return None
                if opcode == 9:
                    self.sock.sendall(masked_frame(10, payload))
                elif opcode in (0, 1):  # a message may come in several frames
                    message += payload
                    if b0 & 0x80:
                        return json.loads(message)
        except (ConnectionError, OSError) as e:
            if isinstance(e, socket.timeout):
                raise
            return None

    def close(self):
        try:
            self.sock.sendall(masked_frame(8))
        except OSError:
            pass
        self.sock.close()


class Checks:
    """Prints each check's result and counts the failed ones; `end` fails the script."""

    def __init__(self):
        self.failures = 0

    def __call__(self, what, ok, detail=""):
        print(("PASS: " if ok else "FAIL: ") + what + ("" if ok else " " + str(detail)[:300]))
        if not ok:
            self.failures += 1

    def end(self):
        if self.failures:
            raise SystemExit("%d failed" % self.failures)
