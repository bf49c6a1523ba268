#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the files and messages the program really meets: its own file
forms, the service's replies and socket events (text clips sealed with the key
the socket target stores: bytes 0..31), requests as clients send them. Run it
again after a format changes; libFuzzer's own finds are never kept here.
"""
import base64
import json
import os
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def entry(kind, content, **fields):
    item = {"kind": kind, "content": content, "created": 1714567389.25, "digest": DIGEST,
            "source_device": "", "server_id": "", "category": "other", "is_favorite": False,
            "favorite_hotkey": "", "rich_html": "", "remote_file_name": "", "is_thumbnail": False,
            "favorite_created": 0, "original_name": "", "size_bytes": 0}
    item.update(fields)
    return item


def history():
    t = "fuzz_history_file"
    write(t, "empty_list.json", "[]")
    write(t, "texts.json", json.dumps([
        entry("text", "Привет, мир", category="other"),
        entry("text", "def f(x):\n    return x * 2\n", category="code", is_favorite=True,
              favorite_hotkey="Ctrl+Alt+1", favorite_created=1714567400.5),
        entry("text", "ivan@example.com", category="email", rich_html="<b>ivan@example.com</b>"),
        entry("text", "https://example.com/a?b=c", category="link", server_id="77",
              source_device="Телефон"),
    ], ensure_ascii=False, indent=2))
    write(t, "images_and_files.json", json.dumps([
        entry("image", "/nonexistent/images/ab.png", category="screenshot",
              remote_file_name="u1/ab.png", is_thumbnail=True),
        entry("attachment", "report.pdf", original_name="report.pdf", remote_file_name="u1/r.pdf",
              size_bytes=123456, server_id="12"),
    ], ensure_ascii=False))
    write(t, "bom_and_bad_entries.json", b"\xef\xbb\xbf" + json.dumps([
        {"kind": "video", "content": "x"}, entry("text", "ok"), 5, "text",
        entry("text", "wrong types", created="yesterday"),
        entry("text", "fields", is_favorite="yes", size_bytes=-1, favorite_created=1e308),
    ]).encode())
    write(t, "not_a_list.json", '{"kind":"text"}')
    write(t, "truncated.json", json.dumps([entry("text", "abc")])[:60])


def settings():
    t = "fuzz_settings_file"
    full = {"hotkey": "Ctrl+Alt+V", "menu_hotkey": "Ctrl+Alt+X", "expanded_hotkey": "Ctrl+Alt+E",
            "expanded_layout": False, "view_mode": "grid", "theme": "dark",
            "device_name": "Рабочий ПК", "retention_enabled": True, "retention_hours": 48,
            "sounds_enabled": True, "cloud_url": "https://cloud.example.com",
            "cloud_email": "user@example.com", "cloud_token": ""}
    write(t, "defaults.json", json.dumps(full, ensure_ascii=False))
    odd = dict(full, view_mode="list", theme="glass", retention_hours="12",
               expanded_layout="true", device_name="  " + "д" * 80 + "  ",
               cloud_url="http://127.0.0.1:8080/", cloud_token="plain-token.abc")
    write(t, "odd_values.json", json.dumps(odd, ensure_ascii=False, indent=2))
    write(t, "wrong_types.json", json.dumps({"hotkey": 5, "theme": None, "retention_hours": 1.5,
                                             "sounds_enabled": "no", "cloud_url": ["x"]}))
    write(t, "empty.json", "")
    write(t, "list.json", "[1,2]")


def outbox():
    t = "fuzz_outbox_file"
    write(t, "entries.json", json.dumps([
        {"kind": "text", "text": "привет", "html": "<p>привет</p>", "digest": DIGEST},
        {"kind": "file", "path": "/tmp/a.png", "digest": DIGEST, "original_name": "a.png",
         "category": "screenshot"},
        {"kind": "attachment", "path": "/tmp/r.pdf", "digest": DIGEST},
    ], ensure_ascii=False))
    write(t, "odd.json", json.dumps([{"kind": "other", "text": 5}, 7, {"digest": None}]))
    write(t, "empty.json", "[]")


def replies():
    t = "fuzz_cloud_replies"
    # First byte: low three bits pick the reply (mod 7), the high nibble the status.
    ok, created, accepted, bad = 0x00, 0x10, 0x20, 0x30
    token = "eyJ1Ijo0MiwiZCI6InBjIn0.c2lnbmF0dXJl"
    key = base64.urlsafe_b64encode(bytes(range(32))).rstrip(b"=").decode()
    write(t, "sign_in_ok", bytes([ok | 0]) + json.dumps(
        {"token": token, "encryption_key": key, "user": {"id": 42, "email": "a@b.c"}}).encode())
    write(t, "sign_in_code", bytes([accepted | 8]) + json.dumps(
        {"verification_required": True, "detail": "Код отправлен на email"},
        ensure_ascii=False).encode())
    write(t, "sign_in_refused", bytes([bad | 0]) + json.dumps(
        {"detail": "Неверный email или пароль"}, ensure_ascii=False).encode())
    write(t, "devices", bytes([ok | 1]) + json.dumps([
        {"id": 3, "name": "ПК", "platform": "windows", "last_seen_at": 1714567389, "current": True},
        {"id": "4", "name": "Телефон", "platform": "android"}, 5], ensure_ascii=False).encode())
    write(t, "pairing", bytes([ok | 2]) + json.dumps({"pair_token": "p-123", "expires_in": 300}).encode())
    write(t, "pairing_text_lifetime", bytes([ok | 2]) + b'{"pair_token":77,"expires_in":" 120 "}')
    write(t, "limits", bytes([ok | 3]) + json.dumps(
        {"used_bytes": 1024, "quota_bytes": 1073741824, "encryption_key": key,
         "settings": {"image_retention": True}}).encode())
    write(t, "text_sent", bytes([ok | 4]) + json.dumps(
        {"id": 8, "kind": "text", "text": "", "source_device_id": "3",
         "created_at": "2024-05-01T14:03:09Z"}).encode())
    write(t, "attachment", bytes([ok | 4]) + json.dumps(
        {"id": 9, "kind": "attachment", "file_name": "u42/abc.pdf", "original_name": "r.pdf",
         "size_bytes": 2048, "created_at": "2024-05-01T14:03:09Z"}).encode())
    write(t, "error_detail", bytes([0x70 | 5]) + b'{"detail":{"code":5,"message":"x"}}')
    write(t, "values", bytes([6]) + b'{"v":1.5e300}')


def sealed(text, html="", nonce=bytes(range(12))):
    """The encrypted fields of a text clip under the targets' account key."""
    plaintext = json.dumps({"text": text, "html": html}, ensure_ascii=False,
                           separators=(",", ":")).encode()
    payload = AESGCM(bytes(range(32))).encrypt(nonce, plaintext, b"quillora-clips-v1")
    return {"encrypted_payload": base64.b64encode(payload).decode(),
            "encryption_nonce": base64.b64encode(nonce).decode(), "encryption_version": 1}


def socket_events():
    t = "fuzz_socket_event"
    base = {"type": "clip_created", "id": 101, "source_device_id": "7",
            "source_device_name": "Телефон", "created_at": "2024-05-01T14:03:09Z"}
    write(t, "text_sealed", json.dumps(dict(base, kind="text", text="", **sealed("секрет", "<b>секрет</b>")),
                                       ensure_ascii=False))
    write(t, "text_plain", json.dumps(dict(base, kind="text", text="открыто"), ensure_ascii=False))
    write(t, "text_bad_tag", json.dumps(dict(base, kind="text", text="x",
                                             encrypted_payload=base64.b64encode(b"\0" * 40).decode(),
                                             encryption_nonce="AAAAAAAAAAAAAAAA")))
    write(t, "image", json.dumps(dict(base, kind="file", file_name="u42/ab.png", category="screenshot",
                                      thumbnail="u42/ab.png/thumbnail")))
    write(t, "attachment", json.dumps(dict(base, kind="attachment", file_name="u42/r.pdf",
                                           original_name="r.pdf", size_bytes=1000)))
    write(t, "deleted", json.dumps({"type": "clip_deleted", "id": 101, "source_device_id": 7}))
    write(t, "bulk_deleted", json.dumps({"type": "clips_deleted", "kind": "text", "ids": ["1", "2"],
                                         "source_device_id": "7"}))
    write(t, "account", json.dumps({"type": "account_updated"}))
    write(t, "favorite", json.dumps({"type": "favorite_updated", "id": 101, "is_favorite": True,
                                     "favorite_hotkey": "Ctrl+Alt+1", "source_device_id": "7"}))
    write(t, "unfavorite", json.dumps({"type": "favorite_updated", "id": "101",
                                       "is_favorite": False, "favorite_hotkey": None}))
    write(t, "own_device", json.dumps(dict(base, kind="text", text="mine", source_device_id="pc")))
    write(t, "token", "eyJ1Ijo0MiwiZCI6InBjIn0.c2lnbmF0dXJl")


def history_pages():
    t = "fuzz_history_page"
    base = {"source_device_id": "7", "source_device_name": "Телефон",
            "created_at": "2024-05-01T14:03:09Z", "is_favorite": False, "favorite_hotkey": None}
    write(t, "texts", json.dumps([
        dict(base, id=201, kind="text", text="", **sealed("первый", "<i>первый</i>")),
        dict(base, id=202, kind="text", text="", is_favorite=True, favorite_hotkey="Ctrl+Alt+2",
             **sealed("второй", nonce=bytes(range(1, 13)))),
        dict(base, id=203, kind="text", text="без шифра"),
    ], ensure_ascii=False))
    write(t, "files", json.dumps([
        dict(base, id=301, kind="file", file_name="u42/ab.png", category="screenshot",
             thumbnail="u42/ab.png/thumbnail", size_bytes=5120),
        dict(base, id=302, kind="attachment", file_name="u42/r.pdf", original_name="отчёт.pdf",
             size_bytes=100000),
    ], ensure_ascii=False))
    write(t, "mixed", json.dumps([
        7, None, "text", dict(base, id=401, kind="text", text="x",
                              encrypted_payload="!!!", encryption_nonce="AAAA"),
        dict(base, id=402, kind="text", **sealed("not json", nonce=b"\0" * 12)) |
        {"encryption_nonce": "AAECAwQFBgcICQoL"}]))
    write(t, "empty", "[]")
    write(t, "object", json.dumps({"detail": "Not found"}))


def preferences():
    t = "fuzz_preferences_file"
    write(t, "defaults.json", json.dumps({
        "capture_paused": False,
        "ignored_programs": ["KeePass", "KeePassXC", "1Password", "Bitwarden", "LastPass",
                             "Dashlane", "Enpass", "NordPass", "RoboForm", "Keeper"],
        "max_text_bytes": 5242880, "max_image_pixels": 50000000}))
    write(t, "edited.json", json.dumps({
        "capture_paused": True, "ignored_programs": ["  Telegram.exe ", "telegram", "", "Банк"],
        "max_text_bytes": 1024.75, "max_image_pixels": 1e20}, ensure_ascii=False, indent=2))
    write(t, "wrong_types.json", json.dumps({
        "capture_paused": "no", "ignored_programs": "KeePass", "max_text_bytes": -5,
        "max_image_pixels": "100"}))
    write(t, "list.json", "[true]")
    write(t, "empty.json", "")


def names_and_hotkeys():
    t = "fuzz_names_and_hotkeys"
    for i, name in enumerate(["u42/ab.png", "..\\..\\Windows\\evil.exe", "C:/Users/a/Отчёт.pdf",
                              "..", "a/b/.", "photo.JPEG"]):
        write(t, "name%d" % i, b"\0" + name.encode())
    # A cloud file's server name and, after a form feed, its original name.
    for i, (remote, original) in enumerate([("u42/abc.pdf", "Отчёт: итог?.pdf"),
                                            ("u42/x", "CON.txt"), ("../../x", "..")]):
        write(t, "cloud_name%d" % i, b"\2" + remote.encode() + b"\f" + original.encode())
    for i, hotkey in enumerate(["Ctrl+Alt+V", " ctrl + shift + F12 ", "Win+Space", "Alt+Esc",
                                "Ctrl+A, B", "Ctrl+Alt+Ё"]):
        write(t, "hotkey%d" % i, b"\1" + hotkey.encode())


def classifier_and_display():
    texts = {
        "code_python": "import os\n\ndef main():\n    print(os.getcwd())\n",
        "code_json": '{"a": [1, 2, {"b": null}]}',
        "code_sql": "SELECT id, name FROM users WHERE id = 5 ORDER BY name;",
        "html": "<div class=\"x\"><a href=\"https://example.com\">ссылка</a></div>",
        "email": "Пишите на ivan.petrov@example.ru до пятницы",
        "link": "https://example.com/path?x=1&y=2#frag",
        "phone": "+7 (912) 345-67-89",
        "name": "ФИО: Иванов Иван Иванович",
        "address": "г. Москва, ул. Ленина, д. 5, кв. 12, 101000",
        "bank": "БИК 044525225 р/с 40702810400000012345 ИНН 7707083893",
        "long": "Это длинный текст. " * 40,
        "fence": "```js\nconst x = 1;\n```",
        "css": "body { color: #fff; margin: 0 auto; }",
        "script": "#!/bin/bash\necho $HOME\n",
    }
    for name, text in texts.items():
        write("fuzz_text_classifier", name, text)
        write("fuzz_display_format", name, bytes([0x8e]) + text.encode())
    write("fuzz_display_format", "double", bytes([3]) + struct.pack("<d", 1714567389.5) + b"x")
    write("fuzz_display_format", "nan", bytes([3]) + struct.pack("<d", float("nan")))
    write("fuzz_display_format", "huge", bytes([3]) + struct.pack("<d", 1e300))


def clipboard():
    t = "fuzz_clipboard_payload"
    write(t, "text_and_images", b"\0first text\f\1/tmp/a.png\f\0second\f\1C:\\pics\\b.JPG")
    write(t, "only_images", b"\1/nonexistent/x.gif\f\1/nonexistent/y.webp")
    write(t, "nul_and_empty", b"\0a\0b\f\f\1")
    write(t, "markup", "\0<script>alert(1)</script> & \"кавычки\"".encode())


def server_requests():
    t = "fuzz_server_request"

    def request(method, target, body=b"", content_type="application/json", auth=True, extra=""):
        if isinstance(body, str):
            body = body.encode()
        head = "%s %s HTTP/1.1\r\nHost: localhost\r\n" % (method, target)
        if auth:
            head += "Authorization: Bearer T\r\n"
        if body or method in ("POST", "PATCH"):
            head += "Content-Type: %s\r\nContent-Length: %d\r\n" % (content_type, len(body))
        return head.encode() + extra.encode() + b"\r\n" + body

    write(t, "health", request("GET", "/v1/health", auth=False))
    write(t, "limits", request("GET", "/v1/account/limits"))
    write(t, "devices", request("GET", "/v1/devices"))
    write(t, "rename_device", request("PATCH", "/v1/devices/2", '{"name":"Ноутбук"}'))
    write(t, "text_clip", request("POST", "/v1/clips/text", json.dumps(
        {"encrypted_payload": base64.b64encode(bytes(range(40))).decode(),
         "encryption_nonce": "AAAAAAAAAAAAAAAA", "encryption_version": 1})))
    write(t, "plain_text_clip", request("POST", "/v1/clips/text", '{"text":"привет","html":"<b>x</b>"}'))
    write(t, "list_clips", request("GET", "/v1/clips?kind=text&offset=0&limit=24"))
    write(t, "list_clips_encoded", request("GET", "/v1/clips?kind=%74ext&limit=+5&offset=-1"))
    write(t, "favorite", request("PATCH", "/v1/clips/1/favorite", '{"favorite":true}'))
    write(t, "delete_clip", request("DELETE", "/v1/clips/1"))
    write(t, "delete_kind", request("DELETE", "/v1/clips?kind=image"))
    write(t, "settings", request("PATCH", "/v1/account/settings", '{"image_retention":false}'))
    write(t, "key", request("PATCH", "/v1/account/encryption-key",
                            '{"encryption_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"}'))
    write(t, "diagnostics", request("POST", "/v1/diagnostics/error",
                                    '{"platform":"windows","app_version":"1.4.21","message":"boom"}'))
    write(t, "pairing", request("POST", "/v1/pairing/create", "{}"))
    write(t, "redeem", request("POST", "/v1/pairing/redeem", '{"pair_token":"x","device_name":"p"}',
                               auth=False))
    write(t, "export", request("GET", "/v1/account/export"))
    write(t, "download", request("GET", "/v1/files/ab/abcdef/thumbnail"))
    write(t, "no_auth", request("GET", "/v1/devices", auth=False))
    write(t, "chunked", b"POST /v1/clips/text HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer T\r\n"
                        b"Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
                        b"b\r\n{\"text\":\"a\"}\r\n0\r\n\r\n")
    boundary = "----QtBoundary+/abc"
    png = base64.b64decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
    multipart = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                 "Content-Type: image/png\r\n\r\n" % boundary).encode() + png + \
        ("\r\n--%s\r\nContent-Disposition: form-data; name=\"category\"\r\n\r\nscreenshot\r\n--%s--\r\n"
         % (boundary, boundary)).encode()
    write(t, "upload_image", request("POST", "/v1/clips/file", multipart,
                                     content_type='multipart/form-data; boundary="%s"' % boundary))
    attachment = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"отчёт.txt\"\r\n\r\n"
                  "hello\r\n--%s--\r\n" % (boundary, boundary)).encode()
    write(t, "upload_attachment", request("POST", "/v1/clips/attachment", attachment,
                                          content_type="multipart/form-data; boundary=%s" % boundary))
    write("fuzz_server_multipart", "image_and_field",
          ('multipart/form-data; boundary="%s"\n' % boundary).encode() + multipart)
    write("fuzz_server_multipart", "attachment",
          ("multipart/form-data; boundary=%s\n" % boundary).encode() + attachment)
    write("fuzz_server_multipart", "preamble_and_epilogue",
          b"multipart/form-data; boundary=b\npreamble\r\n--b\r\ncontent-disposition: form-data; "
          b"name=a\r\n\r\nvalue\r\n--b--\r\nepilogue")


if __name__ == "__main__":
    history()
    settings()
    outbox()
    replies()
    socket_events()
    history_pages()
    preferences()
    names_and_hotkeys()
    classifier_and_display()
    clipboard()
    server_requests()
