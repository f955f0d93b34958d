"""python_json: JSON-document writes and point reads per second through the
Python host's road (`_morvexdb.Handle.execute` on an in-memory database,
`open_cache`), on a space without secondary indexes and on one with three.

Workload: N operations (default 100,000) on one thread over N documents of
about 1 KiB each (an object with a numeric `age`, a tag `status`, a text
`bio` and filler fields); ids are the zero-padded decimal of a document index,
written and then read in one shuffled order (fixed seed). json_set is one
`json_set` of the whole document at "$", a commit of its own (with the
document's row and, on the indexed space, its three index entries); json_get
one `json_get` at "$". Command texts are built before the timed phase, so the
rate is the handle's: the integer guard, the command reader, the executor,
the engine and the result text. json_get_path reads one field of each
document (`json_get` at "$.status"). The indexed space has a numeric index on
`$.age`, a tag index on `$.status` and a text index on `$.bio`, created
before the documents.

Beside it, Python's sqlite3 on an in-memory database on the same documents:
one transaction per write (BEGIN, INSERT OR REPLACE of the document's
compact text, COMMIT), one SELECT of the whole text per get, and one
`json_extract(body, '$.status')` per path read.

Each workload runs in a forked child so that its peak resident memory is its
own. Prints a line stating the workload, then `NAME ops_per_sec X peak_rss_mb Y`
per workload.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_json.py [--num N]
"""

import argparse
import json
import random
import sqlite3
import time

from python_bench_support import peak_rss_mb, run_forked

DOCUMENT_BYTES = 1024
STATUSES = ["active", "idle", "blocked", "gone"]
INDEXES = [("by_age", "$.age", "numeric"), ("by_status", "$.status", "tag"), ("by_bio", "$.bio", "text")]


def workload_ids(num):
    ids = [f"doc{i:012d}" for i in range(num)]
    random.Random(42).shuffle(ids)
    return ids


def document(index):
    doc = {"age": index % 97, "status": STATUSES[index % len(STATUSES)],
           "bio": f"Bio of document {index}: likes tea, maps and long walks.", "tags": ["a", "b", "c"]}
    filler = 0
    while len(json.dumps(doc, separators=(",", ":"))) < DOCUMENT_BYTES:
        doc[f"field{filler:02d}"] = "x" * 40
        filler += 1
    return doc


def morvex(num, reads, indexed, path="$"):
    import _morvexdb

    ids = workload_ids(num)
    sets = [json.dumps({"type": "json_set", "key": doc_id, "path": "$", "value": document(i)},
                       separators=(",", ":")) for i, doc_id in enumerate(ids)]
    gets = [json.dumps({"type": "json_get", "key": doc_id, "path": path}, separators=(",", ":")) for doc_id in ids]
    handle = _morvexdb.Handle.open_cache()
    execute = handle.execute
    if indexed:
        for name, path, kind in INDEXES:
            execute(json.dumps({"type": "json_create_index", "name": name, "field_path": path, "index_type": kind}))
    start = time.perf_counter()
    for text in sets:
        execute(text)
    elapsed = time.perf_counter() - start
    if reads:
        start = time.perf_counter()
        for text in gets:
            result = execute(text)
        elapsed = time.perf_counter() - start
        assert json.loads(result)["data"]["found"], "the last read must find its document"
    handle.close()
    return num / elapsed, peak_rss_mb()


def sqlite(num, reads, path):
    ids = workload_ids(num)
    bodies = [json.dumps(document(i), separators=(",", ":")) for i in range(num)]
    db = sqlite3.connect(":memory:", isolation_level=None)
    db.execute("CREATE TABLE docs (id TEXT PRIMARY KEY, body TEXT NOT NULL)")
    execute = db.execute
    start = time.perf_counter()
    for doc_id, body in zip(ids, bodies):
        execute("BEGIN")
        execute("INSERT OR REPLACE INTO docs (id, body) VALUES (?, ?)", (doc_id, body))
        execute("COMMIT")
    elapsed = time.perf_counter() - start
    if reads:
        query = "SELECT body FROM docs WHERE id = ?" if path == "$" else \
            f"SELECT json_extract(body, '{path}') FROM docs WHERE id = ?"
        start = time.perf_counter()
        for doc_id in ids:
            row = execute(query, (doc_id,)).fetchone()
        elapsed = time.perf_counter() - start
        assert row is not None, "the last read must find its document"
    db.close()
    return num / elapsed, peak_rss_mb()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num", type=int, default=100_000, help="operations per workload")
    args = parser.parse_args()
    size = len(json.dumps(document(0), separators=(",", ":")))
    print(f"python_json: {args.num} ops per workload, documents of {size} bytes, 1 thread, "
          "Handle.execute on open_cache; indexed: numeric, tag and text index on the space; "
          "sqlite3: in memory, one transaction per write, json_extract for the path read")
    for name, function, workload in [
        ("morvex_json_set", morvex, (False, False)),
        ("morvex_json_get", morvex, (True, False)),
        ("morvex_json_get_path", morvex, (True, False, "$.status")),
        ("morvex_json_set_3_indexes", morvex, (False, True)),
        ("morvex_json_get_3_indexes", morvex, (True, True)),
        ("sqlite_json_set", sqlite, (False, "$")),
        ("sqlite_json_get", sqlite, (True, "$")),
        ("sqlite_json_get_path", sqlite, (True, "$.status")),
    ]:
        rate, rss = run_forked(function, args.num, *workload)
        print(f"{name} ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)


if __name__ == "__main__":
    main()
