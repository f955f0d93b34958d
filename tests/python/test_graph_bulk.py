"""graph_bulk_insert and graph_apply_delete_policy through _morvexdb.Handle. A bulk load commits
its nodes and then its edges chunk by chunk and reports the counts; a bad element refuses the
whole load before the first commit. A delete policy deletes, unbinds or leaves the nodes bound to
one entity and never touches the entity itself; a cascade above one commit's row bound deletes
nothing."""

import json

import pytest

import _morvexdb
from morvex_test_support import b64, commit_text, execute, refusal, run


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    run(h, "graph_create", graph="g")
    yield h
    h.close()


def data(handle, kind, **fields):
    return execute(handle, kind, **fields)["data"]


def nid(i):
    return f"n{i:05d}"


def graph_state(handle, graph="g"):
    nodes = data(handle, "graph_list_nodes", graph=graph, limit=100_000)["items"]
    edges = [data(handle, "graph_neighbors", graph=graph, node_id=n["node_id"], direction="outgoing",
                  limit=100_000)["items"] for n in nodes]
    return nodes, edges, data(handle, "graph_get_meta", graph=graph)


def test_a_load_crossing_chunk_bounds_counts_its_commits(handle):
    nodes = [{"node_id": nid(i), "properties": {"i": i}} for i in range(1025)]
    # 1,600 distinct edges (each node to the next and to the one after) and one repeat.
    edges = [{"src": nid(i % 1025), "edge_type": "next" if i < 1025 else "skip",
              "dst": nid((i + (1 if i < 1025 else 2)) % 1025)} for i in range(1600)]
    edges.append({"src": nid(0), "edge_type": "next", "dst": nid(1), "weight": 3})
    text = run(handle, "graph_bulk_insert", graph="g", nodes=nodes, edges=edges, chunk_size=800)
    result = json.loads(text)
    # Nodes in chunks of 800 and 225, edges in 800, 800 and 1.
    commit = result["data"]["commit"]
    assert text == ('{"type":"graph_bulk_insert_result","data":{"graph":"g","nodes_inserted":1025,'
                    '"edges_inserted":1601,"commits":5,"commit":' + commit_text(commit) + "}}")
    meta = data(handle, "graph_get_meta", graph="g")
    assert (meta["node_count"], meta["edge_count"], meta["import_pending"]) == (1025, 1600, False)
    assert meta["updated_version"] == commit["version"]
    edge = data(handle, "graph_get_edge", graph="g", src=nid(0), edge_type="next", dst=nid(1))["value"]
    assert edge["weight"] == 3.0
    assert data(handle, "graph_get_node", graph="g", node_id=nid(1024))["value"]["properties"] == {"i": 1024}


@pytest.mark.parametrize("nodes,edges,chunk_size,commits", [
    (1000, 10, None, 3),
    (1000, 10, 5000, 3),
    (3, 2, 0, 5),
    (0, 0, 0, 0),
])
def test_chunk_size_is_defaulted_capped_and_floored(handle, nodes, edges, chunk_size, commits):
    fields = {} if chunk_size is None else {"chunk_size": chunk_size}
    got = data(handle, "graph_bulk_insert", graph="g", nodes=[{"node_id": nid(i)} for i in range(nodes)],
               edges=[{"src": nid(i), "edge_type": "e", "dst": nid(i + 1)} for i in range(edges)], **fields)
    assert (got["nodes_inserted"], got["edges_inserted"], got["commits"]) == (nodes, edges, commits)
    assert ("commit" in got) == (commits > 0)


def test_the_empty_load_text(handle):
    assert run(handle, "graph_bulk_insert", graph="g") == (
        '{"type":"graph_bulk_insert_result","data":{"graph":"g","nodes_inserted":0,"edges_inserted":0,"commits":0}}')


ENDPOINT = ("invalid_argument.engine.graph_edge_endpoint", "graph edge endpoints must exist before an edge can be written")
EMPTY_ID = ("invalid_argument.engine.graph_node_id", "graph node id must not be empty")


@pytest.mark.parametrize("last_edge,failure", [
    ({"src": nid(3), "edge_type": "e", "dst": "nowhere"}, ENDPOINT),
    ({"src": "nowhere", "edge_type": "e", "dst": nid(3)}, ENDPOINT),
    ({"src": nid(3), "edge_type": "", "dst": nid(4)},
     ("invalid_argument.engine.graph_edge_type", "graph edge type must not be empty")),
    ({"src": nid(3), "edge_type": "e", "dst": ""}, EMPTY_ID),
])
def test_a_bad_edge_refuses_the_whole_load(handle, last_edge, failure):
    run(handle, "graph_bulk_insert", graph="g", nodes=[{"node_id": "old"}])
    before = graph_state(handle)
    nodes = [{"node_id": nid(i)} for i in range(900)]
    edges = [{"src": nid(i), "edge_type": "e", "dst": nid(i + 1)} for i in range(20)] + [last_edge]
    assert refusal(handle, "graph_bulk_insert", graph="g", nodes=nodes, edges=edges, chunk_size=1) == failure
    assert graph_state(handle) == before


def test_a_bad_second_node_or_a_missing_graph_refuses_the_load(handle):
    before = graph_state(handle)
    assert refusal(handle, "graph_bulk_insert", graph="g", nodes=[{"node_id": "a"}, {"node_id": ""}]) == EMPTY_ID
    assert refusal(handle, "graph_bulk_insert", graph="h", nodes=[{"node_id": "a"}]) == (
        "not_found.engine.graph", "graph does not exist")
    assert refusal(handle, "graph_bulk_insert", graph="h") == ("not_found.engine.graph", "graph does not exist")
    assert graph_state(handle) == before


def bound_entities(handle):
    """A KV entry, a JSON document and an event, each with its binding target."""
    run(handle, "kv_put", key=b64("k"), value=b64("v"))
    run(handle, "json_set", key="doc", path="$", value={"a": 1})
    sequence = data(handle, "event_append", event_type="tick", payload={"n": 1})["sequence"]
    return {
        "kv": {"primitive": "kv", "space": "default", "key": b64("k")},
        "json": {"primitive": "json", "space": "default", "key": "doc"},
        "event": {"primitive": "event", "space": "default", "key": str(sequence)},
    }


def entity_rows(handle):
    return (run(handle, "kv_get", key=b64("k")), run(handle, "json_get", key="doc", path="$"),
            run(handle, "event_get", sequence=0))


@pytest.mark.parametrize("primitive", ["kv", "json", "event"])
@pytest.mark.parametrize("policy", ["cascade", "detach", "keep_dangling"])
def test_each_policy_leaves_exactly_its_rows(handle, primitive, policy):
    targets = bound_entities(handle)
    run(handle, "graph_create", graph="h")
    target = targets[primitive]
    other = targets["json" if primitive != "json" else "kv"]
    run(handle, "graph_bulk_insert", graph="g", nodes=[
        {"node_id": "a", "binding": {"target": target}, "object_type": "T"},
        {"node_id": "b", "binding": {"target": target}},
        {"node_id": "c"},
        {"node_id": "d", "binding": {"target": other}}],
        edges=[{"src": "a", "edge_type": "e", "dst": "c"}, {"src": "c", "edge_type": "e", "dst": "b"},
               {"src": "c", "edge_type": "e", "dst": "d"}])
    run(handle, "graph_bulk_insert", graph="h", nodes=[{"node_id": "a", "binding": {"target": target}}])
    entities = entity_rows(handle)

    text = run(handle, "graph_apply_delete_policy", target=target, policy=policy)
    result = json.loads(text)["data"]
    effect = {"cascade": '{"applied":true,"kind":"deleted","matched":true,"affected_count":3}',
              "detach": '{"applied":true,"kind":"updated","matched":true,"affected_count":3}',
              "keep_dangling": '{"applied":false,"kind":"unchanged","matched":true,"affected_count":3}'}[policy]
    tail = "" if policy == "keep_dangling" else ',"commit":' + commit_text(result["commit"])
    assert text == ('{"type":"graph_delete_policy_result","data":{"policy":"' + policy + '","effect":' + effect +
                    tail + "}}")

    # The bound entity itself is never touched.
    assert entity_rows(handle) == entities
    nodes = {n["node_id"]: n for n in data(handle, "graph_list_nodes", graph="g")["items"]}
    bound = data(handle, "graph_bindings_for_entity", target=target)["items"]
    meta = data(handle, "graph_get_meta", graph="g")
    if policy == "cascade":
        assert sorted(nodes) == ["c", "d"]
        assert (meta["node_count"], meta["edge_count"]) == (2, 1)
        assert data(handle, "graph_get_meta", graph="h")["node_count"] == 0
        assert data(handle, "graph_neighbors", graph="g", node_id="c", direction="both")["items"][0]["node_id"] == "d"
        assert bound == []
    elif policy == "detach":
        assert sorted(nodes) == ["a", "b", "c", "d"]
        assert (meta["node_count"], meta["edge_count"]) == (4, 3)
        assert "binding" not in data(handle, "graph_get_node", graph="g", node_id="a")["value"]
        assert data(handle, "graph_get_node", graph="g", node_id="a")["value"]["object_type"] == "T"
        assert bound == []
    else:
        assert (meta["node_count"], meta["edge_count"]) == (4, 3)
        assert len(bound) == 3
    # The node bound to another entity keeps its binding whatever happened.
    assert data(handle, "graph_get_node", graph="g", node_id="d")["value"]["binding"] == {"target": other}


def test_a_target_nothing_is_bound_to_changes_nothing(handle):
    assert run(handle, "graph_apply_delete_policy", target={"primitive": "vector", "space": "default", "key": "x"},
               policy="cascade") == (
        '{"type":"graph_delete_policy_result","data":{"policy":"cascade","effect":{"applied":false,'
        '"kind":"unchanged","matched":false,"affected_count":0}}}')


def test_a_cascade_above_one_commits_row_bound_deletes_nothing(handle):
    target = {"primitive": "kv", "space": "default", "key": b64("k")}
    # 1,000 bound nodes (node and binding rows) and 1,050 edges (two rows each) plus the metadata row: 4,101 rows.
    nodes = [{"node_id": nid(i), "binding": {"target": target}} for i in range(1000)]
    edges = [{"src": nid(i), "edge_type": "e", "dst": nid((i + 1) % 1000)} for i in range(1000)]
    edges += [{"src": nid(i), "edge_type": "f", "dst": nid(i + 2)} for i in range(50)]
    run(handle, "graph_bulk_insert", graph="g", nodes=nodes, edges=edges, chunk_size=800)
    before = graph_state(handle)
    code, _ = refusal(handle, "graph_apply_delete_policy", target=target, policy="cascade")
    assert code == "invalid_argument.engine.persistence"
    assert graph_state(handle) == before
    # Unbinding the same nodes writes two rows each and fits.
    assert data(handle, "graph_apply_delete_policy", target=target, policy="detach")["effect"]["affected_count"] == 1000


# Properties of every JSON kind, as the text a client sends (a repeated key, the later winning, among them).
PROPERTY_TEXTS = [
    None, "null", "{}", '{"n":null}', '{"t":true,"f":false}',
    '{"u":18446744073709551615,"i":-9223372036854775808,"z":0}',
    '{"x":0.1,"y":-0.0,"e":1e300,"w":2.0,"s":1.5e-7}', '{"s":"\\u00e9\\"\\\\\\n\\u0001 \\u2603"}',
    '{"a":[1,[2,{"k":[]}],"t",null]}', '{"o":{"z":1,"a":{"m":[true]}},"b":"x"}', '{"k":1,"k":{"v":2}}',
]
WEIGHT_TEXTS = [None, "0.5", "1.0", "2", "-3.25", "1e-07", "123456789.125", "0.30000000000000004", "-0.0", "4E+2"]


def element_text(fields, properties=None):
    """One element's compact text with its properties spliced in as sent."""
    text = json.dumps(fields, separators=(",", ":"))
    return text if properties is None else text[:-1] + ',"properties":' + properties + "}"


def matching_load(with_properties):
    """Nodes and edges in the two forms: the bulk texts, and (command, fields text) pairs of the single adds."""
    nodes, edges = [], []
    for i in range(12):
        properties = PROPERTY_TEXTS[i % len(PROPERTY_TEXTS)] if with_properties else None
        nodes.append(({"node_id": nid(i % 9)}, properties))  # ids 0..2 come twice, the later winning
    for i in range(25):
        fields = {"src": nid(i % 9), "edge_type": "e" if i % 4 else "f", "dst": nid((i * 5 + 1) % 9)}
        if i >= 20:
            fields["dst"] = nid((i - 20) * 5 % 9 + 1)  # the same triple as edge i - 20 (or i - 19): a repeat
            fields["src"], fields["edge_type"] = nid((i - 20) % 9), "f" if i == 20 else "e"
        weight = WEIGHT_TEXTS[i % len(WEIGHT_TEXTS)]
        if weight == "2" and not with_properties:
            weight = "2.0"  # the quick reader takes decimals with a fraction or an exponent only
        properties = PROPERTY_TEXTS[(i + 3) % len(PROPERTY_TEXTS)] if with_properties else None
        edges.append((fields, weight, properties))
    return nodes, edges


def without_place(item):
    """A read item without what names its graph or its commit."""
    return {k: without_place(v) if k in ("node", "edge") else v for k, v in item.items()
            if k not in ("graph", "version", "timestamp")}


def stored_graph(handle, graph):
    """Every node and edge as read back, and the counts; the graph's name and the commits left out."""
    nodes = data(handle, "graph_list_nodes", graph=graph, limit=1000)["items"]
    read_nodes = [data(handle, "graph_get_node", graph=graph, node_id=n["node_id"])["value"] for n in nodes]
    edges = []
    for n in nodes:
        for item in data(handle, "graph_neighbors", graph=graph, node_id=n["node_id"], direction="both",
                         limit=1000)["items"]:
            edges.append((n["node_id"], item))
    triples = sorted({(n["node_id"], item["edge_type"], item["node_id"]) for n in nodes
                      for item in data(handle, "graph_neighbors", graph=graph, node_id=n["node_id"],
                                       direction="outgoing", limit=1000)["items"]})
    read_edges = [data(handle, "graph_get_edge", graph=graph, src=s, edge_type=t, dst=d)["value"]
                  for s, t, d in triples]
    meta = data(handle, "graph_get_meta", graph=graph)
    return ([without_place(n) for n in nodes], [without_place(n) for n in read_nodes],
            [(n, without_place(item)) for n, item in edges], [without_place(e) for e in read_edges],
            (meta["node_count"], meta["edge_count"], meta["import_pending"]))


@pytest.mark.parametrize("with_properties", [False, True])
def test_a_load_stores_what_one_add_per_item_stores(handle, with_properties):
    # Without properties the load's text is the compact one the quick reader takes; with them the general one.
    nodes, edges = matching_load(with_properties)
    node_texts = [element_text(fields, properties) for fields, properties in nodes]
    edge_texts = []
    for fields, weight, properties in edges:
        text = json.dumps(fields, separators=(",", ":"))[:-1]
        if weight is not None:
            text += ',"weight":' + weight
        if properties is not None:
            text += ',"properties":' + properties
        edge_texts.append(text + "}")
    load = ('{"type":"graph_bulk_insert","graph":"g","nodes":[' + ",".join(node_texts) + '],"edges":[' +
            ",".join(edge_texts) + '],"chunk_size":4}')
    result = json.loads(handle.execute(load))["data"]
    assert (result["nodes_inserted"], result["edges_inserted"]) == (12, 25)

    run(handle, "graph_create", graph="h")
    for text in node_texts:
        handle.execute('{"type":"graph_add_node","graph":"h",' + text[1:])
    for text in edge_texts:
        handle.execute('{"type":"graph_add_edge","graph":"h",' + text[1:])
    assert stored_graph(handle, "g") == stored_graph(handle, "h")


BAD_NODES = [
    ({"node_id": ""}, None),
    ({"node_id": "ok"}, "[1]"),
    ({"node_id": "a\u0001b"}, None),
]
BAD_EDGES = [
    ({"src": nid(1), "edge_type": "", "dst": nid(2)}, None),
    ({"src": nid(1), "edge_type": "e", "dst": "nowhere"}, None),
    ({"src": nid(1), "edge_type": "e", "dst": nid(2)}, '"text"'),
    ({"src": "", "edge_type": "e", "dst": nid(2)}, None),
]


def single_refusal(handle, kind, text):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute('{"type":"' + kind + '","graph":"g",' + text[1:])
    status = json.loads(excinfo.value.args[0])
    return status["code"], status["message"]


def bulk_refusal(handle, node_texts, edge_texts):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute('{"type":"graph_bulk_insert","graph":"g","nodes":[' + ",".join(node_texts) + '],"edges":[' +
                       ",".join(edge_texts) + '],"chunk_size":2}')
    status = json.loads(excinfo.value.args[0])
    return status["code"], status["message"]


@pytest.mark.parametrize("position", [0, 1, 4, 6])
def test_the_first_bad_item_at_any_position_is_the_one_refused(handle, position):
    good_nodes = [element_text({"node_id": nid(i)}) for i in range(7)]
    good_edges = [element_text({"src": nid(i), "edge_type": "e", "dst": nid(i + 1), "weight": 0.5}) for i in range(6)]
    good_edges.append(element_text({"src": nid(6), "edge_type": "e", "dst": nid(0)}))
    before = graph_state(handle)
    for bad, properties in BAD_NODES:
        text = element_text(bad, properties)
        expected = single_refusal(handle, "graph_add_node", text)
        nodes = good_nodes[:position] + [text] + good_nodes[position + 1:]
        # A later bad node and a bad edge anywhere lose to it: nodes are read before edges.
        later = nodes + [element_text({"node_id": "x" * 1025})]
        assert bulk_refusal(handle, later, [element_text(*BAD_EDGES[0])] + good_edges) == expected, text
    for bad, properties in BAD_EDGES:
        text = element_text(bad, properties)
        expected = single_refusal(handle, "graph_add_edge", text)
        edges = good_edges[:position] + [text] + good_edges[position + 1:] + [element_text(*BAD_EDGES[1])]
        assert bulk_refusal(handle, good_nodes, edges) == expected, text
    assert graph_state(handle) == before


# Edges wrong in more than one field: the field the single add checks first
# is the one named, whichever path the load converts the edge by.
MANY_FAULT_EDGES = [
    ({"src": "", "edge_type": "", "dst": ""}, None),
    ({"src": nid(1), "edge_type": "", "dst": ""}, None),
    ({"src": nid(1), "edge_type": "", "dst": "a\u0001b"}, '{"k":1}'),
    ({"src": "a\u0001b", "edge_type": "e", "dst": ""}, None),
]


@pytest.mark.parametrize("bad,properties", MANY_FAULT_EDGES)
def test_an_edge_wrong_in_several_fields_is_refused_for_the_one_the_single_add_names(handle, bad, properties):
    nodes = [element_text({"node_id": nid(i)}) for i in range(3)]
    text = element_text(bad, properties)
    before = graph_state(handle)
    assert bulk_refusal(handle, nodes, [element_text({"src": nid(0), "edge_type": "e", "dst": nid(1)}), text]) == \
        single_refusal(handle, "graph_add_edge", text)
    assert graph_state(handle) == before
