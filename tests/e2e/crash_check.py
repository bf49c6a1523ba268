#!/usr/bin/env python3
"""Checks the data folder of a program that was just killed.

    crash_check.py snapshot DATA SEEN   adds the entries history.json holds now to SEEN
    crash_check.py verify DATA SEEN     the files load, nothing was set aside, and every
                                        entry in SEEN is still in history.json; then
                                        adds the entries to SEEN

An entry is known by its kind and content. Exits 1 with the reason on failure.
"""
import json
import os
import sys

mode, data, seen_path = sys.argv[1:4]


def load(name, kind):
    path = os.path.join(data, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    value = json.loads(raw.decode("utf-8"))
    if not isinstance(value, kind):
        raise ValueError("%s is not a JSON %s" % (name, kind.__name__))
    return value


def keys(history):
    return {"%s\t%s" % (e.get("kind"), e.get("content")) for e in history or []}


seen = set()
if os.path.exists(seen_path):
    with open(seen_path, encoding="utf-8") as f:
        seen = set(json.load(f))

if mode == "snapshot":
    try:
        history = load("history.json", list)
    except (ValueError, OSError):
        sys.exit(0)  # caught between two writes; the verify after the kill decides
else:
    try:
        history = load("history.json", list)
        load("settings.json", dict)
        outbox = load("outbox.json", list)
    except (ValueError, OSError, UnicodeDecodeError) as error:
        print("does not load: %s" % error)
        sys.exit(1)
    aside = [n for n in os.listdir(data) if ".bad-" in n or n.endswith(".bad")]
    if aside:
        print("set aside as unreadable: %s" % aside)
        sys.exit(1)
    if outbox is not None and len(outbox) != int(os.environ.get("EXPECTED_OUTBOX", len(outbox))):
        print("outbox.json lost entries: %d left" % len(outbox))
        sys.exit(1)
    missing = seen - keys(history)
    if missing:
        print("written entries lost: %s" % sorted(missing)[:5])
        sys.exit(1)

seen |= keys(history)
with open(seen_path, "w", encoding="utf-8") as f:
    json.dump(sorted(seen), f, ensure_ascii=False)
