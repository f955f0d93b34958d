"""The storage bound through the vector commands: a batch upsert, a batch delete, a delete by
filter and a delete of all vectors are each one commit of at most 4,096 row mutations; one more
is refused whole and deletes or writes nothing."""

import json

import pytest

import _morvexdb
from morvex_test_support import native_status, run, vector_condition as cond

BOUND = 4096


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def execute(handle, kind, **fields):
    return json.loads(run(handle, kind, **fields))["data"]


def refused(handle, kind, **fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, kind, **fields)
    return native_status(excinfo)["code"]


def count(handle):
    return execute(handle, "vector_count", collection="v")


def fill(handle, start, stop, group):
    entries = [{"key": f"e{i:05}", "vector": [0.5, i / 8], "metadata": {"all": True, "group": group}}
               for i in range(start, stop)]
    data = execute(handle, "vector_batch_upsert", collection="v", entries=entries)
    assert data["status"] == "ok" and data["commit"]["put_count"] == stop - start
    return data


def bulk_effect(n):
    return {"applied": True, "kind": "deleted", "matched": True, "affected_count": n}


def test_bulk_and_batch_deletes_are_one_commit_up_to_the_bound(handle):
    execute(handle, "vector_create_collection", collection="v", dimension=2, metric="euclidean")
    too_many = [{"key": f"e{i:05}", "vector": [0.5, 0.5]} for i in range(BOUND + 1)]
    assert refused(handle, "vector_batch_upsert", collection="v", entries=too_many) == (
        "invalid_argument.engine.persistence")
    assert count(handle) == 0

    written = fill(handle, 0, BOUND, "a")
    assert len({json.dumps(item["commit"]) for item in written["items"]}) == 1
    fill(handle, BOUND, BOUND + 1, "b")
    every = {"conditions": [cond("all", True)]}
    all_keys = [f"e{i:05}" for i in range(BOUND + 1)]
    for kind, fields in [("vector_delete_all", {}), ("vector_delete_by_filter", {"filter": every}),
                         ("vector_batch_delete", {"keys": all_keys})]:
        assert refused(handle, kind, collection="v", **fields) == "invalid_argument.engine.persistence", kind
        assert count(handle) == BOUND + 1, kind

    gone = execute(handle, "vector_batch_delete", collection="v", keys=all_keys[:BOUND])
    assert gone["status"] == "ok" and gone["commit"]["delete_count"] == BOUND
    assert all(item["commit"] == gone["commit"] for item in gone["items"])
    assert count(handle) == 1

    fill(handle, 0, BOUND, "a")
    group_a = {"conditions": [cond("group", "a")]}
    gone = execute(handle, "vector_delete_by_filter", collection="v", filter=group_a)
    assert gone["effect"] == bulk_effect(BOUND) and gone["commit"]["delete_count"] == BOUND
    assert execute(handle, "vector_list_keys", collection="v") == {"items": [all_keys[BOUND]], "has_more": False,
                                                                   "cursor": None}

    fill(handle, 1, BOUND, "a")
    gone = execute(handle, "vector_delete_all", collection="v")
    assert gone["effect"] == bulk_effect(BOUND) and gone["commit"]["delete_count"] == BOUND
    assert count(handle) == 0
    # The collection stays, with its configuration.
    assert execute(handle, "vector_collection_stats", collection="v")["items"] == [
        {"name": "v", "dimension": 2, "metric": "euclidean", "count": 0}]
