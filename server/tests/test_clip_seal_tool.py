#!/usr/bin/env python3
"""clip_seal_tool against an independent AES-256-GCM: what it seals opens
with the clip format's key, nonce and associated data, what is sealed that
way opens with it, and altered bytes, a wrong key or the wrong associated
data do not open.

    test_clip_seal_tool.py PATH_TO_clip_seal_tool
"""
import base64
import json
import os
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from server_client import Checks

tool = sys.argv[1]
check = Checks()
AAD = b"quillora-clips-v1"
KEY = bytes(range(32))
KEY_TEXT = base64.urlsafe_b64encode(KEY).rstrip(b"=").decode()
OTHER_KEY_TEXT = base64.urlsafe_b64encode(bytes(32)).rstrip(b"=").decode()

TEXTS = {
    "empty": "",
    "ascii": "hello",
    "cyrillic": "Привет, мир",
    "emoji": "👍🏽 and 👨‍👩‍👧",
    "right to left": "שלום עולם مرحبا",
    "newlines kept": "line one\nline two\n",
    "quotes and controls": "\"\\\t\x01",
    "one MiB": "ж" * (512 * 1024),
}


def run(command, key, data):
    return subprocess.run([tool, command, key], input=data, capture_output=True, timeout=30)


def python_sealed(text, key=KEY, aad=AAD):
    nonce = os.urandom(12)
    plain = json.dumps({"text": text, "html": ""}, ensure_ascii=False,
                       separators=(",", ":")).encode()
    sealed = AESGCM(key).encrypt(nonce, plain, aad)
    return json.dumps({"encrypted_payload": base64.b64encode(sealed).decode(),
                       "encryption_nonce": base64.b64encode(nonce).decode(),
                       "encryption_version": 1}).encode()


for name, text in TEXTS.items():
    sealed = run("seal", KEY_TEXT, text.encode())
    check("%s: sealed" % name, sealed.returncode == 0, sealed.stderr)
    line = sealed.stdout
    body = json.loads(line)
    check("%s: one line, the program's fields in order" % name,
          line.endswith(b"\n") and line.count(b"\n") == 1 and
          list(body) == ["encrypted_payload", "encryption_nonce", "encryption_version"] and
          body["encryption_version"] == 1, line[:120])
    nonce = base64.b64decode(body["encryption_nonce"], validate=True)
    check("%s: a 12-byte nonce" % name, len(nonce) == 12, len(nonce))
    plain = AESGCM(KEY).decrypt(nonce, base64.b64decode(body["encrypted_payload"]), AAD)
    payload = json.loads(plain)
    check("%s: the payload is {text, html}" % name,
          list(payload) == ["text", "html"] and payload == {"text": text, "html": ""},
          plain[:120])
    if name == "cyrillic":
        check("non-ASCII is UTF-8 in the payload, not escaped", text.encode() in plain, plain)
    opened = run("open", KEY_TEXT, line)
    check("%s: opens to the same bytes" % name,
          opened.returncode == 0 and opened.stdout == text.encode(), opened.stdout[:80])
    opened = run("open", KEY_TEXT, python_sealed(text))
    check("%s: a text sealed elsewhere opens" % name,
          opened.returncode == 0 and opened.stdout == text.encode(), opened.stdout[:80])

first = json.loads(run("seal", KEY_TEXT, b"same").stdout)
second = json.loads(run("seal", KEY_TEXT, b"same").stdout)
check("each seal has its own nonce", first["encryption_nonce"] != second["encryption_nonce"])

body = json.loads(run("seal", KEY_TEXT, b"secret text").stdout)
sealed = bytearray(base64.b64decode(body["encrypted_payload"]))


def altered(position):
    damaged = bytearray(sealed)
    damaged[position] ^= 0x01
    return json.dumps(dict(body, encrypted_payload=base64.b64encode(bytes(damaged)).decode()))


refused = {
    "wrong key": (OTHER_KEY_TEXT, json.dumps(body).encode()),
    "a ciphertext bit flipped": (KEY_TEXT, altered(0).encode()),
    "a tag bit flipped": (KEY_TEXT, altered(len(sealed) - 1).encode()),
    "another nonce": (KEY_TEXT, json.dumps(dict(body, encryption_nonce=base64.b64encode(
        bytes(12)).decode())).encode()),
    "other associated data": (KEY_TEXT, python_sealed("x", aad=b"quillora-clips-v2")),
    "no payload": (KEY_TEXT, b"{\"text\": \"as it came\"}"),
    "not JSON": (KEY_TEXT, b"secret text"),
    "payload not Base64": (KEY_TEXT, json.dumps(dict(body, encrypted_payload="***")).encode()),
}
for name, (key, data) in refused.items():
    opened = run("open", key, data)
    check("%s: does not open, status 1, nothing printed" % name,
          opened.returncode == 1 and opened.stdout == b"", (opened.returncode, opened.stdout))

for args in (["seal"], ["seal", "short"], ["mix", KEY_TEXT], ["seal", KEY_TEXT + "A"]):
    wrong = subprocess.run([tool] + args, input=b"", capture_output=True, timeout=30)
    check("%s: wrong use, status 2" % " ".join(args)[:30], wrong.returncode == 2, wrong.returncode)
check.end()
