#!/usr/bin/env python3
"""A small WebSocket peer on 127.0.0.1 for the Win32 socket tests.

/v1/ws?token=good: greets with a text split into two frames, echoes each
text with "echo:" before it, and on "bye please" closes the connection.
/big: sends one 2000-byte text. Anything else is refused with 401.
Writes its port to the file named by its argument, then serves until killed.
"""
import base64
import hashlib
import socket
import struct
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError
        data += chunk
    return data


def read_frame(conn):
    b0, b1 = read_exact(conn, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", read_exact(conn, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", read_exact(conn, 8))[0]
    mask = read_exact(conn, 4) if b1 & 0x80 else b"\0\0\0\0"
    data = bytes(c ^ mask[i % 4] for i, c in enumerate(read_exact(conn, n)))
    return b0 & 0x0F, data


def serve(conn):
    try:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
        lines = head.decode("latin-1").split("\r\n")
        target = lines[0].split(" ")[1]
        key = ""
        for line in lines[1:]:
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip()
        if target not in ("/v1/ws?token=good", "/big") or not key:
            conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        if target == "/big":
            conn.sendall(frame(0x1, b"x" * 2000))
        else:
            conn.sendall(frame(0x1, "привет, ".encode(), fin=False) + frame(0x0, "мир".encode()))
        while True:
            opcode, data = read_frame(conn)
            if opcode == 0x8:
                conn.sendall(frame(0x8, data[:2]))
                return
            if opcode == 0x9:
                conn.sendall(frame(0xA, data))
            elif opcode == 0x1 and data == b"bye please":
                conn.sendall(frame(0x8, struct.pack(">H", 1000)))
                conn.settimeout(2)
                try:
                    read_frame(conn)
                except (OSError, ConnectionError):
                    pass
                return
            elif opcode == 0x1:
                conn.sendall(frame(0x1, b"echo:" + data))
    except (OSError, ConnectionError, ValueError, IndexError):
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(sys.argv[1], "w") as out:
        out.write(str(listener.getsockname()[1]))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
