"""python_graph_analytics: the graph analytics commands end to end through the Python host's road
(`_morvexdb.Handle.execute` on an in-memory database, `open_cache`, and with --durable also on a
durable one, `open_durable` with its defaults), beside python3-igraph and networkx running the same
algorithm on the same graph in the same run.

Workload, one thread, one graph in the default branch and space: V vertices (default 100,000) with
ids "n" and a zero-padded index, and E directed edges (default 1,000,000) between distinct vertices
drawn from a seeded generator, at most one edge per ordered pair, each of type "e" and a weight
drawn from {0.5, 1, 2, 4}.
- graph_bulk_insert: every vertex and edge in `graph_bulk_insert` commands of at most LOAD_ELEMENTS
  elements each (a 100k/1M graph is one command; chunks of 800, one commit each), the vertices
  first.
  Rate in inserted elements (vertices + edges). In a build that does not have that command yet,
  `graph_batch_write` commands of 1,000 operations load the graph instead, reported as
  morvex_graph_batch_write_load.
- graph_bfs (from vertex 0, outgoing, max_nodes V so the whole reachable graph is walked),
  graph_sssp (from vertex 0, outgoing), graph_wcc, graph_lcc, graph_cdlp (10 rounds, both
  directions), graph_pagerank (damping 0.85, exactly 10 rounds: tolerance 0), each with a budget of
  the whole graph (V nodes, E edges; a 10M-edge graph is past the default): each command twice in a
  row, timed end to end (the adjacency index found or built, the algorithm, the result text).
  `_first` is the command's first run, `_second` its repeat; the very first command after the load
  finds the adjacency index the load kept in step when the load fit the adjacency cache, and builds
  it from the stored rows otherwise; the later ones reuse it. Rate in commands per second; the
  seconds are printed beside it.
- igraph_<algorithm> (python3-igraph, the Debian package; skipped when it is not installed): a
  directed igraph Graph of the same edges with their weights, built once (igraph_load times that):
  bfs (the same start, outgoing), distances (Dijkstra from the same start over the weights,
  outgoing), connected_components (weak), transitivity_local_undirected, pagerank (damping 0.85,
  PRPACK: solved exactly rather than iterated) and community_label_propagation (asynchronous, so
  only for reference).
- numpy_cdlp: synchronous label propagation over both edge directions, 10 rounds, written with
  numpy array operations (each node takes the most frequent label among its neighbours, the smallest
  on a tie), the peer graph_cdlp is compared with since igraph's variant is asynchronous; skipped
  without numpy.
- networkx_<algorithm>: networkx on a DiGraph of the same edges and weights with the same vertex
  ids, built once (networkx_load times that):
  bfs_edges (the same start), single_source_dijkstra_path_length, weakly_connected_components,
  clustering (on the simple undirected graph), label_propagation_communities (networkx's
  semi-synchronous variant) and pagerank with the same damping and 10 rounds; skipped without
  networkx.
- graph_neighbors: NEIGHBOR_CALLS calls (both directions, the default page of 100) on vertices drawn
  from a seeded generator, timed as one run twice: `_rows` right after the load (after one untimed
  pass over the same calls), and `_indexed` after the analytics commands, when the call finds the
  graph's held index. A load that fits the adjacency cache leaves the index held, so both runs then
  take the index; a load too large for it leaves `_rows` reading the stored rows. Rate in calls per
  second; both runs give the same answers, which the bench checks.
Every workload runs in its own forked child on one thread; each line's peak resident size is that
child's peak so far. Prints a line stating the workload, then `NAME ops_per_sec X peak_rss_mb Y
seconds S` per measurement, then `ratio_<algorithm> vs_igraph R` lines: igraph's seconds over
Morvex's second run (R >= 1 means Morvex is faster; CDLP is compared with numpy_cdlp), and
`ratio_load vs_networkx`: networkx's load seconds over graph_bulk_insert's.

With --durable the Morvex workload runs a second time on a durable database in a fresh directory
under --dir (default: the system's temporary directory), its lines named morvex_durable_*, ending
with the database closed and opened again and graph_bfs run twice there
(morvex_durable_reopened_graph_bfs_first and _second: the first builds the index from the stored
rows, as no index survives a close), and its
ratios printed beside the in-memory ones as ratio_durable_<algorithm> and
ratio_durable_first_<algorithm> (the durable first run against igraph); every Morvex run also prints
`first_over_second_<algorithm> R`, the first run's seconds over the second's (and, durable,
`durable_reopened_first_over_second_bfs`: the reopened first BFS over the warm one). --peers names the
peers to run (default igraph,numpy,networkx; "none" for none), so that a 1M/10M run can leave out
networkx, which needs tens of GB there. --cache-only with --durable leaves the in-memory run out.

`--load-only` runs the Morvex load alone (the graph_bulk_insert line), for timing the commit path.

    PYTHONPATH=build/python taskset -c 2 /usr/bin/python3 bench/python_graph_analytics.py [--vertices V] [--edges E] [--load-only]
        [--durable] [--durable-only] [--dir PATH] [--peers igraph,numpy,networkx]
"""

import argparse
import json
import os
import random
import tempfile
import time

# One thread for every peer, set before any of them is imported.
for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

from python_bench_support import peak_rss_mb, run_forked

SEED = 20261216
BATCH = 1000
# Elements (vertices + edges) per graph_bulk_insert command: a user loading ten million edges sends
# them in parts rather than one text of gigabytes.
LOAD_ELEMENTS = 2_000_000
NEIGHBOR_CALLS = 1000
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


def analytics_commands(vertices, edges, prefix="morvex"):
    """Each command with a budget of the whole graph, which a graph past the default budget needs."""
    start = node(0)
    budget = {"max_nodes": vertices, "max_edges": edges}
    commands = [
        ("morvex_graph_bfs", {"type": "graph_bfs", "graph": "g", "start": start, "max_nodes": vertices}),
        ("morvex_graph_sssp", {"type": "graph_sssp", "graph": "g", "source": start}),
        ("morvex_graph_wcc", {"type": "graph_wcc", "graph": "g"}),
        ("morvex_graph_lcc", {"type": "graph_lcc", "graph": "g"}),
        ("morvex_graph_cdlp", {"type": "graph_cdlp", "graph": "g", "max_iterations": 10}),
        ("morvex_graph_pagerank", {"type": "graph_pagerank", "graph": "g", "max_iterations": 10, "tolerance": 0}),
    ]
    return [(prefix + name[len("morvex"):], {**command, "budget": budget}) for name, command in commands]


def neighbor_calls(handle, vertices):
    """NEIGHBOR_CALLS graph_neighbors commands on seeded vertices: elapsed seconds and the answers."""
    rng = random.Random(SEED + 1)
    texts = [compact({"type": "graph_neighbors", "graph": "g", "node_id": node(rng.randrange(vertices)),
                      "direction": "both"}) for _ in range(NEIGHBOR_CALLS)]
    start = time.perf_counter()
    answers = [handle.execute(text) for text in texts]
    return time.perf_counter() - start, answers


def node_element(i):
    return {"node_id": node(i)}


def edge_element(pair):
    (src, dst), weight = pair
    return {"src": node(src), "edge_type": "e", "dst": node(dst), "weight": weight}


def bulk_texts(vertices, edges):
    """The graph_bulk_insert commands of the load, each of at most LOAD_ELEMENTS elements, vertices before
    edges (a command may hold both), each command's elements and text made on demand so that only one
    command is held at a time. `edges` holds ((source, target), weight) pairs."""
    elements = vertices + len(edges)
    for begin in range(0, elements, LOAD_ELEMENTS):
        end = min(elements, begin + LOAD_ELEMENTS)
        part_nodes = [node_element(i) for i in range(begin, min(end, vertices))]
        part_edges = [edge_element(pair) for pair in edges[max(begin - vertices, 0):max(end - vertices, 0)]]
        yield end - begin, compact({"type": "graph_bulk_insert", "graph": "g", "nodes": part_nodes,
                                    "edges": part_edges, "chunk_size": 800})


def load(handle, vertices, edges, prefix):
    """graph_bulk_insert commands of everything; in a build without that command, batch writes of BATCH
    operations (node upserts first), reported under their own name. Only the commands are timed, not
    the making of their texts."""
    import _morvexdb

    try:
        elapsed = 0.0
        inserted = 0
        for count, text in bulk_texts(vertices, edges):
            start = time.perf_counter()
            result = json.loads(handle.execute(text))["data"]
            elapsed += time.perf_counter() - start
            assert result["nodes_inserted"] + result["edges_inserted"] == count, result
            inserted += count
        return f"{prefix}_graph_bulk_insert", inserted / elapsed, peak_rss_mb(), elapsed
    except _morvexdb.MorvexNativeError as error:
        if json.loads(error.args[0])["code"] != "unsupported.executor.command_not_built":
            raise
    operations = [{"type": "upsert_node", "node_id": node(i), "data": {}} for i in range(vertices)]
    operations += [{"type": "upsert_edge", "src": e["src"], "edge_type": e["edge_type"], "dst": e["dst"],
                    "data": {"weight": e["weight"]}} for e in map(edge_element, edges)]
    texts = [compact({"type": "graph_batch_write", "graph": "g", "operations": operations[i:i + BATCH]})
             for i in range(0, len(operations), BATCH)]
    del operations
    start = time.perf_counter()
    for text in texts:
        handle.execute(text)
    elapsed = time.perf_counter() - start
    return f"{prefix}_graph_batch_write_load", (vertices + len(edges)) / elapsed, peak_rss_mb(), elapsed


def morvex(vertices, edges, load_only=False, directory=None):
    """The Morvex workload on an in-memory database, or on a durable one in a fresh directory under
    `directory` when that is given."""
    import _morvexdb

    edge_list = list(seeded_edges(vertices, edges).items())
    scratch = None
    if directory is None:
        prefix = "morvex"
        handle = _morvexdb.Handle.open_cache()
    else:
        prefix = "morvex_durable"
        scratch = tempfile.TemporaryDirectory(prefix="morvex-graph-bench-", dir=directory)
        handle = _morvexdb.Handle.open_durable(os.path.join(scratch.name, "db"))
    handle.execute(compact({"type": "graph_create", "graph": "g"}))
    lines = [load(handle, vertices, edge_list, prefix)]
    del edge_list
    if load_only:
        handle.close()
        return lines
    # A first pass warms what the row road reads, so the two timed runs differ only in the road.
    neighbor_calls(handle, vertices)
    row_seconds, row_answers = neighbor_calls(handle, vertices)
    lines.append((f"{prefix}_graph_neighbors_rows", NEIGHBOR_CALLS / row_seconds, peak_rss_mb(), row_seconds))
    for name, command in analytics_commands(vertices, edges, prefix):
        text = compact(command)
        for run in ("first", "second"):
            start = time.perf_counter()
            answer = handle.execute(text)
            elapsed = time.perf_counter() - start
            assert json.loads(answer)["type"].startswith(command["type"]), name
            del answer
            lines.append((f"{name}_{run}", 1 / elapsed, peak_rss_mb(), elapsed))
    indexed_seconds, indexed_answers = neighbor_calls(handle, vertices)
    assert indexed_answers == row_answers, "graph_neighbors answers differ once the index is held"
    del row_answers, indexed_answers
    lines.append((f"{prefix}_graph_neighbors_indexed", NEIGHBOR_CALLS / indexed_seconds, peak_rss_mb(),
                  indexed_seconds))
    handle.close()
    if scratch is not None:
        # Reopened, the database holds no index: the first BFS builds it from the stored rows.
        handle = _morvexdb.Handle.open_durable(os.path.join(scratch.name, "db"))
        text = compact(analytics_commands(vertices, edges, prefix)[0][1])
        for run in ("first", "second"):
            start = time.perf_counter()
            handle.execute(text)
            elapsed = time.perf_counter() - start
            lines.append((f"{prefix}_reopened_graph_bfs_{run}", 1 / elapsed, peak_rss_mb(), elapsed))
        handle.close()
        scratch.cleanup()
    return lines


def morvex_load(vertices, edges, directory=None):
    return morvex(vertices, edges, load_only=True, directory=directory)


def morvex_durable(vertices, edges, directory):
    return morvex(vertices, edges, directory=directory)


def igraph(vertices, edges):
    try:
        import igraph as ig  # Debian: python3-igraph
    except ImportError:
        return []
    pairs = seeded_edges(vertices, edges)
    start = time.perf_counter()
    graph = ig.Graph(n=vertices, edges=list(pairs.keys()), directed=True)
    graph.es["weight"] = list(pairs.values())
    elapsed = time.perf_counter() - start
    lines = [("igraph_load", (vertices + edges) / elapsed, peak_rss_mb(), elapsed)]
    del pairs
    runs = [
        ("igraph_bfs", lambda: graph.bfs(0, mode="out")),
        ("igraph_sssp", lambda: graph.distances(source=[0], weights="weight", mode="out")),
        ("igraph_wcc", lambda: graph.connected_components(mode="weak")),
        ("igraph_lcc", lambda: graph.transitivity_local_undirected(mode="zero")),
        ("igraph_cdlp", lambda: graph.community_label_propagation()),
        ("igraph_pagerank", lambda: graph.pagerank(damping=0.85, directed=True)),
    ]
    for name, function in runs:
        start = time.perf_counter()
        function()
        elapsed = time.perf_counter() - start
        lines.append((name, 1 / elapsed, peak_rss_mb(), elapsed))
    return lines


def numpy_cdlp(vertices, edges):
    """Synchronous label propagation: every round, each vertex takes the label most frequent among its
    neighbours over both directions (an edge counted once per direction it links them), the smallest
    label on a tie; a vertex without neighbours keeps its own."""
    try:
        import numpy as np
    except ImportError:
        return []
    pairs = np.array(list(seeded_edges(vertices, edges).keys()), dtype=np.int64)
    start = time.perf_counter()
    # Every (vertex, neighbour) incidence, both directions.
    owner = np.concatenate([pairs[:, 0], pairs[:, 1]])
    other = np.concatenate([pairs[:, 1], pairs[:, 0]])
    labels = np.arange(vertices, dtype=np.int64)
    for _ in range(10):
        keys = np.unique(owner * vertices + labels[other], return_counts=True)
        vertex, label, count = keys[0] // vertices, keys[0] % vertices, keys[1]
        # Per vertex: the largest count, then the smallest label.
        order = np.lexsort((label, -count, vertex))
        first = np.ones(len(order), dtype=bool)
        first[1:] = vertex[order][1:] != vertex[order][:-1]
        chosen = order[first]
        updated = labels.copy()
        updated[vertex[chosen]] = label[chosen]
        labels = updated
    elapsed = time.perf_counter() - start
    return [("numpy_cdlp", 1 / elapsed, peak_rss_mb(), elapsed)]


def networkx(vertices, edges):
    try:
        import networkx as nx
    except ImportError:
        return []

    pairs = seeded_edges(vertices, edges)
    start = time.perf_counter()
    graph = nx.DiGraph()
    graph.add_nodes_from(node(i) for i in range(vertices))
    graph.add_weighted_edges_from((node(s), node(d), w) for (s, d), w in pairs.items())
    elapsed = time.perf_counter() - start
    lines = [("networkx_load", (vertices + edges) / elapsed, peak_rss_mb(), elapsed)]
    del pairs
    simple = graph.to_undirected(as_view=False)
    start_node = node(0)
    runs = [
        ("networkx_bfs", lambda: sum(1 for _ in nx.bfs_edges(graph, start_node))),
        ("networkx_sssp", lambda: nx.single_source_dijkstra_path_length(graph, start_node)),
        ("networkx_wcc", lambda: list(nx.weakly_connected_components(graph))),
        ("networkx_lcc", lambda: nx.clustering(simple)),
        ("networkx_cdlp", lambda: list(nx.community.label_propagation_communities(simple))),
        ("networkx_pagerank", lambda: nx.pagerank(graph, alpha=0.85, max_iter=10, tol=1e-6, weight=None)),
    ]
    for name, function in runs:
        start = time.perf_counter()
        try:
            function()
        except nx.PowerIterationFailedConvergence:
            pass  # the same bound of 10 rounds; the time is what is measured
        elapsed = time.perf_counter() - start
        lines.append((name, 1 / elapsed, peak_rss_mb(), elapsed))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vertices", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--load-only", action="store_true",
                        help="only Morvex's graph_bulk_insert: no analytics, neighbours or peers")
    parser.add_argument("--durable", action="store_true", help="also run Morvex on a durable database")
    parser.add_argument("--durable-only", action="store_true", help="with --durable: leave the in-memory run out")
    parser.add_argument("--dir", default=None, help="where the durable database's directory is made")
    parser.add_argument("--peers", default="igraph,numpy,networkx",
                        help="comma-separated peers to run: igraph, numpy, networkx, or none")
    args = parser.parse_args()
    directory = args.dir if args.dir is not None else tempfile.gettempdir()
    if args.load_only:
        runs = [] if args.durable_only else [(morvex_load, ())]
        if args.durable:
            runs.append((morvex_load, (directory,)))
        for function, extra in runs:
            for name, rate, rss, seconds in run_forked(function, args.vertices, args.edges, *extra):
                print(f"{name} ops_per_sec {rate:.3g} peak_rss_mb {rss:.1f} seconds {seconds:.3f}", flush=True)
        return
    print(f"python_graph_analytics: 1 thread, Handle.execute on open_cache"
          f"{' and open_durable' if args.durable else ''}; seeded graph of {args.vertices} "
          f"vertices and {args.edges} edges loaded by graph_bulk_insert commands of at most {LOAD_ELEMENTS} elements "
          f"(by batch writes of {BATCH} operations where that command is not built; rate in elements), then each "
          f"analytics command twice (rate in commands), beside {args.peers} on the same graph", flush=True)
    peers = {"igraph": igraph, "numpy": numpy_cdlp, "networkx": networkx}
    runs = [] if args.durable and args.durable_only else [(morvex, ())]
    if args.durable:
        runs.append((morvex_durable, (directory,)))
    runs += [(peers[name], ()) for name in args.peers.split(",") if name in peers]
    seconds_of = {}
    for function, extra in runs:
        for name, rate, rss, seconds in run_forked(function, args.vertices, args.edges, *extra):
            seconds_of[name] = seconds
            print(f"{name} ops_per_sec {rate:.3g} peak_rss_mb {rss:.1f} seconds {seconds:.3f}", flush=True)
    algorithms = ("bfs", "sssp", "wcc", "lcc", "cdlp", "pagerank")
    for prefix, label in (("morvex", ""), ("morvex_durable", "durable_")):
        for algorithm in algorithms:
            first = seconds_of.get(f"{prefix}_graph_{algorithm}_first")
            second = seconds_of.get(f"{prefix}_graph_{algorithm}_second")
            if first and second:
                print(f"{label}first_over_second_{algorithm} {first / second:.3g}", flush=True)
        reopened = seconds_of.get(f"{prefix}_reopened_graph_bfs_first")
        if reopened and seconds_of.get(f"{prefix}_graph_bfs_second"):
            print(f"{label}reopened_first_over_second_bfs {reopened / seconds_of[f'{prefix}_graph_bfs_second']:.3g}",
                  flush=True)
        for algorithm in algorithms:
            peer_name = "numpy" if algorithm == "cdlp" else "igraph"
            peer = seconds_of.get("numpy_cdlp" if algorithm == "cdlp" else f"igraph_{algorithm}")
            for run, run_label in (("second", ""), ("first", "first_")):
                ours = seconds_of.get(f"{prefix}_graph_{algorithm}_{run}")
                if peer and ours:
                    print(f"ratio_{label}{run_label}{algorithm} vs_{peer_name} {peer / ours:.3g}", flush=True)
    for prefix in ("morvex", "morvex_durable"):
        if seconds_of.get("networkx_load") and seconds_of.get(f"{prefix}_graph_bulk_insert"):
            label = "" if prefix == "morvex" else "durable_"
            print(f"ratio_{label}load vs_networkx "
                  f"{seconds_of['networkx_load'] / seconds_of[f'{prefix}_graph_bulk_insert']:.3g}", flush=True)


if __name__ == "__main__":
    main()
