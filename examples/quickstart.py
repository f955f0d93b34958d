"""Quickstart: open an in-memory Morvex database, write and read key-value entries, and read one
as it was at an earlier version.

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


def show_events(db):
    """Appends to the space's event log singly and in a batch, then reads it back."""
    first = execute(db, type="event_append", event_type="order_placed", payload={"order": 1, "total": 25})
    print(f"event appended at sequence {first['data']['sequence']}")
    batch = execute(db, type="event_batch_append", entries=[
        {"event_type": "order_shipped", "payload": {"order": 1}},
        {"event_type": "order_placed", "payload": ["not", "an", "object"]},
        {"event_type": "order_placed", "payload": {"order": 2, "total": 10}},
    ])["data"]
    print(f"batch of 3: {batch['status']}, " + ", ".join(
        f"#{item['index']} {item['status']}"
        + (f" at {item['result']['sequence']}" if item["applied"] else f" ({item['error']['code']})")
        for item in batch["items"]))
    events = execute(db, type="event_range", start_seq=0, direction="forward")["data"]["items"]
    for item in events:
        event = item["event"]
        print(f"event {event['sequence']} {event['event_type']} {json.dumps(event['payload'])} "
              f"hash {event['hash'][:12]}...")
    types = execute(db, type="event_list_types")["data"]["items"]
    chain = execute(db, type="event_verify_chain")["data"]
    print(f"event types {types}; chain valid: {chain['valid']} over {chain['length']} events")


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

        show_events(db)

        try:
            db.execute(json.dumps({"type": "kv_get", "key": ""}))
        except _morvexdb.MorvexNativeError as error:
            status = json.loads(error.args[0])
            print(f"empty key refused: {status['code']}: {status['message']}")
    finally:
        db.close()


if __name__ == "__main__":
    main()
