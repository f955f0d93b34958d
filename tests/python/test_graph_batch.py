"""graph_batch_write through _morvexdb.Handle: all or nothing. A batch whose fourth operation fails
answers that one failure and leaves the graph exactly as it was; a good batch is one commit that
every item shares; a batch above the storage bound of one commit is refused whole."""

import json

import pytest

import _morvexdb
from morvex_test_support import refusal, run

MAX_MUTATIONS = 4096


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    run(h, "graph_create", graph="g")
    run(h, "graph_batch_write", graph="g", operations=[
        {"type": "upsert_node", "node_id": "a", "data": {"properties": {"n": 1}, "object_type": "Person"}},
        {"type": "upsert_node", "node_id": "b", "data": {}},
        {"type": "upsert_edge", "src": "a", "edge_type": "knows", "dst": "b", "data": {"weight": 2}}])
    yield h
    h.close()


def data(handle, kind, **fields):
    return json.loads(run(handle, kind, **fields))["data"]


def graph_state(handle, graph="g", with_edges=True):
    """Everything a batch could change: the nodes, every node's edges, the counts and versions."""
    nodes = data(handle, "graph_list_nodes", graph=graph, limit=100_000)["items"]
    edges = [data(handle, "graph_neighbors", graph=graph, node_id=n["node_id"], direction="outgoing",
                  limit=100_000)["items"] for n in nodes] if with_edges else None
    return nodes, edges, data(handle, "graph_get_meta", graph=graph)


GOOD_START = [
    {"type": "upsert_node", "node_id": "c", "data": {"properties": {"new": True}}},
    {"type": "upsert_edge", "src": "c", "edge_type": "knows", "dst": "a", "data": {}},
    {"type": "delete_edge", "src": "a", "edge_type": "knows", "dst": "b"},
]

# (fourth operation, what may follow it, the failure)
FOURTH_FAILS = [
    ({"type": "upsert_edge", "src": "c", "edge_type": "knows", "dst": "nobody", "data": {}}, [],
     ("invalid_argument.engine.graph_edge_endpoint", "graph edge endpoints must exist before an edge can be written")),
    ({"type": "upsert_edge", "src": "c", "edge_type": "knows", "dst": "late", "data": {}},
     [{"type": "upsert_node", "node_id": "late", "data": {}}],
     ("invalid_argument.engine.graph_edge_endpoint",
      "graph edge endpoints must be upserted before the edge within the same batch; a node upserted later in the "
      "batch is not yet visible \u2014 sort nodes before edges")),
    ({"type": "delete_node", "node_id": ""}, [],
     ("invalid_argument.engine.graph_node_id", "graph node id must not be empty")),
    ({"type": "upsert_edge", "src": "c", "edge_type": "_x", "dst": "a", "data": {"weight": 1}}, [],
     ("invalid_argument.engine.graph_edge_type_reserved", "graph edge type is reserved for engine internals")),
    ({"type": "upsert_node", "node_id": "d", "data": {"properties": [1], "object_type": ""}}, [],
     ("invalid_argument.engine.graph_properties", "graph properties must be a JSON object")),
    ({"type": "upsert_node", "node_id": "d",
      "data": {"binding": {"target": {"primitive": "kv", "branch": "feature", "space": "default", "key": "k"}}}}, [],
     ("unsupported.engine.graph_binding_cross_branch",
      "graph relationship binding targets branch `feature` but the node lives on branch `default`; cross-branch "
      "bindings are not supported")),
]


@pytest.mark.parametrize("fourth,rest,failure", FOURTH_FAILS)
def test_a_batch_failing_at_its_fourth_operation_changes_nothing(handle, fourth, rest, failure):
    before = graph_state(handle)
    assert refusal(handle, "graph_batch_write", graph="g", operations=GOOD_START + [fourth] + rest) == failure
    assert graph_state(handle) == before


def test_an_ontology_refusal_at_the_fourth_operation_changes_nothing(handle):
    run(handle, "graph_define_object_type", graph="g", name="Person")
    run(handle, "graph_freeze_ontology", graph="g")
    before = graph_state(handle)
    fourth = {"type": "upsert_node", "node_id": "r", "data": {"object_type": "Robot"}}
    code, message = refusal(handle, "graph_batch_write", graph="g", operations=GOOD_START[:1] + [
        {"type": "upsert_node", "node_id": "p", "data": {"object_type": "Person"}},
        GOOD_START[2], fourth])
    assert code == "failed_precondition.engine.graph_ontology_node_type" and "`Robot`" in message
    assert graph_state(handle) == before


def test_a_good_batch_is_one_commit_shared_by_every_item(handle):
    last = data(handle, "graph_get_meta", graph="g")["updated_version"]
    operations = GOOD_START + [{"type": "upsert_node", "node_id": "a", "data": {}},
                               {"type": "delete_node", "node_id": "b"}]
    result = data(handle, "graph_batch_write", graph="g", operations=operations)
    commit = result["commit"]
    assert commit["version"] == last + 1
    assert (result["status"], result["applied"]) == ("ok", True)
    assert [i["commit"] for i in result["items"]] == [commit] * len(operations)
    assert [(i["result"]["operation"], i["result"].get("created"), i["result"].get("deleted"))
            for i in result["items"]] == [("upsert_node", True, None), ("upsert_edge", True, None),
                                          ("delete_edge", None, True), ("upsert_node", False, None),
                                          ("delete_node", None, True)]
    nodes, edges, meta = graph_state(handle)
    assert [(n["node_id"], n.get("properties"), n["version"]) for n in nodes] == [
        ("a", None, commit["version"]), ("c", {"new": True}, commit["version"])]
    assert [[(e["src"], e["dst"], e["edge"]["version"]) for e in hits] for hits in edges] == [
        [], [("c", "a", commit["version"])]]
    assert (meta["node_count"], meta["edge_count"], meta["updated_version"]) == (2, 1, commit["version"])
    # The next write is the very next commit: the batch took one version.
    assert data(handle, "graph_add_node", graph="g", node_id="z")["commit"]["version"] == commit["version"] + 1


def test_the_largest_batch_commits_and_one_row_more_is_refused_whole(handle):
    run(handle, "graph_create", graph="big")
    # Each new plain node is one row; the graph's metadata row is one more.
    full = [{"type": "upsert_node", "node_id": f"n{i:05d}", "data": {}} for i in range(MAX_MUTATIONS - 1)]
    result = data(handle, "graph_batch_write", graph="big", operations=full)
    assert result["status"] == "ok" and len({json.dumps(i["commit"]) for i in result["items"]}) == 1
    before = graph_state(handle, "big", with_edges=False)
    assert before[2]["node_count"] == MAX_MUTATIONS - 1

    over = [{"type": "upsert_node", "node_id": f"m{i:05d}", "data": {}} for i in range(MAX_MUTATIONS)]
    code, _ = refusal(handle, "graph_batch_write", graph="big", operations=over)
    assert code == "invalid_argument.engine.persistence"
    # Edges are two rows each: half the bound in edges is over it too.
    edges = [{"type": "upsert_edge", "src": f"n{i:05d}", "edge_type": "k", "dst": "n00000", "data": {}}
             for i in range(1, MAX_MUTATIONS // 2 + 1)]
    code, _ = refusal(handle, "graph_batch_write", graph="big", operations=edges)
    assert code == "invalid_argument.engine.persistence"
    assert graph_state(handle, "big", with_edges=False) == before
