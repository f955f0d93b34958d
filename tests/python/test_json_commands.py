"""JSON-document commands through _morvexdb.Handle against a Python model of documents."""

import copy
import json
import random

import pytest

import _morvexdb
from morvex_test_support import commit_text, native_status, run

IDS = ["a/1", "a/2", "a/3", "b/1", "b/2", "c"]
KEYS = ["x", "y", "z"]


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def effect_text(kind, applied=True, matched=False, count=1):
    return (f'{{"applied":{json.dumps(applied)},"kind":"{kind}","matched":{json.dumps(matched)},'
            f'"affected_count":{count}}}')


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True)


# --- the model ---------------------------------------------------------------

class PathError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def path_text(segments):
    text = "$"
    for kind, part in segments:
        text += f".{part}" if kind == "k" else f"[{part}]"
    return text


def model_get(doc, segments):
    current = doc
    for kind, part in segments:
        if kind == "k":
            if not isinstance(current, dict) or part not in current:
                return None, False
            current = current[part]
        else:
            if not isinstance(current, list) or part >= len(current):
                return None, False
            current = current[part]
    return current, True


def model_set(doc, segments, value):
    """A new document with `value` at the path; objects are made on the way, arrays never grow."""
    if not segments:
        return copy.deepcopy(value)
    root = copy.deepcopy(doc)
    holder = [root]
    parent, slot = holder, 0
    for kind, part in segments:
        current = parent[slot]
        if kind == "k":
            if current is None:
                current = parent[slot] = {}
            if not isinstance(current, dict):
                raise PathError("invalid_argument.engine.json_path_type")
            current.setdefault(part, {})
        else:
            if not isinstance(current, list):
                raise PathError("invalid_argument.engine.json_path_type")
            if part >= len(current):
                raise PathError("invalid_argument.engine.json_path_not_found")
        parent, slot = current, part
    parent[slot] = copy.deepcopy(value)
    return holder[0]


def model_delete(doc, segments):
    """(new document, removed?)"""
    root = copy.deepcopy(doc)
    current = root
    for index, (kind, part) in enumerate(segments):
        last = index == len(segments) - 1
        if kind == "k":
            if not isinstance(current, dict):
                raise PathError("invalid_argument.engine.json_path_type")
            if part not in current:
                return doc, False
            if last:
                del current[part]
                return root, True
        else:
            if not isinstance(current, list):
                raise PathError("invalid_argument.engine.json_path_type")
            if part >= len(current):
                return doc, False
            if last:
                del current[part]
                return root, True
        current = current[part]
    return doc, False


class Model:
    def __init__(self):
        self.docs = {}          # id -> value
        self.versions = {}      # id -> document_version
        self.history = {}       # id -> [(value, document_version, commit version, tombstone)] newest last
        self.moments = []       # (receipt, snapshot of docs)

    def snapshot(self, commit):
        self.moments.append((commit, copy.deepcopy(self.docs)))

    def record(self, doc_id, value, version, tombstone=False):
        self.history.setdefault(doc_id, []).append(
            (copy.deepcopy(value), self.versions.get(doc_id), version, tombstone))


def random_value(rng, depth=0):
    roll = rng.random()
    if depth < 2 and roll < (0.6 if depth == 0 else 0.25):
        return {k: random_value(rng, depth + 1) for k in rng.sample(KEYS, rng.randint(0, 3))}
    if depth < 2 and roll < (0.75 if depth == 0 else 0.4):
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return rng.choice([None, True, 7, -3, 2.5, "s", "t", 12345678901234])


def random_path(rng, doc):
    """Mostly paths that lead into the document, sometimes off it."""
    segments = []
    current = doc
    while rng.random() < 0.7:
        if isinstance(current, dict) and current and rng.random() < 0.7:
            key = rng.choice(sorted(current))
            segments.append(("k", key))
            current = current[key]
        elif isinstance(current, list) and current and rng.random() < 0.8:
            index = rng.randrange(len(current) + (1 if rng.random() < 0.2 else 0))
            segments.append(("i", index))
            current = current[index] if index < len(current) else None
        else:
            segments.append(("k", rng.choice(KEYS)) if rng.random() < 0.85 else ("i", rng.randint(0, 2)))
            current = None
    return segments


# --- the workload ---------------------------------------------------------------

def write_single(h, m, rng):
    doc_id = rng.choice(IDS)
    present = doc_id in m.docs  # a document may hold JSON null
    doc = m.docs.get(doc_id, {})
    roll = rng.random()
    if roll < 0.55:
        segments = random_path(rng, doc)
        value = random_value(rng)
        try:
            new = model_set(doc, segments, value)
        except PathError as error:
            with pytest.raises(_morvexdb.MorvexNativeError) as info:
                run(h, "json_set", key=doc_id, path=path_text(segments), value=value)
            assert native_status(info)["code"] == error.code
            return
        out = json.loads(run(h, "json_set", key=doc_id, path=path_text(segments), value=value))["data"]
        created = not present
        assert out["effect"]["kind"] == ("created" if created else "updated")
        assert out["effect"]["matched"] is (not created)
        m.docs[doc_id] = new
        m.versions[doc_id] = 1 if created else m.versions[doc_id] + 1
        m.record(doc_id, new, out["commit"]["version"])
        m.snapshot(out["commit"])
    elif roll < 0.8:
        segments = random_path(rng, doc) or [("k", "x")]
        if not present:
            new, removed = None, False
        else:
            try:
                new, removed = model_delete(doc, segments)
            except PathError as error:
                with pytest.raises(_morvexdb.MorvexNativeError) as info:
                    run(h, "json_delete", key=doc_id, path=path_text(segments))
                assert native_status(info)["code"] == error.code
                return
        out = json.loads(run(h, "json_delete", key=doc_id, path=path_text(segments)))["data"]
        assert out["effect"]["kind"] == ("deleted" if removed else "not_found")
        assert ("commit" in out) is removed
        if removed:
            m.docs[doc_id] = new
            m.versions[doc_id] += 1
            m.record(doc_id, new, out["commit"]["version"])
            m.snapshot(out["commit"])
    else:
        out = json.loads(run(h, "json_delete", key=doc_id, path="$"))["data"]
        assert out["effect"]["kind"] == ("deleted" if present else "not_found")
        if present:
            del m.docs[doc_id]
            m.versions[doc_id] = None
            m.record(doc_id, None, out["commit"]["version"], tombstone=True)
            m.snapshot(out["commit"])


def write_batch(h, m, rng):
    if rng.random() < 0.6:
        entries, seen = [], set()
        working = {i: copy.deepcopy(d) for i, d in m.docs.items()}
        versions = dict(m.versions)
        expected, error = [], None
        for _ in range(rng.randint(1, 4)):
            doc_id = rng.choice(IDS)
            segments = random_path(rng, working.get(doc_id, {}))
            text = path_text(segments)
            if (doc_id, text) in seen:
                continue
            seen.add((doc_id, text))
            value = random_value(rng)
            entries.append({"key": doc_id, "path": text, "value": value})
            if error:
                continue
            try:
                created = doc_id not in working
                working[doc_id] = model_set(working.get(doc_id, {}), segments, value)
                versions[doc_id] = 1 if created else versions[doc_id] + 1
                expected.append(("created" if created else "updated", versions[doc_id]))
            except PathError as problem:
                error = problem.code
        if error:
            with pytest.raises(_morvexdb.MorvexNativeError) as info:
                run(h, "json_batch_set", entries=entries)
            assert native_status(info)["code"] == error
            return
        out = json.loads(run(h, "json_batch_set", entries=entries))["data"]
        assert [(i["effect"]["kind"], i["result"]["document_version"]) for i in out["items"]] == expected
        assert all(i["commit"] == out["commit"] for i in out["items"])
        changed = sorted({e["key"] for e in entries})
        m.docs, m.versions = working, versions
        for doc_id in changed:
            m.record(doc_id, working[doc_id], out["commit"]["version"])
        m.snapshot(out["commit"])
    else:
        entries, seen, expected = [], set(), []
        working = {i: copy.deepcopy(d) for i, d in m.docs.items()}
        versions = dict(m.versions)
        changed, error = set(), None
        for _ in range(rng.randint(1, 4)):
            doc_id = rng.choice(IDS)
            segments = [] if rng.random() < 0.3 else (random_path(rng, working.get(doc_id, {})) or [("k", "x")])
            text = path_text(segments)
            if (doc_id, text) in seen:
                continue
            seen.add((doc_id, text))
            entries.append([doc_id, text])
            if error:
                continue
            if doc_id not in working:
                expected.append("not_found")
                continue
            if not segments:
                del working[doc_id]
                versions[doc_id] = None
                changed.add(doc_id)
                expected.append("deleted")
                continue
            try:
                new, removed = model_delete(working[doc_id], segments)
            except PathError as problem:
                error = problem.code
                continue
            if removed:
                working[doc_id] = new
                versions[doc_id] += 1
                changed.add(doc_id)
            expected.append("deleted" if removed else "not_found")
        if error:
            with pytest.raises(_morvexdb.MorvexNativeError) as info:
                run(h, "json_batch_delete", entries=entries)
            assert native_status(info)["code"] == error
            return
        out = json.loads(run(h, "json_batch_delete", entries=entries))["data"]
        assert [i["effect"]["kind"] for i in out["items"]] == expected
        assert (out["commit"] is not None) == bool(changed)
        m.docs, m.versions = working, versions
        for doc_id in sorted(changed):
            m.record(doc_id, working.get(doc_id), out["commit"]["version"], tombstone=doc_id not in working)
        if changed:
            m.snapshot(out["commit"])


def check_latest(h, m, rng):
    for doc_id in IDS:
        present = doc_id in m.docs
        doc = m.docs.get(doc_id)
        got = json.loads(run(h, "json_get", key=doc_id, path="$"))["data"]
        assert got["found"] is present
        if present:
            assert got["value"]["value"] == doc
            assert got["value"]["document_version"] == m.versions[doc_id]
            segments = random_path(rng, doc)
            inner, reached = model_get(doc, segments)
            at = json.loads(run(h, "json_get", key=doc_id, path=path_text(segments)))["data"]
            assert at["found"] is reached and (not reached or at["value"]["value"] == inner)
        assert run(h, "json_exists", key=doc_id) == f'{{"type":"bool","data":{json.dumps(present)}}}'
        history = json.loads(run(h, "json_history", key=doc_id))["data"]
        expected = m.history.get(doc_id)
        if expected is None:
            assert history is None
            continue
        assert [(i["value"], i["document_version"], i["version"], i["tombstone"]) for i in history] == [
            tuple(entry) for entry in reversed(expected)]
    live = sorted(m.docs)
    # Batch reads agree item by item, a miss included.
    probes = [(d, "$") for d in IDS]
    got = json.loads(run(h, "json_batch_get", entries=[{"key": k, "path": p} for k, p in probes]))["data"]
    assert [(i["status"], i["result"]["value"]) for i in got["items"]] == [
        ("ok", m.docs[k]) if k in m.docs else ("miss", None) for k, _ in probes]
    exists = json.loads(run(h, "json_batch_exists", keys=IDS))["data"]
    assert [i["result"]["exists"] for i in exists["items"]] == [d in m.docs for d in IDS]
    # Listing chained by cursor, scanning chained by start: every id once, in order.
    ids, cursor = [], None
    while True:
        page = json.loads(run(h, "json_list", limit=2, **({"cursor": cursor} if cursor else {})))["data"]
        ids += page["items"]
        assert (page["cursor"] is not None) is page["has_more"]
        if not page["has_more"]:
            break
        cursor = page["cursor"]
    assert ids == live
    scanned, start = [], None
    while True:
        page = json.loads(run(h, "json_scan", limit=2, **({"start": start} if start else {})))["data"]
        scanned += [(i["key"], i["value"]) for i in page["items"]]
        if not page["has_more"]:
            break
        start = page["cursor"]
    assert scanned == [(d, m.docs[d]) for d in live]
    for prefix in ["", "a/", "b", "zz"]:
        want = [d for d in live if d.startswith(prefix)]
        assert run(h, "json_count", prefix=prefix) == f'{{"type":"uint","data":{len(want)}}}'
        assert json.loads(run(h, "json_list", prefix=prefix))["data"]["items"] == want
        sample = json.loads(run(h, "json_sample", prefix=prefix, count=2))["data"]
        assert sample["total_count"] == len(want)
        picks = want if len(want) <= 2 else [want[i * len(want) // 2] for i in range(2)]
        assert [i["key"] for i in sample["items"]] == picks
        assert sample["has_more"] is False and sample["cursor"] is None


def check_as_of(h, m, rng):
    """Every read with as_of (a commit timestamp) answers the state of that commit."""
    for commit, docs in rng.sample(m.moments, min(8, len(m.moments))):
        ts = commit["timestamp"]
        for doc_id in IDS:
            got = json.loads(run(h, "json_get", key=doc_id, path="$", as_of=ts))["data"]
            assert got["found"] is (doc_id in docs)
            if doc_id in docs:
                assert got["value"]["value"] == docs[doc_id]
        assert json.loads(run(h, "json_list", as_of=ts))["data"]["items"] == sorted(docs)
        assert json.loads(run(h, "json_count", as_of=ts))["data"] == len(docs)
        batch = json.loads(run(h, "json_batch_get", entries=[[d, "$"] for d in IDS], as_of=ts))["data"]
        assert [i["result"]["found"] for i in batch["items"]] == [d in docs for d in IDS]
    # A wall-clock instant answers the commit visible then.
    for (commit, docs), (after, _) in zip(m.moments, m.moments[1:]):
        if commit["committed_at"] < after["committed_at"]:
            instant = commit["committed_at"]
            assert json.loads(run(h, "json_count", as_of_time=instant))["data"] == len(docs)
            assert json.loads(run(h, "json_list", as_of_time=instant))["data"]["items"] == sorted(docs)
            for doc_id in IDS:
                got = json.loads(run(h, "json_get", key=doc_id, path="$", as_of_time=instant))["data"]
                assert got["found"] is (doc_id in docs)
                assert not got["found"] or got["value"]["value"] == docs[doc_id]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_commands_agree_with_a_model_on_a_random_workload(handle, seed):
    rng = random.Random(seed)
    m = Model()
    # Indexes before and after the documents exist: every write maintains them.
    run(handle, "json_create_index", name="num", field_path="$.x", index_type="numeric")
    for step in range(240):
        if rng.random() < 0.75:
            write_single(handle, m, rng)
        else:
            write_batch(handle, m, rng)
        if step == 60:
            run(handle, "json_create_index", name="tag", field_path="$.y", index_type="tag")
        if step % 40 == 39:
            check_latest(handle, m, rng)
    check_latest(handle, m, rng)
    check_as_of(handle, m, rng)
    run(handle, "json_drop_index", name="num")
    check_latest(handle, m, rng)


# --- exact results ----------------------------------------------------------------

def test_exact_result_texts(handle):
    set1 = run(handle, "json_set", key="doc", path="$", value={"b": 1, "a": [True, None]})
    c1 = json.loads(set1)["data"]["commit"]
    assert set1 == ('{"type":"json_write_result","data":{"key":"doc","effect":' + effect_text("created")
                    + ',"commit":' + commit_text(c1) + "}}")
    set2 = run(handle, "json_set", key="doc", path="$.c", value="x")
    c2 = json.loads(set2)["data"]["commit"]
    assert set2 == ('{"type":"json_write_result","data":{"key":"doc","effect":' + effect_text("updated", matched=True)
                    + ',"commit":' + commit_text(c2) + "}}")
    # Keys come back in byte order whatever order they were written in.
    assert run(handle, "json_get", key="doc", path="$") == (
        '{"type":"json_versioned_value","data":{"found":true,"value":{"value":{"a":[true,null],"b":1,"c":"x"},'
        f'"version":{c2["version"]},"timestamp":{c2["timestamp"]},"document_version":2}}}}}}')
    assert run(handle, "json_get", key="doc", path="a[0]") == (
        '{"type":"json_versioned_value","data":{"found":true,"value":{"value":true,'
        f'"version":{c2["version"]},"timestamp":{c2["timestamp"]},"document_version":2}}}}}}')
    miss = '{"type":"json_versioned_value","data":{"found":false,"value":null}}'
    assert run(handle, "json_get", key="doc", path="$.nope") == miss
    assert run(handle, "json_get", key="never", path="$") == miss
    assert run(handle, "json_history", key="never") == '{"type":"json_version_history","data":null}'

    deleted = run(handle, "json_delete", key="doc", path="$")
    c3 = json.loads(deleted)["data"]["commit"]
    assert deleted == ('{"type":"json_delete_result","data":{"key":"doc","effect":'
                       + effect_text("deleted", matched=True) + ',"commit":' + commit_text(c3) + "}}")
    assert run(handle, "json_delete", key="doc", path="$") == (
        '{"type":"json_delete_result","data":{"key":"doc","effect":'
        + effect_text("not_found", applied=False, count=0) + "}}")
    assert run(handle, "json_get", key="doc", path="$") == miss
    history = json.loads(run(handle, "json_history", key="doc"))["data"]
    assert json.dumps(history[0], separators=(",", ":")) == (
        f'{{"value":null,"version":{c3["version"]},"timestamp":{c3["timestamp"]},"document_version":null,'
        f'"tombstone":true,"committed_at":{c3["committed_at"]}}}')
    assert [i["document_version"] for i in history] == [None, 2, 1]
    # Reading as of the first commit answers the first value.
    assert json.loads(run(handle, "json_get", key="doc", path="$", as_of=c1["timestamp"]))["data"]["value"][
        "value"] == {"a": [True, None], "b": 1}


def test_exact_batch_results(handle):
    out = run(handle, "json_batch_set", entries=[
        {"key": "n", "path": "$.a", "value": 1}, {"key": "", "path": "$", "value": 1}, ["n", "$.b", 2]])
    data = json.loads(out)["data"]
    c = data["commit"]
    ct = commit_text(c)
    error = data["items"][1]["error"]
    assert error["code"] == "invalid_argument.engine.json_document_id"
    assert error["message"] == "JSON document id must not be empty"
    error_text = json.dumps(error, separators=(",", ":"))
    assert out == (
        '{"type":"json_batch_results","data":{"mode":"itemwise","status":"partial","applied":true,"commit":' + ct
        + ',"items":[{"index":0,"status":"ok","applied":true,"effect":' + effect_text("created") + ',"commit":' + ct
        + ',"result":{"document_version":1},"error":null},{"index":1,"status":"error","applied":false,"effect":null,'
        '"commit":null,"result":{"document_version":null},"error":' + error_text + '},{"index":2,"status":"ok",'
        '"applied":true,"effect":' + effect_text("updated", matched=True) + ',"commit":' + ct
        + ',"result":{"document_version":2},"error":null}]}}')
    assert c["put_count"] == 1  # one row for the document, written once

    got = run(handle, "json_batch_get", entries=[["n", "$.b"], ["n", "$.zz"], ["n", "$.b"]])
    hit = (f'{{"found":true,"value":2,"version":{c["version"]},"timestamp":{c["timestamp"]},'
           '"document_version":2}')
    miss = '{"found":false,"value":null,"version":null,"timestamp":null,"document_version":null}'
    item = '{{"index":{},"status":"{}","applied":false,"effect":null,"commit":null,"result":{},"error":null}}'
    assert got == ('{"type":"json_batch_get_results","data":{"mode":"itemwise","status":"partial","applied":false,'
                   '"commit":null,"items":[' + ",".join([item.format(0, "ok", hit), item.format(1, "miss", miss),
                                                         item.format(2, "ok", hit)]) + "]}}")
    exists = json.loads(run(handle, "json_batch_exists", keys=["n", "\n", "m"]))["data"]
    assert [(i["status"], i["result"]) for i in exists["items"]] == [
        ("ok", {"exists": True}), ("error", None), ("ok", {"exists": False})]

    # Root then a path of the same document: deleted, then nothing left to delete.
    gone = json.loads(run(handle, "json_batch_delete", entries=[["n", "$"], ["n", "$.a"], ["q", "$"]]))["data"]
    assert [(i["effect"]["kind"], i["commit"] is not None) for i in gone["items"]] == [
        ("deleted", True), ("not_found", False), ("not_found", False)]
    nothing = json.loads(run(handle, "json_batch_delete", entries=[["n", "$"]]))["data"]
    assert nothing["commit"] is None and nothing["applied"] is False and nothing["status"] == "ok"
    assert run(handle, "json_batch_set", entries=[]) == (
        '{"type":"json_batch_results","data":{"mode":"itemwise","status":"ok","applied":false,"commit":null,'
        '"items":[]}}')


def test_duplicate_batch_targets_write_nothing(handle):
    run(handle, "json_set", key="d", path="$", value={"v": 0})
    before = run(handle, "json_get", key="d", path="$")
    for kind, entries in [
        ("json_batch_set", [["d", "$.v", 1], ["e", "$", 2], ["d", "$.v", 3]]),
        ("json_batch_delete", [["d", "$.v"], ["d", "$.v"]]),
    ]:
        with pytest.raises(_morvexdb.MorvexNativeError) as info:
            run(handle, kind, entries=entries)
        status = native_status(info)
        assert (status["code"], status["message"]) == (
            "invalid_argument.executor.json_batch_duplicate_key", "JSON batch contains duplicate document targets")
    assert run(handle, "json_get", key="d", path="$") == before
    assert run(handle, "json_exists", key="e") == '{"type":"bool","data":false}'
    # The same place written two ways is not a duplicate: applied in order.
    out = json.loads(run(handle, "json_batch_set", entries=[["d", "$", {"w": 1}], ["d", "$.", {"w": 2}]]))["data"]
    assert [i["result"]["document_version"] for i in out["items"]] == [2, 3]
    assert json.loads(run(handle, "json_get", key="d", path="$"))["data"]["value"]["value"] == {"w": 2}


def test_as_of_and_as_of_time_together_are_refused(handle):
    run(handle, "json_set", key="d", path="$", value=1)
    for kind, fields in [("json_get", {"key": "d", "path": "$"}), ("json_batch_get", {"entries": []}),
                         ("json_list", {}), ("json_count", {})]:
        with pytest.raises(_morvexdb.MorvexNativeError) as info:
            run(handle, kind, as_of=1, as_of_time=2, **fields)
        status = native_status(info)
        assert status["code"] == "invalid_argument.executor.as_of_conflict"
        assert status["message"] == ("as_of and as_of_time are mutually exclusive: pass a commit timestamp or a "
                                     "wall-clock instant, not both")


def test_index_commands_answer_their_records(handle):
    run(handle, "json_set", key="d1", path="$", value={"age": 3, "tag": "A"})
    created = run(handle, "json_create_index", name="by_age", field_path="$.age", index_type="numeric")
    data = json.loads(created)["data"]
    assert created == ('{"type":"json_index_definition","data":{"name":"by_age","space":"default",'
                       '"field_path":"age","index_type":"numeric","created_version":' + str(data["created_version"])
                       + ',"created_timestamp":' + str(data["created_timestamp"]) + "}}")
    second = json.loads(run(handle, "json_create_index", name="sp", field_path='$["a b"]', index_type="text"))["data"]
    root = json.loads(run(handle, "json_create_index", name="r", field_path="$", index_type="tag"))["data"]
    assert (second["field_path"], root["field_path"]) == ('["a b"]', "$")
    listed = json.loads(run(handle, "json_list_indexes"))["data"]
    # The engine's order: by name length, then bytes.
    assert [i["name"] for i in listed["items"]] == ["r", "sp", "by_age"]
    assert listed["has_more"] is False and listed["cursor"] is None
    with pytest.raises(_morvexdb.MorvexNativeError) as info:
        run(handle, "json_create_index", name="by_age", field_path="$.x", index_type="tag")
    assert native_status(info)["code"] == "already_exists.engine.json_index"
    for name, code in [("_x", "invalid_argument.engine.json_index_name_reserved"),
                       ("x" * 257, "invalid_argument.engine.json_index_name"),
                       ("", "invalid_argument.engine.json_index_name")]:
        with pytest.raises(_morvexdb.MorvexNativeError) as info:
            run(handle, "json_create_index", name=name, field_path="$.x", index_type="tag")
        assert native_status(info)["code"] == code
    run(handle, "json_create_index", name="y" * 256, field_path="$.x", index_type="tag")
    assert run(handle, "json_drop_index", name="by_age") == '{"type":"bool","data":true}'
    assert run(handle, "json_drop_index", name="by_age") == '{"type":"bool","data":false}'
    run(handle, "json_create_index", name="by_age", field_path="$.age", index_type="numeric")
    assert run(handle, "json_list_indexes", space="other") == (
        '{"type":"json_index_list","data":{"items":[],"has_more":false,"cursor":null}}')
