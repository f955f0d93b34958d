"""python_kv: KV puts and point reads per second through the Python host's road
(`_morvexdb.Handle.execute` on an in-memory database, `open_cache`), beside
Python's own sqlite3 on the same workload in the same run.

Workload: N operations (default 100,000) on one thread; keys are 16 bytes (the
zero-padded decimal of a key index), values 100 bytes; keys are written and
then read in one shuffled order (fixed seed). kv_put is one `kv_put` command,
a commit of its own; kv_get one `kv_get` command. Command texts are built
before the timed phase, so the rate is the handle's: the integer guard, the
command reader, the executor and the result text. sqlite3 runs in WAL mode
(synchronous=NORMAL, a file in a temporary directory), one transaction per
put, one SELECT per get. plyvel (Debian's python3-plyvel, LevelDB) writes the
same keys to a fresh directory with its default options (no sync per write),
one put per key, then reads them with one get per key.

kv_batch_put writes the same keys and values as `kv_batch_put` commands of
1,000 entries each (one commit per command); kv_scan loads them that way and
then reads the whole space back through `kv_scan` pages of 1,000 rows chained
by start key. Both rates count entries, not commands.

branch_fork forks "default" at its current state on a durable database of 10k
and 1M keys (written, then the directory closed and reopened), a few forks per
size, each a branch_fork_current command.

Each workload runs in a forked child so that its peak resident memory is its
own. Prints a line stating the workload, then `NAME ops_per_sec X peak_rss_mb Y`
per workload.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_kv.py [--num N] [--workloads NAME ...]

--workloads runs only the named workloads of the table below (for example
morvex_kv_get sqlite_kv_get), in the table's order; the forks are named
branch_fork.
"""

import argparse
import base64
import json
import os
import random
import sqlite3
import tempfile
import time

from python_bench_support import peak_rss_mb, run_forked

KEY_BYTES = 16
VALUE_BYTES = 100


def workload_keys(num):
    keys = [f"{i:0{KEY_BYTES}d}".encode() for i in range(num)]
    random.Random(42).shuffle(keys)
    return keys


def value_for(key):
    return (key * (VALUE_BYTES // KEY_BYTES + 1))[:VALUE_BYTES]


def morvex(num, reads):
    import _morvexdb

    keys = workload_keys(num)
    encoded = [base64.b64encode(k).decode() for k in keys]
    puts = [json.dumps({"type": "kv_put", "key": k, "value": base64.b64encode(value_for(raw)).decode()},
                       separators=(",", ":")) for k, raw in zip(encoded, keys)]
    gets = [json.dumps({"type": "kv_get", "key": k}, separators=(",", ":")) for k in encoded]
    handle = _morvexdb.Handle.open_cache()
    execute = handle.execute
    start = time.perf_counter()
    for text in puts:
        execute(text)
    elapsed = time.perf_counter() - start
    if reads:
        start = time.perf_counter()
        for text in gets:
            result = execute(text)
        elapsed = time.perf_counter() - start
        assert json.loads(result)["data"]["found"], "the last read must find its key"
    handle.close()
    return num / elapsed, peak_rss_mb()


def morvex_batches(num, scan, batch=1000):
    import _morvexdb

    keys = workload_keys(num)
    texts = [json.dumps({"type": "kv_batch_put", "entries": [
        {"key": base64.b64encode(k).decode(), "value": base64.b64encode(value_for(k)).decode()}
        for k in keys[i:i + batch]]}, separators=(",", ":")) for i in range(0, num, batch)]
    handle = _morvexdb.Handle.open_cache()
    start = time.perf_counter()
    for text in texts:
        handle.execute(text)
    elapsed = time.perf_counter() - start
    if scan:
        start, rows, cursor = time.perf_counter(), 0, None
        while True:
            command = {"type": "kv_scan", "limit": batch, **({"start": cursor} if cursor else {})}
            page = json.loads(handle.execute(json.dumps(command)))["data"]
            rows += len(page["items"])
            cursor = page["cursor"]
            if not page["has_more"]:
                break
        elapsed = time.perf_counter() - start
        assert rows == num, "the scan must return every key once"
    handle.close()
    return num / elapsed, peak_rss_mb()


def sqlite(num, reads):
    keys = workload_keys(num)
    values = [value_for(k) for k in keys]
    with tempfile.TemporaryDirectory(prefix="python-kv-bench-") as directory:
        db = sqlite3.connect(os.path.join(directory, "kv.db"), isolation_level=None)
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA synchronous=NORMAL")
        db.execute("CREATE TABLE kv (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID")
        start = time.perf_counter()
        for key, value in zip(keys, values):
            db.execute("BEGIN")
            db.execute("INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)", (key, value))
            db.execute("COMMIT")
        elapsed = time.perf_counter() - start
        if reads:
            start = time.perf_counter()
            for key in keys:
                row = db.execute("SELECT value FROM kv WHERE key = ?", (key,)).fetchone()
            elapsed = time.perf_counter() - start
            assert row is not None, "the last read must find its key"
        db.close()
    return num / elapsed, peak_rss_mb()


def plyvel_peer(num, reads):
    import plyvel

    keys = workload_keys(num)
    values = [value_for(k) for k in keys]
    with tempfile.TemporaryDirectory(prefix="python-kv-bench-") as directory:
        db = plyvel.DB(os.path.join(directory, "leveldb"), create_if_missing=True)
        put = db.put
        start = time.perf_counter()
        for key, value in zip(keys, values):
            put(key, value)
        elapsed = time.perf_counter() - start
        if reads:
            get = db.get
            start = time.perf_counter()
            for key in keys:
                row = get(key)
            elapsed = time.perf_counter() - start
            assert row is not None, "the last read must find its key"
        db.close()
    return num / elapsed, peak_rss_mb()


def load_durable(handle, num):
    """Writes num keys into "default", by kv_batch_put of 4,000 entries where this build runs it,
    else one kv_put per key."""
    keys = workload_keys(num)
    entries = [{"key": base64.b64encode(k).decode(), "value": base64.b64encode(value_for(k)).decode()} for k in keys]
    try:
        for i in range(0, num, 4000):
            handle.execute(json.dumps({"type": "kv_batch_put", "entries": entries[i:i + 4000]}))
    except Exception:  # the batch command is not in this build: one put per key
        for entry in entries:
            handle.execute(json.dumps({"type": "kv_put", **entry}))


def branch_fork(num, _reads, forks=5):
    """Forks of "default" at its current state on a branch of num keys. Python reaches no flush
    command, so the keys are written to a durable directory, which is closed and reopened; the
    forks are timed on the reopened database."""
    import _morvexdb

    with tempfile.TemporaryDirectory(prefix="python-fork-bench-") as directory:
        path = os.path.join(directory, "db")
        handle = _morvexdb.Handle.open_durable(path)
        load_durable(handle, num)
        handle.close()
        handle = _morvexdb.Handle.open_durable(path)
        texts = [json.dumps({"type": "branch_fork_current", "source": "default", "branch": f"fork{i}"})
                 for i in range(forks)]
        start = time.perf_counter()
        for text in texts:
            handle.execute(text)
        elapsed = time.perf_counter() - start
        handle.close()
    return forks / elapsed, peak_rss_mb()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num", type=int, default=100_000, help="operations per workload")
    parser.add_argument("--fork-keys", type=int, nargs="*", default=[10_000, 1_000_000],
                        help="branch sizes of branch_fork (none to skip)")
    parser.add_argument("--workloads", nargs="*", default=None,
                        help="run only these workloads (default: all)")
    args = parser.parse_args()
    wanted = None if args.workloads is None else set(args.workloads)
    print(f"python_kv: {args.num} ops per workload, {KEY_BYTES}-byte keys, {VALUE_BYTES}-byte values, "
          "1 thread; morvex: Handle.execute on open_cache; sqlite3: WAL, synchronous=NORMAL, "
          "one transaction per put; plyvel: LevelDB defaults; kv_batch_put and kv_scan: 1,000 entries per command, rates in entries")
    for name, function, reads in [
        ("morvex_kv_put", morvex, False),
        ("morvex_kv_get", morvex, True),
        ("morvex_kv_batch_put", morvex_batches, False),
        ("morvex_kv_scan", morvex_batches, True),
        ("sqlite_kv_put", sqlite, False),
        ("sqlite_kv_get", sqlite, True),
        ("plyvel_kv_put", plyvel_peer, False),
        ("plyvel_kv_get", plyvel_peer, True),
    ]:
        if wanted is not None and name not in wanted:
            continue
        rate, rss = run_forked(function, args.num, reads)
        print(f"{name} ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
    for keys in args.fork_keys if wanted is None or "branch_fork" in wanted else []:
        rate, rss = run_forked(branch_fork, keys, False)
        print(f"morvex_branch_fork_{keys} ops_per_sec {rate:.1f} peak_rss_mb {rss:.1f}", flush=True)


if __name__ == "__main__":
    main()
