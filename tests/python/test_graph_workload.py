"""Graph commands through _morvexdb.Handle against a Python model of the graph: a seeded random
workload of node and edge writes, removals and batches, read back whole (properties, weights,
bindings and object types), every listing chained page by page with its default limit, and reads
at an earlier commit version or wall-clock instant answering that moment's graph."""

import base64
import copy
import json
import random
import time

import pytest

import _morvexdb
from morvex_test_support import native_status, run

GRAPH = "g"
DEFAULT_LIMIT = 100


def target(primitive, key, space="default"):
    return {"primitive": primitive, "space": space, "key": key}


# Binding targets and the status a neighbour listing reports for each (the KV entries are
# written, and one deleted, before the graph exists).
HUB = target("kv", "hub")
TARGETS = [
    (HUB, "present"),
    (target("kv", "gone"), "deleted"),
    (target("kv", "never"), "missing"),
    (target("json", "doc-1"), "missing"),
    (target("event", "seven"), "malformed_target"),
    (target("vector", "v1", space="other"), "unsupported"),
]
STATUS = {json.dumps(t, sort_keys=True): status for t, status in TARGETS}
EDGE_TYPES = ["knows", "likes"]
OBJECT_TYPES = ["Person", "Place"]
PROPERTY_KEYS = ["a", "b", "B", "é", "ключ", "a b", "_x", ""]


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def execute(handle, kind, **fields):
    return json.loads(run(handle, kind, **fields))["data"]


class GraphModel:
    """The graph as the commands so far should have left it, each element with the receipt of the
    commit that last wrote it."""

    def __init__(self):
        self.nodes = {}
        self.edges = {}

    def snapshot(self):
        return copy.deepcopy(self)

    def put_node(self, node_id, data, commit):
        self.nodes[node_id] = {**{k: v for k, v in data.items() if v is not None},
                               "version": commit["version"], "timestamp": commit["timestamp"]}

    def remove_node(self, node_id):
        self.nodes.pop(node_id)
        for triple in [t for t in self.edges if node_id in (t[0], t[2])]:
            del self.edges[triple]

    def put_edge(self, triple, weight, properties, commit):
        edge = {"weight": 1.0 if weight is None else float(weight)}
        if properties is not None:
            edge["properties"] = properties
        self.edges[triple] = {**edge, "version": commit["version"], "timestamp": commit["timestamp"]}

    def node_output(self, node_id):
        node = self.nodes[node_id]
        out = {"graph": GRAPH, "node_id": node_id}
        for key in ("properties", "binding", "object_type", "version", "timestamp"):
            if key in node:
                out[key] = node[key]
        return out

    def edge_output(self, triple):
        src, edge_type, dst = triple
        return {"graph": GRAPH, "src": src, "edge_type": edge_type, "dst": dst, **self.edges[triple]}

    def neighbor_hits(self, node_id, direction, edge_type=None):
        hits = []
        for triple in self.edges:
            src, kind, dst = triple
            if edge_type not in (None, kind):
                continue
            legs = []
            if src == node_id and direction in ("outgoing", "both"):
                legs.append((dst, "outgoing"))
            if dst == node_id and direction in ("incoming", "both"):
                legs.append((src, "incoming"))
            for other, leg in legs:
                hit = {"graph": GRAPH, "node_id": other, "src": src, "edge_type": kind, "dst": dst,
                       "direction": leg, "node": self.node_output(other), "edge": self.edge_output(triple)}
                binding = self.nodes[other].get("binding")
                if binding is not None:
                    hit["target_status"] = STATUS[json.dumps(binding["target"], sort_keys=True)]
                hits.append(hit)
        return hits

    def binding_hits(self, bound):
        hits = [{"graph": GRAPH, "node_id": node_id, "binding": node["binding"], "version": node["version"],
                 "timestamp": node["timestamp"]}
                for node_id, node in self.nodes.items() if node.get("binding", {}).get("target") == bound]
        return sorted(hits, key=lambda hit: (GRAPH + "\x1f" + hit["node_id"]).encode())


def chain(handle, kind, **fields):
    """Every item of a listing, page after page with the default limit, each page resuming at the
    cursor of the one before."""
    items, cursor = [], fields.pop("cursor", None)
    while True:
        page = execute(handle, kind, **fields, **({"cursor": cursor} if cursor is not None else {}))
        assert page["has_more"] == (page["cursor"] is not None)
        assert len(page["items"]) == DEFAULT_LIMIT if page["has_more"] else len(page["items"]) <= DEFAULT_LIMIT
        items += page["items"]
        if not page["has_more"]:
            return items
        cursor = page["cursor"]


def canonical(items):
    return sorted(json.dumps(item, sort_keys=True) for item in items)


def random_value(rng, depth=0):
    choice = rng.randrange(8 if depth < 2 else 6)
    if choice == 0:
        return rng.randint(-2**63, 2**64 - 1)
    if choice == 1:
        return rng.choice([0.5, -0.0, 1e16, 5e-324, 1.5e-7, 123.25, rng.uniform(-1e6, 1e6)])
    if choice == 2:
        return rng.choice(["", "text", "ünïcode ✓", 'quote " and \\ and \n'])
    if choice == 3:
        return rng.choice([True, False])
    if choice == 4:
        return None
    if choice == 5:
        return rng.randint(-5, 5)
    if choice == 6:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return random_properties(rng, depth + 1)


def random_properties(rng, depth=0):
    return {key: random_value(rng, depth) for key in rng.sample(PROPERTY_KEYS, rng.randint(0, 4))}


def random_node_data(rng):
    binding = rng.choice([None, None] + [t for t, _ in TARGETS])
    return {"properties": random_properties(rng) if rng.random() < 0.8 else None,
            "binding": {"target": binding} if binding else None,
            "object_type": rng.choice([None] + OBJECT_TYPES)}


def random_edge_data(rng):
    return (rng.choice([None, 0.25, 2, -3.5, 1e16, 5e-324, rng.uniform(0, 10)]),
            random_properties(rng) if rng.random() < 0.5 else None)


def write_node(handle, model, node_id, data):
    fields = {k: v for k, v in data.items() if v is not None}
    result = execute(handle, "graph_add_node", graph=GRAPH, node_id=node_id, **fields)
    assert result["effect"]["kind"] == ("updated" if node_id in model.nodes else "created")
    model.put_node(node_id, data, result["commit"])
    return result["commit"]


def setup_graph(handle, model):
    for key in ("hub", "gone"):
        run(handle, "kv_put", key=base64.b64encode(key.encode()).decode(), value="")
    run(handle, "kv_delete", key=base64.b64encode(b"gone").decode())
    execute(handle, "graph_create", graph=GRAPH)
    # A hub bound, with 130 fans, to one entity, so that every listing spans pages.
    fans = [f"fan{i:03d}" for i in range(130)]
    operations = [{"type": "upsert_node", "node_id": "hub", "data": {"properties": {"role": "hub"}}}]
    operations += [{"type": "upsert_node", "node_id": fan, "data": {"binding": {"target": HUB}}} for fan in fans]
    operations += [{"type": "upsert_edge", "src": "hub", "edge_type": "knows", "dst": fan, "data": {}}
                   for fan in fans]
    operations.append({"type": "upsert_edge", "src": "hub", "edge_type": "likes", "dst": "hub", "data": {}})
    batch = execute(handle, "graph_batch_write", graph=GRAPH, operations=operations)
    for fan in fans:
        model.put_node(fan, {"binding": {"target": HUB}}, batch["commit"])
        model.put_edge(("hub", "knows", fan), None, None, batch["commit"])
    model.put_node("hub", {"properties": {"role": "hub"}}, batch["commit"])
    model.put_edge(("hub", "likes", "hub"), None, None, batch["commit"])


def random_step(handle, model, rng, universe):
    roll = rng.random()
    live = sorted(model.nodes)
    if roll < 0.35:
        return write_node(handle, model, rng.choice(universe), random_node_data(rng))
    if roll < 0.6:
        triple = (rng.choice(live), rng.choice(EDGE_TYPES), rng.choice(live))  # self-loops included
        weight, properties = random_edge_data(rng)
        fields = {k: v for k, v in (("weight", weight), ("properties", properties)) if v is not None}
        result = execute(handle, "graph_add_edge", graph=GRAPH, src=triple[0], edge_type=triple[1], dst=triple[2],
                         **fields)
        assert result["effect"]["matched"] == (triple in model.edges)
        model.put_edge(triple, weight, properties, result["commit"])
        return result["commit"]
    if roll < 0.7:
        triple = rng.choice(sorted(model.edges)) if model.edges and rng.random() < 0.7 else ("n00", "knows", "n01")
        result = execute(handle, "graph_remove_edge", graph=GRAPH, src=triple[0], edge_type=triple[1],
                         dst=triple[2])
        assert result["effect"]["kind"] == ("deleted" if triple in model.edges else "not_found")
        model.edges.pop(triple, None)
        return result.get("commit")
    if roll < 0.8:
        node_id = rng.choice(universe)
        result = execute(handle, "graph_remove_node", graph=GRAPH, node_id=node_id)
        assert result["effect"]["kind"] == ("deleted" if node_id in model.nodes else "not_found")
        if node_id in model.nodes:
            model.remove_node(node_id)
        return result.get("commit")
    # A batch: node upserts first, then edges among live nodes, then deletes (a node's removal takes
    # the edges the batch itself gave it).
    operations, planned = [], []
    for node_id in rng.sample(universe, 4):
        data = random_node_data(rng)
        operations.append({"type": "upsert_node", "node_id": node_id,
                           "data": {k: v for k, v in data.items() if v is not None}})
        planned.append(("node", node_id, data))
    nodes_after = sorted(set(live) | {p[1] for p in planned})
    for _ in range(3):
        triple = (rng.choice(nodes_after), rng.choice(EDGE_TYPES), rng.choice(nodes_after))
        weight, properties = random_edge_data(rng)
        data = {k: v for k, v in (("weight", weight), ("properties", properties)) if v is not None}
        operations.append({"type": "upsert_edge", "src": triple[0], "edge_type": triple[1], "dst": triple[2],
                           "data": data})
        planned.append(("edge", triple, (weight, properties)))
    if model.edges:
        triple = rng.choice(sorted(model.edges))
        operations.append({"type": "delete_edge", "src": triple[0], "edge_type": triple[1], "dst": triple[2]})
        planned.append(("delete_edge", triple, None))
    if rng.random() < 0.5:
        node_id = rng.choice(universe)
        operations.append({"type": "delete_node", "node_id": node_id})
        planned.append(("delete_node", node_id, None))
    result = execute(handle, "graph_batch_write", graph=GRAPH, operations=operations)
    assert result["mode"] == "atomic" and len(result["items"]) == len(operations)
    for item, (kind, key, payload) in zip(result["items"], planned):
        if kind == "node":
            assert item["result"]["created"] == (key not in model.nodes)
            model.put_node(key, payload, result["commit"])
        elif kind == "edge":
            assert item["result"]["created"] == (key not in model.edges)
            model.put_edge(key, *payload, result["commit"])
        elif kind == "delete_edge":
            assert item["result"]["deleted"] == (key in model.edges)
            model.edges.pop(key, None)
        else:
            assert item["result"]["deleted"] == (key in model.nodes)
            if key in model.nodes:
                model.remove_node(key)
    return result["commit"]


def check_against_model(handle, model, rng, **read_at):
    expected_ids = sorted(model.nodes, key=str.encode)
    listed = chain(handle, "graph_list_nodes", graph=GRAPH, **read_at)
    assert listed == [model.node_output(node_id) for node_id in expected_ids]
    assert chain(handle, "graph_list_nodes", graph=GRAPH, prefix="n", **read_at) == [
        model.node_output(node_id) for node_id in expected_ids if node_id.startswith("n")]
    for node_id in expected_ids[::7] + ["n99", "absent"]:
        got = execute(handle, "graph_get_node", graph=GRAPH, node_id=node_id, **read_at)
        if node_id in model.nodes:
            assert got == {"found": True, "value": model.node_output(node_id)}
        else:
            assert got == {"found": False, "value": None}
    probes = ["hub"] + rng.sample(expected_ids, min(6, len(expected_ids)))
    for node_id in probes:
        for direction in ("outgoing", "incoming", "both"):
            for edge_type in (None, "knows"):
                filters = {"edge_type": edge_type} if edge_type else {}
                hits = chain(handle, "graph_neighbors", graph=GRAPH, node_id=node_id, direction=direction,
                             **filters, **read_at)
                assert canonical(hits) == canonical(model.neighbor_hits(node_id, direction, edge_type))
                whole = execute(handle, "graph_neighbors", graph=GRAPH, node_id=node_id, direction=direction,
                                limit=10_000, **filters, **read_at)
                assert whole["items"] == hits and whole["has_more"] is False


def check_edges_and_bindings(handle, model):
    for triple in sorted(model.edges) + [("hub", "likes", "fan000")]:
        got = execute(handle, "graph_get_edge", graph=GRAPH, src=triple[0], edge_type=triple[1], dst=triple[2])
        if triple in model.edges:
            assert got == {"found": True, "value": model.edge_output(triple)}
        else:
            assert got == {"found": False, "value": None}
    for bound, _ in TARGETS:
        assert chain(handle, "graph_bindings_for_entity", target=bound) == model.binding_hits(bound)
    meta = execute(handle, "graph_get_meta", graph=GRAPH)
    assert (meta["node_count"], meta["edge_count"]) == (len(model.nodes), len(model.edges))


@pytest.mark.parametrize("seed", [5, 6])
def test_a_random_workload_agrees_with_the_model(handle, seed):
    rng = random.Random(seed)
    model = GraphModel()
    setup_graph(handle, model)
    universe = [f"n{i:02d}" for i in range(40)] + ["fan000", "fan129"]
    moments = []
    for step in range(160):
        commit = random_step(handle, model, rng, universe)
        if step % 40 == 39 and commit is not None:
            moments.append((commit["version"], commit["committed_at"], model.snapshot()))
            time.sleep(0.002)  # the next commit starts at a later instant
    check_against_model(handle, model, rng)
    check_edges_and_bindings(handle, model)
    for version, committed_at, then in moments:
        check_against_model(handle, then, rng, as_of=version)
        check_against_model(handle, then, rng, as_of_time=committed_at)


def test_bindings_chain_across_graphs_and_reads_refuse_two_read_points(handle):
    model = GraphModel()
    setup_graph(handle, model)
    execute(handle, "graph_create", graph="f")
    extra = execute(handle, "graph_add_node", graph="f", node_id="zz", binding={"target": HUB})
    # Ordered by graph, then node id: the node of "f" comes first.
    assert chain(handle, "graph_bindings_for_entity", target=HUB) == [
        {"graph": "f", "node_id": "zz", "binding": {"target": HUB}, "version": extra["commit"]["version"],
         "timestamp": extra["commit"]["timestamp"]}] + model.binding_hits(HUB)
    # Another space holds other graphs: its bindings are its own.
    assert execute(handle, "graph_bindings_for_entity", space="other", target=HUB)["items"] == []

    for kind, fields in [("graph_get_node", {"graph": GRAPH, "node_id": "hub"}),
                         ("graph_list_nodes", {"graph": GRAPH}),
                         ("graph_neighbors", {"graph": GRAPH, "node_id": "hub", "direction": "both"}),
                         ("graph_bindings_for_entity", {"target": HUB}),
                         ("graph_list", {}), ("graph_get_meta", {"graph": GRAPH})]:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            run(handle, kind, as_of=1, as_of_time=1, **fields)
        status = native_status(excinfo)
        assert (status["code"], status["message"]) == (
            "invalid_argument.executor.as_of_conflict",
            "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both")


def test_graph_names_chain_by_cursor_and_read_as_of(handle):
    names = [f"graph-{i:03d}" for i in range(205)]
    random.Random(3).shuffle(names)
    versions = {}
    for name in names:
        versions[name] = execute(handle, "graph_create", graph=name, space="many")["commit"]["version"]
    assert chain(handle, "graph_list", space="many") == sorted(names)
    first = sorted(names)[:50]
    assert chain(handle, "graph_list", space="many", cursor="graph-049x") == sorted(names)[50:]
    page = execute(handle, "graph_list", space="many", limit=0)
    assert page == {"items": [], "has_more": False, "cursor": None}

    execute(handle, "graph_delete", space="many", graph=first[0])
    assert chain(handle, "graph_list", space="many") == sorted(names)[1:]
    middle = versions[names[100]]
    assert chain(handle, "graph_list", space="many", as_of=middle) == sorted(names[:101])
    assert execute(handle, "graph_list")["items"] == []
