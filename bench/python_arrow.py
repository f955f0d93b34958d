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

Prints `NAME ops_per_sec X peak_rss_mb Y` per workload.

    PYTHONPATH=build/python taskset -c 10 /usr/bin/python3 bench/python_arrow.py [--scale S] [--dir DIR]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_bench_support import peak_rss_mb, run_forked  # noqa: E402

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "arrow_load_peer.mjs")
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="fraction of the row counts")
    parser.add_argument("--dir", default=None, help="working directory (default: a temporary one)")
    args = parser.parse_args()
    work = args.dir or tempfile.mkdtemp(prefix="python_arrow_")
    os.makedirs(work, exist_ok=True)
    counts = [int(1_000_000 * args.scale), int(100_000 * args.scale), int(100_000 * args.scale)]
    try:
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
