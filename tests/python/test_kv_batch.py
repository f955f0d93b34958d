"""KV batches through _morvexdb.Handle: kv_batch_put, kv_batch_get, kv_batch_exists and
kv_batch_delete against a dict model (one commit per write batch, its receipt shared by every
applied item), the storage bound of one commit, duplicate refusal before anything is written,
exact result texts and bad bodies."""

import base64
import json
import random

import pytest

import _morvexdb
from morvex_test_support import commit_text, native_status, run

MAX_MUTATIONS = 4096


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def enc(raw):
    return base64.b64encode(raw).decode()


def data(handle, kind, **fields):
    return json.loads(run(handle, kind, **fields))["data"]


def put_entries(pairs):
    return [{"key": enc(k), "value": enc(v)} for k, v in pairs]


def effect(kind):
    applied = kind in ("created", "updated", "deleted")
    return {"applied": applied, "kind": kind, "matched": kind in ("updated", "deleted"),
            "affected_count": 1 if applied else 0}


def latest_version(handle):
    return data(handle, "kv_put", key=enc(b"\xffprobe"), value=enc(b""))["commit"]["version"]


@pytest.mark.parametrize("seed", [11, 12])
def test_batches_agree_with_the_model_and_make_one_commit(handle, seed):
    rng = random.Random(seed)
    live = {}
    universe = [bytes([rng.randrange(256) for _ in range(rng.randint(1, 3))]) for _ in range(80)]
    universe = list(dict.fromkeys(universe))
    for _ in range(12):
        before = latest_version(handle)
        keys = rng.sample(universe, rng.randint(1, 30))
        if rng.random() < 0.6:
            pairs = [(k, bytes([rng.randrange(256)]) * rng.randint(0, 5)) for k in keys]
            result = data(handle, "kv_batch_put", entries=put_entries(pairs))
            expected = [("updated" if k in live else "created") for k, _ in pairs]
            for k, v in pairs:
                live[k] = v
            assert [i["effect"] for i in result["items"]] == [effect(kind) for kind in expected]
            assert all(i["applied"] and i["status"] == "ok" for i in result["items"])
            assert result["status"] == "ok" and result["applied"] is True
        else:
            result = data(handle, "kv_batch_delete", keys=[enc(k) for k in keys])
            expected = [("deleted" if k in live else "not_found") for k in keys]
            for k in keys:
                live.pop(k, None)
            assert [i["effect"] for i in result["items"]] == [effect(kind) for kind in expected]
            assert [i["applied"] for i in result["items"]] == [kind == "deleted" for kind in expected]
            applied = sum(kind == "deleted" for kind in expected)
            assert result["status"] == ("ok" if applied in (0, len(keys)) else "partial")
        assert [i["index"] for i in result["items"]] == list(range(len(keys)))
        assert [base64.b64decode(i["result"]["key"]) for i in result["items"]] == keys
        commits = {json.dumps(i["commit"]) for i in result["items"] if i["applied"]}
        not_applied = [i["commit"] for i in result["items"] if not i["applied"]]
        assert not_applied == [None] * len(not_applied)
        if result["applied"]:
            # One commit whose receipt every applied item carries, reported once for the batch.
            assert commits == {json.dumps(result["commit"])}
            assert result["commit"]["version"] == before + 1
            assert result["commit"]["put_count"] + result["commit"]["delete_count"] == \
                sum(1 for i in result["items"] if i["applied"])
        else:
            assert result["commit"] is None and latest_version(handle) == before + 1

        probe = rng.sample(universe, 25) + [universe[0]] * 2  # repeated keys are answered per position
        got = data(handle, "kv_batch_get", keys=[enc(k) for k in probe])
        assert [i["status"] for i in got["items"]] == [("ok" if k in live else "miss") for k in probe]
        assert [i["result"]["found"] for i in got["items"]] == [k in live for k in probe]
        assert [i["result"]["value"] for i in got["items"]] == \
            [enc(live[k]) if k in live else None for k in probe]
        assert all(i["applied"] is False and i["commit"] is None and i["effect"] is None for i in got["items"])
        exists = data(handle, "kv_batch_exists", keys=[enc(k) for k in probe])
        assert [i["result"]["exists"] for i in exists["items"]] == [k in live for k in probe]
        assert exists["status"] == "ok" and exists["applied"] is False
    assert data(handle, "kv_count") == len(live) + 1  # and the probe key


def test_the_largest_batch_commits_and_one_more_stores_nothing(handle):
    run(handle, "kv_put", key=enc(b"seed"), value=enc(b"s"))  # the space is registered
    before = data(handle, "kv_count")
    full = put_entries((b"k%05d" % i, b"v") for i in range(MAX_MUTATIONS))
    result = data(handle, "kv_batch_put", entries=full)
    assert result["status"] == "ok" and result["commit"]["put_count"] == MAX_MUTATIONS
    assert len({json.dumps(i["commit"]) for i in result["items"]}) == 1
    assert data(handle, "kv_count") == before + MAX_MUTATIONS

    over = put_entries((b"n%05d" % i, b"v") for i in range(MAX_MUTATIONS + 1))
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "kv_batch_put", entries=over)
    assert native_status(excinfo)["code"] == "invalid_argument.engine.persistence"
    assert data(handle, "kv_count") == before + MAX_MUTATIONS
    assert data(handle, "kv_get", key=over[0]["key"])["found"] is False

    # One more live key makes a delete of every key one mutation too many.
    run(handle, "kv_put", key=enc(b"k99999"), value=enc(b"v"))
    keys = [e["key"] for e in full] + [enc(b"k99999")]
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "kv_batch_delete", keys=keys)
    assert native_status(excinfo)["code"] == "invalid_argument.engine.persistence"
    assert data(handle, "kv_count") == before + MAX_MUTATIONS + 1
    deleted = data(handle, "kv_batch_delete", keys=keys[:MAX_MUTATIONS])
    assert deleted["commit"]["delete_count"] == MAX_MUTATIONS
    assert data(handle, "kv_count") == before + 1


@pytest.mark.parametrize("kind,field,body", [
    ("kv_batch_put", "entries", [{"key": enc(b"a"), "value": enc(b"1")}, {"key": enc(b"b"), "value": enc(b"2")},
                                 {"key": [97], "value": enc(b"3")}]),
    ("kv_batch_delete", "keys", [enc(b"a"), enc(b"b"), enc(b"a")]),
])
def test_a_key_named_twice_fails_before_anything_is_written(handle, kind, field, body):
    run(handle, "kv_put", key=enc(b"b"), value=enc(b"old"))
    before = run(handle, "kv_scan")
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, kind, **{field: body})
    status = native_status(excinfo)
    assert (status["code"], status["message"]) == ("invalid_argument.executor.kv_batch_duplicate_key",
                                                   "KV batch contains duplicate keys")
    assert (status["class"], status["commit_outcome"]) == ("invalid_argument", "not_started")
    assert run(handle, "kv_scan") == before


def test_results_answer_their_exact_texts(handle):
    a, b, empty = enc(b"a"), enc(b"b"), ""
    put = json.loads(run(handle, "kv_batch_put", entries=[{"key": a, "value": enc(b"1")},
                                                           {"key": empty, "value": enc(b"2")}]))
    commit = put["data"]["commit"]
    error = put["data"]["items"][1]["error"]
    assert (error["code"], error["message"]) == ("invalid_argument.engine.kv_key", "KV key must not be empty")
    assert json.dumps(put, separators=(",", ":")) == (
        '{"type":"batch_results","data":{"mode":"itemwise","status":"partial","applied":true,"commit":'
        + commit_text(commit) + ',"items":[{"index":0,"status":"ok","applied":true,"effect":'
        + json.dumps(effect("created"), separators=(",", ":")) + ',"commit":' + commit_text(commit)
        + ',"result":{"key":"' + a + '"},"error":null},{"index":1,"status":"error","applied":false,'
        '"effect":null,"commit":null,"result":{"key":""},"error":' + json.dumps(error, separators=(",", ":")) + "}]}}")

    got = data(handle, "kv_batch_get", keys=[a, empty, b])
    assert got["status"] == "partial"
    assert got["items"][0] == {"index": 0, "status": "ok", "applied": False, "effect": None, "commit": None,
                               "result": {"key": a, "found": True, "value": enc(b"1"), "version": commit["version"],
                                          "timestamp": commit["timestamp"]}, "error": None}
    assert got["items"][1]["status"] == "error"
    assert got["items"][1]["result"] == {"key": "", "found": False, "value": None, "version": None, "timestamp": None}
    assert got["items"][1]["error"]["code"] == "invalid_argument.engine.kv_key"
    assert got["items"][2]["status"] == "miss" and got["items"][2]["result"]["found"] is False
    # each error item carries its own reference id
    again = data(handle, "kv_batch_get", keys=[empty])
    assert again["items"][0]["error"]["reference_id"] != got["items"][1]["error"]["reference_id"]

    exists = data(handle, "kv_batch_exists", keys=[a, []])
    assert [i["result"] for i in exists["items"]] == [{"key": a, "exists": True}, {"key": "", "exists": False}]
    assert exists["status"] == "partial"

    two_empty = run(handle, "kv_batch_put", entries=[{"key": "", "value": ""}, {"key": [], "value": ""}])
    assert json.loads(two_empty)["data"]["status"] == "error"
    assert json.loads(two_empty)["data"]["commit"] is None

    second = data(handle, "kv_batch_put", entries=[{"key": a, "value": enc(b"9")}])
    assert second["items"][0]["effect"] == effect("updated")
    assert second["commit"]["version"] > commit["version"]

    deleted = data(handle, "kv_batch_delete", keys=[a, b])
    assert deleted["status"] == "partial" and deleted["applied"] is True
    assert deleted["items"][0]["effect"] == effect("deleted")
    assert deleted["items"][1]["effect"] == effect("not_found") and deleted["items"][1]["commit"] is None
    nothing = run(handle, "kv_batch_delete", keys=[a, b])
    assert json.loads(nothing)["data"]["status"] == "ok"
    assert json.loads(nothing)["data"]["commit"] is None and json.loads(nothing)["data"]["applied"] is False


@pytest.mark.parametrize("kind,field", [("kv_batch_put", "entries"), ("kv_batch_get", "keys"),
                                        ("kv_batch_delete", "keys"), ("kv_batch_exists", "keys")])
def test_empty_batches_answer_at_once_but_still_need_their_branch(handle, kind, field):
    assert handle.execute(json.dumps({"type": kind, field: []})).endswith(
        '"data":{"mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[]}}')
    assert handle.execute(json.dumps([kind, None, None, []])).endswith('"items":[]}}')
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, kind, branch="gone", **{field: []})
    assert native_status(excinfo)["code"] == "not_found.engine.branch"


BAD_BODIES = [
    ('{"type":"kv_batch_put","keys":[]}', "unknown field `keys`, expected one of `branch`, `space`, `entries`"),
    ('{"type":"kv_batch_get","entries":[]}', "unknown field `entries`, expected one of `branch`, `space`, `keys`"),
    ('{"type":"kv_batch_exists","keys":[],"as_of":1}', "unknown field `as_of`, expected one of `branch`, `space`, `keys`"),
    ('{"type":"kv_batch_put"}', "missing field `entries`"),
    ('{"type":"kv_batch_delete"}', "missing field `keys`"),
    ('["kv_batch_put",null,null]', "invalid length 2, expected struct variant Command::KvBatchPut with 3 elements"),
    ('["kv_batch_get",null,null]', "invalid length 2, expected struct variant Command::KvBatchGet with 3 elements"),
    ('["kv_batch_delete",null,null]', "invalid length 2, expected struct variant Command::KvBatchDelete with 3 elements"),
    ('["kv_batch_exists",null,null]', "invalid length 2, expected struct variant Command::KvBatchExists with 3 elements"),
    ('["kv_batch_get",null,null,[],null]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"kv_batch_put","entries":null}', "invalid type: null, expected a sequence"),
    ('["kv_batch_delete",null,null,"YQ=="]', 'invalid type: string "YQ==", expected a sequence'),
    ('{"type":"kv_batch_put","entries":[5]}', "invalid type: integer `5`, expected struct BatchKvEntry"),
    ('{"type":"kv_batch_put","entries":[{"value":""}]}', "missing field `key`"),
    ('{"type":"kv_batch_put","entries":[{"key":"YQ=="}]}', "missing field `value`"),
    ('{"type":"kv_batch_put","entries":[{"key":"YQ==","value":"","value":""}]}', "duplicate field `value`"),
    ('["kv_batch_put",null,null,[["YQ=="]]]', "invalid length 1, expected struct BatchKvEntry with 2 elements"),
    ('["kv_batch_put",null,null,[["YQ==","",""]]]', "invalid length 3, expected 2 elements in sequence"),
    ('{"type":"kv_batch_get","keys":[[0,256]]}', "invalid value: integer `256`, expected u8"),
    ('{"type":"kv_batch_put","branch":"b","branch":"c","entries":[]}', "duplicate field `branch`"),
]


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_bodies_raise_value_error_with_the_reader_message(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert str(excinfo.value) == "invalid command: " + message


def test_entries_ignore_unknown_members_and_read_both_forms(handle):
    text = json.dumps({"type": "kv_batch_put", "entries": [{"key": [0, 1, 255], "value": "", "note": {"x": 1}},
                                                           [enc(b"b"), enc(b"v")]]})
    result = json.loads(handle.execute(text))["data"]
    assert [i["result"]["key"] for i in result["items"]] == [enc(bytes([0, 1, 255])), enc(b"b")]
    assert data(handle, "kv_get", key=enc(bytes([0, 1, 255])))["found"] is True
