#!/usr/bin/env python3
"""The browser client under /app/: the copy built into the server, a
--web-root folder served instead of it, the page's security headers, content
types, ETag revalidation, HEAD, refused paths and the page shown when the
server has no client at all.

    test_server_web.py PATH_TO_quillora-server
"""
import http.client
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
from urllib.parse import urljoin

from server_client import Checks, ServerProcess

server_exe = sys.argv[1]
source_web = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")
work = tempfile.mkdtemp(prefix="quillora-server-web-")
check = Checks()

SECRET = b"// a file outside the client's folder\n"
PAGE_HEADERS = {
    "content-security-policy": "default-src 'self'",
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
}
FILES = {
    "index.html": (b"<!DOCTYPE html><title>t</title><script src=\"app.js\" type=\"module\">"
                   b"</script>\n", "text/html; charset=utf-8"),
    "app.js": (b"export const a = 1;\n", "text/javascript; charset=utf-8"),
    "app.css": (b"body { margin: 0 }\n", "text/css; charset=utf-8"),
    "manifest.webmanifest": (b"{\"name\": \"Quillora\"}\n", "application/manifest+json"),
    "data.json": (b"{}\n", "application/json"),
    "favicon.ico": (b"\x00\x00\x01\x00", "image/x-icon"),
    "icons/icon.svg": (b"<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", "image/svg+xml"),
    "icons/icon-192.png": (b"\x89PNG\r\n\x1a\n", "image/png"),
}
# Present in the folder, but never part of the page.
NOT_SERVED = {
    ".hidden.js": b"hidden",
    "notes.txt": b"notes",
    "package.json": b"{}",
    "package-lock.json": b"{}",
    "tests/web.test.js": b"test",
    "node_modules/x.js": b"module",
    "icons/deep/a.svg": b"<svg/>",
}


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def get(port, path, method="GET", headers=None):
    """(status, headers as a lower-case dict, body) of one request sent as written."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.putrequest(method, path, skip_accept_encoding=True)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, body
    finally:
        connection.close()


def raw_exchange(port, data):
    """Everything the server sends back for `data` until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        received = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return received
            received += chunk


def check_page_headers(what, headers):
    wrong = {k: headers.get(k) for k, v in PAGE_HEADERS.items() if headers.get(k) != v}
    check(what + ": CSP, nosniff and referrer policy", not wrong, wrong)


def served_folder(port, root):
    for name, (data, content_type) in FILES.items():
        status, headers, body = get(port, "/app/" + name)
        check("%s: 200 with its bytes" % name, status == 200 and body == data, (status, body[:80]))
        check("%s: Content-Type %s" % (name, content_type),
              headers.get("content-type") == content_type, headers.get("content-type"))
        check_page_headers(name, headers)
        check("%s: revalidated each time" % name, headers.get("cache-control") == "no-cache",
              headers.get("cache-control"))

    status, headers, body = get(port, "/app/")
    check("/app/ is index.html", status == 200 and body == FILES["index.html"][0], status)
    status, headers, body = get(port, "/app")
    location = headers.get("location", "")
    check("/app is sent on to /app/, also below a proxy's path",
          status == 301 and urljoin("http://h/app", location) == "http://h/app/"
          and urljoin("http://h/q/app", location) == "http://h/q/app/", (status, location))
    check_page_headers("the redirect", headers)

    # ETag: 304 for the tag in any of its forms, 200 for another or a changed file.
    status, headers, _ = get(port, "/app/app.js")
    etag = headers.get("etag", "")
    check("an ETag is sent", re.fullmatch(r'"[0-9a-f]{32}"', etag) is not None, etag)
    for sent in (etag, "W/" + etag, '"other", ' + etag, "*"):
        status, headers, body = get(port, "/app/app.js", headers={"If-None-Match": sent})
        check("If-None-Match %s: 304 without a body" % sent,
              status == 304 and body == b"" and headers.get("etag") == etag, (status, body))
        check_page_headers("the 304", headers)
    status, _, body = get(port, "/app/app.js", headers={"If-None-Match": '"other"'})
    check("another tag: 200 with the file", status == 200 and body == FILES["app.js"][0], status)
    status, headers, _ = get(port, "/app/app.css")
    check("each file has its own tag", headers.get("etag") not in ("", etag), headers.get("etag"))
    write(root, "app.js", b"export const a = 2;\n")
    status, headers, body = get(port, "/app/app.js", headers={"If-None-Match": etag})
    check("a file saved in --web-root is served at once with a new tag",
          status == 200 and body == b"export const a = 2;\n" and headers.get("etag") != etag,
          (status, body))
    write(root, "app.js", FILES["app.js"][0])

    # HEAD: a GET's headers and length without the body. A second request on
    # the same connection shows whether body bytes were sent after all.
    status, get_headers, get_body = get(port, "/app/app.css")
    reply = raw_exchange(port, b"HEAD /app/app.css HTTP/1.1\r\nHost: x\r\n\r\n"
                         b"GET /app/data.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    parts = reply.split(b"\r\n\r\n", 1)
    head = parts[0].decode("latin-1")
    check("HEAD: 200 with the GET's length", head.startswith("HTTP/1.1 200") and
          ("Content-Length: %d" % len(get_body)) in head, head)
    check("HEAD: the page headers too",
          "Content-Security-Policy: default-src 'self'" in head and "nosniff" in head, head)
    rest = parts[1] if len(parts) > 1 else b""
    check("HEAD: no body, the next reply follows at once",
          rest.startswith(b"HTTP/1.1 200") and rest.endswith(FILES["data.json"][0]), rest[:120])
    reply = raw_exchange(port, b"HEAD /v1/health HTTP/1.1\r\nHost: x\r\n\r\n"
                         b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    rest = reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""
    check("HEAD of an API path sends no body either", rest.startswith(b"HTTP/1.1 200"),
          rest[:120])

    status, headers, _ = get(port, "/app/app.js", method="POST")
    check("POST: 405 naming GET and HEAD",
          status == 405 and headers.get("allow") == "GET, HEAD", (status, headers.get("allow")))
    status, _, _ = get(port, "/app/app.js", method="DELETE")
    check("DELETE: 405", status == 405, status)

    # Nothing outside the folder and nothing in it that is not part of the page.
    refused = ["/app/../secret.js", "/app/%2e%2e/secret.js", "/app/..%2fsecret.js",
               "/app/icons/../../secret.js", "/app/icons%2f..%2f..%2fsecret.js",
               "/app/icons%2ficon.svg", "/app/icons%5cicon.svg", "/app/..%5csecret.js",
               "/app/..\\secret.js", "/app//etc/passwd", "/app/%2fetc%2fpasswd",
               "/app/%2Fetc%2Fpasswd", "/app/icons//icon.svg", "/app/./app.js", "/app/icons/",
               "/app/link.js", "/app/icons/link.svg", "/app/app.js%00.png",
               "/app/" + os.path.join(os.path.dirname(root), "secret.js").lstrip("/")]
    refused += ["/app/" + name for name in NOT_SERVED]
    for path in refused:
        status, headers, body = get(port, path)
        check("%s: 404" % path, status == 404 and SECRET not in body
              and b"hidden" not in body and b"module" not in body, (status, body[:80]))
        if path == refused[0]:
            check("the refusal is the page's own 404",
                  headers.get("content-type") == "text/html; charset=utf-8"
                  and "Страница не найдена" in body.decode(), body[:200])
            check_page_headers("the 404", headers)
    status, _, body = get(port, "/app/missing.js")
    check("a missing file: 404 page, the client being there",
          status == 404 and "Страница не найдена" in body.decode(), (status, body[:120]))


def main():
    root = os.path.join(work, "web")
    for name, (data, _) in FILES.items():
        write(root, name, data)
    for name, data in NOT_SERVED.items():
        write(root, name, data)
    write(work, "secret.js", SECRET)
    os.symlink(os.path.join(work, "secret.js"), os.path.join(root, "link.js"))
    os.symlink(os.path.join(work, "secret.js"), os.path.join(root, "icons", "link.svg"))

    server = ServerProcess(server_exe, os.path.join(work, "data"), extra=["--web-root", root])
    try:
        served_folder(server.port, root)
    finally:
        server.stop()

    # An empty folder serves nothing, not the copy built in: the 404 page says
    # the client is missing and the API goes on.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    server = ServerProcess(server_exe, os.path.join(work, "data"), extra=["--web-root", empty])
    try:
        for path in ("/app/", "/app/app.js"):
            status, headers, body = get(server.port, path)
            check("no client, %s: 404 page saying so" % path,
                  status == 404 and headers.get("content-type") == "text/html; charset=utf-8"
                  and "Веб-клиент не установлен" in body.decode(), (status, body[:200]))
            check_page_headers("the missing-client page", headers)
        status, _, _ = get(server.port, "/v1/health")
        check("the API works without the client", status == 200, status)
    finally:
        server.stop()

    # The copy built in from server/web.
    server = ServerProcess(server_exe, os.path.join(work, "data"))
    try:
        index = os.path.join(source_web, "index.html")
        status, headers, body = get(server.port, "/app/")
        if os.path.exists(index):
            with open(index, "rb") as f:
                check("built in: /app/ is server/web/index.html", status == 200
                      and body == f.read(), (status, body[:80]))
            check_page_headers("built in", headers)
        else:
            check("built in, no index.html in server/web: the missing-client page",
                  status == 404 and "Веб-клиент не установлен" in body.decode(), status)
        for name in sorted(os.listdir(source_web)) if os.path.isdir(source_web) else []:
            path = os.path.join(source_web, name)
            if name.endswith((".js", ".css")) and os.path.isfile(path):
                with open(path, "rb") as f:
                    status, _, body = get(server.port, "/app/" + name)
                    check("built in: %s as in server/web" % name,
                          status == 200 and body == f.read(), status)
    finally:
        server.stop()

    # web-root in a configuration file is taken from the file's folder.
    etc = os.path.join(work, "etc")
    write(etc, "site/index.html", b"<!DOCTYPE html><title>etc</title>\n")
    config = os.path.join(etc, "server.conf")
    with open(config, "w") as f:
        f.write("web-root = site\nlisten = 127.0.0.1:0\nno-access-log = yes\n")
    server = ServerProcess(server_exe, os.path.join(work, "data"), extra=["--config", config])
    try:
        status, _, body = get(server.port, "/app/")
        check("web-root = site in the file: the file's folder/site",
              status == 200 and b"<title>etc</title>" in body, (status, body[:80]))
    finally:
        server.stop()

    missing = subprocess.run([server_exe, "--data", os.path.join(work, "data"), "--listen",
                              "127.0.0.1:0", "--web-root", os.path.join(work, "nowhere")],
                             capture_output=True, text=True, timeout=20)
    check("--web-root naming no folder stops the server",
          missing.returncode == 2 and "--web-root" in missing.stderr,
          (missing.returncode, missing.stderr))
    check.end()


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
