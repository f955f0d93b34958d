"""KV listings through _morvexdb.Handle: kv_list, kv_scan, kv_count and kv_sample against a dict
model on seeded random workloads (pages chained by cursor or start key, writes between pages,
as_of and as_of_time), the edge cases of paging, and the refusals."""

import base64
import json
import random
import time

import pytest

import _morvexdb
from morvex_test_support import b64, native_status, run

ALPHABET = b"ab\x00\xff"


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def enc(raw):
    return base64.b64encode(raw).decode()


def dec(text):
    return base64.b64decode(text)


def data(handle, kind, **fields):
    return json.loads(run(handle, kind, **fields))["data"]


def random_key(rng):
    return bytes(rng.choice(ALPHABET) for _ in range(rng.randint(1, 4)))


class Model:
    """The live keys and values of one space, with every write applied through the handle too."""

    def __init__(self, handle, rng):
        self.handle, self.rng, self.live = handle, rng, {}

    def put(self, key, value):
        receipt = data(self.handle, "kv_put", key=enc(key), value=enc(value))["commit"]
        self.live[key] = (value, receipt["version"], receipt["timestamp"])
        return receipt

    def delete(self, key):
        run(self.handle, "kv_delete", key=enc(key))
        self.live.pop(key, None)

    def churn(self, steps):
        for _ in range(steps):
            key = random_key(self.rng)
            if key in self.live and self.rng.random() < 0.4:
                self.delete(key)
            else:
                self.put(key, bytes([self.rng.randrange(256)]) * self.rng.randint(0, 3))

    def keys(self, prefix=b""):
        return sorted(k for k in self.live if k.startswith(prefix))


def list_chain(handle, model, prefix, limit, rng, as_of=None, churn=0):
    """Follows kv_list pages by cursor; every page must be the model's answer at its own moment."""
    seen, cursor = [], None
    fields = {"limit": limit}
    if prefix:
        fields["prefix"] = enc(prefix)
    if as_of is not None:
        fields.update(as_of)
    while True:
        page = data(handle, "kv_list", **fields, **({"cursor": enc(cursor)} if cursor is not None else {}))
        return_keys = [dec(k) for k in page["items"]]
        expected_all = [k for k in (model if isinstance(model, list) else model.keys(prefix))
                        if cursor is None or k > cursor]
        expected_all = [k for k in expected_all if k.startswith(prefix)]
        assert return_keys == expected_all[:limit]
        assert page["has_more"] is (len(expected_all) > limit)
        assert list(page.keys()) == ["items", "has_more", "cursor"]
        seen += return_keys
        if not page["has_more"]:
            assert page["cursor"] is None
            return seen
        assert dec(page["cursor"]) == return_keys[-1]
        cursor = return_keys[-1]
        if churn and not isinstance(model, list):
            model.churn(churn)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_pages_agree_with_the_model_on_random_workloads(handle, seed):
    rng = random.Random(seed)
    model = Model(handle, rng)
    model.churn(250)
    for prefix in [b"", b"a", b"\x00\xff", b"zz"]:
        # Whole listing, pages of several sizes, and a cursor without a limit.
        whole = data(handle, "kv_list", **({"prefix": enc(prefix)} if prefix else {}))
        assert [dec(k) for k in whole["items"]] == model.keys(prefix)
        assert (whole["has_more"], whole["cursor"]) == (False, None)
        for limit in [1, 3, 17]:
            assert list_chain(handle, model, prefix, limit, rng) == model.keys(prefix)
        count = data(handle, "kv_count", **({"prefix": enc(prefix)} if prefix else {}))
        assert count == len(model.keys(prefix))
        for n in [0, 1, 7, 1000, None]:
            sample = data(handle, "kv_sample", **({"prefix": enc(prefix)} if prefix else {}),
                          **({"count": n} if n is not None else {}))
            keys = model.keys(prefix)
            wanted = 10 if n is None else n
            positions = range(len(keys)) if wanted >= len(keys) else [i * len(keys) // wanted for i in range(wanted)]
            expected = [keys[p] for p in positions] if wanted else []
            assert [dec(i["key"]) for i in sample["items"]] == expected
            assert sample["total_count"] == len(keys)
            assert [(dec(i["value"]), i["version"], i["timestamp"]) for i in sample["items"]] == \
                [model.live[k] for k in expected]
            assert (sample["has_more"], sample["cursor"]) == (False, None)
    # Writes between pages: each page reads the state of its own call.
    list_chain(handle, model, b"", 4, rng, churn=6)

    # kv_scan chained by start key, with writes between pages too.
    for limit in [1, 5, 64]:
        start, rows = None, []
        while True:
            fields = {"limit": limit, **({"start": enc(start)} if start is not None else {})}
            page = data(handle, "kv_scan", **fields)
            expected = [k for k in model.keys() if start is None or k >= start]
            assert [dec(i["key"]) for i in page["items"]] == expected[:limit]
            assert [(dec(i["value"]), i["version"], i["timestamp"]) for i in page["items"]] == \
                [model.live[k] for k in expected[:limit]]
            assert page["has_more"] is (len(expected) > limit)
            rows += [dec(i["key"]) for i in page["items"]]
            if not page["has_more"]:
                assert page["cursor"] is None
                break
            start = dec(page["cursor"])
            assert start == expected[limit]
            if limit == 5:
                model.churn(3)
        assert rows == sorted(set(rows)), "every key once, in byte order"
    whole = data(handle, "kv_scan")
    assert [dec(i["key"]) for i in whole["items"]] == model.keys()


def test_listings_answer_as_of_a_version_and_a_wall_clock_instant(handle):
    rng = random.Random(7)
    model = Model(handle, rng)
    model.churn(120)
    snapshot = dict(model.live)
    receipt = model.put(b"\x00marker", b"m")
    snapshot[b"\x00marker"] = model.live[b"\x00marker"]
    time.sleep(0.003)
    instant = int(time.time() * 1_000_000)
    time.sleep(0.003)
    model.churn(120)
    for key in list(snapshot)[:10]:
        model.delete(key)
    then = sorted(snapshot)
    assert then != model.keys()
    for as_of in [{"as_of": receipt["version"]}, {"as_of_time": instant}]:
        listed = data(handle, "kv_list", **as_of)
        assert [dec(k) for k in listed["items"]] == then
        assert list_chain(handle, then, b"", 6, rng, as_of=as_of) == then
        assert list_chain(handle, then, b"a", 2, rng, as_of=as_of) == [k for k in then if k.startswith(b"a")]
        assert data(handle, "kv_count", **as_of) == len(then)
        assert data(handle, "kv_count", prefix=enc(b"b"), **as_of) == len([k for k in then if k.startswith(b"b")])
    assert data(handle, "kv_count") == len(model.live)
    for kind in ["kv_list", "kv_count"]:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            run(handle, kind, as_of=receipt["version"], as_of_time=instant)
        assert native_status(excinfo)["code"] == "invalid_argument.executor.as_of_conflict"


def test_paging_edge_cases_answer_their_exact_texts(handle):
    for key in [b"a", b"b", b"c"]:
        run(handle, "kv_put", key=enc(key), value=enc(b"v" + key))
    a, b, c = enc(b"a"), enc(b"b"), enc(b"c")
    assert run(handle, "kv_list", limit=2) == \
        '{"type":"keys_page","data":{"items":["' + a + '","' + b + '"],"has_more":true,"cursor":"' + b + '"}}'
    assert run(handle, "kv_list", limit=2, cursor=b) == \
        '{"type":"keys_page","data":{"items":["' + c + '"],"has_more":false,"cursor":null}}'
    assert run(handle, "kv_list", limit=0) == '{"type":"keys_page","data":{"items":[],"has_more":false,"cursor":null}}'
    assert data(handle, "kv_list", cursor=enc(b"a\x00"))["items"] == [b, c]
    assert data(handle, "kv_list", cursor=a) == {"items": [b, c], "has_more": False, "cursor": None}
    assert handle.execute(json.dumps(["kv_list"])) == run(handle, "kv_list")

    scan = json.loads(run(handle, "kv_scan", limit=2))
    assert [i["key"] for i in scan["data"]["items"]] == [a, b]
    assert (scan["data"]["has_more"], scan["data"]["cursor"]) == (True, c)
    assert list(scan["data"]["items"][0].keys()) == ["key", "value", "version", "timestamp"]
    assert data(handle, "kv_scan", start=c, limit=2)["items"][0]["key"] == c
    assert data(handle, "kv_scan", start=c, limit=2)["has_more"] is False
    assert data(handle, "kv_scan", limit=0) == {"items": [], "has_more": True, "cursor": a}
    assert data(handle, "kv_scan", start=b, limit=0) == {"items": [], "has_more": True, "cursor": b}
    assert data(handle, "kv_scan", start=enc(b"d")) == {"items": [], "has_more": False, "cursor": None}
    assert data(handle, "kv_scan", start=enc(b"d"), limit=0) == {"items": [], "has_more": False, "cursor": None}
    assert len(data(handle, "kv_scan", limit=18446744073709551615)["items"]) == 3

    assert run(handle, "kv_count", space="empty") == '{"type":"uint","data":0}'
    run(handle, "kv_delete", key=b)
    assert run(handle, "kv_count") == '{"type":"uint","data":2}'
    sample = json.loads(run(handle, "kv_sample", count=1))
    assert list(sample["data"].keys()) == ["total_count", "items", "has_more", "cursor"]
    assert sample["data"]["total_count"] == 2 and [i["key"] for i in sample["data"]["items"]] == [a]


def test_sample_of_a_hundred_entries_spreads_evenly(handle):
    entries = [{"key": enc(b"k%03d" % i), "value": enc(b"v")} for i in range(100)]
    run(handle, "kv_batch_put", entries=entries)
    keys = [e["key"] for e in entries]
    assert [i["key"] for i in data(handle, "kv_sample")["items"]] == keys[::10]
    assert data(handle, "kv_sample", count=0) == {"total_count": 100, "items": [], "has_more": False, "cursor": None}
    assert len(data(handle, "kv_sample", count=1000)["items"]) == 100


@pytest.mark.parametrize("kind,fields", [
    ("kv_list", {"prefix": ""}), ("kv_list", {"prefix": []}), ("kv_list", {"cursor": ""}),
    ("kv_scan", {"start": ""}), ("kv_count", {"prefix": ""}), ("kv_sample", {"prefix": []}),
])
def test_empty_key_fields_are_refused_when_the_command_runs(handle, kind, fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, kind, **fields)
    status = native_status(excinfo)
    assert (status["code"], status["message"]) == ("invalid_argument.engine.kv_key", "KV key must not be empty")
    # null means no prefix at all
    if "prefix" in fields:
        run(handle, kind, prefix=None)


def test_refusals_keep_their_order_and_unknown_branches_fail(handle):
    # A field error hides the as-of conflict, which hides the unknown branch.
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "kv_list", cursor="", as_of=1, as_of_time=2, branch="nope")
    assert native_status(excinfo)["code"] == "invalid_argument.engine.kv_key"
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "kv_count", as_of=1, as_of_time=2, branch="nope")
    assert native_status(excinfo)["code"] == "invalid_argument.executor.as_of_conflict"
    for kind in ["kv_list", "kv_scan", "kv_count", "kv_sample"]:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            run(handle, kind, branch="nope")
        status = native_status(excinfo)
        assert (status["code"], status["message"]) == ("not_found.engine.branch", "branch `nope` does not exist")


LISTING_FIELDS = {
    "kv_list": "`branch`, `space`, `prefix`, `cursor`, `limit`, `as_of`, `as_of_time`",
    "kv_scan": "`branch`, `space`, `start`, `limit`",
    "kv_count": "`branch`, `space`, `prefix`, `as_of`, `as_of_time`",
    "kv_sample": "`branch`, `space`, `prefix`, `count`",
}

BAD_BODIES = [
    *[(json.dumps({"type": kind, "x": 1}), f"unknown field `x`, expected one of {names}")
      for kind, names in LISTING_FIELDS.items()],
    ('{"type":"kv_scan","as_of":1}', "unknown field `as_of`, expected one of " + LISTING_FIELDS["kv_scan"]),
    ('{"type":"kv_sample","limit":1}', "unknown field `limit`, expected one of " + LISTING_FIELDS["kv_sample"]),
    ('{"type":"kv_scan","prefix":"YQ=="}', "unknown field `prefix`, expected one of " + LISTING_FIELDS["kv_scan"]),
    ('["kv_list",null,null,null,null,null,null,null,null]', "invalid length 8, expected 7 elements in sequence"),
    ('["kv_scan",null,null,null,null,null]', "invalid length 5, expected 4 elements in sequence"),
    ('["kv_sample",null,null,null,null,null]', "invalid length 5, expected 4 elements in sequence"),
    ('["kv_count",null,null,null,null,null,null]', "invalid length 6, expected 5 elements in sequence"),
    ('{"type":"kv_list","limit":-1}', "invalid value: integer `-1`, expected u64"),
    ('["kv_sample",null,null,null,2.5]', "invalid type: floating point `2.5`, expected u64"),
    ('{"type":"kv_count","prefix":5}', "invalid type: integer `5`, expected a base64 string or an array of byte values"),
    ('["kv_list",null,null,[256]]', "invalid value: integer `256`, expected u8"),
    ('{"type":"kv_scan","limit":1,"limit":1}', "duplicate field `limit`"),
]


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_bodies_raise_value_error_with_the_reader_message(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert str(excinfo.value) == "invalid command: " + message


def test_array_forms_read_like_objects(handle):
    for key in [b"a", b"ab", b"b"]:
        run(handle, "kv_put", key=enc(key), value=enc(b"v"))
    assert handle.execute(json.dumps(["kv_list", None, "default", b64("a"), None, 1])) == \
        run(handle, "kv_list", space="default", prefix=b64("a"), limit=1)
    assert handle.execute(json.dumps(["kv_scan", None, None, b64("ab"), 5])) == run(handle, "kv_scan", start=b64("ab"), limit=5)
    assert handle.execute(json.dumps(["kv_count", None, None, b64("a")])) == '{"type":"uint","data":2}'
    assert handle.execute(json.dumps(["kv_sample", None, None, None, 2])) == run(handle, "kv_sample", count=2)
