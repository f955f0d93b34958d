"""Quickstart: open an in-memory Morvex database, write and read key-value entries, and read one
as it was at an earlier version; then write, read and time-travel a JSON document.

Run with `make example`, or by hand with the native module on the path:
    PYTHONPATH=build/python /usr/bin/python3 examples/quickstart.py
"""

import base64
import json

import _morvexdb


def b64(text):
    return base64.b64encode(text.encode()).decode()


def text(value_b64):
    return base64.b64decode(value_b64).decode()


def execute(handle, **command):
    return json.loads(handle.execute(json.dumps(command)))


def main():
    print(f"_morvexdb {_morvexdb.version()}")
    db = _morvexdb.Handle.open_cache()
    try:
        print(f"branch {db.default_branch()!r}, space {db.default_space()!r}")

        versions = {}
        for key, value in [("greeting", "hello"), ("planet", "earth"), ("greeting", "hello again")]:
            put = execute(db, type="kv_put", key=b64(key), value=b64(value))
            versions.setdefault(key, put["data"]["commit"]["version"])
            print(f"put {key} = {value}: {put['data']['effect']['kind']} at version "
                  f"{put['data']['commit']['version']}")
        earlier_version = versions["greeting"]

        for key in ["greeting", "planet", "missing"]:
            got = execute(db, type="kv_get", key=b64(key))["data"]
            shown = text(got["value"]["value"]) if got["found"] else "(not found)"
            print(f"get {key}: {shown}")

        old = execute(db, type="kv_get", key=b64("greeting"), as_of=earlier_version)["data"]
        print(f"get greeting as of version {earlier_version}: {text(old['value']['value'])}")

        execute(db, type="kv_delete", key=b64("planet"))
        history = execute(db, type="kv_history", key=b64("planet"))["data"]["items"]
        print("history of planet (newest first): " + ", ".join(
            "deleted" if item["tombstone"] else text(item["value"]) for item in history))

        try:
            db.execute(json.dumps({"type": "kv_get", "key": ""}))
        except _morvexdb.MorvexNativeError as error:
            status = json.loads(error.args[0])
            print(f"empty key refused: {status['code']}: {status['message']}")

        json_document_example(db)
    finally:
        db.close()


def json_document_example(db):
    first = execute(db, type="json_set", key="user:1", path="$", value={"name": "Ada", "langs": ["en"]})
    print(f"json_set user:1: {first['data']['effect']['kind']} at version {first['data']['commit']['version']}")
    execute(db, type="json_set", key="user:1", path="$.langs[0]", value="fr")
    execute(db, type="json_set", key="user:1", path="$.city", value="Paris")
    now = execute(db, type="json_get", key="user:1", path="$")["data"]["value"]
    print(f"json_get user:1: {json.dumps(now['value'], sort_keys=True)} (document version {now['document_version']})")
    city = execute(db, type="json_get", key="user:1", path="$.city")["data"]["value"]["value"]
    print(f"json_get user:1 $.city: {city}")
    # as_of takes a commit timestamp from a receipt.
    then = execute(db, type="json_get", key="user:1", path="$", as_of=first["data"]["commit"]["timestamp"])
    print(f"json_get user:1 as of its first commit: {json.dumps(then['data']['value']['value'], sort_keys=True)}")


if __name__ == "__main__":
    main()
