"""The graph analytics commands through _morvexdb.Handle against networkx on the same seeded graphs:
BFS depths and tree, shortest-path distances and predecessor chains, weakly connected components,
clustering coefficients, plain and personalized PageRank, and label propagation against a direct
transcription of the synchronous rule; with each command's defaults and reads as of an earlier
commit version or wall-clock instant."""

import json
import math
import random

import networkx as nx
import pytest

import _morvexdb
from morvex_test_support import run

EDGE_TYPES = ["knows", "likes", "rates"]
DIRECTIONS = ["outgoing", "incoming", "both"]
WRITE_CHUNK = 1000
# A PageRank run to the floating-point floor on both sides.
TIGHT_ENGINE = {"tolerance": 0.0, "max_iterations": 400}
TIGHT_NX = {"tol": 1e-15, "max_iter": 2000}


class SeededGraph:
    """A random multigraph (at most one edge per source, type and target), written to the store in
    two commits: every node with the first half of the edges, then the other half."""

    def __init__(self, seed, nodes, edges):
        rng = random.Random(seed)
        self.nodes = [f"n{i:04d}" for i in range(nodes)]
        chosen = {}
        while len(chosen) < edges:
            src, dst = rng.choice(self.nodes), rng.choice(self.nodes)
            if src == dst and rng.random() < 0.8:
                continue
            chosen[(src, rng.choice(EDGE_TYPES), dst)] = rng.choice([0.25, 0.5, 1.0, 1.5, 2.0, 3.75])
        self.edges = list(chosen.items())
        rng.shuffle(self.edges)
        self.half = len(self.edges) // 2

    def model(self, edge_count=None, edge_types=None):
        g = nx.MultiDiGraph()
        g.add_nodes_from(self.nodes)
        for (src, edge_type, dst), weight in self.edges[:edge_count]:
            if edge_types is None or edge_type in edge_types:
                g.add_edge(src, dst, key=edge_type, weight=weight)
        return g

    def load(self, handle, graph="g"):
        """Writes the graph; the receipt of the last commit before the second half of the edges."""
        run(handle, "graph_create", graph=graph)
        operations = [{"type": "upsert_node", "node_id": n, "data": {}} for n in self.nodes]
        operations += [edge_op(e) for e in self.edges[:self.half]]
        first = write(handle, graph, operations)
        write(handle, graph, [edge_op(e) for e in self.edges[self.half:]])
        return first


def edge_op(edge):
    (src, edge_type, dst), weight = edge
    return {"type": "upsert_edge", "src": src, "edge_type": edge_type, "dst": dst, "data": {"weight": weight}}


def write(handle, graph, operations):
    """Writes in batches of at most WRITE_CHUNK operations; the last batch's receipt."""
    receipt = None
    for start in range(0, len(operations), WRITE_CHUNK):
        result = json.loads(run(handle, "graph_batch_write", graph=graph,
                                operations=operations[start:start + WRITE_CHUNK]))
        receipt = result["data"]["commit"]
    return receipt


def data(handle, kind, **fields):
    return json.loads(run(handle, kind, graph="g", **fields))["data"]


def oriented(model, direction):
    """The graph a traversal in `direction` walks, as a simple graph with the least weight of
    parallel edges."""
    simple = nx.Graph() if direction == "both" else nx.DiGraph()
    simple.add_nodes_from(model.nodes)
    for src, dst, weight in model.edges(data="weight"):
        if direction == "incoming":
            src, dst = dst, src
        if not simple.has_edge(src, dst) or simple[src][dst]["weight"] > weight:
            simple.add_edge(src, dst, weight=weight)
    return simple


def label_propagation(model, max_iterations, direction):
    """Synchronous label propagation: every node takes the label most frequent among its list
    entries for the direction (each edge counts, the smallest label wins a tie, a node without
    entries keeps its own), all from the labels the round started with."""
    labels = {n: n for n in model.nodes}
    entries = {n: [] for n in model.nodes}
    for src, dst in model.edges():
        if direction in ("outgoing", "both"):
            entries[src].append(dst)
        if direction in ("incoming", "both"):
            entries[dst].append(src)
    for _ in range(max_iterations):
        new = {}
        for node, neighbours in entries.items():
            counts = {}
            for neighbour in neighbours:
                counts[labels[neighbour]] = counts.get(labels[neighbour], 0) + 1
            new[node] = min(counts, key=lambda label: (-counts[label], label)) if counts else labels[node]
        if new == labels:
            break
        labels = new
    return labels


def assert_close_maps(ours, theirs, rel):
    assert sorted(ours) == sorted(theirs)
    for key, value in theirs.items():
        assert ours[key] == pytest.approx(value, rel=rel, abs=0), key


GRAPHS = {"small": SeededGraph(11, 40, 90), "medium": SeededGraph(29, 300, 1200)}


@pytest.fixture(scope="module", params=sorted(GRAPHS))
def loaded(request):
    graph = GRAPHS[request.param]
    handle = _morvexdb.Handle.open_cache()
    first = graph.load(handle)
    yield handle, graph, first
    handle.close()


def test_bfs_depths_and_tree_agree_with_networkx(loaded):
    handle, graph, _ = loaded
    model = graph.model()
    for start in graph.nodes[::max(1, len(graph.nodes) // 3)]:
        for direction in DIRECTIONS:
            for edge_types in (None, ["likes", "rates"]):
                fields = {"start": start, "direction": direction}
                if edge_types is not None:
                    fields["edge_types"] = edge_types
                walk = data(handle, "graph_bfs", **fields)
                walked = oriented(graph.model(edge_types=edge_types), direction)
                depths = nx.single_source_shortest_path_length(walked, start)
                assert walk["depths"] == dict(sorted(depths.items()))
                assert sorted(walk["visited"]) == sorted(depths) and walk["visited"][0] == start
                assert [depths[n] for n in walk["visited"]] == sorted(depths[n] for n in walk["visited"])
                assert walk["truncated"] is False
                # One tree edge reaches every node but the start, one level down, along a real edge.
                assert sorted(e["dst"] for e in walk["edges"]) == sorted(set(depths) - {start})
                for e in walk["edges"]:
                    assert depths[e["dst"]] == depths[e["src"]] + 1
                    stored = [(e["src"], e["dst"]), (e["dst"], e["src"])]
                    stored = stored[:1] if direction == "outgoing" else stored[1:] if direction == "incoming" \
                        else stored
                    assert any(model.has_edge(s, d, key=e["edge_type"]) and
                               model[s][d][e["edge_type"]]["weight"] == e["weight"] for s, d in stored), e
    # A depth bound: a node at the bound is recorded but not expanded.
    start = graph.nodes[0]
    depths = nx.single_source_shortest_path_length(model, start, cutoff=1)
    walk = data(handle, "graph_bfs", start=start, max_depth=1)
    assert walk["depths"] == dict(sorted(depths.items()))
    assert walk["truncated"] == (len(nx.descendants(model, start) | {start}) > len(depths))


def test_shortest_paths_agree_with_networkx(loaded):
    handle, graph, _ = loaded
    for source in graph.nodes[::max(1, len(graph.nodes) // 3)]:
        for direction in DIRECTIONS:
            for edge_types in (None, ["knows"]):
                fields = {"source": source} if direction == "outgoing" and edge_types is None else \
                    {"source": source, "direction": direction}
                if edge_types is not None:
                    fields["edge_types"] = edge_types
                paths = data(handle, "graph_sssp", **fields)
                walked = oriented(graph.model(edge_types=edge_types), direction)
                distances = nx.single_source_dijkstra_path_length(walked, source)
                assert paths["source"] == source and paths["direction"] == direction
                assert_close_maps(paths["distances"], distances, 1e-12)
                assert sorted(paths["predecessors"]) == sorted(set(distances) - {source})
                # Each predecessor chain leads back to the source along edges whose weights add up to the distance.
                for node in paths["predecessors"]:
                    length, at = 0.0, node
                    while at != source:
                        before = paths["predecessors"][at]
                        length += walked[before][at]["weight"]
                        at = before
                    assert length == pytest.approx(distances[node], rel=1e-12, abs=0), node


def test_components_and_clustering_agree_with_networkx(loaded):
    handle, graph, _ = loaded
    model = graph.model()
    wcc = data(handle, "graph_wcc")
    components = list(nx.weakly_connected_components(model))
    assert wcc["component_count"] == len(components)
    assert wcc["components"] == {n: min(c) for c in components for n in sorted(c)}
    assert list(wcc["components"]) == sorted(graph.nodes)

    simple = nx.Graph(model.to_undirected())
    simple.remove_edges_from(list(nx.selfloop_edges(simple)))
    assert_close_maps(data(handle, "graph_lcc")["coefficients"], nx.clustering(simple), 1e-12)


def test_label_propagation_follows_the_synchronous_rule(loaded):
    handle, graph, _ = loaded
    model = graph.model()
    # Ten rounds over both directions unless told otherwise.
    assert data(handle, "graph_cdlp")["labels"] == label_propagation(model, 10, "both")
    for rounds, direction in [(0, "both"), (1, "outgoing"), (4, "incoming"), (25, "both")]:
        labels = data(handle, "graph_cdlp", max_iterations=rounds, direction=direction)["labels"]
        assert labels == label_propagation(model, rounds, direction), (rounds, direction)


def test_pagerank_agrees_with_networkx(loaded):
    handle, graph, _ = loaded
    model = graph.model()
    for damping in (0.85, 0.5):
        ranks = data(handle, "graph_pagerank", damping=damping, **TIGHT_ENGINE)
        assert ranks["personalized"] is False
        expected = nx.pagerank(model, alpha=damping, weight=None, **TIGHT_NX)
        assert_close_maps(ranks["ranks"], expected, 1e-9)
    # Weights on a few nodes and on an id the graph lacks, which is ignored.
    rng = random.Random(len(graph.nodes))
    weights = {n: rng.choice([0.5, 1.0, 4.0]) for n in rng.sample(graph.nodes, 5)}
    weights.update({graph.nodes[1]: 0.0, "zz-not-a-node": 7.0})
    ranks = data(handle, "graph_pagerank", personalization=weights, **TIGHT_ENGINE)
    assert ranks["personalized"] is True
    expected = nx.pagerank(model, weight=None, personalization={n: w for n, w in weights.items() if n in model},
                           **TIGHT_NX)
    assert_close_maps(ranks["ranks"], expected, 1e-9)
    assert math.fsum(ranks["ranks"].values()) == pytest.approx(1.0, rel=1e-12)
    # The defaults are damping 0.85, 20 rounds at most and a tolerance of 1e-6.
    plain = data(handle, "graph_pagerank")
    assert plain == data(handle, "graph_pagerank", damping=0.85, max_iterations=20, tolerance=1e-6)
    assert 0 < plain["iterations"] <= 20


def test_reads_as_of_the_first_commit_see_half_the_edges(loaded):
    handle, graph, first = loaded
    earlier = graph.model(edge_count=graph.half)
    components = list(nx.weakly_connected_components(earlier))
    expected_ranks = nx.pagerank(earlier, weight=None, **TIGHT_NX)
    for point in ({"as_of": first["version"]}, {"as_of_time": first["committed_at"]}):
        assert data(handle, "graph_wcc", **point)["component_count"] == len(components)
        assert_close_maps(data(handle, "graph_pagerank", **point, **TIGHT_ENGINE)["ranks"], expected_ranks, 1e-9)
        start = graph.nodes[0]
        depths = nx.single_source_shortest_path_length(earlier, start)
        assert data(handle, "graph_bfs", start=start, **point)["depths"] == dict(sorted(depths.items()))
