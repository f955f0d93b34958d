"""python_vector: vector batch upserts and top-k similarity queries per second through the Python
host's road (`_morvexdb.Handle.execute` on an in-memory database, `open_cache`, and for the batch
upsert also on a durable one, `open_durable`), beside a plain brute-force scan of the same vectors.

Workload: N seeded clustered vectors (default 100,000) of dimension 128 in one collection (metric
euclidean, no embedding model): 100 cluster centres drawn uniformly from [-1, 1] per dimension, each
vector a random centre plus Gaussian noise of standard deviation 0.15, keys the zero-padded decimal
of the vector's index, no metadata. Everything runs on one thread.

vector_batch_upsert writes the vectors as `vector_batch_upsert` commands of 1,000 entries each
(one commit per command) into an empty collection; the rate counts vectors, not commands. Each
command text is built before its own call and outside the timed span, so the rate is the handle's:
the integer guard, the command reader, the executor, the engine's commit and the result text.

vector_batch_upsert_durable does the same into a database directory (standard durability).

vector_query loads the same vectors the same way (not timed), then runs Q `vector_query` commands
(default 20) at k = 10 under the public defaults: with no index artifacts every query takes the
exact road and scores every row. The query vectors are fresh draws around the same centres; a
first query that is one of the stored vectors must find itself first. vector_query_first times
that first query alone (it decodes the collection), vector_query the ones after it. In a build
without the batch upsert, vector_batch_upsert is skipped and vector_query loads by one
`vector_upsert` per vector.

vector_query_filtered loads the same vectors with metadata drawn from its own seeded generator,
three string members per vector: "s1" one of 100 values, "s10" one of 10, "s50" one of 2 (each
uniform), and runs rounds of four queries, interleaved: unfiltered, then an equality filter on
"s1", "s10" and "s50" (selectivity about 1%, 10% and 50%), Q rounds (the first round untimed).
Each filtered answer must hold the same keys as numpy's over the matching rows. Beside them,
numpy over the matching rows with their ids known beforehand (the rows taken out of the table
in each query, then the same distances): numpy_filtered_1pct, _10pct and _50pct.

The yardsticks score the same vectors (read back through `vector_scan`) with the same queries:
vector_scan_peer, a plain C++ loop built -O2 -march=native (bench/vector_scan_peer.cc, from the
build directory next to the module), and numpy (float64 distances, argpartition) where numpy is
installed; both are timed on this one thread, and the ratio lines set Morvex's warm rate beside
theirs.

Each workload runs in a forked child so that its peak resident memory is its own. Prints a line
stating the workload, then `NAME ops_per_sec X peak_rss_mb Y` per workload.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_vector.py [--num N] [--queries Q]
"""

import argparse
import array
import json
import os
import random
import subprocess
import tempfile
import time

from python_bench_support import peak_rss_mb, run_forked

DIMENSION = 128
CLUSTERS = 100
NOISE = 0.15
BATCH = 1000
K = 10
COLLECTION = "bench"


def clustered(rng, centres):
    centre = centres[rng.randrange(len(centres))]
    return [round(c + rng.gauss(0.0, NOISE), 6) for c in centre]


def centres_of(rng):
    return [[rng.uniform(-1.0, 1.0) for _ in range(DIMENSION)] for _ in range(CLUSTERS)]


def compact(command):
    return json.dumps(command, separators=(",", ":"))


def open_collection(path=None):
    import _morvexdb

    handle = _morvexdb.Handle.open_durable(path) if path else _morvexdb.Handle.open_cache()
    handle.execute(compact({"type": "vector_create_collection", "collection": COLLECTION, "dimension": DIMENSION,
                            "metric": "euclidean"}))
    return handle


def batch_available():
    import _morvexdb

    handle = open_collection()
    try:
        handle.execute(compact({"type": "vector_batch_upsert", "collection": COLLECTION, "entries": []}))
    except _morvexdb.MorvexNativeError as error:
        return json.loads(error.args[0])["code"] != "unsupported.executor.command_not_built"
    finally:
        handle.close()
    return True


def load(handle, num, batched=True, metadata=None):
    """Writes the seeded vectors, in batches or (where this build has no batch upsert) one command
    each, with `metadata(i)` as vector i's metadata when given; returns the seconds spent inside
    execute, the first vector and the cluster centres."""
    rng = random.Random(42)
    centres = centres_of(rng)
    width = len(str(num - 1))
    first = None
    elapsed = 0.0
    for start in range(0, num, BATCH):
        entries = []
        for i in range(start, min(start + BATCH, num)):
            vector = clustered(rng, centres)
            if first is None:
                first = vector
            entry = {"key": f"v{i:0{width}d}", "vector": vector}
            if metadata is not None:
                entry["metadata"] = metadata(i)
            entries.append(entry)
        if batched:
            texts = [compact({"type": "vector_batch_upsert", "collection": COLLECTION, "entries": entries})]
        else:
            texts = [compact({"type": "vector_upsert", "collection": COLLECTION, **entry}) for entry in entries]
        began = time.perf_counter()
        for text in texts:
            result = handle.execute(text)
        elapsed += time.perf_counter() - began
        if batched:
            assert all(item["status"] == "ok" for item in json.loads(result)["data"]["items"]), "a batch writes all"
    count = json.loads(handle.execute(compact({"type": "vector_count", "collection": COLLECTION})))["data"]
    assert count == num, f"the collection holds {count} vectors, expected {num}"
    return elapsed, first, centres


def batch_upsert(num, _queries):
    handle = open_collection()
    elapsed, _, _ = load(handle, num)
    handle.close()
    return num / elapsed, peak_rss_mb()


def batch_upsert_durable(num, _queries):
    with tempfile.TemporaryDirectory(prefix="python_vector_") as directory:
        handle = open_collection(os.path.join(directory, "db"))
        elapsed, _, _ = load(handle, num)
        handle.close()
    return num / elapsed, peak_rss_mb()


def query_texts(num, queries, first, centres):
    rng = random.Random(7)
    vectors = [first] + [clustered(rng, centres) for _ in range(queries - 1)]
    texts = [compact({"type": "vector_query", "collection": COLLECTION, "k": K, "query": vector})
             for vector in vectors]
    return texts, vectors


def stored_vectors(handle):
    """Every stored vector as Morvex holds it (32-bit floats), in key order."""
    rows = []
    start = None
    while True:
        command = {"type": "vector_scan", "collection": COLLECTION, "limit": 10_000}
        if start is not None:
            command["start"] = start
        page = json.loads(handle.execute(compact(command)))["data"]
        # `start` is inclusive: a page after the first begins with the last key of the one before.
        items = [item for item in page["items"] if item["key"] != start]
        rows += [item["data"]["embedding"] for item in items]
        if not page["has_more"] or not items:
            return rows
        start = items[-1]["key"]


def query(num, queries, batched=True):
    handle = open_collection()
    _, first, centres = load(handle, num, batched)
    texts, vectors = query_texts(num, queries, first, centres)
    execute = handle.execute
    began = time.perf_counter()
    matches = json.loads(execute(texts[0]))["data"]
    cold = time.perf_counter() - began
    assert len(matches) == K and matches[0]["key"] == f"v{0:0{len(str(num - 1))}d}", "a stored vector finds itself"
    start = time.perf_counter()
    for text in texts[1:]:
        result = execute(text)
    elapsed = time.perf_counter() - start
    assert len(json.loads(result)["data"]) == K, "every query answers k matches"
    rows = stored_vectors(handle)
    handle.close()
    return cold, (len(texts) - 1) / elapsed, peak_rss_mb(), rows, vectors


# The filtered selectivities: (name, metadata member, number of values it takes).
SELECTIVITIES = (("1pct", "s1", 100), ("10pct", "s10", 10), ("50pct", "s50", 2))


def filter_metadata(num):
    rng = random.Random(99)
    return [{member: f"{member}-{rng.randrange(values)}" for _, member, values in SELECTIVITIES}
            for _ in range(num)]


def filtered_query(num, queries, batched=True):
    """Unfiltered and filtered queries over one collection with metadata, interleaved round by
    round; returns each kind's rate, the peak resident size, the stored vectors, the query vectors,
    the metadata, and each filtered kind's answers (key lists, one per query)."""
    handle = open_collection()
    metadata = filter_metadata(num)
    _, first, centres = load(handle, num, batched, metadata=lambda i: metadata[i])
    _, vectors = query_texts(num, queries, first, centres)
    kinds = [("unfiltered", None)] + [
        (name, {"conditions": [{"field": member, "op": "eq", "value": {"type": "string", "value": f"{member}-0"}}]})
        for name, member, _ in SELECTIVITIES]
    texts = {name: [compact({"type": "vector_query", "collection": COLLECTION, "k": K, "query": vector,
                             **({"filter": condition} if condition else {})}) for vector in vectors]
             for name, condition in kinds}
    execute = handle.execute
    elapsed = {name: 0.0 for name, _ in kinds}
    answers = {name: [] for name, _ in kinds}
    for round_index in range(len(vectors)):
        for name, _ in kinds:
            began = time.perf_counter()
            result = execute(texts[name][round_index])
            spent = time.perf_counter() - began
            if round_index > 0:
                elapsed[name] += spent
            answers[name].append([match["key"] for match in json.loads(result)["data"]])
    rows = stored_vectors(handle)
    handle.close()
    rates = {name: (len(vectors) - 1) / elapsed[name] for name, _ in kinds}
    return rates, peak_rss_mb(), rows, vectors, metadata, answers


def numpy_filtered(rows, vectors, metadata, answers, num):
    """numpy's queries per second over the matching rows of each filter, their ids known
    beforehand, or None without numpy; checks that Morvex's answers hold numpy's keys."""
    try:
        import numpy
    except ImportError:
        return None
    table = numpy.asarray(rows, dtype=numpy.float32).astype(numpy.float64)
    queries = numpy.asarray(vectors, dtype=numpy.float32).astype(numpy.float64)
    width = len(str(num - 1))
    rates = {}
    for name, member, _ in SELECTIVITIES:
        ids = numpy.asarray([i for i, one in enumerate(metadata) if one[member] == f"{member}-0"], dtype=numpy.int64)
        # The peer holds the matching rows as the filter leaves them; gathering
        # them again for every query would charge it a copy Morvex never makes.
        matching = table[ids]
        found = []
        start = time.perf_counter()
        for query in queries:
            distances = numpy.sqrt(((matching - query) ** 2).sum(axis=1))
            best = numpy.argpartition(distances, K)[:K]
            best = best[numpy.argsort(distances[best], kind="stable")]
            found.append(ids[best])
        elapsed = time.perf_counter() - start
        rates[name] = len(queries) / elapsed
        for q, best in enumerate(found):
            expected = [f"v{i:0{width}d}" for i in best]
            assert sorted(answers[name][q]) == sorted(expected), f"{name} query {q}: {answers[name][q]} != {expected}"
        rates[name + "_selectivity"] = len(ids) / num
        rates[name + "_ordered_equal"] = sum(answers[name][q] == [f"v{i:0{width}d}" for i in best]
                                             for q, best in enumerate(found))
    return rates


def peer_path():
    import _morvexdb

    build = os.path.dirname(os.path.dirname(os.path.abspath(_morvexdb.__file__)))
    path = os.path.join(build, "bench", "vector_scan_peer")
    return path if os.access(path, os.X_OK) else None


def scan_peer(rows, vectors):
    """The C++ scan's queries per second over the same vectors, or None where it is not built."""
    path = peer_path()
    if path is None:
        return None
    with tempfile.TemporaryDirectory(prefix="python_vector_peer_") as directory:
        files = []
        for name, data in (("rows.f32", rows), ("queries.f32", vectors)):
            file = os.path.join(directory, name)
            with open(file, "wb") as out:
                array.array("f", (value for row in data for value in row)).tofile(out)
            files.append(file)
        output = subprocess.run([path, *files, str(DIMENSION), str(K)], check=True, capture_output=True,
                                text=True).stdout
    fields = output.split()
    assert int(fields[fields.index("first_best_row") + 1]) == 0, "the peer finds the stored vector too"
    return float(fields[fields.index("queries_per_sec") + 1])


def numpy_scan(rows, vectors):
    """numpy's queries per second over the same vectors, or None without numpy."""
    try:
        import numpy
    except ImportError:
        return None
    table = numpy.asarray(rows, dtype=numpy.float32).astype(numpy.float64)
    queries = numpy.asarray(vectors, dtype=numpy.float32).astype(numpy.float64)
    start = time.perf_counter()
    for query in queries:
        distances = numpy.sqrt(((table - query) ** 2).sum(axis=1))
        best = numpy.argpartition(distances, K)[:K]
        best = best[numpy.argsort(distances[best], kind="stable")]
    elapsed = time.perf_counter() - start
    return len(queries) / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num", type=int, default=100_000, help="vectors in the collection")
    parser.add_argument("--queries", type=int, default=20, help="timed vector_query commands")
    args = parser.parse_args()
    print(f"python_vector: {args.num} clustered vectors ({CLUSTERS} clusters, noise {NOISE}), dimension "
          f"{DIMENSION}, euclidean, 1 thread; Handle.execute on open_cache (in memory); vector_batch_upsert: "
          f"{BATCH} vectors per command, rate in vectors; vector_query: {args.queries} queries at k {K}, "
          "public defaults (exact road, no index artifacts); vector_query_filtered: the same with string "
          "metadata, equality filters of about 1%, 10% and 50% selectivity")
    batched = run_forked(batch_available)
    if batched:
        for name, workload in (("vector_batch_upsert", batch_upsert),
                               ("vector_batch_upsert_durable", batch_upsert_durable)):
            rate, rss = run_forked(workload, args.num, args.queries)
            print(f"{name} ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
    else:
        print("vector_batch_upsert not in this build: skipped; vector_query loads by vector_upsert", flush=True)
    cold, rate, rss, rows, vectors = run_forked(query, args.num, args.queries, batched)
    print(f"vector_query_first seconds {cold:.3f} peak_rss_mb {rss:.1f}", flush=True)
    print(f"vector_query ops_per_sec {rate:.2f} peak_rss_mb {rss:.1f}", flush=True)
    for name, measure in (("vector_scan_peer", scan_peer), ("numpy_scan", numpy_scan)):
        peer = measure(rows, vectors)
        if peer is None:
            print(f"{name} not available: skipped", flush=True)
            continue
        print(f"{name} ops_per_sec {peer:.2f}", flush=True)
        print(f"vector_query_vs_{name} ratio {rate / peer:.2f}", flush=True)
    rates, rss, rows, vectors, metadata, answers = run_forked(filtered_query, args.num, args.queries, batched)
    unfiltered = rates["unfiltered"]
    print(f"vector_query_filtered_unfiltered ops_per_sec {unfiltered:.2f} peak_rss_mb {rss:.1f}", flush=True)
    for name, _, _ in SELECTIVITIES:
        print(f"vector_query_filtered_{name} ops_per_sec {rates[name]:.2f}", flush=True)
        print(f"vector_query_filtered_{name}_vs_unfiltered ratio {rates[name] / unfiltered:.2f}", flush=True)
    peers = numpy_filtered(rows, vectors, metadata, answers, args.num)
    if peers is None:
        print("numpy_filtered not available: skipped", flush=True)
        return
    for name, _, _ in SELECTIVITIES:
        print(f"numpy_filtered_{name} ops_per_sec {peers[name]:.2f} selectivity {peers[name + '_selectivity']:.4f} "
              f"ordered_lists_equal {peers[name + '_ordered_equal']}/{len(vectors)}", flush=True)
        print(f"vector_query_filtered_{name}_vs_numpy ratio {rates[name] / peers[name]:.2f}", flush=True)


if __name__ == "__main__":
    main()
