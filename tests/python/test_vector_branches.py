"""Vectors and vector collections across branches through _morvexdb.Handle: on a fork where both
sides changed vectors and collections, branch_diff reports both kinds of entity, branch_preview
the vector conflicts, the collection that cannot be reconciled and the derived-state report, and
branch_merge refuses that collection under both strategies, then carries the vectors and the
planned collection changes once the target gave way."""

import base64
import json
import struct

import pytest

import _morvexdb
from morvex_test_support import native_status, run

UNSUPPORTED = '["vector_collection","event","graph_metadata","graph_node","graph_edge","graph_ontology"]'
COVERAGE = ('"spaces_covered":["default"],"capabilities_covered":["kv","json","vector"],'
            f'"capabilities_unsupported":{UNSUPPORTED},'
            '"derived_state":[{"capability":"vector","disposition":"current"}]')


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def execute(handle, kind, **fields):
    return json.loads(run(handle, kind, **fields))["data"]


def upsert(handle, branch, collection, key, vector, metadata=None):
    fields = {"metadata": metadata} if metadata is not None else {}
    out = execute(handle, "vector_upsert", branch=branch, collection=collection, key=key, vector=vector, **fields)
    return out["commit"]["version"]


def b64(raw):
    return base64.b64encode(raw).decode()


def named(name):
    return struct.pack(">H", len(name.encode())) + name.encode()


def vector_identity(collection, key):
    return b64(named(collection) + key.encode())


def payload(vector, metadata=None):
    """What a promotion reports of a vector: its embedding and metadata, nothing else."""
    return b64(json.dumps({"embedding": vector, "metadata": metadata}, separators=(",", ":")).encode())


def stored_collection(name, dimension, metric, model=None):
    config = {"collection": name, "dimension": dimension, "metric": metric, "embedding_model": model}
    return b64(b"\x01" + json.dumps(config, separators=(",", ":")).encode())


def conflict(identity, source, target, kind, result):
    return {"capability": "vector", "space": "default", "identity": identity, "source_value": source,
            "target_value": target, "kind": kind, "strategy_result": result}


def promoted(identity, value=None):
    item = {"capability": "vector", "space": "default", "identity": identity}
    if value is not None:
        item["value"] = value
    return item


def test_diff_preview_and_merge_of_vectors_and_collections(handle):
    for name, metric in [("docs", "cosine"), ("meta", "euclidean")]:
        execute(handle, "vector_create_collection", collection=name, dimension=2, metric=metric)
    base = {"a": upsert(handle, "default", "docs", "a", [0.5, 0.25], {"t": "a"}),
            "b": upsert(handle, "default", "docs", "b", [0.25, 0.5]),
            "c": upsert(handle, "default", "docs", "c", [0.75, 0.5])}
    upsert(handle, "default", "meta", "x", [1.5, 0.5])
    fork = execute(handle, "branch_fork_current", source="default", branch="f")
    branch_point = fork["parent"]["fork_version"]

    source = {"a": upsert(handle, "f", "docs", "a", [0.5, 0.5], {"t": "a2"}),
              "b": execute(handle, "vector_delete", branch="f", collection="docs", key="b")["commit"]["version"],
              "c": upsert(handle, "f", "docs", "c", [-0.5, 0.5]),
              "d": upsert(handle, "f", "docs", "d", [0.25, 0.25])}
    # Recording a model keeps the target's vectors valid; a new collection comes along whole.
    execute(handle, "vector_set_embedding_model", branch="f", collection="meta", model="m1")
    execute(handle, "vector_create_collection", branch="f", collection="newc", dimension=2, metric="dot_product")
    execute(handle, "vector_create_collection", branch="f", collection="both", dimension=2, metric="cosine")
    source["n1"] = upsert(handle, "f", "newc", "n1", [0.5, 1.5])
    target = {"c": upsert(handle, "default", "docs", "c", [0.5, -0.5]),
              "t1": upsert(handle, "default", "docs", "t1", [1.5, 1.5])}
    execute(handle, "vector_create_collection", collection="both", dimension=3, metric="euclidean")

    diff = execute(handle, "branch_diff", branch_a="default", branch_b="f")
    assert (diff["branch_a"], diff["branch_b"]) == ("default", "f")
    vectors, collections = diff["spaces"]
    entity = lambda identity, version: {"identity": identity, "version": version}
    assert vectors == {"space": "default", "capability": "vector",
                       "added": [entity(vector_identity("docs", "d"), source["d"]),
                                 entity(vector_identity("newc", "n1"), source["n1"])],
                       "removed": [entity(vector_identity("docs", "b"), base["b"]),
                                   entity(vector_identity("docs", "t1"), target["t1"])],
                       "modified": [entity(vector_identity("docs", "a"), source["a"]),
                                    entity(vector_identity("docs", "c"), source["c"])]}
    # Collection rows carry the source's versions, written between its vector commits.
    assert (collections["space"], collections["capability"], collections["removed"]) == (
        "default", "vector_collection", [])
    assert [e["identity"] for e in collections["added"]] == [b64(named("newc"))]
    assert [e["identity"] for e in collections["modified"]] == [b64(named("both")), b64(named("meta"))]
    for e in collections["added"] + collections["modified"]:
        assert source["d"] < e["version"] < source["n1"]

    value_conflict = conflict(vector_identity("docs", "c"), payload([-0.5, 0.5]), payload([0.5, -0.5]),
                              "value_divergence", "{result}")
    both_conflict = conflict(b64(named("both")), stored_collection("both", 2, "cosine"),
                             stored_collection("both", 3, "euclidean"), "incompatible_collection", "refused")
    text = lambda item: json.dumps(item, separators=(",", ":"))
    for strategy in ["strict", "source_wins"]:
        conflicts = [text(value_conflict).replace("{result}", "refused" if strategy == "strict" else strategy),
                     text(both_conflict)]
        assert run(handle, "branch_preview", source="f", target="default", strategy=strategy) == (
            '{"type":"branch_preview","data":{"source":"f","target":"default",'
            f'"branch_point":{branch_point},"strategy":"{strategy}","conflicts":[{",".join(conflicts)}],'
            f'{COVERAGE}}}}}')
        # The collection both sides made differently stops either strategy, and nothing is written.
        with pytest.raises(_morvexdb.MorvexNativeError) as refused:
            run(handle, "branch_merge", source="f", target="default", strategy=strategy)
        status = native_status(refused)
        assert (status["code"], status["message"]) == (
            "conflict.engine.promotion", "promotion of `f` into `default` refused: 2 conflict(s)")
        got = execute(handle, "vector_get", collection="docs", key="c")["value"]
        assert got["data"]["embedding"] == [0.5, -0.5] and got["version"] == target["c"]
        assert [c["name"] for c in execute(handle, "vector_list_collections")["items"]] == ["both", "docs", "meta"]

    # Once the target drops its own collection, the source's comes over with the rest.
    assert execute(handle, "vector_delete_collection", collection="both") is True
    merged = execute(handle, "branch_merge", source="f", target="default", strategy="source_wins")
    assert merged["applied"] == [promoted(vector_identity("docs", "a"), payload([0.5, 0.5], {"t": "a2"})),
                                 promoted(vector_identity("docs", "c"), payload([-0.5, 0.5])),
                                 promoted(vector_identity("docs", "d"), payload([0.25, 0.25])),
                                 promoted(vector_identity("newc", "n1"), payload([0.5, 1.5]))]
    assert merged["deleted"] == [promoted(vector_identity("docs", "b"))]
    assert merged["conflicts"] == [json.loads(text(value_conflict).replace("{result}", "source_wins"))]
    assert merged["derived_state"] == [{"capability": "vector", "disposition": "current"}]
    version = merged["target_version"]

    assert execute(handle, "vector_list_collections")["items"] == [
        {"name": "both", "dimension": 2, "metric": "cosine", "count": 0},
        {"name": "docs", "dimension": 2, "metric": "cosine", "count": 4},
        {"name": "meta", "dimension": 2, "metric": "euclidean", "count": 1, "embedding_model": "m1"},
        {"name": "newc", "dimension": 2, "metric": "dot_product", "count": 1}]
    # Rows travel as stored: the source's revision comes along, at the promotion's commit.
    got = execute(handle, "vector_get", collection="docs", key="c")["value"]
    assert (got["data"]["embedding"], got["vector_revision"], got["version"]) == ([-0.5, 0.5], 2, version)
    assert execute(handle, "vector_list_keys", collection="docs")["items"] == ["a", "c", "d", "t1"]
    assert [m["key"] for m in execute(handle, "vector_query", collection="newc", query=[1.0, 1.0], k=3)] == ["n1"]
    assert execute(handle, "vector_history", collection="docs", key="b")["items"][0]["tombstone"] is True

    # A second round starts from the promoted state: only later changes appear.
    upsert(handle, "f", "docs", "e", [0.5, 0.75])
    assert execute(handle, "branch_preview", source="f", target="default")["conflicts"] == []
    again = execute(handle, "branch_merge", source="f", target="default")
    assert again["applied"] == [promoted(vector_identity("docs", "e"), payload([0.5, 0.75]))]
    assert again["deleted"] == [] and again["conflicts"] == [] and again["target_version"] is not None
