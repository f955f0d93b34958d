"""KV single-key commands through _morvexdb.Handle: exact result texts and time travel."""

import json
import time

import pytest

import _morvexdb
from morvex_test_support import b64, commit_text, native_status, run

KEY = b64("key")


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def effect_text(kind, applied=True, matched=False, count=1):
    return (f'{{"applied":{json.dumps(applied)},"kind":"{kind}","matched":{json.dumps(matched)},'
            f'"affected_count":{count}}}')


def test_good_commands_answer_their_exact_texts(handle):
    # Each step: the command, then the text expected once the receipt's
    # values are known (member order is part of the contract).
    put1 = run(handle, "kv_put", key=KEY, value=b64("v1"))
    c1 = json.loads(put1)["data"]["commit"]
    assert put1 == ('{"type":"write_result","data":{"key":"' + KEY + '","effect":' + effect_text("created")
                    + ',"commit":' + commit_text(c1) + "}}")
    assert c1["put_count"] == 1 and c1["delete_count"] == 0

    put2 = run(handle, "kv_put", key=KEY, value=b64("v2"))
    c2 = json.loads(put2)["data"]["commit"]
    assert c2["version"] > c1["version"]
    assert put2 == ('{"type":"write_result","data":{"key":"' + KEY + '","effect":'
                    + effect_text("updated", matched=True) + ',"commit":' + commit_text(c2) + "}}")

    got = run(handle, "kv_get", key=KEY)
    assert got == ('{"type":"kv_versioned_value","data":{"found":true,"value":{"value":"' + b64("v2")
                   + f'","version":{c2["version"]},"timestamp":{c2["timestamp"]}}}}}}}')
    assert run(handle, "kv_exists", key=KEY) == '{"type":"bool","data":true}'

    deleted = run(handle, "kv_delete", key=KEY)
    c3 = json.loads(deleted)["data"]["commit"]
    assert deleted == ('{"type":"delete_result","data":{"key":"' + KEY + '","effect":'
                       + effect_text("deleted", matched=True) + ',"commit":' + commit_text(c3) + "}}")

    table = [
        # a delete of a missing key has no commit member
        (("kv_delete", {"key": b64("missing")}),
         '{"type":"delete_result","data":{"key":"' + b64("missing") + '","effect":'
         + effect_text("not_found", applied=False, count=0) + "}}"),
        (("kv_get", {"key": KEY}), '{"type":"kv_versioned_value","data":{"found":false,"value":null}}'),
        (("kv_get", {"key": b64("never")}), '{"type":"kv_versioned_value","data":{"found":false,"value":null}}'),
        (("kv_exists", {"key": KEY}), '{"type":"bool","data":false}'),
        (("kv_history", {"key": b64("never")}), '{"type":"version_history","data":null}'),
    ]
    for (kind, fields), expected in table:
        assert run(handle, kind, **fields) == expected, (kind, fields)

    history = json.loads(run(handle, "kv_history", key=KEY))
    assert history["type"] == "version_history"
    items = history["data"]["items"]
    assert [(i["tombstone"], i["value"], i["version"]) for i in items] == [
        (True, None, c3["version"]),
        (False, b64("v2"), c2["version"]),
        (False, b64("v1"), c1["version"]),
    ]
    assert [list(i.keys())[:4] for i in items] == [["value", "tombstone", "version", "timestamp"]] * 3


def test_array_form_and_explicit_scope_read_the_same(handle):
    from_object = run(handle, "kv_put", key=KEY, value=b64("v"), branch=None, space="default")
    version = json.loads(from_object)["data"]["commit"]["version"]
    assert json.loads(handle.execute(json.dumps(["kv_get", None, None, KEY])))["data"]["value"]["version"] == version
    assert handle.execute(json.dumps(["kv_exists", None, "default", KEY])) == '{"type":"bool","data":true}'


def test_time_travel_by_version_and_by_wall_clock(handle):
    c1 = json.loads(run(handle, "kv_put", key=KEY, value=b64("old")))["data"]["commit"]
    time.sleep(0.005)
    between = int(time.time() * 1_000_000)
    time.sleep(0.005)
    c2 = json.loads(run(handle, "kv_put", key=KEY, value=b64("new")))["data"]["commit"]
    # The wall-clock instant of a commit is its receipt's committed_at.
    assert c1["committed_at"] < between < c2["committed_at"]
    run(handle, "kv_put", key=b64("other"), value=b64("x"))
    run(handle, "kv_delete", key=KEY)

    old = ('{"type":"kv_versioned_value","data":{"found":true,"value":{"value":"' + b64("old")
           + f'","version":{c1["version"]},"timestamp":{c1["timestamp"]}}}}}}}')
    assert run(handle, "kv_get", key=KEY, as_of=c1["version"]) == old
    assert run(handle, "kv_get", key=KEY, as_of_time=between) == old
    assert json.loads(run(handle, "kv_get", key=KEY, as_of=c2["version"]))["data"]["value"]["value"] == b64("new")
    assert run(handle, "kv_get", key=KEY) == '{"type":"kv_versioned_value","data":{"found":false,"value":null}}'

    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "kv_get", key=KEY, as_of=c1["version"], as_of_time=between)
    status = native_status(excinfo)
    assert status["code"] == "invalid_argument.executor.as_of_conflict"
    assert status["message"] == ("as_of and as_of_time are mutually exclusive: pass a commit timestamp "
                                 "or a wall-clock instant, not both")
