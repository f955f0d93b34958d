"""arrow_export through _morvexdb.Handle, and the vector and graph targets of arrow_import: every
model of a branch written as Parquet, CSV and JSON lines reads in DuckDB and hyparquet as the
model holds it and imports into a fresh database equal; paging and limits; a failed export
leaves the earlier file whole; the vector import's row rules; the graph refusals with their codes,
messages and column indexes; a graph import is one commit, refused whole above the bound."""

import base64
import json
import os
import re
import struct
import subprocess
import sys

import pytest

import _morvexdb
from morvex_test_support import b64, execute, native_status, run
from test_arrow_import import JS_DIR, arrow_import, duckdb_rows, handle, js_peers_missing  # noqa: F401

METRICS = ["cosine", "euclidean", "dot_product"]


def hyparquet_rows(path, tmp_path):
    out = tmp_path / "hyparquet_view.jsonl"
    subprocess.run(["node", os.path.join(JS_DIR, "hyparquet_peer.mjs"), "read", str(path), str(out)], check=True)
    return [json.loads(line) for line in out.read_text().splitlines()]


def export(handle, **fields):
    return execute(handle, "arrow_export", **fields)["data"]


def refused(handle, kind, **fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, kind, **fields)
    status = native_status(excinfo)
    return status["code"], status["message"]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def kv_pairs():
    pairs = [(f"k{i:03d}".encode(), f"value {i} é".encode()) for i in range(20)]
    pairs += [(b"\xff\x00bin", b"text"), (b"utf8-key", b"\x80\x81"), (b"both\xfe", b"\x00\xff")]
    return pairs


def cell(data):
    try:
        return data.decode("utf-8"), "utf8"
    except UnicodeDecodeError:
        return base64.b64encode(data).decode(), "base64"


def fill(handle):
    """A branch holding every model; returns what each export must hold."""
    for key, value in kv_pairs():
        run(handle, "kv_put", key=b64(key), value=b64(value))
    docs = {f"d{i:02d}": {"b": i, "a": [1, {"z": None, "y": "é"}], "t": f"doc {i}"} for i in range(12)}
    for key, doc in docs.items():
        run(handle, "json_set", key=key, path="$", value=doc)
    for i in range(15):
        run(handle, "event_append", event_type="odd" if i % 2 else "even", payload={"i": i, "b": "x", "a": [i]})
    vectors = {}
    for m, metric in enumerate(METRICS):
        name = f"c_{metric}"
        run(handle, "vector_create_collection", collection=name, dimension=8, metric=metric)
        for i in range(10):
            vec = [f32(0.1 * (i + 1) + j * 0.37 - m) for j in range(8)]
            meta = {"n": i, "tag": f"t{i}"} if i % 3 else None
            fields = {"metadata": meta} if meta is not None else {}
            run(handle, "vector_upsert", collection=name, key=f"v{i:02d}", vector=vec, **fields)
            vectors.setdefault(name, {})[f"v{i:02d}"] = (vec, meta)
    run(handle, "graph_create", graph="g")
    for i in range(6):
        fields = {}
        if i % 2 == 0:
            fields["properties"] = {"rank": i, "name": f"node {i}"}
        if i == 1:
            fields["binding"] = {"target": {"primitive": "kv", "space": "default", "key": "k001"}}
        if i == 3:
            fields["binding"] = {"target": {"primitive": "json", "branch": "default", "space": "default", "key": "d01"}}
        run(handle, "graph_add_node", graph="g", node_id=f"n{i}", **fields)
    edges = []
    for i in range(6):
        for j in (1, 2):
            dst = f"n{(i + j) % 6}"
            fields = {"properties": {"w": i * j}} if j == 1 else {}
            run(handle, "graph_add_edge", graph="g", src=f"n{i}", edge_type="link", dst=dst,
                weight=0.5 * i + j, **fields)
            edges.append((f"n{i}", "link", dst, 0.5 * i + j, {"w": i * j} if j == 1 else None))
    return docs, vectors, edges


def vector_data(handle, collection, key):
    got = execute(handle, "vector_get", collection=collection, key=key)["data"]
    return got["value"]["data"] if got["found"] else None


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def check_rows(kind, rows, docs, vectors, edges, collection=None):
    """Rows as a reader gives them (numbers as numbers) against the model."""
    if kind == "kv":
        want = sorted((cell(k) + cell(v)) for k, v in kv_pairs())
        got = sorted((r["key"], r["key_encoding"], r["value"], r["value_encoding"]) for r in rows)
        assert got == sorted((a, b, c, d) for a, b, c, d in want)
    elif kind == "json":
        assert [r["key"] for r in rows] == sorted(docs)
        for r in rows:
            assert r["document"] == compact(docs[r["key"]])
            assert int(r["document_version"]) >= 1
    elif kind == "event":
        assert [int(r["sequence"]) for r in rows] == list(range(len(rows)))
        for r in rows:
            i = int(r["sequence"])
            assert r["payload"] == compact({"i": i, "b": "x", "a": [i]})
            assert r["event_type"] == ("odd" if i % 2 else "even")
            assert len(r["hash"]) > 0
    elif kind == "vector":
        assert [r["key"] for r in rows] == sorted(vectors[collection])
        for r in rows:
            vec, meta = vectors[collection][r["key"]]
            assert [f32(x) for x in r["embedding"]] == vec
            assert r["metadata"] == (None if meta is None else compact(meta))
    elif kind == "graph_nodes":
        assert [r["node_id"] for r in rows] == [f"n{i}" for i in range(6)]
        for r in rows:
            i = int(r["node_id"][1:])
            assert r["properties"] == (compact({"rank": i, "name": f"node {i}"}) if i % 2 == 0 else None)
        assert rows[1]["binding"] == '{"target":{"key":"k001","primitive":"kv","space":"default"}}'
        assert rows[3]["binding"] == \
            '{"target":{"branch":"default","key":"d01","primitive":"json","space":"default"}}'
        assert rows[0]["binding"] is None
    elif kind == "graph_edges":
        got = [(r["src"], r["edge_type"], r["dst"], float(r["weight"]),
                None if r["properties"] is None else json.loads(r["properties"])) for r in rows]
        assert sorted(got) == sorted(edges, key=lambda e: e) or sorted(got, key=str) == sorted(edges, key=str)
        assert [r["src"] for r in rows] == sorted(r["src"] for r in rows)


def same_number(v):
    """JSON numbers as exact text, so a reader's 1 and another's 1.0 compare alike."""
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return [same_number(x) for x in v] if isinstance(v, list) else v
    return str(int(v)) if float(v).is_integer() else repr(float(v))


def read_back(handle, kind, path, tmp_path, fmt):
    """What DuckDB (and for Parquet hyparquet) reads from the file, the same for both."""
    rows = duckdb_rows(path, tmp_path)
    if fmt == "parquet":
        assert [{k: same_number(v) for k, v in r.items()} for r in hyparquet_rows(path, tmp_path)] == \
               [{k: same_number(v) for k, v in r.items()} for r in rows], path
    return rows


def test_every_model_round_trips_through_each_format(handle, tmp_path):
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    docs, vectors, edges = fill(handle)
    for fmt, ext in [("parquet", "parquet"), ("csv", "csv"), ("jsonl", "jsonl")]:
        out = tmp_path / fmt
        fresh = _morvexdb.Handle.open_cache()
        try:
            for kind in ["kv", "json", "event"]:
                path = out / f"{kind}.{ext}"
                done = export(handle, primitive=kind, format=fmt, path=str(path))
                assert done["paths"] == [str(path)] and done["size_bytes"] == path.stat().st_size
                rows = read_back(handle, kind, path, tmp_path, fmt)
                assert done["row_count"] == len(rows)
                check_rows(kind, rows, docs, vectors, edges)
                target = {"kv": "kv", "json": "json", "event": "event"}[kind]
                got = arrow_import(fresh, file_path=str(path), target=target)
                assert got["rows_imported"] == len(rows) and got["rows_skipped"] == 0
            for key, value in kv_pairs():
                assert base64.b64decode(execute(fresh, "kv_get", key=b64(key))["data"]["value"]["value"]) == value
            for key, doc in docs.items():
                assert execute(fresh, "json_get", key=key, path="$")["data"]["value"]["value"] == doc
            events = execute(fresh, "event_range", start_seq=0, direction="forward")["data"]["items"]
            assert [(e["event"]["event_type"], e["event"]["payload"]) for e in events] == \
                   [("odd" if i % 2 else "even", {"i": i, "b": "x", "a": [i]}) for i in range(15)]
            if fmt != "csv":
                for m, metric in enumerate(METRICS):
                    name = f"c_{metric}"
                    path = out / f"{name}.{ext}"
                    done = export(handle, primitive="vector", format=fmt, path=str(path), collection=name)
                    rows = read_back(handle, "vector", path, tmp_path, fmt)
                    assert done["row_count"] == 10
                    check_rows("vector", rows, docs, vectors, edges, name)
                    run(fresh, "vector_create_collection", collection=name, dimension=8, metric=metric)
                    assert arrow_import(fresh, file_path=str(path), target="vector", collection=name)[
                        "rows_imported"] == 10
                    for key, (vec, meta) in vectors[name].items():
                        got = vector_data(fresh, name, key)
                        assert [f32(x) for x in got["embedding"]] == vec
                        assert got.get("metadata") == meta
                if fmt == "parquet":
                    schema = tmp_path / "schema.json"
                    subprocess.run(["node", os.path.join(JS_DIR, "arrow_rs_peer.mjs"), "schema",
                                    str(out / f"c_cosine.{ext}"), str(schema)], check=True)
                    fields = json.loads(schema.read_text())["fields"]
                    assert [(f["name"], f["format"], f["nullable"]) for f in fields] == [
                        ("key", "u", False), ("embedding", "+w:8", False), ("metadata", "u", True),
                        ("version", "L", False), ("timestamp", "L", False), ("vector_revision", "L", False)]
                    assert fields[1]["children"] == [{"name": "item", "format": "f", "nullable": True,
                                                      "children": []}]
            else:
                assert refused(handle, "arrow_export", primitive="vector", format="csv",
                               path=str(out / "v.csv")) == (
                    "invalid_argument.executor.arrow_format",
                    "vector export to CSV is not supported: embeddings are nested list columns CSV cannot "
                    "represent; export vectors as jsonl or parquet")
            path = out / f"g.{ext}"
            done = export(handle, primitive="graph", format=fmt, path=str(path), graph="g")
            nodes, edges_path = out / f"g_nodes.{ext}", out / f"g_edges.{ext}"
            assert done["paths"] == [str(nodes), str(edges_path)] and not path.exists()
            assert done["row_count"] == 6 + 12
            assert done["size_bytes"] == nodes.stat().st_size + edges_path.stat().st_size
            check_rows("graph_nodes", read_back(handle, "graph", nodes, tmp_path, fmt), docs, vectors, edges)
            check_rows("graph_edges", read_back(handle, "graph", edges_path, tmp_path, fmt), docs, vectors, edges)
            run(fresh, "graph_create", graph="g")
            got = arrow_import(fresh, file_path=str(path), target="graph", graph="g")
            assert got["rows_imported"] == 18 and got["rows_skipped"] == 0
            again = tmp_path / f"again_{fmt}" / f"g.{ext}"
            export(fresh, primitive="graph", format=fmt, path=str(again), graph="g")
            strip = lambda rows: [{k: v for k, v in r.items() if k not in ("version", "timestamp")} for r in rows]
            for suffix in ("nodes", "edges"):
                assert strip(duckdb_rows(again.parent / f"g_{suffix}.{ext}", tmp_path)) == \
                       strip(duckdb_rows(out / f"g_{suffix}.{ext}", tmp_path))
        finally:
            fresh.close()


def test_paging_and_limits(handle, tmp_path):
    run(handle, "kv_batch_put", entries=[{"key": b64(f"k{i:05d}"), "value": b64(str(i))} for i in range(1000)])
    run(handle, "kv_batch_put", entries=[{"key": b64(f"k{i:05d}"), "value": b64(str(i))} for i in range(1000, 2000)])
    run(handle, "kv_batch_put", entries=[{"key": b64(f"k{i:05d}"), "value": b64(str(i))} for i in range(2000, 2500)])
    path = tmp_path / "kv.jsonl"
    cases = [(None, 2500), (1500, 1500), (2499, 2499), (0, 0), (1000, 1000), (3000, 2500)]
    for limit, rows in cases:
        fields = {"limit": limit} if limit is not None else {}
        done = export(handle, primitive="kv", format="jsonl", path=str(path), **fields)
        lines = path.read_text().splitlines()
        assert done["row_count"] == rows == len(lines), limit
        assert [json.loads(l)["key"] for l in lines] == [f"k{i:05d}" for i in range(rows)]
        assert done["size_bytes"] == path.stat().st_size
    # Limit 0 still writes a file: Parquet with the six columns and no row.
    done = export(handle, primitive="kv", format="parquet", path=str(tmp_path / "empty.parquet"), limit=0)
    assert done["row_count"] == 0 and done["size_bytes"] == (tmp_path / "empty.parquet").stat().st_size > 0
    # A prefix narrows the listing.
    done = export(handle, primitive="kv", format="csv", path=str(tmp_path / "p.csv"), prefix="k0001")
    assert done["row_count"] == 10
    # JSON documents page like keys; events are one read, filtered by type, a prefix ignored.
    run(handle, "json_batch_set", entries=[{"key": f"d{i:04d}", "path": "$", "value": {"i": i}} for i in range(1000)])
    run(handle, "json_batch_set", entries=[{"key": f"d{i:04d}", "path": "$", "value": {"i": i}}
                                           for i in range(1000, 1200)])
    for limit, rows in [(None, 1200), (1001, 1001), (0, 0)]:
        fields = {"limit": limit} if limit is not None else {}
        done = export(handle, primitive="json", format="jsonl", path=str(path), **fields)
        lines = [json.loads(l) for l in path.read_text().splitlines()]
        assert done["row_count"] == rows == len(lines)
        assert [l["document"] for l in lines] == [f'{{"i":{i}}}' for i in range(rows)]
    run(handle, "event_batch_append", entries=[{"event_type": f"t{i % 3}", "payload": {"i": i}} for i in range(30)])
    for fields, sequences in [({}, list(range(30))), ({"event_type": "t1"}, list(range(1, 30, 3))),
                              ({"event_type": "t1", "limit": 4, "prefix": "x", "collection": "c"}, [1, 4, 7, 10])]:
        done = export(handle, primitive="event", format="jsonl", path=str(path), **fields)
        assert [json.loads(l)["sequence"] for l in path.read_text().splitlines()] == sequences
    # A graph of 1,500 nodes, one of them with 2,500 outgoing edges: every edge once.
    run(handle, "graph_create", graph="big")
    ops = [{"type": "upsert_node", "node_id": f"n{i:04d}", "data": {}} for i in range(1500)]
    for chunk in range(0, 1500, 500):
        run(handle, "graph_batch_write", graph="big", operations=ops[chunk:chunk + 500])
    for chunk in range(0, 2500, 500):
        run(handle, "graph_batch_write", graph="big", operations=[
            {"type": "upsert_edge", "src": "n0007", "edge_type": f"t{j // 1500}", "dst": f"n{j % 1500:04d}",
             "data": {"weight": float(j)}} for j in range(chunk, chunk + 500)])
    out = tmp_path / "out" / "g.jsonl"
    done = export(handle, primitive="graph", format="jsonl", path=str(out), graph="big")
    nodes = (out.parent / "g_nodes.jsonl").read_text().splitlines()
    edges = [json.loads(l) for l in (out.parent / "g_edges.jsonl").read_text().splitlines()]
    assert len(nodes) == 1500 and len(edges) == 2500 and done["row_count"] == 4000
    assert len({(e["src"], e["edge_type"], e["dst"]) for e in edges}) == 2500
    assert sorted(e["weight"] for e in edges) == [float(j) for j in range(2500)]
    done = export(handle, primitive="graph", format="jsonl", path=str(out), graph="big", limit=1200)
    assert done["row_count"] == 1200 + 1200
    # The limit counts edges in node order: 3 of the first node, then the first 2 of the second.
    run(handle, "graph_create", graph="small")
    run(handle, "graph_batch_write", graph="small", operations=[
        {"type": "upsert_node", "node_id": n, "data": {}} for n in "abcdef"] + [
        {"type": "upsert_edge", "src": src, "edge_type": "e", "dst": dst, "data": {"weight": 1.0}}
        for src, dsts in [("a", "bcd"), ("b", "cdef")] for dst in dsts])
    done = export(handle, primitive="graph", format="jsonl", path=str(out), graph="small", limit=5)
    edges = [json.loads(l) for l in (out.parent / "g_edges.jsonl").read_text().splitlines()]
    assert [(e["src"], e["dst"]) for e in edges] == [("a", "b"), ("a", "c"), ("a", "d"), ("b", "c"), ("b", "d")]
    assert done["row_count"] == 5 + 5
    # Vectors page by key with the limit and the prefix.
    run(handle, "vector_create_collection", collection="many", dimension=2, metric="cosine")
    for chunk in range(0, 2500, 1000):
        run(handle, "vector_batch_upsert", collection="many", entries=[
            {"key": f"v{i:05d}", "vector": [1.0, float(i)]} for i in range(chunk, min(chunk + 1000, 2500))])
    for fields, keys in [({}, [f"v{i:05d}" for i in range(2500)]), ({"limit": 1500}, [f"v{i:05d}" for i in range(1500)]),
                         ({"prefix": "v0002", "limit": 50},
                          sorted(k for k in (f"v{i:05d}" for i in range(2500)) if k.startswith("v0002"))[:50]),
                         ({"prefix": "none"}, []), ({"limit": 0}, [])]:
        done = export(handle, primitive="vector", format="jsonl", path=str(path), collection="many", **fields)
        lines = [json.loads(l) for l in path.read_text().splitlines()]
        assert [l["key"] for l in lines] == keys and done["row_count"] == len(keys), fields


def test_the_whole_space_kv_export_is_the_listed_export_byte_for_byte(handle, tmp_path):
    """A KV export without a prefix reads the space in scan pages; one through a prefix every key shares
    lists the keys and reads them in batches: the files must be the same bytes, limits and page borders
    included."""
    for i in range(2100):
        value = (f"value {i} \u00e9" if i % 3 else "").encode() + (b"\xff" if i % 7 == 0 else b"")
        run(handle, "kv_put", key=b64(f"k{i:05d}".encode()), value=b64(value))
    for fmt in ["parquet", "csv", "jsonl"]:
        for limit in [None, 1, 999, 1000, 1001, 2100, 5000]:
            extra = {} if limit is None else {"limit": limit}
            whole, listed = tmp_path / f"whole_{limit}.{fmt}", tmp_path / f"listed_{limit}.{fmt}"
            a = export(handle, primitive="kv", format=fmt, path=str(whole), **extra)
            b = export(handle, primitive="kv", format=fmt, path=str(listed), prefix="k", **extra)
            assert a["row_count"] == b["row_count"] == min(limit or 2100, 2100), (fmt, limit)
            assert whole.read_bytes() == listed.read_bytes(), (fmt, limit)


def test_a_failed_export_leaves_the_earlier_file_whole(handle, tmp_path):
    target = tmp_path / "out.csv"
    earlier = b"earlier content, " * 4096
    target.write_bytes(earlier)
    script = """
import base64, json, resource, signal, sys
import _morvexdb
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
h = _morvexdb.Handle.open_cache()
for chunk in range(4):
    h.execute(json.dumps({"type": "kv_batch_put", "entries": [
        {"key": base64.b64encode(f"k{i:06d}".encode()).decode(), "value": base64.b64encode(b"v" * 200).decode()}
        for i in range(chunk * 1000, chunk * 1000 + 1000)]}))
resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))
try:
    h.execute(json.dumps({"type": "arrow_export", "primitive": "kv", "format": "csv", "path": sys.argv[1]}))
    print("exported")
except _morvexdb.MorvexNativeError as e:
    status = json.loads(e.args[0])
    print(status["code"], status["message"].split(":")[0])
"""
    env = dict(os.environ)
    child = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True, text=True, env=env,
                           timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "unavailable.executor.arrow_io failed to write CSV batch"
    assert target.read_bytes() == earlier
    assert sorted(os.listdir(tmp_path)) == ["out.csv"]
    # Over a longer file, a successful export leaves exactly the new content.
    run(handle, "kv_put", key=b64("a"), value=b64("b"))
    done = export(handle, primitive="kv", format="csv", path=str(target))
    assert target.read_text() == "key,key_encoding,value,value_encoding,version,timestamp\n" + \
        target.read_text().splitlines()[1] + "\n"
    assert done["size_bytes"] == target.stat().st_size < len(earlier)
    assert sorted(os.listdir(tmp_path)) == ["out.csv"]


def test_a_document_taken_through_kv_comes_back_as_the_export_row(tmp_path):
    """A JSON export re-imported as KV folds the export's columns but the key (version and timestamp are never
    taken) into one object as the KV value; that pair exported and re-imported as JSON makes the object the
    document. Each step does what its command says; so each lap through KV wraps the document in the row it was
    exported as. Straight back into JSON, the document stays itself."""
    handle = _morvexdb.Handle.open_durable(str(tmp_path / "db"), ipc="off")

    def document():
        got = execute(handle, "json_get", key="d", path="$")["data"]["value"]
        return got["value"], got["document_version"]

    def lap(fmt):
        """The document's version when exported, and the document after one lap through KV."""
        json_file, kv_file = tmp_path / f"docs.{fmt}", tmp_path / f"pairs.{fmt}"
        export(handle, primitive="json", format=fmt, path=str(json_file))
        exported_version = document()[1]
        arrow_import(handle, file_path=str(json_file), target="kv")
        export(handle, primitive="kv", format=fmt, path=str(kv_file))
        arrow_import(handle, file_path=str(kv_file), target="json")
        return exported_version, document()[0]

    try:
        doc = {"alive": True, "n": [1, 2, 3]}
        for fmt in ["jsonl", "csv", "parquet"]:
            for _ in range(3):
                run(handle, "json_set", key="d", path="$", value=doc)
            path = tmp_path / f"straight.{fmt}"
            export(handle, primitive="json", format=fmt, path=str(path))
            _, version = document()
            assert arrow_import(handle, file_path=str(path), target="json")["rows_imported"] == 1
            assert document() == (doc, version + 1), fmt

            version, first = lap(fmt)
            assert first == {"document": compact(doc), "document_version": version}, fmt
            version, second = lap(fmt)
            assert second == {"document": compact(first), "document_version": version}, fmt
    finally:
        handle.close()


def write_vector_file(path, rows, fixed=None, item="DOUBLE"):
    """A Parquet file by DuckDB: key, embedding as LIST or fixed ARRAY, and optional columns."""
    values = ", ".join(rows)
    kind = f"{item}[{fixed}]" if fixed else f"{item}[]"
    subprocess.run(["node", os.path.join(JS_DIR, "duckdb_run.mjs"),
                    f"COPY (SELECT key, embedding::{kind} AS embedding, * EXCLUDE (key, embedding) FROM "
                    f"(VALUES {values}) t(key, embedding, tag)) TO '{path}' (FORMAT parquet)"], check=True)


def test_vector_import_row_rules(handle, tmp_path):
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    run(handle, "vector_create_collection", collection="c", dimension=2, metric="euclidean")
    path = tmp_path / "v.parquet"
    write_vector_file(path, ["('a', [1.0, 2.0], 'x')", "('b', [NULL, 1.0], 'y')", "('c', ['NaN'::DOUBLE, 1.0], 'z')",
                             "('d', [1e39, 1.0], 'w')", "('e', [1e-50, 3.0], 'v')", "(NULL, [1.0, 1.0], 'u')",
                             "('f', NULL, 't')"])
    done = arrow_import(handle, file_path=str(path), target="vector", collection="c")
    assert (done["rows_imported"], done["rows_skipped"], done["batches_processed"]) == (2, 5, 1)
    got = vector_data(handle, "c", "e")
    assert got["embedding"] == [0.0, 3.0] and got["metadata"] == {"tag": "v"}
    for key in "bcdf":
        assert vector_data(handle, "c", key) is None
    # List and fixed-size list, Float32 and Float64: the same entries.
    for fixed, item in [(None, "FLOAT"), (2, "FLOAT"), (2, "DOUBLE")]:
        run(handle, "vector_create_collection", collection=f"c{fixed}{item}", dimension=2, metric="cosine")
        write_vector_file(path, ["('a', [0.25, 2.5], 'x')"], fixed, item)
        arrow_import(handle, file_path=str(path), target="vector", collection=f"c{fixed}{item}")
        assert vector_data(handle, f"c{fixed}{item}", "a")["embedding"] == [0.25, 2.5]
    # A missing collection fails at the first usable row; a file without one succeeds.
    write_vector_file(path, ["('a', [NULL, 2.0], 'x')", "('b', [1.0, 2.0], 'y')"])
    assert refused(handle, "arrow_import", file_path=str(path), target="vector", collection="nope") == (
        "not_found.engine.vector_collection",
        "vector collection `nope` does not exist; create it with the desired distance metric before importing "
        "(Arrow import does not create vector collections)")
    write_vector_file(path, ["('a', [NULL, 2.0], 'x')"])
    assert arrow_import(handle, file_path=str(path), target="vector", collection="nope")["rows_skipped"] == 1
    # A duplicate key fails its batch; the earlier batch stays.
    rows = [f"('k{i:04d}', [1.0, {i}.0], 't')" for i in range(1024)] + ["('dup', [1.0, 1.0], 't')"] * 2
    write_vector_file(path, rows)
    run(handle, "vector_create_collection", collection="d", dimension=2, metric="cosine")
    code, message = refused(handle, "arrow_import", file_path=str(path), target="vector", collection="d")
    assert code == "invalid_argument.executor.vector_batch_duplicate_key"
    assert re.fullmatch(r"vector batch contains duplicate keys; 1024 rows were committed before this batch, "
                        r"up to version \d+", message), message
    assert execute(handle, "vector_count", collection="d")["data"] == 1024
    # A wrong dimension is the command's refusal per item: counted as skipped.
    write_vector_file(path, ["('a', [1.0, 2.0, 3.0], 'x')", "('b', [1.0, 2.0], 'x')"])
    done = arrow_import(handle, file_path=str(path), target="vector", collection="d")
    assert (done["rows_imported"], done["rows_skipped"]) == (1, 1)


def graph_files(tmp_path, nodes_sql, edges_sql, stem="g"):
    nodes, edges = tmp_path / f"{stem}_nodes.parquet", tmp_path / f"{stem}_edges.parquet"
    statements = []
    if nodes_sql is not None:
        statements.append(f"COPY ({nodes_sql}) TO '{nodes}' (FORMAT parquet)")
    if edges_sql is not None:
        statements.append(f"COPY ({edges_sql}) TO '{edges}' (FORMAT parquet)")
    subprocess.run(["node", os.path.join(JS_DIR, "duckdb_run.mjs"), *statements], check=True)
    return tmp_path / f"{stem}.parquet"


GOOD_NODES = "SELECT 'a' AS node_id UNION ALL SELECT 'b'"
GOOD_EDGES = "SELECT 'a' AS src, 'e' AS edge_type, 'b' AS dst, 1.5::DOUBLE AS weight"


def test_graph_import_and_export_refusals(handle, tmp_path):
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    run(handle, "graph_create", graph="g")
    graph = "invalid_argument.executor.arrow_graph"
    cases = [
        ("SELECT 'a' AS id", GOOD_EDGES, (graph, "graph import file is missing the `node_id` column")),
        (GOOD_NODES, "SELECT 'a' AS src, 'e' AS edge_type, 'b' AS dst",
         (graph, "graph import file is missing the `weight` column")),
        (GOOD_NODES, "SELECT 'a' AS src, 'b' AS dst, 1.0::DOUBLE AS weight",
         (graph, "graph import file is missing the `edge_type` column")),
        ("SELECT 1 AS node_id", GOOD_EDGES, (graph, "graph import expects a string column at index 0")),
        ("SELECT 7 AS x, NULL::VARCHAR AS node_id", GOOD_EDGES,
         (graph, "graph import requires a non-null id at column index 1 (file '{nodes}', column 'node_id', row 1)")),
        (GOOD_NODES, "SELECT 'a' AS src, 'e' AS edge_type, NULL::VARCHAR AS dst, 1.0::DOUBLE AS weight",
         (graph, "graph import requires a non-null id at column index 2 (file '{edges}', column 'dst', row 1)")),
        (GOOD_NODES, "SELECT 'a' AS src, 'e' AS edge_type, 'b' AS dst, NULL::DOUBLE AS weight",
         (graph, "graph import requires a non-null weight at column index 3 (file '{edges}', column 'weight', row 1)")),
        (GOOD_NODES, "SELECT 'a' AS src, 'e' AS edge_type, 'b' AS dst, 1::BIGINT AS weight",
         (graph, "graph import expects a float64 weight column at index 3")),
        ("SELECT 'a' AS node_id, 5 AS properties", GOOD_EDGES,
         (graph, "graph import expects a JSON string column at index 1")),
        ("SELECT 'a' AS node_id, '{bad' AS properties", GOOD_EDGES,
         (graph, "graph import properties cell is not valid JSON: ")),
        ("SELECT 'a' AS node_id, '{\"x\": 1}' AS binding", GOOD_EDGES,
         (graph, "graph import binding cell is not valid JSON: ")),
        (GOOD_NODES, "SELECT 'a' AS src, 'e' AS edge_type, 'b' AS dst, 1.0::DOUBLE AS weight, 'no' AS properties",
         (graph, "graph import properties cell is not valid JSON: ")),
    ]
    for i, (nodes, edges, (code, message)) in enumerate(cases):
        path = graph_files(tmp_path, nodes, edges, stem=f"case{i}")
        got = refused(handle, "arrow_import", file_path=str(path), target="graph", graph="g")
        # A refused cell names its file, column and row (from 1).
        message = message.format(nodes=tmp_path / f"case{i}_nodes.parquet", edges=tmp_path / f"case{i}_edges.parquet")
        assert got[0] == code and got[1].startswith(message) and (message.endswith(": ") or got[1] == message), \
            (i, got)
    assert execute(handle, "graph_list_nodes", graph="g")["data"]["items"] == []
    # A missing edge file writes nothing, though the node file is good.
    path = graph_files(tmp_path, GOOD_NODES, None, stem="lonely")
    assert refused(handle, "arrow_import", file_path=str(path), target="graph", graph="g") == (
        "invalid_argument.executor.arrow_input_missing", f"file not found: '{tmp_path / 'lonely_edges.parquet'}'")
    assert execute(handle, "graph_list_nodes", graph="g")["data"]["items"] == []
    # Null properties and bindings are no error; nodes carry no object type.
    path = graph_files(tmp_path, "SELECT 'a' AS node_id, NULL::VARCHAR AS properties, NULL::VARCHAR AS binding",
                       "SELECT * FROM (" + GOOD_EDGES + ") WHERE false", stem="nulls")
    done = arrow_import(handle, file_path=str(path), target="graph", graph="g")
    assert (done["rows_imported"], done["file_path"]) == (1, str(path))
    node = execute(handle, "graph_list_nodes", graph="g")["data"]["items"][0]
    assert node["node_id"] == "a" and node.get("object_type") is None and node.get("properties") is None
    # Export refusals, in the order the driver checks them.
    out = str(tmp_path / "x.parquet")
    blocker = tmp_path / "file"
    blocker.write_text("a file, not a directory")
    for fields, expected in [
        ({"primitive": "vector", "format": "csv"}, ("invalid_argument.executor.arrow_format",
                                                     "vector export to CSV is not supported: embeddings are nested "
                                                     "list columns CSV cannot represent; export vectors as jsonl or "
                                                     "parquet")),
        ({"primitive": "vector", "format": "parquet"}, ("invalid_argument.executor.arrow_collection",
                                                         "vector Arrow export requires a collection")),
        ({"primitive": "vector", "format": "parquet", "collection": "none"},
         ("not_found.engine.vector_collection", None)),
        ({"primitive": "graph", "format": "parquet"}, (graph, "graph Arrow export requires a graph")),
        ({"primitive": "graph", "format": "parquet", "graph": "none"}, ("not_found.engine.graph", None)),
        ({"primitive": "kv", "format": "csv", "path": str(blocker / "sub" / "x.csv")},
         ("unavailable.executor.arrow_io", f"failed to create output directory '{blocker / 'sub'}': ")),
    ]:
        fields = {"path": out, **fields}
        code, message = refused(handle, "arrow_export", **fields)
        assert code == expected[0], (fields, code, message)
        if expected[1] is not None:
            assert message == expected[1] or (expected[1].endswith(": ") and message.startswith(expected[1])), message
    assert not os.path.exists(out)


def test_graph_import_is_one_commit_refused_whole_above_the_bound(handle, tmp_path):
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    no_edges = "SELECT * FROM (" + GOOD_EDGES + ") WHERE false"
    # A new plain node is one row and the graph's metadata row one more: 4,095 nodes make 4,096 rows.
    for count, commits in [(4095, True), (4096, False)]:
        name = f"g{count}"
        run(handle, "graph_create", graph=name)
        path = graph_files(tmp_path, f"SELECT 'n' || lpad(i::VARCHAR, 5, '0') AS node_id FROM range({count}) t(i)",
                           no_edges, stem=name)
        version = execute(handle, "kv_put", key=b64("mark"), value=b64(name))["data"]["commit"]["version"]
        if commits:
            assert arrow_import(handle, file_path=str(path), target="graph", graph=name)["rows_imported"] == count
            assert len(execute(handle, "graph_list_nodes", graph=name, limit=5000)["data"]["items"]) == count
            # One commit: the next write takes the version right after the import's.
            after = execute(handle, "kv_put", key=b64("mark"), value=b64("x"))["data"]["commit"]["version"]
            assert after == version + 2
        else:
            code, _ = refused(handle, "arrow_import", file_path=str(path), target="graph", graph=name)
            assert code == "invalid_argument.engine.persistence"
            assert execute(handle, "graph_list_nodes", graph=name, limit=1)["data"]["items"] == []
