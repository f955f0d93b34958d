"""python_branch: branch_diff, branch_preview and branch_merge through the Python
host's road (`_morvexdb.Handle.execute` on an in-memory database, `open_cache`).

Workload: "default" holds N KV entries (default 100,000; 16-byte keys, the
zero-padded decimal of a key index, and 100-byte values); "f" is forked from
it; then 1% of the entries are rewritten on each side, different ones, so
nothing conflicts. Each call scans both branches whole (preview and merge the
fork base too), so its cost follows the branches' size. branch_diff and
branch_preview are timed over R calls (default 5) on that state; branch_merge
over R promotions of "f" into "default", each after a further 1% rewritten on
"f" (only the merges are timed). Rates are calls per second, with two
decimals since one call takes about a second.

Each workload runs in a forked child so that its peak resident memory is its
own. Prints a line stating the workload, then `NAME ops_per_sec X peak_rss_mb Y`
per workload.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_branch.py [--num N] [--rounds R]
"""

import argparse
import base64
import json
import multiprocessing
import resource
import time

KEY_BYTES = 16
VALUE_BYTES = 100


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def command(kind, **fields):
    return json.dumps({"type": kind, **fields}, separators=(",", ":"))


def put_command(branch, index, round_):
    key = f"{index:0{KEY_BYTES}d}".encode()
    value = (key + str(round_).encode() * VALUE_BYTES)[:VALUE_BYTES]
    return command("kv_put", branch=branch, key=base64.b64encode(key).decode(),
                   value=base64.b64encode(value).decode())


def rewrite(execute, branch, num, offset, round_):
    for index in range(offset, num, 100):
        execute(put_command(branch, index, round_))


def branches(num, workload, rounds):
    import _morvexdb

    handle = _morvexdb.Handle.open_cache()
    execute = handle.execute
    for index in range(num):
        execute(put_command("default", index, 0))
    execute(command("branch_fork_current", source="default", branch="f"))
    rewrite(execute, "f", num, 0, 1)
    rewrite(execute, "default", num, 50, 2)
    calls = {
        "branch_diff": command("branch_diff", branch_a="default", branch_b="f"),
        "branch_preview": command("branch_preview", source="f", target="default"),
        "branch_merge": command("branch_merge", source="f", target="default"),
    }
    elapsed = 0.0
    for round_ in range(rounds):
        if workload == "branch_merge" and round_ > 0:
            rewrite(execute, "f", num, round_, round_ + 3)
        start = time.perf_counter()
        result = execute(calls[workload])
        elapsed += time.perf_counter() - start
        assert json.loads(result)["type"] in ("branch_comparison", "branch_preview", "branch_merge")
    handle.close()
    return rounds / elapsed, peak_rss_mb()


def child(num, workload, rounds, pipe):
    pipe.send(branches(num, workload, rounds))
    pipe.close()


def run_forked(num, workload, rounds):
    context = multiprocessing.get_context("fork")
    receiver, sender = context.Pipe(duplex=False)
    process = context.Process(target=child, args=(num, workload, rounds, sender))
    process.start()
    result = receiver.recv()
    process.join()
    if process.exitcode != 0:
        raise SystemExit(f"workload {workload} failed with exit code {process.exitcode}")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num", type=int, default=100_000, help="KV entries per branch")
    parser.add_argument("--rounds", type=int, default=5, help="timed calls per workload")
    args = parser.parse_args()
    print(f"python_branch: branches of {args.num} KV entries ({KEY_BYTES}-byte keys, {VALUE_BYTES}-byte values), "
          f"1% changed on each side, {args.rounds} calls per workload; Handle.execute on open_cache")
    for workload in ["branch_diff", "branch_preview", "branch_merge"]:
        rate, rss = run_forked(args.num, workload, args.rounds)
        print(f"{workload} ops_per_sec {rate:.2f} peak_rss_mb {rss:.1f}", flush=True)


if __name__ == "__main__":
    main()
