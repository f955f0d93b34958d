"""python_graph: graph writes and neighbour pages per second through the Python host's road
(`_morvexdb.Handle.execute` on an in-memory database, `open_cache`).

Workload, one thread, one graph in the default branch and space:
- graph_add_node: N `graph_add_node` commands (default 20,000), node ids "n" and a zero-padded
  index, each with a small property object ({"i": <index>, "name": "node-<index>"}); one commit
  per command. Rate in commands.
- graph_batch_write: N nodes and N edges written by `graph_batch_write` commands of 1,000
  operations each (first the node upserts, then edge upserts from node i to node i+1 of type
  "next" with weight 0.5), one commit per command. Rate in operations.
- graph_neighbors: a hub node with 1,000 outgoing edges (one batch), listed in pages of limit 100
  chained by cursor, the whole listing repeated R times (default 200). Rate in pages (commands);
  every listing is checked to return each of the 1,000 neighbours once.
Command texts are built before the timed phase, except for the neighbour cursors, which only the
previous page gives. Each workload runs in a forked child so that its peak resident memory is its
own. Prints a line stating the workload, then `NAME ops_per_sec X peak_rss_mb Y` per workload.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_graph.py [--num N] [--rounds R]
"""

import argparse
import json
import time

from python_bench_support import peak_rss_mb, run_forked

BATCH = 1000
DEGREE = 1000
PAGE = 100


def compact(command):
    return json.dumps(command, separators=(",", ":"))


def open_graph():
    import _morvexdb

    handle = _morvexdb.Handle.open_cache()
    handle.execute(compact({"type": "graph_create", "graph": "g"}))
    return handle


def add_node(num, _rounds):
    texts = [compact({"type": "graph_add_node", "graph": "g", "node_id": f"n{i:08d}",
                      "properties": {"i": i, "name": f"node-{i}"}}) for i in range(num)]
    handle = open_graph()
    start = time.perf_counter()
    for text in texts:
        handle.execute(text)
    elapsed = time.perf_counter() - start
    handle.close()
    return num / elapsed, peak_rss_mb()


def batch_write(num, _rounds):
    operations = [{"type": "upsert_node", "node_id": f"n{i:08d}", "data": {"properties": {"i": i}}}
                  for i in range(num)]
    operations += [{"type": "upsert_edge", "src": f"n{i:08d}", "edge_type": "next", "dst": f"n{(i + 1) % num:08d}",
                    "data": {"weight": 0.5}} for i in range(num)]
    texts = [compact({"type": "graph_batch_write", "graph": "g", "operations": operations[i:i + BATCH]})
             for i in range(0, len(operations), BATCH)]
    handle = open_graph()
    start = time.perf_counter()
    for text in texts:
        handle.execute(text)
    elapsed = time.perf_counter() - start
    meta = json.loads(handle.execute(compact({"type": "graph_get_meta", "graph": "g"})))["data"]
    assert (meta["node_count"], meta["edge_count"]) == (num, num), "every node and edge must be written"
    handle.close()
    return len(operations) / elapsed, peak_rss_mb()


def neighbors(_num, rounds):
    operations = [{"type": "upsert_node", "node_id": "hub", "data": {}}]
    operations += [{"type": "upsert_node", "node_id": f"n{i:05d}", "data": {"properties": {"i": i}}}
                   for i in range(DEGREE)]
    operations += [{"type": "upsert_edge", "src": "hub", "edge_type": "knows", "dst": f"n{i:05d}", "data": {}}
                   for i in range(DEGREE)]
    handle = open_graph()
    handle.execute(compact({"type": "graph_batch_write", "graph": "g", "operations": operations}))
    first = compact({"type": "graph_neighbors", "graph": "g", "node_id": "hub", "direction": "outgoing",
                     "limit": PAGE})
    pages = 0
    start = time.perf_counter()
    for _ in range(rounds):
        text, seen = first, 0
        while True:
            page = json.loads(handle.execute(text))["data"]
            pages += 1
            seen += len(page["items"])
            if not page["has_more"]:
                break
            text = compact({"type": "graph_neighbors", "graph": "g", "node_id": "hub", "direction": "outgoing",
                            "cursor": page["cursor"], "limit": PAGE})
        assert seen == DEGREE, "every listing must return each neighbour once"
    elapsed = time.perf_counter() - start
    handle.close()
    return pages / elapsed, peak_rss_mb()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num", type=int, default=20_000, help="nodes written by the write workloads")
    parser.add_argument("--rounds", type=int, default=200, help="full neighbour listings of the hub")
    args = parser.parse_args()
    print(f"python_graph: 1 thread, Handle.execute on open_cache; graph_add_node: {args.num} commands, one node "
          f"each (rate in commands); graph_batch_write: {args.num} nodes + {args.num} edges in commands of "
          f"{BATCH} operations (rate in operations); graph_neighbors: {args.rounds} listings of a node of degree "
          f"{DEGREE} in pages of limit {PAGE} (rate in pages)")
    for name, function in [("morvex_graph_add_node", add_node), ("morvex_graph_batch_write", batch_write),
                           ("morvex_graph_neighbors", neighbors)]:
        rate, rss = run_forked(function, args.num, args.rounds)
        print(f"{name} ops_per_sec {rate:.0f} peak_rss_mb {rss:.1f}", flush=True)


if __name__ == "__main__":
    main()
