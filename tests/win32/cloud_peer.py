"""Another device of the Wine program's account on a real quillora-server:
signs in, seals texts as the program does (AES-256-GCM under the account key,
the payload {"text":…,"html":…}) and reads back what the program posted.

  cloud_peer.py sign-in URL EMAIL PASSWORD DEVICE KEY_FILE   prints a token
  cloud_peer.py post URL TOKEN KEY_FILE TEXT
  cloud_peer.py sealed URL TOKEN KEY_FILE TEXT   exit 0: a clip holds TEXT sealed
                                                 and no clip holds it in the clear
"""
import base64
import json
import os
import sys
import urllib.request

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

AAD = b"quillora-clips-v1"


def call(url, method, path, token=None, body=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    data = json.dumps(body, ensure_ascii=False).encode() if body is not None else None
    request = urllib.request.Request(url + path, data, headers, method=method)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


def account_key(key_file):
    with open(key_file) as f:
        text = f.read().strip()
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def sign_in(url, email, password, device, key_file):
    # The first device offers the account key; the service keeps the first one.
    if not os.path.exists(key_file):
        with open(key_file, "w") as f:
            f.write(base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode())
    with open(key_file) as f:
        offered = f.read().strip()
    answer = call(url, "POST", "/v1/auth/login",
                  body={"email": email, "password": password, "device_name": device,
                        "device_key": "wine-test-" + device, "platform": "windows",
                        "encryption_key": offered})
    print(answer["token"])


def post(url, token, key_file, text):
    nonce = os.urandom(12)
    plain = json.dumps({"text": text, "html": ""}, ensure_ascii=False, separators=(",", ":"))
    sealed = AESGCM(account_key(key_file)).encrypt(nonce, plain.encode(), AAD)
    call(url, "POST", "/v1/clips/text", token,
         {"encrypted_payload": base64.b64encode(sealed).decode(),
          "encryption_nonce": base64.b64encode(nonce).decode(), "encryption_version": 1})


def opened(key, clip):
    try:
        plain = AESGCM(key).decrypt(base64.b64decode(clip["encryption_nonce"]),
                                    base64.b64decode(clip["encrypted_payload"]), AAD)
        return json.loads(plain).get("text")
    except Exception:
        return None


def sealed(url, token, key_file, text):
    clips = call(url, "GET", "/v1/clips?kind=text&offset=0&limit=100", token)
    key = account_key(key_file)
    in_clear = any(text in json.dumps(clip, ensure_ascii=False) for clip in clips)
    found = any(clip.get("encrypted_payload") and opened(key, clip) == text for clip in clips)
    sys.exit(0 if found and not in_clear else 1)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"sign-in": sign_in, "post": post, "sealed": sealed}[command](*args)
