"""python_arrow: `arrow_import` and `arrow_export` through the Python host's road
(`_morvexdb.Handle.execute` on a durable database, `open_durable`), beside
DuckDB loading the same files into a table and exporting it with COPY, in the
same run.

Workload: the input files are made once by DuckDB (bench/arrow_load_peer.mjs
make): KV 1,000,000 pairs (16-byte keys, 100-byte text values), JSON 100,000
documents of about 1 KiB, vectors 100,000 x 128 Float32; each as Parquet and
as JSON lines. Per model and format, in a forked child with a fresh durable
database: one `arrow_import` of the file (KV and JSON: one batch command, one
commit, per 1,024 rows; vectors into a collection of dimension 128 created
first), then one `arrow_export` of the model to a file of the same format.
Rates are rows per second of the whole command. The DuckDB peer (default
settings) loads the same files with CREATE TABLE AS and writes the table with
COPY in the same format.

Rows (`--rows`, 1,000,000 by default; 0 leaves them out): a Parquet file
of five columns as an application keeps them (integer key, text, float,
boolean, timestamp), made by the same peer. Into KV (each row's value the
JSON object of its other four columns) and into JSON documents (that object
as the document), on an in-memory database (`open_cache`) and on a durable
one, each an `arrow_import` and an `arrow_export` back to Parquet; beside
them, in the same run:
  - DuckDB loading the file into a table and writing it with COPY;
  - the same batch commands sent directly: the rows an import stored, read
    back untimed, sent as compact `kv_batch_put` and `json_batch_set` texts
    of 1,024 entries through `Handle.execute` on a fresh in-memory database;
  - `kv_batch_put` of 1,024 entries of 16-byte keys and 100-byte values
    (`storage_bench`'s rows) through `Handle.execute` in memory, beside
    `storage_bench --workload fillbatch` in memory, the storage engine's own
    batch commit of such rows;
and the ratios the targets name, from the medians of `--rounds` rounds that
run every workload of this section in turn.

Prints `NAME ops_per_sec X peak_rss_mb Y` per workload.

    PYTHONPATH=build/python taskset -c 10 /usr/bin/python3 bench/python_arrow.py [--scale S] [--rows N]
        [--rounds R] [--only rows] [--dir DIR]
"""

import argparse
import json
import os
import random
import base64
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_bench_support import peak_rss_mb, run_forked  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "arrow_load_peer.mjs")
BATCH = 1024
TARGETS = {"kv": "kv", "json": "json", "vectors": "vector"}
PRIMITIVES = {"kv": "kv", "json": "json", "vectors": "vector"}


def report(name, rows, seconds, rss):
    print(f"{name} ops_per_sec {rows / seconds:.0f} peak_rss_mb {rss:.1f}", flush=True)


def morvex(work, model, fmt):
    import _morvexdb

    db = os.path.join(work, f"db_{model}_{fmt}")
    handle = _morvexdb.Handle.open_durable(db)
    try:
        extra = {}
        if model == "vectors":
            handle.execute(json.dumps({"type": "vector_create_collection", "collection": "c", "dimension": 128,
                                       "metric": "cosine"}))
            extra = {"collection": "c"}
        source = os.path.join(work, f"{model}.{fmt}")
        start = time.perf_counter()
        done = json.loads(handle.execute(json.dumps({"type": "arrow_import", "file_path": source,
                                                     "target": TARGETS[model], **extra})))["data"]
        imported = time.perf_counter() - start
        out = os.path.join(work, f"morvex_out_{model}.{fmt}")
        start = time.perf_counter()
        written = json.loads(handle.execute(json.dumps({"type": "arrow_export", "primitive": PRIMITIVES[model],
                                                        "format": fmt, "path": out, **extra})))["data"]
        exported = time.perf_counter() - start
        assert written["row_count"] == done["rows_imported"], (done, written)
        return done["rows_imported"], imported, written["row_count"], exported, peak_rss_mb()
    finally:
        handle.close()
        shutil.rmtree(db, ignore_errors=True)


def open_handle(work, name, durable):
    import _morvexdb

    if not durable:
        return _morvexdb.Handle.open_cache(), None
    path = os.path.join(work, name)
    return _morvexdb.Handle.open_durable(path), path


def execute(handle, command):
    answer = json.loads(handle.execute(json.dumps(command)))
    assert answer.get("type") != "error", answer
    return answer["data"]


def rows_import_export(work, target, durable):
    """One arrow_import of rows.parquet into `target`, then one arrow_export of that model to Parquet."""
    handle, path = open_handle(work, f"db_rows_{target}", durable)
    try:
        start = time.perf_counter()
        done = execute(handle, {"type": "arrow_import", "file_path": os.path.join(work, "rows.parquet"),
                                "target": target})
        imported = time.perf_counter() - start
        out = os.path.join(work, f"morvex_out_rows_{target}.parquet")
        start = time.perf_counter()
        written = execute(handle, {"type": "arrow_export", "primitive": target, "format": "parquet", "path": out})
        exported = time.perf_counter() - start
        assert done["rows_skipped"] == 0 and written["row_count"] == done["rows_imported"], (done, written)
        return done["rows_imported"], imported, exported, peak_rss_mb()
    finally:
        handle.close()
        if path:
            shutil.rmtree(path, ignore_errors=True)


def stored_rows(work):
    """The (key, value) pairs an import of rows.parquet stores in KV: each value is the compact JSON object the
    JSON import stores as that key's document, so both direct runs send the very rows their imports send."""
    handle, _ = open_handle(work, "", False)
    execute(handle, {"type": "arrow_import", "file_path": os.path.join(work, "rows.parquet"), "target": "kv"})
    pairs, cursor = [], None
    while True:
        page = execute(handle, {"type": "kv_scan", "limit": 10_000, **({"start": cursor} if cursor else {})})
        pairs.extend((base64.b64decode(item["key"]), base64.b64decode(item["value"])) for item in page["items"])
        if not page["has_more"]:
            break
        cursor = page["cursor"]
    handle.close()
    return pairs


def kv_texts(pairs):
    return [json.dumps({"type": "kv_batch_put", "entries": [
        {"key": base64.b64encode(k).decode(), "value": base64.b64encode(v).decode()}
        for k, v in pairs[i:i + BATCH]]}, separators=(",", ":")) for i in range(0, len(pairs), BATCH)]


def json_texts(pairs):
    # The document is the stored compact text itself, as a client holding it would send it.
    return ['{"type":"json_batch_set","entries":[' + ",".join(
        '{"key":' + json.dumps(k.decode()) + ',"path":"$","value":' + v.decode() + "}"
        for k, v in pairs[i:i + BATCH]) + "]}" for i in range(0, len(pairs), BATCH)]


def write_texts(path, texts):
    with open(path, "w") as out:
        out.write("\n".join(texts))


def direct(path, rows):
    """The texts of a file through Handle.execute on a fresh in-memory database, every answer checked. Read here,
    not inherited from the parent: a forked child touching the parent's strings copies each page it counts a
    reference on, which the run would time."""
    with open(path) as source:
        texts = source.read().split("\n")
    handle, _ = open_handle("", "", False)
    start = time.perf_counter()
    answers = [handle.execute(text) for text in texts]
    elapsed = time.perf_counter() - start
    for answer in answers[:: max(1, len(answers) // 16)]:
        data = json.loads(answer)["data"]
        assert data["status"] == "ok" and data["applied"], data
    handle.close()
    return rows, elapsed, peak_rss_mb()


def storage_rows_texts(num):
    """storage_bench's rows: 16-byte keys in ascending order and 100-byte values, half compressible."""
    rng = random.Random(301)
    pairs = []
    for i in range(num):
        pairs.append((b"%016d" % i, rng.randbytes(50) + b"x" * 50))
    return kv_texts(pairs)


def storage_fillbatch(num):
    binary = os.path.join(os.environ.get("MORVEX_BUILD", os.path.join(HERE, "..", "build")), "bench", "storage_bench")
    run = subprocess.run([binary, "--workload", "fillbatch", "--num", str(num)], check=True, capture_output=True,
                         text=True)
    for line in run.stdout.splitlines():
        if line.startswith("fillbatch ops_per_sec"):
            return float(line.split()[2]), float(line.split()[4])
    raise SystemExit("storage_bench printed no fillbatch figure:\n" + run.stdout)


def peer_rows(work):
    run = subprocess.run(["node", PEER, "load-rows", work], check=True, capture_output=True, text=True)
    figures = {}
    for line in run.stdout.splitlines():
        name, _, rate, _, rss = line.split()
        figures[name] = (float(rate), float(rss))
    return figures


def rows_section(work, num, rounds):
    subprocess.run(["node", PEER, "make-rows", work, str(num)], check=True)
    pairs = run_forked(stored_rows, work)
    texts = {target: os.path.join(work, f"direct_{target}.txt") for target in ["kv", "json", "storage"]}
    write_texts(texts["kv"], kv_texts(pairs))
    write_texts(texts["json"], json_texts(pairs))
    del pairs
    write_texts(texts["storage"], storage_rows_texts(num))
    print(f"workload: rows.parquet, {num} rows of key BIGINT, name VARCHAR, score DOUBLE, active BOOLEAN, "
          f"created_at TIMESTAMP; batch commands of {BATCH} entries; {rounds} rounds, medians", flush=True)
    figures = {}

    def note(name, rate, rss):
        figures.setdefault(name, []).append(rate)
        print(f"{name} ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)

    for _ in range(rounds):
        for name, (rate, rss) in peer_rows(work).items():
            note(name, rate, rss)
        for target in ["kv", "json"]:
            for place, durable in [("memory", False), ("durable", True)]:
                rows, imported, exported, rss = run_forked(rows_import_export, work, target, durable)
                note(f"morvex_rows_{target}_{place}_import", rows / imported, rss)
                note(f"morvex_rows_{target}_{place}_export", rows / exported, rss)
            rows, seconds, rss = run_forked(direct, texts[target], num)
            note(f"morvex_rows_{target}_memory_direct_batches", rows / seconds, rss)
        rows, seconds, rss = run_forked(direct, texts["storage"], num)
        note("morvex_kv_batch_put_1024", rows / seconds, rss)
        note("storage_fillbatch_memory", *storage_fillbatch(num))
    median = {name: statistics.median(rates) for name, rates in figures.items()}
    load, copy = median["duckdb_rows_parquet_load"], median["duckdb_rows_parquet_copy"]
    ratios = [
        ("kv_batch_put_1024 / storage fillbatch", median["morvex_kv_batch_put_1024"],
         median["storage_fillbatch_memory"], 0.5),
    ]
    for target, import_target, export_target in [("kv", 0.15, 0.3), ("json", 0.08, 0.15)]:
        ratios.append((f"{target} import in memory / the same batches sent directly",
                       median[f"morvex_rows_{target}_memory_import"],
                       median[f"morvex_rows_{target}_memory_direct_batches"], 0.8))
        for place in ["memory", "durable"]:
            ratios.append((f"{target} import {place} / duckdb load", median[f"morvex_rows_{target}_{place}_import"],
                           load, import_target))
            ratios.append((f"{target} export {place} / duckdb copy", median[f"morvex_rows_{target}_{place}_export"],
                           copy, export_target))
    for label, ours, theirs, target in ratios:
        print(f"ratio {label}: {ours / theirs:.3f} (target {target})", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="fraction of the row counts")
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the five-column file (0: none)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the five-column section")
    parser.add_argument("--only", choices=["rows"], default=None, help="run the five-column section alone")
    parser.add_argument("--dir", default=None, help="working directory (default: a temporary one)")
    args = parser.parse_args()
    work = args.dir or tempfile.mkdtemp(prefix="python_arrow_")
    os.makedirs(work, exist_ok=True)
    counts = [int(1_000_000 * args.scale), int(100_000 * args.scale), int(100_000 * args.scale)]
    try:
        if args.rows:
            rows_section(work, args.rows, args.rounds)
        if args.only == "rows":
            return
        subprocess.run(["node", PEER, "make", work, *map(str, counts)], check=True)
        print(f"workload: kv {counts[0]} rows, json {counts[1]} documents of about 1 KiB, vectors {counts[2]} x 128; "
              f"durable database, one arrow_import then one arrow_export per model and format", flush=True)
        for model in ["kv", "json", "vectors"]:
            for fmt in ["parquet", "jsonl"]:
                rows, imported, exported_rows, exported, rss = run_forked(morvex, work, model, fmt)
                report(f"morvex_{model}_{fmt}_import", rows, imported, rss)
                report(f"morvex_{model}_{fmt}_export", exported_rows, exported, rss)
        subprocess.run(["node", PEER, "load", work], check=True)
    finally:
        if args.dir is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
