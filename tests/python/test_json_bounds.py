"""Storage bounds through the JSON-document commands: the largest row, the largest batch."""

import json

import pytest

import _morvexdb
from morvex_test_support import native_status, run

ROW_LIMIT = 16_777_216  # key + stored value + 38 encoded bytes
# The storage key of document "big" in space "default": 16-byte branch id, 3 bytes of storage
# space, 2 framing bytes, the engine key (0x01 'j', u16 length, "default", the id) with its one
# zero byte escaped, and a 2-byte terminator.
BIG_KEY_BYTES = 16 + 3 + 2 + (4 + len("default") + len("big")) + 1 + 2
MICROS_DIGITS = 16  # updated_at_micros, in this century


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def stored_row_bytes(text_len):
    # 0x01 then the compact stored record around the value ["xxx..."].
    record = ('{"id":"big","document_version":1,"updated_at_micros":' + "9" * MICROS_DIGITS + ',"value":["'
              + "x" * text_len + '"]}')
    return 1 + len(record)


def test_largest_document_row_is_stored_and_one_byte_more_is_refused(handle):
    text_len = ROW_LIMIT - 38 - BIG_KEY_BYTES - stored_row_bytes(0)
    run(handle, "json_set", key="big", path="$", value=["x" * text_len])
    got = json.loads(run(handle, "json_get", key="big", path="$[0]"))["data"]
    assert got["found"] and len(got["value"]["value"]) == text_len
    with pytest.raises(_morvexdb.MorvexNativeError) as info:
        run(handle, "json_set", key="big", path="$", value=["x" * (text_len + 1)])
    status = native_status(info)
    assert (status["code"], status["message"]) == (
        "invalid_argument.engine.persistence",
        "persistence request was invalid: a single committed row exceeds the maximum encodable size")
    # Nothing changed: the document keeps its first version.
    got = json.loads(run(handle, "json_get", key="big", path="$[0]"))["data"]
    assert got["value"]["document_version"] == 1 and len(got["value"]["value"]) == text_len


def test_a_batch_is_one_commit_up_to_the_mutation_bound(handle):
    entries = [[f"d{i:05}", "$", {"i": i}] for i in range(4097)]
    with pytest.raises(_morvexdb.MorvexNativeError) as info:
        run(handle, "json_batch_set", entries=entries)
    assert native_status(info)["code"] == "invalid_argument.engine.persistence"
    assert json.loads(run(handle, "json_count"))["data"] == 0
    out = json.loads(run(handle, "json_batch_set", entries=entries[:4096]))["data"]
    assert out["status"] == "ok" and out["commit"]["put_count"] == 4096
    assert len({json.dumps(i["commit"]) for i in out["items"]}) == 1
    assert json.loads(run(handle, "json_count"))["data"] == 4096
    # Index entries count against the same bound: with one index, a document is two mutations.
    # (A backfill is one commit too: indexing the 4,096 documents above would need 4,097.)
    with pytest.raises(_morvexdb.MorvexNativeError) as info:
        run(handle, "json_create_index", name="by_i", field_path="$.i", index_type="numeric")
    assert native_status(info)["code"] == "invalid_argument.engine.persistence"
    assert json.loads(run(handle, "json_list_indexes"))["data"]["items"] == []
    run(handle, "json_create_index", space="ix", name="by_i", field_path="$.i", index_type="numeric")
    with pytest.raises(_morvexdb.MorvexNativeError) as info:
        run(handle, "json_batch_set", space="ix", entries=entries[:2049])
    assert native_status(info)["code"] == "invalid_argument.engine.persistence"
    assert json.loads(run(handle, "json_count", space="ix"))["data"] == 0
    out = json.loads(run(handle, "json_batch_set", space="ix", entries=entries[:2048]))["data"]
    assert out["commit"]["put_count"] == 4096
    gone = json.loads(run(handle, "json_batch_delete", space="ix", entries=[[e[0], "$"] for e in entries[:2048]]))
    assert gone["data"]["commit"]["delete_count"] == 4096
    assert json.loads(run(handle, "json_count", space="ix"))["data"] == 0
