"""python_reopen_memory: the resident memory of one process that loads a graph durably, runs the graph
analytics, closes the database, opens it again and runs them again, cycle after cycle, through the
Python host's road (`_morvexdb.Handle.open_durable` at its defaults, `Handle.execute`, `Handle.close`).

Workload, one process, one thread of commands, one durable database in a fresh directory under --dir
(default: the system's temporary directory), one graph "g" in the default branch and space: the
seeded graph of python_graph_analytics (V vertices, default 100,000, ids "n" and a zero-padded index;
E distinct directed edges, default 1,000,000, of type "e" with a weight from {0.5, 1, 2, 4}).
- cycle 1: open the new directory, `graph_create`, then every vertex and edge in `graph_bulk_insert`
  commands of at most 2,000,000 elements at the default chunk size, vertices first; the analytics;
  close.
- each later cycle: open the directory again, the analytics, close (with --load-every-cycle each
  cycle loads the graph into a fresh directory instead, the last one removed first).
- the analytics: graph_bfs (from vertex 0), graph_sssp (from vertex 0), graph_wcc, graph_lcc,
  graph_cdlp and graph_pagerank, each once, every option at its default; a graph past the default
  analytics budget (1,000,000 nodes, 8,000,000 edges) is given a budget of the whole graph.
Per cycle, read from /proc/self/status: the peak resident size during the cycle (VmHWM, reset at the
cycle's start by writing "5" to /proc/self/clear_refs; where that is refused, the process's running
peak, and the output says so) and the resident size right after the close (VmRSS). The edges are made
before the first cycle and kept in compact arrays for the whole run; `rss_before_open_mb` is the
resident size just before the first open.

Prints a line stating the workload, then per cycle `cycle N ops_per_sec X peak_rss_mb P
rss_after_close_mb R seconds S close_seconds C` (X: analytics commands per second of the cycle, load
excluded; S: the cycle's seconds end to end; C: those of `Handle.close`), then `load ops_per_sec X
seconds S` (elements per second of the first load), `peak_over_first R` (the largest cycle peak over
the first cycle's) and `retained_after_close_mb M` (the resident size after the last close less the
size before the first open). A close waits for a compaction build already running, so a cycle whose
close meets one (its close_seconds show it) often peaks in that build rather than in the analytics.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_reopen_memory.py [--vertices V] [--edges E]
        [--cycles N] [--dir PATH] [--load-every-cycle]
"""

import argparse
import array
import json
import os
import random
import shutil
import tempfile
import time

from python_graph_analytics import LOAD_ELEMENTS, SEED, WEIGHTS, compact, node

DEFAULT_BUDGET_NODES = 1_000_000
DEFAULT_BUDGET_EDGES = 8_000_000
# Elements written to text in one piece, so that a command's text is made without a list of millions
# of element strings beside it.
TEXT_PIECE = 100_000


def status_mb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    raise SystemExit(f"/proc/self/status has no {field}")


def reset_peak():
    """Resets VmHWM to the current resident size; False where the kernel refuses."""
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def seeded_graph(vertices, edges):
    """The edges of python_graph_analytics' seeded_edges (the same generator, the same draws, in the
    same order), held as source * vertices + target and a weight index in two arrays rather than a dict
    of tuples, so that the bench's own data stays small beside what it measures."""
    rng = random.Random(SEED)
    seen = set()
    pairs = array.array("q")
    weights = array.array("B")
    while len(pairs) < edges:
        src, dst = rng.randrange(vertices), rng.randrange(vertices)
        key = src * vertices + dst
        if src != dst and key not in seen:
            seen.add(key)
            pairs.append(key)
            weights.append(rng.randrange(len(WEIGHTS)))
    return pairs, weights


def element_text(index, vertices, pairs, weights):
    if index < vertices:
        return '{"node_id":"%s"}' % node(index)
    src, dst = divmod(pairs[index - vertices], vertices)
    return '{"src":"%s","edge_type":"e","dst":"%s","weight":%s}' % (node(src), node(dst),
                                                                     json.dumps(WEIGHTS[weights[index - vertices]]))


def bulk_texts(vertices, pairs, weights):
    """The graph_bulk_insert commands of the load, each of at most LOAD_ELEMENTS elements, vertices before
    edges, each text made when it is sent."""
    elements = vertices + len(pairs)
    for begin in range(0, elements, LOAD_ELEMENTS):
        end = min(elements, begin + LOAD_ELEMENTS)
        node_pieces, edge_pieces = [], []
        for piece in range(begin, end, TEXT_PIECE):
            last = min(end, piece + TEXT_PIECE)
            if piece < vertices:
                node_pieces.append(",".join(element_text(i, vertices, pairs, weights)
                                            for i in range(piece, min(last, vertices))))
            if last > vertices:
                edge_pieces.append(",".join(element_text(i, vertices, pairs, weights)
                                            for i in range(max(piece, vertices), last)))
        yield end - begin, ('{"type":"graph_bulk_insert","graph":"g","nodes":[' + ",".join(node_pieces) +
                            '],"edges":[' + ",".join(edge_pieces) + "]}")


def analytics_texts(vertices, edges):
    start = node(0)
    commands = [
        {"type": "graph_bfs", "graph": "g", "start": start},
        {"type": "graph_sssp", "graph": "g", "source": start},
        {"type": "graph_wcc", "graph": "g"},
        {"type": "graph_lcc", "graph": "g"},
        {"type": "graph_cdlp", "graph": "g"},
        {"type": "graph_pagerank", "graph": "g"},
    ]
    if vertices > DEFAULT_BUDGET_NODES or edges > DEFAULT_BUDGET_EDGES:
        for command in commands:
            command["budget"] = {"max_nodes": vertices, "max_edges": edges}
    return [(command["type"], compact(command)) for command in commands]


def load(handle, vertices, pairs, weights):
    """Seconds spent in the load's commands (the making of their texts left out)."""
    handle.execute(compact({"type": "graph_create", "graph": "g"}))
    elapsed = 0.0
    for count, text in bulk_texts(vertices, pairs, weights):
        start = time.perf_counter()
        result = json.loads(handle.execute(text))["data"]
        elapsed += time.perf_counter() - start
        del text
        assert result["nodes_inserted"] + result["edges_inserted"] == count, result
    return elapsed


def analytics(handle, texts):
    """Seconds spent in the analytics commands."""
    elapsed = 0.0
    for kind, text in texts:
        start = time.perf_counter()
        answer = handle.execute(text)
        elapsed += time.perf_counter() - start
        assert json.loads(answer)["type"].startswith(kind), kind
        del answer
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vertices", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--cycles", type=int, default=4)
    parser.add_argument("--dir", default=None, help="where the database's directory is made")
    parser.add_argument("--load-every-cycle", action="store_true",
                        help="load the graph into a fresh directory every cycle instead of reopening")
    args = parser.parse_args()
    import _morvexdb

    texts = analytics_texts(args.vertices, args.edges)
    pairs, weights = seeded_graph(args.vertices, args.edges)
    resettable = reset_peak()
    print(f"python_reopen_memory: 1 process, 1 thread; seeded graph of {args.vertices} vertices and "
          f"{args.edges} edges loaded durably by graph_bulk_insert commands of at most {LOAD_ELEMENTS} elements "
          f"(default chunk size), then graph_bfs, graph_sssp, graph_wcc, graph_lcc, graph_cdlp, graph_pagerank "
          f"at their defaults{' with a budget of the whole graph' if 'budget' in texts[0][1] else ''}; "
          f"{args.cycles} cycles of {'load' if args.load_every_cycle else 'open'}, analytics, close "
          f"(the first loads); peak_rss_mb is the "
          f"{'peak of each cycle' if resettable else 'running peak (clear_refs refused)'}", flush=True)
    scratch = tempfile.TemporaryDirectory(prefix="morvex-reopen-memory-", dir=args.dir)
    before_open = status_mb("VmRSS")
    print(f"rss_before_open_mb {before_open:.1f}", flush=True)
    peaks = []
    load_seconds = None
    after_close = before_open
    for cycle in range(1, args.cycles + 1):
        reset_peak()
        directory = os.path.join(scratch.name, "db")
        loading = cycle == 1 or args.load_every_cycle
        if loading and os.path.exists(directory):
            shutil.rmtree(directory)
        start = time.perf_counter()
        handle = _morvexdb.Handle.open_durable(directory)
        seconds = load(handle, args.vertices, pairs, weights) if loading else 0.0
        if load_seconds is None:
            load_seconds = seconds
        analytics_seconds = analytics(handle, texts)
        closing = time.perf_counter()
        handle.close()
        close_seconds = time.perf_counter() - closing
        del handle
        elapsed = time.perf_counter() - start
        after_close = status_mb("VmRSS")
        peaks.append(status_mb("VmHWM"))
        print(f"cycle {cycle} ops_per_sec {len(texts) / analytics_seconds:.3g} peak_rss_mb {peaks[-1]:.1f} "
              f"rss_after_close_mb {after_close:.1f} seconds {elapsed:.3f} close_seconds {close_seconds:.3f}",
              flush=True)
    scratch.cleanup()
    print(f"load ops_per_sec {(args.vertices + args.edges) / load_seconds:.3g} seconds {load_seconds:.3f}", flush=True)
    print(f"peak_over_first {max(peaks) / peaks[0]:.3g}", flush=True)
    print(f"retained_after_close_mb {after_close - before_open:.1f}", flush=True)


if __name__ == "__main__":
    main()
