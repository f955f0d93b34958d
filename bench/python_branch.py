"""python_branch: branch_diff, branch_preview and branch_merge through the Python
host's road (`_morvexdb.Handle.execute` on a database directory, `open_durable`,
standard durability), for forks that changed little of a large branch.

Workloads, each in a forked child so its memory is its own:
- kv_N for N in --sizes (default 100,000, 1,000,000 and 3,000,000): "default"
  holds N KV entries (16-byte keys, the zero-padded decimal of a key index, and
  100-byte values), written by kv_batch_put of 4,000 entries; "c10", "c4000"
  and "c10000" are forked from it and change that many entries: half of them
  rewrites of existing entries spread over the key range, half new keys.
- json_100000: the same with 100,000 JSON documents of about 100 bytes
  (json_batch_set of 1,000).
- vector_100000: a collection of 100,000 vectors (dimension 128, euclidean,
  vector_batch_upsert of 1,000); the forks rewrite that many documents or vectors.
After the load and the forks, the workload rests max(2, N / 250,000) seconds so
that the background flushes and compactions of the load are done before the
first timed call. For each fork: branch_diff ("default" against the fork) and branch_preview
(the fork into "default") timed over R calls (default 5, the median reported),
then merges into "default", smallest fork first: the 10-change fork R times
(each after 10 more changes on it, the median reported), the 4,000-change
fork once (a promotion is one storage commit of at most 4,096 row mutations,
so the 10,000-change fork is not merged). Every merge also makes two control
commits (intent, catalog record), so `branch_create` of an empty branch
(the same two around a storage branch action, which syncs the log), timed R
times in the same run, is printed beside it as the cost of the control plane
on this disk.
Prints per call `WORKLOAD CHANGED CALL ms X peak_delta_mb Y`, where the peak
delta is how far the process's resident peak rose above its resident size
during the call (the peak is reset before each call), so it is what the call
itself held, not what the branch costs to load.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_branch.py [--sizes 100000,1000000] [--rounds R]
"""

import argparse
import base64
import json
import os
import random
import statistics
import tempfile
import time

from python_bench_support import run_forked

KEY_BYTES = 16
VALUE_BYTES = 100
DIMENSION = 128
CHANGES = (10, 4_000, 10_000)
# A promotion is one storage commit of at most 4,096 row mutations, so a fork
# that changed more is compared and previewed but not merged.
MERGEABLE = 4_000


def compact(kind, **fields):
    return json.dumps({"type": kind, **fields}, separators=(",", ":"))


def b64(data):
    return base64.b64encode(data).decode()


def kv_key(index):
    return f"{index:0{KEY_BYTES}d}".encode()


def kv_value(index, round_):
    key = kv_key(index)
    return (key + str(round_).encode() * VALUE_BYTES)[:VALUE_BYTES]


def memory_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def timed(execute, text):
    """Milliseconds of one call and how far the resident peak rose above the resident size during it."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = memory_kb("VmRSS")
    start = time.perf_counter()
    result = execute(text)
    elapsed = (time.perf_counter() - start) * 1000.0
    peak = memory_kb("VmHWM")
    assert json.loads(result)["type"] in ("branch_comparison", "branch_preview", "branch_merge", "branch"), result[:200]
    return elapsed, max(0, peak - before) / 1024.0


def changed_indexes(num, count, fork_index):
    """`count` indexes spread over [0, num); each fork keeps to its own residue modulo 3, so merging
    one into "default" never makes another conflict with it."""
    step = max(3, num // count)
    return [(i * step - (i * step) % 3 + fork_index) % num for i in range(count)]


def reported(result):
    """How many entities a diff reports, or a merge applied and deleted."""
    data = json.loads(result)["data"]
    if "spaces" in data:
        return sum(len(s["added"]) + len(s["removed"]) + len(s["modified"]) for s in data["spaces"])
    return len(data.get("applied", [])) + len(data.get("deleted", []))


def settle(seconds):
    """Waits out the flushes and compactions the load left running: pinned to one core, they would
    share it with the timed calls, which would then time the load's after-work as well."""
    time.sleep(seconds)


def measure(handle, forks, rounds, rewrite, settle_seconds):
    """Diff and preview of every fork (median of `rounds`); then merges into "default", smallest fork
    first: the smallest `rounds` times, each after `rewrite(fork, round)` changed it again, the
    others once. A branch_create per round times the control commits every merge also makes."""
    execute = handle.execute
    settle(settle_seconds)
    rows = []
    for fork, changed in forks:
        diff = compact("branch_diff", branch_a="default", branch_b=fork)
        assert reported(execute(diff)) == changed, "the diff reports every change"
        for call, text in (("branch_diff", diff),
                           ("branch_preview", compact("branch_preview", source=fork, target="default"))):
            samples = [timed(execute, text) for _ in range(rounds)]
            rows.append((changed, call, statistics.median(s[0] for s in samples), max(s[1] for s in samples)))
    samples = []
    for round_ in range(rounds):
        samples.append(timed(execute, compact("branch_create", branch=f"empty{round_}")))
    rows.append((0, "branch_create", statistics.median(s[0] for s in samples), max(s[1] for s in samples)))
    for index, (fork, changed) in enumerate(forks):
        if changed > MERGEABLE:
            continue
        samples = []
        for round_ in range(rounds if index == 0 else 1):
            if round_ > 0:
                rewrite(fork, round_)
            samples.append(timed(execute, compact("branch_merge", source=fork, target="default")))
        rows.append((changed, "branch_merge", statistics.median(s[0] for s in samples), max(s[1] for s in samples)))
    return rows


def kv_workload(num, rounds):
    import _morvexdb

    with tempfile.TemporaryDirectory(dir=os.environ.get("MORVEX_BENCH_DIR")) as directory:
        handle = _morvexdb.Handle.open_durable(os.path.join(directory, "db"))
        execute = handle.execute
        began = time.perf_counter()
        for start in range(0, num, 4000):
            execute(compact("kv_batch_put", entries=[{"key": b64(kv_key(i)), "value": b64(kv_value(i, 0))}
                                                     for i in range(start, min(start + 4000, num))]))
        load_seconds = time.perf_counter() - began
        forks = []
        for index, changed in enumerate(CHANGES):
            fork = f"c{changed}"
            execute(compact("branch_fork_current", source="default", branch=fork))
            rewritten = changed - changed // 2
            entries = [{"key": b64(kv_key(i)), "value": b64(kv_value(i, 1))}
                       for i in changed_indexes(num, rewritten, index)]
            entries += [{"key": b64(kv_key(num + index * CHANGES[-1] + i)), "value": b64(kv_value(i, 1))}
                        for i in range(changed // 2)]
            for start in range(0, len(entries), 4000):
                execute(compact("kv_batch_put", branch=fork, entries=entries[start:start + 4000]))
            forks.append((fork, changed))

        def rewrite(fork, round_):
            execute(compact("kv_batch_put", branch=fork, entries=[
                {"key": b64(kv_key(i)), "value": b64(kv_value(i, round_ + 1))}
                for i in changed_indexes(num, CHANGES[0] - CHANGES[0] // 2, 0)]))

        rows = measure(handle, forks, rounds, rewrite, max(2.0, num / 250_000))
        handle.close()
    return load_seconds, rows


def document(index, round_):
    return {"id": index, "round": round_, "name": f"user{index:08d}", "tags": ["a", "b"], "score": index % 977}


def json_workload(num, rounds):
    import _morvexdb

    with tempfile.TemporaryDirectory(dir=os.environ.get("MORVEX_BENCH_DIR")) as directory:
        handle = _morvexdb.Handle.open_durable(os.path.join(directory, "db"))
        execute = handle.execute
        began = time.perf_counter()
        for start in range(0, num, 1000):
            execute(compact("json_batch_set", entries=[{"key": f"d{i:08d}", "path": "$", "value": document(i, 0)}
                                                       for i in range(start, min(start + 1000, num))]))
        load_seconds = time.perf_counter() - began
        forks = []
        for index, changed in enumerate(CHANGES):
            fork = f"c{changed}"
            execute(compact("branch_fork_current", source="default", branch=fork))
            entries = [{"key": f"d{i:08d}", "path": "$", "value": document(i, 1)}
                       for i in changed_indexes(num, changed, index)]
            for start in range(0, len(entries), 1000):
                execute(compact("json_batch_set", branch=fork, entries=entries[start:start + 1000]))
            forks.append((fork, changed))

        def rewrite(fork, round_):
            execute(compact("json_batch_set", branch=fork, entries=[
                {"key": f"d{i:08d}", "path": "$", "value": document(i, round_ + 1)}
                for i in changed_indexes(num, CHANGES[0], 0)]))

        rows = measure(handle, forks, rounds, rewrite, max(2.0, num / 250_000))
        handle.close()
    return load_seconds, rows


def vector_workload(num, rounds):
    import _morvexdb

    rng = random.Random(42)

    def entry(i):
        return {"key": f"v{i:08d}", "vector": [round(rng.uniform(-1.0, 1.0), 6) for _ in range(DIMENSION)]}

    with tempfile.TemporaryDirectory(dir=os.environ.get("MORVEX_BENCH_DIR")) as directory:
        handle = _morvexdb.Handle.open_durable(os.path.join(directory, "db"))
        execute = handle.execute
        execute(compact("vector_create_collection", collection="bench", dimension=DIMENSION, metric="euclidean"))
        began = time.perf_counter()
        for start in range(0, num, 1000):
            execute(compact("vector_batch_upsert", collection="bench",
                            entries=[entry(i) for i in range(start, min(start + 1000, num))]))
        load_seconds = time.perf_counter() - began
        forks = []
        for index, changed in enumerate(CHANGES):
            fork = f"c{changed}"
            execute(compact("branch_fork_current", source="default", branch=fork))
            entries = [entry(i) for i in changed_indexes(num, changed, index)]
            for start in range(0, len(entries), 1000):
                execute(compact("vector_batch_upsert", branch=fork, collection="bench",
                                entries=entries[start:start + 1000]))
            forks.append((fork, changed))

        def rewrite(fork, round_):
            execute(compact("vector_batch_upsert", branch=fork, collection="bench",
                            entries=[entry(i) for i in changed_indexes(num, CHANGES[0], 0)]))

        rows = measure(handle, forks, rounds, rewrite, max(2.0, num / 250_000))
        handle.close()
    return load_seconds, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="100000,1000000,3000000", help="KV entries per branch, comma separated")
    parser.add_argument("--rounds", type=int, default=5, help="timed diff and preview calls per fork")
    parser.add_argument("--skip-models", action="store_true", help="KV only, no JSON space or vector collection")
    args = parser.parse_args()
    print(f"python_branch: KV branches of {args.sizes} entries ({KEY_BYTES}-byte keys, {VALUE_BYTES}-byte values), "
          f"a JSON space of 100000 documents and a vector collection of 100000 (dimension {DIMENSION}); "
          f"forks changing {', '.join(map(str, CHANGES))} entries; diff, preview and the 10-change merge median of {args.rounds}, "
          "other merges once; Handle.execute on open_durable (standard durability)", flush=True)
    workloads = [(f"kv_{int(size)}", kv_workload, int(size)) for size in args.sizes.split(",")]
    if not args.skip_models:
        workloads += [("json_100000", json_workload, 100_000), ("vector_100000", vector_workload, 100_000)]
    for name, function, num in workloads:
        try:
            load_seconds, rows = run_forked(function, num, args.rounds)
        except SystemExit as failure:
            print(f"{name} failed: {failure}", flush=True)
            continue
        print(f"{name} loaded in {load_seconds:.1f} s", flush=True)
        for changed, call, ms, peak in rows:
            print(f"{name} {changed} {call} ms {ms:.1f} peak_delta_mb {peak:.1f}", flush=True)


if __name__ == "__main__":
    main()
