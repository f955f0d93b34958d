"""Vector commands end to end through _morvexdb.Handle against a Python model: a seeded random
workload over the three metrics (collections, single and batched writes, metadata patches,
embedding updates, deletes by key, by filter and all), checked by every read (point reads,
batches, history, scans and key pages chained by cursor, counts, samples), by reads as of a
commit timestamp or a wall-clock instant, and by similarity queries compared with a brute-force
search of the model."""

import copy
import json
import math
import random
import struct

import pytest

import _morvexdb
from morvex_test_support import execute, refusal, run, vector_condition as cond

U64_MAX = 2**64 - 1
# Embedding values are small multiples of 1/8: every sum the scorers form is exact, so the
# model's scores are bit-equal to the engine's whatever the order of its arithmetic.
STEPS = [k / 8 for k in range(-12, 13) if k != 0]
KEYS = ["", "a", "a/1", "a/2", "a/10", "ab", "b", "b/1", "b/x", "c", "caf\u00e9", "z\u00fc", "zz", "\u00e9t\u00e9",
        "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "m", "n", "q", "r", "s", "t", "u"] + [
            f"v{i:02}" for i in range(70)]
PREFIXES = ["", "a", "a/", "b", "k", "z", "\u00e9", "nope"]
METRICS = {"cosine": 6, "euclidean": 4, "dot_product": 3}


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def vector_score(metric, query, candidate):
    if metric == "cosine":
        dot = sum(a * b for a, b in zip(query, candidate))
        p = sum(a * a for a in query) * sum(c * c for c in candidate)
        return 0.0 if p == 0 else f32(max(-1.0, min(1.0, dot / math.sqrt(p))))
    if metric == "euclidean":
        return f32(1.0 / (1.0 + math.sqrt(sum((a - b) * (a - b) for a, b in zip(query, candidate)))))
    total = -0.0
    for a, b in zip(query, candidate):
        total = f32(total + f32(a * b))
    return total


def filter_matches(conditions, metadata):
    if not conditions:
        return True
    if not isinstance(metadata, dict):
        return False
    for condition in conditions:
        field, want = condition["field"], condition["value"].get("value")
        if field not in metadata:
            return False
        got = metadata[field]
        if want is None:
            ok = got is None
        elif isinstance(want, bool):
            ok = isinstance(got, bool) and got == want
        elif isinstance(want, (int, float)):
            ok = isinstance(got, (int, float)) and not isinstance(got, bool) and float(got) == float(want)
        else:
            ok = isinstance(got, str) and got == want
        if not ok:
            return False
    return True


def key_bytes(key):
    return key.encode()


def effect(kind):
    applied = kind in ("created", "updated", "deleted")
    return {"applied": applied, "kind": kind, "matched": kind in ("updated", "deleted"),
            "affected_count": 1 if applied else 0}


class Model:
    """What the database must answer: live vectors per collection, revisions that survive
    deletes, every stored version of each key, and the state after each commit."""

    def __init__(self):
        self.collections = {}  # name -> {"dimension", "metric", "model"}
        self.vectors = {}  # name -> {key: versioned data as the database answers it}
        self.revisions = {}  # (name, key) -> last revision given
        self.history = {}  # (name, key) -> history items, newest first
        self.moments = []  # (commit receipt, collections, vectors, an unreceipted commit followed)
        self.pool = []  # embeddings written so far, drawn from again so that scores tie

    def record(self, commit):
        self.moments.append([commit, copy.deepcopy(self.collections), copy.deepcopy(self.vectors), False])

    def unreceipted_commit(self):
        if self.moments:
            self.moments[-1][3] = True

    def write(self, name, key, embedding, metadata, commit):
        revision = self.revisions.get((name, key), 0) + 1
        self.revisions[(name, key)] = revision
        # Optional members of a vector record are left out, never written as null.
        data = {"embedding": list(embedding)}
        if metadata is not None:
            data["metadata"] = metadata
        self.vectors[name][key] = {"key": key, "data": data, "version": commit["version"],
                                   "timestamp": commit["timestamp"], "vector_revision": revision}
        self.history.setdefault((name, key), []).insert(0, {
            "key": key, "data": copy.deepcopy(data), "version": commit["version"], "timestamp": commit["timestamp"],
            "vector_revision": revision, "tombstone": False, "committed_at": commit["committed_at"]})
        return revision

    def delete(self, name, key, commit):
        del self.vectors[name][key]
        self.history[(name, key)].insert(0, {"key": key, "version": commit["version"], "timestamp": commit["timestamp"],
                                             "tombstone": True, "committed_at": commit["committed_at"]})


def summary(name, info, count):
    item = {"name": name, "dimension": info["dimension"], "metric": info["metric"], "count": count}
    if info["model"] is not None:
        item["embedding_model"] = info["model"]
    return item


def random_embedding(rng, dimension, pool):
    # Some vectors repeat, so equal scores occur and their order by key is checked too.
    pool = [p for p in pool if len(p) == dimension]
    if pool and rng.random() < 0.2:
        return list(rng.choice(pool))
    return [rng.choice(STEPS) for _ in range(dimension)]


def random_metadata(rng):
    roll = rng.random()
    if roll < 0.15:
        return None
    metadata = {"tag": rng.choice(["x", "y", "z"]), "n": rng.choice([1, 2, 2.5]), "on": rng.random() < 0.5}
    if roll > 0.85:
        metadata["nil"] = None
    return metadata


def random_filter(rng):
    return {"conditions": rng.choice([
        [],
        [cond("tag", rng.choice(["x", "y"]))],
        [cond("n", 2.0)],
        [cond("on", True), cond("tag", "z")],
        [cond("nil", None)],
    ])}


# --- writes -----------------------------------------------------------------------

def upsert(h, m, rng, name):
    info = m.collections[name]
    key, vec, meta = rng.choice(KEYS), random_embedding(rng, info["dimension"], m.pool), random_metadata(rng)
    fields = {"collection": name, "key": key, "vector": vec}
    if meta is not None or rng.random() < 0.5:
        fields["metadata"] = meta
    created = key not in m.vectors[name]
    out = execute(h, "vector_upsert", **fields)
    assert out["type"] == "vector_write_result"
    data = out["data"]
    commit = data["commit"]
    revision = m.write(name, key, vec, meta, commit)
    assert data == {"collection": name, "key": key, "effect": effect("created" if created else "updated"),
                    "commit": commit, "vector_revision": revision}
    assert (commit["put_count"], commit["delete_count"]) == (1, 0)
    m.pool.append(vec)
    m.record(commit)


def update_metadata(h, m, rng, name):
    key = rng.choice(KEYS)
    patch = rng.choice([{"tag": "x"}, {"n": 2, "extra": [1, {"b": None}]}, {"nil": None, "on": False}])
    out = execute(h, "vector_update_metadata", collection=name, key=key, patch=patch)
    assert out["type"] == "vector_metadata_update_result"
    data = out["data"]
    if key not in m.vectors[name]:
        # Nothing committed: the receipt and the revision are left out.
        assert data == {"collection": name, "key": key, "effect": effect("not_found")}
        return
    current = m.vectors[name][key]["data"]
    merged = dict(current.get("metadata") or {})
    merged.update(patch)
    revision = m.write(name, key, current["embedding"], merged, data["commit"])
    assert data == {"collection": name, "key": key, "effect": effect("updated"), "commit": data["commit"],
                    "vector_revision": revision}
    m.record(data["commit"])


def update_embedding(h, m, rng, name):
    key, vec = rng.choice(KEYS), random_embedding(rng, m.collections[name]["dimension"], m.pool)
    out = execute(h, "vector_update_embedding", collection=name, key=key, vector=vec)
    assert out["type"] == "vector_embedding_update_result"
    data = out["data"]
    if key not in m.vectors[name]:
        assert data == {"collection": name, "key": key, "effect": effect("not_found")}
        return
    revision = m.write(name, key, vec, m.vectors[name][key]["data"].get("metadata"), data["commit"])
    assert data == {"collection": name, "key": key, "effect": effect("updated"), "commit": data["commit"],
                    "vector_revision": revision}
    m.record(data["commit"])


def delete(h, m, rng, name):
    key = rng.choice(KEYS)
    out = execute(h, "vector_delete", collection=name, key=key)
    assert out["type"] == "vector_delete_result"
    data = out["data"]
    if key not in m.vectors[name]:
        assert data == {"collection": name, "key": key, "effect": effect("not_found")}
        return
    m.delete(name, key, data["commit"])
    assert data == {"collection": name, "key": key, "effect": effect("deleted"), "commit": data["commit"]}
    assert (data["commit"]["put_count"], data["commit"]["delete_count"]) == (0, 1)
    m.record(data["commit"])


def batch_upsert(h, m, rng, name):
    info = m.collections[name]
    keys = rng.sample(KEYS, rng.randint(1, 6))
    entries = [{"key": k, "vector": random_embedding(rng, info["dimension"], m.pool), "metadata": random_metadata(rng)}
               for k in keys]
    bad = rng.random() < 0.3
    if bad:
        # A vector of the wrong length is an error item; its key may repeat a written one.
        wrong = {"key": rng.choice(keys), "vector": [0.5] * (info["dimension"] + 1)}
        entries.insert(rng.randint(0, len(entries)), wrong)
    if rng.random() < 0.15:
        entries.append(dict(rng.choice([e for e in entries if len(e["vector"]) == info["dimension"]])))
        assert refusal(h, "vector_batch_upsert", collection=name, entries=entries) == (
            "invalid_argument.executor.vector_batch_duplicate_key", "vector batch contains duplicate keys")
        return
    out = execute(h, "vector_batch_upsert", collection=name, entries=entries)
    assert out["type"] == "vector_batch_upsert_results"
    data = out["data"]
    commit = data["commit"]
    assert commit["put_count"] == len(keys) and commit["delete_count"] == 0
    for index, (entry, item) in enumerate(zip(entries, data["items"], strict=True)):
        assert item["index"] == index
        if len(entry["vector"]) != info["dimension"]:
            assert (item["status"], item["applied"], item["effect"], item["commit"], item["result"]) == (
                "error", False, None, None, {"vector_revision": None})
            assert (item["error"]["code"], item["error"]["message"]) == (
                "invalid_argument.executor.vector_dimension",
                f"vector dimension mismatch: expected {info['dimension']}, got {info['dimension'] + 1}")
            continue
        created = entry["key"] not in m.vectors[name]
        revision = m.write(name, entry["key"], entry["vector"], entry["metadata"], commit)
        m.pool.append(entry["vector"])
        assert item == {"index": index, "status": "ok", "applied": True,
                        "effect": effect("created" if created else "updated"), "commit": commit,
                        "result": {"vector_revision": revision}, "error": None}
    assert (data["mode"], data["status"], data["applied"]) == ("itemwise", "partial" if bad else "ok", True)
    m.record(commit)


def batch_delete(h, m, rng, name):
    keys = rng.sample(KEYS, rng.randint(1, 5))
    if rng.random() < 0.15:
        assert refusal(h, "vector_batch_delete", collection=name, keys=keys + keys[:1]) == (
            "invalid_argument.executor.vector_batch_duplicate_key", "vector batch contains duplicate keys")
        return
    live = [k in m.vectors[name] for k in keys]
    data = execute(h, "vector_batch_delete", collection=name, keys=keys)["data"]
    commit = data["commit"]
    for index, (key, was_live, item) in enumerate(zip(keys, live, data["items"], strict=True)):
        if was_live:
            m.delete(name, key, commit)
        assert item == {"index": index, "status": "ok", "applied": was_live,
                        "effect": effect("deleted" if was_live else "not_found"),
                        "commit": commit if was_live else None,
                        "result": {"vector_revision": None}, "error": None}
    status = "ok" if all(live) or not any(live) else "partial"
    assert (data["mode"], data["status"], data["applied"]) == ("itemwise", status, any(live))
    if any(live):
        assert (commit["put_count"], commit["delete_count"]) == (0, sum(live))
        m.record(commit)
    else:
        assert commit is None


def bulk_delete(h, m, rng, name):
    if rng.random() < 0.2:
        doomed = sorted(m.vectors[name])
        data = execute(h, "vector_delete_all", collection=name)["data"]
    else:
        flt = random_filter(rng)
        if not flt["conditions"]:
            flt["conditions"] = [cond("tag", "z")]
        doomed = [k for k, v in m.vectors[name].items() if filter_matches(flt["conditions"], v["data"].get("metadata"))]
        data = execute(h, "vector_delete_by_filter", collection=name, filter=flt)["data"]
    n = len(doomed)
    expected = {"collection": name, "effect": {"applied": n > 0, "kind": "deleted" if n else "not_found",
                                               "matched": n > 0, "affected_count": n}}
    assert data == (dict(expected, commit=data["commit"]) if n else expected)
    if n:
        assert (data["commit"]["put_count"], data["commit"]["delete_count"]) == (0, n)
        for key in doomed:
            m.delete(name, key, data["commit"])
        m.record(data["commit"])


def recreate_collection(h, m, rng, name):
    # Emptied first, so every delete marker has a known commit; then dropped and made anew.
    if m.vectors[name]:
        data = execute(h, "vector_delete_all", collection=name)["data"]
        for key in sorted(m.vectors[name]):
            m.delete(name, key, data["commit"])
        m.record(data["commit"])
    assert execute(h, "vector_delete_collection", collection=name) == {"type": "bool", "data": True}
    metric = rng.choice(list(METRICS))
    info = {"dimension": rng.randint(2, 8), "metric": metric, "model": rng.choice([None, "m:" + name])}
    fields = {"collection": name, "dimension": info["dimension"], "metric": metric}
    if info["model"]:
        fields["embedding_model"] = info["model"]
    created = run(h, "vector_create_collection", **fields)
    assert created == json.dumps({"type": "vector_collection_list", "data": {
        "items": [summary(name, info, 0)], "has_more": False, "cursor": None}}, separators=(",", ":"))
    m.collections[name] = info
    m.unreceipted_commit()


# --- reads ------------------------------------------------------------------------

def brute_force(metric, vectors, query, k, conditions=None):
    hits = [(vector_score(metric, query, v["data"]["embedding"]), key) for key, v in vectors.items()
            if conditions is None or filter_matches(conditions, v["data"].get("metadata"))]
    hits.sort(key=lambda hit: (-hit[0], math.copysign(1, hit[0]) * -1, key_bytes(hit[1])))
    return [(key, score, vectors[key]["data"].get("metadata")) for score, key in hits[:k]]


def matches_of(answer):
    return [(hit["key"], f32(hit["score"]), hit.get("metadata")) for hit in answer]


def check_queries(h, m, rng, name, info, vectors, **as_of):
    for _ in range(3):
        query = [rng.choice(STEPS) for _ in range(info["dimension"])]
        got = execute(h, "vector_query", collection=name, query=query, k=10, **as_of)
        assert got["type"] == "vector_matches"
        assert matches_of(got["data"]) == brute_force(info["metric"], vectors, query, 10), (name, query)
        flt = random_filter(rng)
        got = execute(h, "vector_query", collection=name, query=query, k=10, filter=flt, **as_of)["data"]
        assert matches_of(got) == brute_force(info["metric"], vectors, query, 10, flt["conditions"]), (name, flt)
        index = execute(h, "vector_index_query", collection=name, query=query, k=4, filter=flt, **as_of)["data"]
        assert matches_of(index["matches"]) == brute_force(info["metric"], vectors, query, 4, flt["conditions"])
        # No artifacts are ever built here: every query is scored exactly, and says why.
        diagnostics = index["diagnostics"]
        assert (diagnostics["manifest_status"], diagnostics["resolved_index_kind_summary"]) == ("missing", "exact")
        assert diagnostics["last_query_fallback_reason"] == (
            "collection_below_exact_threshold" if len(vectors) < 64 else "missing")


def sample_of(items, n):
    t = len(items)
    return items if n >= t else [items[i * t // n] for i in range(n)]


def check_latest(h, m, rng):
    listed = run(h, "vector_list_collections")
    items = [summary(n, m.collections[n], len(m.vectors[n])) for n in sorted(m.collections, key=key_bytes)]
    assert listed == json.dumps({"type": "vector_collection_list", "data": {
        "items": items, "has_more": False, "cursor": None}}, separators=(",", ":"))
    for name, info in m.collections.items():
        vectors = m.vectors[name]
        live = sorted(vectors, key=key_bytes)
        expect_items = [vectors[k] for k in live]
        assert execute(h, "vector_collection_stats", collection=name)["data"]["items"] == [
            summary(name, info, len(live))]
        assert execute(h, "vector_count", collection=name) == {"type": "uint", "data": len(live)}
        for key in rng.sample(KEYS, 8):
            got = execute(h, "vector_get", collection=name, key=key)
            assert got == {"type": "vector_data", "data": {"found": key in vectors, "value": vectors.get(key)}}
            assert execute(h, "vector_exists", collection=name, key=key)["data"] is (key in vectors)
            history = execute(h, "vector_history", collection=name, key=key)
            assert history["type"] == "vector_version_history"
            want = m.history.get((name, key))
            assert history["data"] == (None if want is None else {"items": want}), (name, key)
        keys = rng.sample(KEYS, 6) + [KEYS[0], KEYS[0]]
        got = execute(h, "vector_batch_get", collection=name, keys=keys)["data"]
        assert [(i["status"], i["result"]) for i in got["items"]] == [
            ("ok", {"found": True, "value": vectors[k]}) if k in vectors else ("miss", {"found": False, "value": None})
            for k in keys]
        assert got["status"] == ("ok" if all(k in vectors for k in keys) else "partial")
        got = execute(h, "vector_batch_exists", collection=name, keys=keys)["data"]
        assert [i["result"] for i in got["items"]] == [{"exists": k in vectors} for k in keys]
        assert got["status"] == "ok" and got["applied"] is False and got["commit"] is None
        # Scans page by `start` (the first key not returned), key pages by `cursor` (the last key returned).
        limit, start, scanned = rng.randint(1, 7), None, []
        while True:
            fields = {"limit": limit} if start is None else {"limit": limit, "start": start}
            page = execute(h, "vector_scan", collection=name, **fields)
            assert page["type"] == "vector_scan_result"
            data = page["data"]
            scanned += data["items"]
            assert len(data["items"]) <= limit and (data["cursor"] is not None) is data["has_more"]
            if not data["has_more"]:
                break
            start = data["cursor"]
        assert scanned == expect_items
        assert execute(h, "vector_scan", collection=name)["data"] == {"items": expect_items, "has_more": False,
                                                                       "cursor": None}
        for prefix in rng.sample(PREFIXES, 3):
            want = [k for k in live if k.startswith(prefix)]
            limit, cursor, listed_keys = rng.randint(1, 5), None, []
            while True:
                fields = {"prefix": prefix, "limit": limit}
                if cursor is not None:
                    fields["cursor"] = cursor
                data = execute(h, "vector_list_keys", collection=name, **fields)["data"]
                listed_keys += data["items"]
                assert len(data["items"]) <= limit and (data["cursor"] is not None) is data["has_more"]
                if not data["has_more"]:
                    break
                assert data["cursor"] == data["items"][-1]
                cursor = data["cursor"]
            assert listed_keys == want, (name, prefix)
        for count in [None, 0, 3, 50]:
            fields = {} if count is None else {"count": count}
            data = execute(h, "vector_sample", collection=name, **fields)["data"]
            assert data == {"items": sample_of(expect_items, 10 if count is None else count),
                            "total_count": len(live), "has_more": False, "cursor": None}
        check_queries(h, m, rng, name, info, vectors)


def check_as_of(h, m, rng):
    moments = rng.sample(m.moments, min(6, len(m.moments)))
    for commit, collections, vectors, _ in moments:
        for name in m.collections:
            fields = {"as_of": commit["timestamp"]}
            if name not in collections:
                assert refusal(h, "vector_count", collection=name, **fields)[0] == "not_found.engine.vector_collection"
                continue
            then = vectors[name]
            assert execute(h, "vector_count", collection=name, **fields)["data"] == len(then)
            assert execute(h, "vector_list_keys", collection=name, limit=100, **fields)["data"]["items"] == sorted(
                then, key=key_bytes)
            for key in rng.sample(KEYS, 5):
                got = execute(h, "vector_get", collection=name, key=key, **fields)["data"]
                assert got == {"found": key in then, "value": then.get(key)}, (name, key, commit)
            check_queries(h, m, rng, name, collections[name], then, **fields)
    # A wall-clock instant answers the commit visible then, when no other commit shares it.
    clocks = [(c, cols, vecs) for (c, cols, vecs, dirty), (after, *_) in zip(m.moments, m.moments[1:])
              if not dirty and c["committed_at"] < after["committed_at"]]
    for commit, collections, vectors in rng.sample(clocks, min(4, len(clocks))):
        for name in collections:
            if name not in m.collections:
                continue
            fields = {"as_of_time": commit["committed_at"]}
            then = vectors[name]
            assert execute(h, "vector_count", collection=name, **fields)["data"] == len(then)
            assert execute(h, "vector_list_keys", collection=name, **fields)["data"]["items"] == sorted(
                then, key=key_bytes)
            key = rng.choice(sorted(then) or KEYS)
            assert execute(h, "vector_get", collection=name, key=key, **fields)["data"]["value"] == then.get(key)
            query = [rng.choice(STEPS) for _ in range(collections[name]["dimension"])]
            got = execute(h, "vector_query", collection=name, query=query, k=10, **fields)["data"]
            assert matches_of(got) == brute_force(collections[name]["metric"], then, query, 10)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_commands_agree_with_a_model_on_a_random_workload(handle, seed):
    rng = random.Random(seed)
    m = Model()
    for metric, dimension in METRICS.items():
        name = metric[:3]
        execute(handle, "vector_create_collection", collection=name, dimension=dimension, metric=metric)
        m.collections[name] = {"dimension": dimension, "metric": metric, "model": None}
        m.vectors[name] = {}
    writes = [(upsert, 30), (batch_upsert, 12), (update_metadata, 8), (update_embedding, 8), (delete, 8),
              (batch_delete, 5), (bulk_delete, 2)]
    ops, weights = zip(*writes)
    for step in range(300):
        name = rng.choice(sorted(m.collections))
        if step in (120, 210):
            recreate_collection(handle, m, rng, name)
        else:
            rng.choices(ops, weights)[0](handle, m, rng, name)
        if step % 75 == 74:
            check_latest(handle, m, rng)
    check_latest(handle, m, rng)
    check_as_of(handle, m, rng)


# --- exact texts and the index diagnostics ------------------------------------------

DIAGNOSTIC_KEYS = [
    "collection", "manifest_status", "manifest_ref_count", "manifest_inherited_ref_count",
    "manifest_owned_ref_count", "active_delta_count", "policy_mode", "collection_exact_threshold",
    "source_flat_threshold", "source_hnsw_threshold", "overfetch_factor", "filtered_underfill_fallback",
    "active_delta_seal_threshold", "hnsw_memory_budget_bytes", "source_candidate_limit",
    "resolved_index_kind_summary", "exact_fallback_count", "hnsw_graph_builds", "indexed_source_count",
    "exact_source_count", "flat_source_count", "hnsw_source_count", "active_delta_source_count",
    "indexed_vector_count", "derived_bytes", "last_query_used_index", "last_query_fallback_reason",
    "artifact_sources"]


def exact_diagnostics(collection, manifest, reason, candidate_limit):
    values = [collection, manifest, 0, 0, 0, 0, "auto", 64, 64, U64_MAX, 4, True, 16, 67108864, candidate_limit,
              "exact", 0, 0, 0, 1, 0, 0, 0, 0, 0, False, reason, []]
    return dict(zip(DIAGNOSTIC_KEYS, values, strict=True))


@pytest.mark.parametrize("size, reason", [(10, "collection_below_exact_threshold"), (70, "missing")])
def test_index_query_without_artifacts_scores_exactly_and_says_why(handle, size, reason):
    execute(handle, "vector_create_collection", collection="c", dimension=2, metric="euclidean")
    entries = [{"key": f"v{i:03}", "vector": [i / 8, 1.0], "metadata": {"odd": i % 2 == 1}} for i in range(size)]
    commit = execute(handle, "vector_batch_upsert", collection="c", entries=entries)["data"]["commit"]
    execute(handle, "vector_delete", collection="c", key="v000")
    vectors = {e["key"]: {"data": {"embedding": e["vector"], "metadata": e["metadata"]}} for e in entries[1:]}
    query = [2.0, 1.0]
    for fields, then in [({}, vectors), ({"as_of": commit["timestamp"]}, {"v000": {"data": {
            "embedding": [0.0, 1.0], "metadata": {"odd": False}}}, **vectors})]:
        got = execute(handle, "vector_index_query", collection="c", query=query, k=5, **fields)
        assert got["type"] == "vector_index_query"
        assert list(got["data"]) == ["matches", "diagnostics"]
        assert matches_of(got["data"]["matches"]) == brute_force("euclidean", then, query, 5)
        diagnostics = got["data"]["diagnostics"]
        # Without a manifest there is no generation: the member is left out, not null.
        assert list(diagnostics) == DIAGNOSTIC_KEYS
        assert diagnostics == exact_diagnostics("c", "missing", reason, U64_MAX)
        flt = {"conditions": [cond("odd", True)]}
        got = execute(handle, "vector_index_query", collection="c", query=query, k=5, filter=flt, **fields)["data"]
        assert matches_of(got["matches"]) == brute_force("euclidean", then, query, 5, flt["conditions"])
    # Asking for nothing consults no manifest and searches no source.
    got = execute(handle, "vector_index_query", collection="c", query=query, k=0)["data"]
    assert got == {"matches": [], "diagnostics": exact_diagnostics("c", "not_checked",
                                                                   "collection_below_exact_threshold", 0)}


def test_single_item_results_read_as_their_exact_texts(handle):
    execute(handle, "vector_create_collection", collection="docs", dimension=2, metric="cosine")
    first = run(handle, "vector_upsert", collection="docs", key="k", vector=[0.5, -0.25], metadata={"b": 1, "a": "x"})
    c1 = json.loads(first)["data"]["commit"]
    created = '{"applied":true,"kind":"created","matched":false,"affected_count":1}'
    assert first == ('{"type":"vector_write_result","data":{"collection":"docs","key":"k","effect":' + created
                     + ',"commit":' + json.dumps(c1, separators=(",", ":")) + ',"vector_revision":1}}')
    assert run(handle, "vector_get", collection="docs", key="k") == (
        '{"type":"vector_data","data":{"found":true,"value":{"key":"k","data":{"embedding":[0.5,-0.25],'
        f'"metadata":{{"a":"x","b":1}}}},"version":{c1["version"]},"timestamp":{c1["timestamp"]},'
        '"vector_revision":1}}}')
    assert run(handle, "vector_get", collection="docs", key="nope") == (
        '{"type":"vector_data","data":{"found":false,"value":null}}')
    assert run(handle, "vector_delete", collection="docs", key="nope") == (
        '{"type":"vector_delete_result","data":{"collection":"docs","key":"nope","effect":'
        '{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}}')
    assert run(handle, "vector_update_metadata", collection="docs", key="nope", patch={"a": 1}) == (
        '{"type":"vector_metadata_update_result","data":{"collection":"docs","key":"nope","effect":'
        '{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}}')
    assert run(handle, "vector_history", collection="docs", key="nope") == (
        '{"type":"vector_version_history","data":null}')
    assert run(handle, "vector_exists", collection="docs", key="k") == '{"type":"bool","data":true}'
    assert run(handle, "vector_count", collection="docs") == '{"type":"uint","data":1}'


def test_revisions_and_history_outlive_deletes_and_a_dropped_collection(handle):
    execute(handle, "vector_create_collection", collection="c", dimension=2, metric="dot_product")
    commits = [execute(handle, "vector_upsert", collection="c", key="k", vector=[0.5, 0.5])["data"]["commit"]
               for _ in range(2)]
    gone = execute(handle, "vector_delete", collection="c", key="k")["data"]
    assert gone["effect"] == effect("deleted")
    again = execute(handle, "vector_upsert", collection="c", key="k", vector=[1.5, 0.5])["data"]
    assert (again["effect"], again["vector_revision"]) == (effect("created"), 3)
    assert refusal(handle, "vector_delete_collection", collection="c") == (
        "failed_precondition.engine.vector_collection_not_empty",
        "vector collection `c` contains visible data; retry with force=true to delete it")
    assert execute(handle, "vector_delete_collection", collection="c", force=True)["data"] is True
    assert refusal(handle, "vector_count", collection="c") == (
        "not_found.engine.vector_collection", "vector collection does not exist")
    execute(handle, "vector_create_collection", collection="c", dimension=3, metric="cosine")
    assert execute(handle, "vector_count", collection="c")["data"] == 0
    assert execute(handle, "vector_get", collection="c", key="k")["data"] == {"found": False, "value": None}
    fourth = execute(handle, "vector_upsert", collection="c", key="k", vector=[0.5, 0.5, 0.5])["data"]
    assert (fourth["effect"], fourth["vector_revision"]) == (effect("created"), 4)
    items = execute(handle, "vector_history", collection="c", key="k")["data"]["items"]
    assert [(i.get("vector_revision"), i["tombstone"]) for i in items] == [
        (4, False), (None, True), (3, False), (None, True), (2, False), (1, False)]
    assert [i["version"] for i in items] == sorted((i["version"] for i in items), reverse=True)
    assert items[-1]["version"] == commits[0]["version"] and items[-1]["committed_at"] == commits[0]["committed_at"]
    assert items[0]["data"] == {"embedding": [0.5, 0.5, 0.5]}
    assert "data" not in items[1] and items[3]["version"] == gone["commit"]["version"]


LONG_KEY = "k" * 1025
AS_OF_CONFLICT = ("invalid_argument.executor.as_of_conflict",
                  "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, "
                  "not both")
NO_COLLECTION = ("not_found.engine.vector_collection", "vector collection does not exist")


@pytest.mark.parametrize("kind, fields, expected", [
    ("vector_upsert", {"collection": "", "key": LONG_KEY, "vector": [1.0]},
     ("invalid_argument.engine.vector_collection", "vector collection name must not be empty")),
    ("vector_upsert", {"collection": "c", "key": LONG_KEY, "vector": [1.0, 1.0]},
     ("invalid_argument.engine.vector_key", "vector key is too long")),
    ("vector_upsert", {"collection": "c", "key": "k", "vector": [1.0, 1.0, 1.0]},
     ("invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 2, got 3")),
    ("vector_upsert", {"collection": "c", "key": "k", "vector": [1.0], "text": ""},
     ("invalid_argument.executor.vector_input", "pass either a vector or a text to embed, not both")),
    ("vector_upsert", {"collection": "c", "key": "k", "vector": [1.0, 1.0], "metadata": [1]},
     ("invalid_argument.engine.vector_metadata", "vector metadata must be a JSON object")),
    ("vector_update_embedding", {"collection": "c", "key": "k", "vector": [1.0]},
     ("invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 2, got 1")),
    ("vector_update_metadata", {"collection": "c", "key": "k", "patch": [1], "branch": "nope"},
     ("invalid_argument.engine.vector_metadata_patch", "vector metadata patch must be a JSON object")),
    ("vector_get", {"collection": "c", "key": "k", "as_of": 1, "as_of_time": 1, "branch": "nope"}, AS_OF_CONFLICT),
    ("vector_count", {"collection": "c", "as_of": 1, "as_of_time": 1}, AS_OF_CONFLICT),
    ("vector_scan", {"collection": "c", "start": LONG_KEY},
     ("invalid_argument.engine.vector_key", "vector key is too long")),
    ("vector_list_keys", {"collection": "c", "cursor": "a\u0000"},
     ("invalid_argument.engine.vector_key", "vector key contains an unsupported control byte")),
    ("vector_list_keys", {"collection": "none"}, NO_COLLECTION),
    ("vector_sample", {"collection": "none"}, NO_COLLECTION),
    ("vector_batch_get", {"collection": "none", "keys": []}, NO_COLLECTION),
    ("vector_batch_upsert", {"collection": "none", "entries": []}, NO_COLLECTION),
    ("vector_delete_all", {"collection": "none"}, NO_COLLECTION),
    ("vector_delete_by_filter", {"collection": "none", "filter": {"conditions": []}},
     ("invalid_argument.engine.vector_filter", "vector metadata filter must not be empty for filtered delete")),
    ("vector_delete", {"collection": "c", "key": "k", "branch": "nope"},
     ("not_found.engine.branch", "branch `nope` does not exist")),
])
def test_refused_commands_report_the_first_problem_and_write_nothing(handle, kind, fields, expected):
    execute(handle, "vector_create_collection", collection="c", dimension=2, metric="cosine")
    execute(handle, "vector_upsert", collection="c", key="k", vector=[0.5, 0.5], metadata={"m": 1})
    before = execute(handle, "vector_history", collection="c", key="k")
    assert refusal(handle, kind, **fields) == expected
    assert execute(handle, "vector_history", collection="c", key="k") == before
    assert execute(handle, "vector_count", collection="c")["data"] == 1


def test_batches_answer_unusable_inputs_item_by_item(handle):
    execute(handle, "vector_create_collection", collection="c", dimension=2, metric="cosine")
    execute(handle, "vector_upsert", collection="c", key="k", vector=[0.5, 0.5])
    empty = execute(handle, "vector_batch_upsert", collection="c", entries=[])["data"]
    assert empty == {"mode": "itemwise", "status": "ok", "applied": False, "commit": None, "items": []}

    got = execute(handle, "vector_batch_get", collection="c", keys=["k", "a\u0000", "k", "none"])["data"]
    assert [(i["status"], i["result"]["found"], i["result"]["value"] is None) for i in got["items"]] == [
        ("ok", True, False), ("error", False, True), ("ok", True, False), ("miss", False, True)]
    assert got["items"][1]["error"]["code"] == "invalid_argument.engine.vector_key"
    assert got["status"] == "partial"

    got = execute(handle, "vector_batch_exists", collection="c", keys=[LONG_KEY, "k"])["data"]
    assert [(i["status"], i["result"]) for i in got["items"]] == [("error", None), ("ok", {"exists": True})]
    assert (got["items"][0]["error"]["code"], got["items"][0]["error"]["message"]) == (
        "invalid_argument.engine.vector_key", "vector key is too long")
    assert got["status"] == "partial"

    # Every entry refused: nothing is written and the batch is an error.
    got = execute(handle, "vector_batch_upsert", collection="c", entries=[
        {"key": "x", "vector": [1e-50, 1.0]}, {"key": "y", "vector": [1.0]}, {"key": LONG_KEY, "vector": [1.0, 1.0]}])
    assert [(i["status"], i["error"]["code"]) for i in got["data"]["items"]] == [
        ("error", "invalid_argument.engine.vector_embedding"), ("error", "invalid_argument.executor.vector_dimension"),
        ("error", "invalid_argument.engine.vector_key")]
    assert (got["data"]["status"], got["data"]["applied"], got["data"]["commit"]) == ("error", False, None)
    assert execute(handle, "vector_count", collection="c")["data"] == 1
