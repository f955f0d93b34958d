"""python_graph_analytics: the graph analytics commands end to end through the Python host's road
(`_morvexdb.Handle.execute` on an in-memory database, `open_cache`), beside networkx running the same
algorithm on the same graph in the same run.

Workload, one thread, one graph in the default branch and space: V vertices (default 100,000) with
ids "n" and a zero-padded index, and E directed edges (default 1,000,000) between distinct vertices
drawn from a seeded generator, at most one edge per ordered pair, each of type "e" and a weight
drawn from {0.5, 1, 2, 4}.
- graph_bulk_insert: every vertex and edge in one `graph_bulk_insert` command (chunks of 800, one
  commit each). Rate in inserted elements (vertices + edges). In a build that does not have that
  command yet, `graph_batch_write` commands of 1,000 operations load the graph instead, reported as
  morvex_graph_batch_write_load.
- graph_bfs (from vertex 0, outgoing, max_nodes V so the whole reachable graph is walked),
  graph_sssp (from vertex 0, outgoing), graph_wcc, graph_lcc, graph_cdlp (10 rounds, both
  directions), graph_pagerank (damping 0.85, 20 rounds at most, tolerance 1e-6): one command each,
  timed end to end (the index built from the store, the algorithm, the result text). Rate in
  commands per second; the seconds are printed beside it.
- networkx_<algorithm>: networkx on a DiGraph of the same edges, built once before timing:
  bfs_edges (the same start), single_source_dijkstra_path_length, weakly_connected_components,
  clustering (on the simple undirected graph), label_propagation_communities (networkx's
  semi-synchronous variant, the nearest it has to synchronous label propagation) and pagerank with
  the same damping, iteration bound and tolerance.
The Morvex workloads run in one forked child and networkx in another; each line's peak resident
size is that child's peak so far. Prints a line stating the workload, then
`NAME ops_per_sec X peak_rss_mb Y seconds S` per measurement.

    PYTHONPATH=build/python taskset -c 2-7 /usr/bin/python3 bench/python_graph_analytics.py [--vertices V] [--edges E]
"""

import argparse
import json
import random
import time

from python_bench_support import peak_rss_mb, run_forked

SEED = 20261216
BATCH = 1000
WEIGHTS = [0.5, 1.0, 2.0, 4.0]


def compact(command):
    return json.dumps(command, separators=(",", ":"))


def node(i):
    return f"n{i:08d}"


def seeded_edges(vertices, edges):
    rng = random.Random(SEED)
    chosen = {}
    while len(chosen) < edges:
        src, dst = rng.randrange(vertices), rng.randrange(vertices)
        if src != dst and (src, dst) not in chosen:
            chosen[(src, dst)] = rng.choice(WEIGHTS)
    return chosen


def analytics_commands(vertices):
    start = node(0)
    return [
        ("morvex_graph_bfs", {"type": "graph_bfs", "graph": "g", "start": start, "max_nodes": vertices}),
        ("morvex_graph_sssp", {"type": "graph_sssp", "graph": "g", "source": start}),
        ("morvex_graph_wcc", {"type": "graph_wcc", "graph": "g"}),
        ("morvex_graph_lcc", {"type": "graph_lcc", "graph": "g"}),
        ("morvex_graph_cdlp", {"type": "graph_cdlp", "graph": "g"}),
        ("morvex_graph_pagerank", {"type": "graph_pagerank", "graph": "g"}),
    ]


def load(handle, nodes, edges):
    """One graph_bulk_insert of everything; in a build without that command, batch writes of BATCH
    operations (node upserts first), reported under their own name."""
    import _morvexdb

    text = compact({"type": "graph_bulk_insert", "graph": "g", "nodes": nodes, "edges": edges, "chunk_size": 800})
    try:
        start = time.perf_counter()
        result = json.loads(handle.execute(text))["data"]
        elapsed = time.perf_counter() - start
        assert (result["nodes_inserted"], result["edges_inserted"]) == (len(nodes), len(edges)), result
        return "morvex_graph_bulk_insert", (len(nodes) + len(edges)) / elapsed, peak_rss_mb(), elapsed
    except _morvexdb.MorvexNativeError as error:
        if json.loads(error.args[0])["code"] != "unsupported.executor.command_not_built":
            raise
    operations = [{"type": "upsert_node", "node_id": n["node_id"], "data": {}} for n in nodes]
    operations += [{"type": "upsert_edge", "src": e["src"], "edge_type": e["edge_type"], "dst": e["dst"],
                    "data": {"weight": e["weight"]}} for e in edges]
    texts = [compact({"type": "graph_batch_write", "graph": "g", "operations": operations[i:i + BATCH]})
             for i in range(0, len(operations), BATCH)]
    del operations
    start = time.perf_counter()
    for text in texts:
        handle.execute(text)
    elapsed = time.perf_counter() - start
    return "morvex_graph_batch_write_load", (len(nodes) + len(edges)) / elapsed, peak_rss_mb(), elapsed


def morvex(vertices, edges):
    import _morvexdb

    pairs = seeded_edges(vertices, edges)
    nodes = [{"node_id": node(i)} for i in range(vertices)]
    edge_list = [{"src": node(s), "edge_type": "e", "dst": node(d), "weight": w} for (s, d), w in pairs.items()]
    del pairs
    handle = _morvexdb.Handle.open_cache()
    handle.execute(compact({"type": "graph_create", "graph": "g"}))
    lines = [load(handle, nodes, edge_list)]
    del nodes, edge_list
    for name, command in analytics_commands(vertices):
        text = compact(command)
        start = time.perf_counter()
        answer = handle.execute(text)
        elapsed = time.perf_counter() - start
        assert json.loads(answer)["type"].startswith(command["type"]), name
        del answer
        lines.append((name, 1 / elapsed, peak_rss_mb(), elapsed))
    handle.close()
    return lines


def networkx(vertices, edges):
    import networkx as nx

    graph = nx.DiGraph()
    graph.add_nodes_from(node(i) for i in range(vertices))
    graph.add_weighted_edges_from((node(s), node(d), w) for (s, d), w in seeded_edges(vertices, edges).items())
    simple = graph.to_undirected(as_view=False)
    start_node = node(0)
    runs = [
        ("networkx_bfs", lambda: sum(1 for _ in nx.bfs_edges(graph, start_node))),
        ("networkx_sssp", lambda: nx.single_source_dijkstra_path_length(graph, start_node)),
        ("networkx_wcc", lambda: list(nx.weakly_connected_components(graph))),
        ("networkx_lcc", lambda: nx.clustering(simple)),
        ("networkx_cdlp", lambda: list(nx.community.label_propagation_communities(simple))),
        ("networkx_pagerank", lambda: nx.pagerank(graph, alpha=0.85, max_iter=20, tol=1e-6, weight=None)),
    ]
    lines = []
    for name, function in runs:
        start = time.perf_counter()
        try:
            function()
        except nx.PowerIterationFailedConvergence:
            pass  # the same bound of 20 rounds; the time is what is measured
        elapsed = time.perf_counter() - start
        lines.append((name, 1 / elapsed, peak_rss_mb(), elapsed))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vertices", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    args = parser.parse_args()
    print(f"python_graph_analytics: 1 thread, Handle.execute on open_cache; seeded graph of {args.vertices} "
          f"vertices and {args.edges} edges loaded by one graph_bulk_insert (by batch writes of {BATCH} operations "
          f"where that command is not built; rate in elements), then each "
          f"analytics command once (rate in commands), beside networkx on the same graph", flush=True)
    for function in (morvex, networkx):
        for name, rate, rss, seconds in run_forked(function, args.vertices, args.edges):
            print(f"{name} ops_per_sec {rate:.3g} peak_rss_mb {rss:.1f} seconds {seconds:.3f}", flush=True)


if __name__ == "__main__":
    main()
