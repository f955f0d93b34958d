"""python_hub: `_morvexdb.hub_clone` of a 256 MiB bundle from a hub on 127.0.0.1 with a progress callable, beside
the C++ clone bench's figures for the same bundle from the same run, and the hub browse commands per second.

Workload:
- The bundle is bench/hub_clone_bench.cc's (one branch whose KV section, 64 Ki rows of 4067-byte values, is cut
  into 64 chunk objects of 4 MiB, plus the control file), written to disk by `hub_clone_bench --write-bundle` and
  served by the test suite's fake hub (tests/python/fake_hub.py, Python's http.server, one request per
  connection) in another process, so the hub's work is not this process's and its memory not this peak.
- python_hub_clone_mb_per_sec: `_morvexdb.hub_clone(dataset, dest, hub_url=..., progress=f)` into a new durable
  database in a temporary directory, f recording every event (about 70), MiB of bundle per second of the whole
  call (resolve, downloads, import, origin record); two rounds, each a new destination.
- cxx_hub_clone_*: `hub_clone_bench` run in the same run (its own in-process loopback server, the libcurl
  baseline and the cut-body resume beside it), its lines passed through unchanged.
- hub_get_dataset / hub_list_datasets: one command each on an in-memory handle against the same fake hub (every
  command builds its own transport, as the executor does); the listing asks `limit` 200 and gets 200 summaries.

Each workload runs in a forked child, so its peak resident size is its own. Prints a line stating the workload,
then `NAME ops_per_sec X peak_rss_mb Y` per workload (X in MB/s, MiB per second, for the clone lines).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_hub.py [--get N] [--list N]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import _morvexdb
from python_bench_support import peak_rss_mb, run_forked

HERE = pathlib.Path(__file__).resolve().parent
FAKE_HUB = HERE.parent / "tests" / "python" / "fake_hub.py"
SUMMARIES = 200
ROUNDS = 2


def clone_bench_tool():
    tool = os.environ.get("MORVEX_HUB_CLONE_BENCH")
    if tool:
        return tool
    return str(pathlib.Path(_morvexdb.__file__).resolve().parent.parent / "bench" / "hub_clone_bench")


def timed_clone(dataset, dest, hub_url, total_bytes):
    events = []
    start = time.perf_counter()
    answer = json.loads(_morvexdb.hub_clone(dataset, dest, hub_url=hub_url, progress=events.append))
    took = time.perf_counter() - start
    assert answer["data"]["total_bytes"] == total_bytes, answer
    assert json.loads(events[-1])["data"]["stage"] == "done"
    return total_bytes / (1 << 20) / took, len(events), peak_rss_mb()


def browse_rate(text, count):
    handle = _morvexdb.Handle.open_cache()
    try:
        handle.execute(text)  # one before the clock: nothing is cached between commands, but the hub warms up
        start = time.perf_counter()
        for _ in range(count):
            answer = handle.execute(text)
        took = time.perf_counter() - start
    finally:
        handle.close()
    return count / took, len(answer), peak_rss_mb()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--get", type=int, default=300)
    parser.add_argument("--list", type=int, default=100)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="python-hub-bench-") as directory:
        bundle = os.path.join(directory, "bundle")
        written = subprocess.run([clone_bench_tool(), "--write-bundle", bundle], capture_output=True, text=True,
                                 check=True, timeout=600)
        dataset, _, manifest_hash = written.stdout.split()
        manifest = json.loads(pathlib.Path(bundle, "v1", "manifests", manifest_hash).read_text())
        total = manifest["total_size_bytes"]
        print(f"workload: hub_clone of {manifest['object_count']} objects, {total / (1 << 20):.1f} MiB, from a "
              f"fake hub on 127.0.0.1 in another process, with a progress callable; browse commands against the "
              f"same hub ({SUMMARIES} summaries listed), {args.get} hub_get_dataset and {args.list} "
              f"hub_list_datasets", flush=True)

        hub = subprocess.Popen([sys.executable, str(FAKE_HUB), bundle, "--summaries", str(SUMMARIES - 1)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            url = hub.stdout.readline().strip()
            assert url.startswith("http://127.0.0.1:"), url
            for round_ in range(ROUNDS):
                dest = os.path.join(directory, f"clone-{round_}")
                rate, events, rss = run_forked(timed_clone, dataset, dest, url, total)
                print(f"python_hub_clone_mb_per_sec ops_per_sec {rate:.1f} peak_rss_mb {rss:.1f}  "
                      f"({events} progress events)", flush=True)
                subprocess.run(["rm", "-rf", dest], check=True)
            get = json.dumps({"type": "hub_get_dataset", "name": dataset, "hub_url": url})
            rate, size, rss = run_forked(browse_rate, get, args.get)
            print(f"hub_get_dataset ops_per_sec {rate:.1f} peak_rss_mb {rss:.1f}  ({size}-byte answer)", flush=True)
            listing = json.dumps({"type": "hub_list_datasets", "limit": SUMMARIES, "hub_url": url})
            rate, size, rss = run_forked(browse_rate, listing, args.list)
            print(f"hub_list_datasets ops_per_sec {rate:.1f} peak_rss_mb {rss:.1f}  ({size}-byte answer)",
                  flush=True)
        finally:
            hub.stdin.close()
            hub.wait(timeout=30)

        # The C++ clone of the same bundle, through the same build, in the same run.
        peer = subprocess.run([clone_bench_tool()], capture_output=True, text=True, check=True, timeout=1800)
        for line in peer.stdout.splitlines():
            print(("cxx_" + line) if " ops_per_sec " in line else "cxx: " + line, flush=True)


if __name__ == "__main__":
    main()
