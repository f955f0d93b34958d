"""python_event: event appends per second and chain verification throughput
through the Python host's road (`_morvexdb.Handle.execute` on an in-memory
database, `open_cache`).

Workloads, one thread each, each in a forked child so that its peak resident
memory is its own:
  event_append        N single `event_append` commands (default 100,000), each
                      a commit of its own; payloads are JSON objects of about
                      200 bytes of compact text; the command texts are built
                      before the timed phase. Rate: appends per second.
  event_verify_chain  one `event_verify_chain` over a log of L events (default
                      1,000,000) built beforehand, untimed, by
                      `event_batch_append` commands of 2,047 events (the most
                      one commit holds). Rate: events verified per second.
  sqlite_event_append Python's sqlite3 on an in-memory database: the same N
                      events, each one transaction (BEGIN, INSERT of the
                      event type and the payload's compact text into a table
                      keyed by an integer sequence, COMMIT).

Prints a line stating the workload, then `NAME ops_per_sec X peak_rss_mb Y`
per workload.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_event.py [--num N] [--log L] [--workloads NAME...]
"""

import argparse
import json
import sqlite3
import time

from python_bench_support import peak_rss_mb, run_forked

BATCH = 2047
WORKLOADS = ["event_append", "sqlite_event_append", "event_verify_chain"]
EVENT_TYPES = ["order_placed", "order_shipped", "order_paid", "order_cancelled"]


def payload(i):
    """A JSON object whose compact text is about 200 bytes."""
    return {"order": i, "customer": f"customer-{i % 9973:05d}", "currency": "EUR",
            "lines": [{"sku": f"sku-{(i * 7 + k) % 100000:06d}", "qty": k + 1} for k in range(3)],
            "note": "x" * 40}


def append(num, _log):
    import _morvexdb

    texts = [json.dumps({"type": "event_append", "event_type": EVENT_TYPES[i % len(EVENT_TYPES)],
                         "payload": payload(i)}, separators=(",", ":")) for i in range(num)]
    handle = _morvexdb.Handle.open_cache()
    execute = handle.execute
    start = time.perf_counter()
    for text in texts:
        result = execute(text)
    elapsed = time.perf_counter() - start
    assert json.loads(result)["data"]["sequence"] == num - 1, "every append must take the next sequence"
    handle.close()
    return num / elapsed, peak_rss_mb()


def sqlite_append(num, _log):
    rows = [(EVENT_TYPES[i % len(EVENT_TYPES)], json.dumps(payload(i), separators=(",", ":"))) for i in range(num)]
    db = sqlite3.connect(":memory:", isolation_level=None)
    db.execute("CREATE TABLE events (sequence INTEGER PRIMARY KEY, event_type TEXT NOT NULL, payload TEXT NOT NULL)")
    execute = db.execute
    start = time.perf_counter()
    for event_type, text in rows:
        execute("BEGIN")
        execute("INSERT INTO events (event_type, payload) VALUES (?, ?)", (event_type, text))
        execute("COMMIT")
    elapsed = time.perf_counter() - start
    assert execute("SELECT count(*) FROM events").fetchone()[0] == num
    db.close()
    return num / elapsed, peak_rss_mb()


def verify(_num, log):
    import _morvexdb

    handle = _morvexdb.Handle.open_cache()
    built = 0
    build_start = time.perf_counter()
    while built < log:
        n = min(BATCH, log - built)
        entries = [{"event_type": EVENT_TYPES[i % len(EVENT_TYPES)], "payload": payload(i)}
                   for i in range(built, built + n)]
        answer = json.loads(handle.execute(json.dumps({"type": "event_batch_append", "entries": entries},
                                                      separators=(",", ":"))))
        assert answer["data"]["status"] == "ok"
        built += n
    build_seconds = time.perf_counter() - build_start
    start = time.perf_counter()
    report = json.loads(handle.execute('{"type":"event_verify_chain"}'))["data"]
    elapsed = time.perf_counter() - start
    assert report == {"valid": True, "length": log, "first_invalid": None, "error": None}, report
    handle.close()
    return log / elapsed, peak_rss_mb(), build_seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num", type=int, default=100_000, help="single appends")
    parser.add_argument("--log", type=int, default=1_000_000, help="events in the verified log")
    parser.add_argument("--workloads", nargs="+", choices=WORKLOADS, default=WORKLOADS,
                        help="workloads to run (default all)")
    args = parser.parse_args()
    print(f"python_event: event_append {args.num} single appends, ~{len(json.dumps(payload(0), separators=(',', ':')))}"
          f"-byte payloads; event_verify_chain over {args.log} events built in batches of {BATCH}; "
          "1 thread; Handle.execute on open_cache")
    if "event_append" in args.workloads:
        rate, rss = run_forked(append, args.num, args.log)
        print(f"event_append ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
    if "sqlite_event_append" in args.workloads:
        rate, rss = run_forked(sqlite_append, args.num, args.log)
        print(f"sqlite_event_append ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
    if "event_verify_chain" in args.workloads:
        rate, rss, build_seconds = run_forked(verify, args.num, args.log)
        print(f"event_verify_chain ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
        print(f"(log of {args.log} events built in {build_seconds:.1f} s, "
              f"{args.log / build_seconds:.0f} events/s by batch append)", flush=True)


if __name__ == "__main__":
    main()
