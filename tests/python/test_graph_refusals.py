"""Graph commands whose values the engine or the executor refuses: each reaches the host as
MorvexNativeError carrying the exact code and message, the first bad field in the command's order
deciding, and nothing stored changes."""

import json

import pytest

import _morvexdb
from morvex_test_support import native_status, run

NO_GRAPH = ("not_found.engine.graph", "graph does not exist")
EMPTY_NODE_ID = ("invalid_argument.engine.graph_node_id", "graph node id must not be empty")
KV = {"primitive": "kv", "space": "default", "key": "k"}


@pytest.fixture(scope="module")
def handle():
    h = _morvexdb.Handle.open_cache()
    run(h, "graph_create", graph="g")
    run(h, "graph_add_node", graph="g", node_id="a", properties={"x": 1})
    run(h, "graph_add_node", graph="g", node_id="b", binding={"target": KV})
    run(h, "graph_add_edge", graph="g", src="a", edge_type="knows", dst="b")
    yield h
    h.close()


def stored(handle):
    """What a refused command must not have changed: graphs, nodes, edges, bindings, counts."""
    def data(kind, **fields):
        return json.loads(run(handle, kind, **fields))["data"]
    return (data("graph_list"), data("graph_list_nodes", graph="g"), data("graph_get_meta", graph="g"),
            data("graph_neighbors", graph="g", node_id="a", direction="both"),
            data("graph_bindings_for_entity", target=KV))


# (command, fields, code, message)
REFUSED = [
    ("graph_create", {"graph": ""}, "invalid_argument.engine.graph_name", "graph name must not be empty"),
    ("graph_create", {"graph": "  "}, "invalid_argument.engine.graph_name", "graph name must not be empty"),
    ("graph_create", {"graph": "_x"}, "invalid_argument.engine.graph_name_reserved",
     "graph name is reserved for engine internals"),
    ("graph_create", {"graph": "a/b"}, "invalid_argument.engine.graph_name", "graph name must not contain `/`"),
    ("graph_create", {"graph": "g"}, "already_exists.engine.graph", "graph already exists"),
    ("graph_create", {"graph": "h", "branch": "nope"}, "not_found.engine.branch", "branch `nope` does not exist"),
    ("graph_create", {"graph": "h", "space": "_x"}, "invalid_argument.engine.product_space_reserved",
     "product space is reserved for engine control data"),
    ("graph_delete", {"graph": "g"}, "failed_precondition.engine.graph_not_empty",
     "graph `g` contains visible data; retry with force=true to delete it"),
    ("graph_get_meta", {"graph": "nope"}, *NO_GRAPH),
    ("graph_list", {"cursor": ""}, "invalid_argument.engine.graph_name", "graph name must not be empty"),
    ("graph_list", {"cursor": "_x", "branch": "nope"}, "invalid_argument.engine.graph_name_reserved",
     "graph name is reserved for engine internals"),
    ("graph_list", {"as_of": 1, "as_of_time": 1, "branch": "nope"}, "invalid_argument.executor.as_of_conflict",
     "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"),
    # graph_add_node: graph, node id, properties, binding, object type, then the graph's existence
    ("graph_add_node", {"graph": "", "node_id": ""}, "invalid_argument.engine.graph_name",
     "graph name must not be empty"),
    ("graph_add_node", {"graph": "g", "node_id": "", "properties": [1]}, *EMPTY_NODE_ID),
    ("graph_add_node", {"graph": "g", "node_id": "a\u0001"}, "invalid_argument.engine.graph_node_id",
     "graph node id contains an unsupported control byte"),
    ("graph_add_node", {"graph": "g", "node_id": "a\u0085"}, "invalid_argument.engine.graph_node_id",
     "graph node id contains an unsupported control byte"),
    ("graph_add_node", {"graph": "g", "node_id": "x" * 1025}, "invalid_argument.engine.graph_node_id",
     "graph node id exceeds the maximum length"),
    ("graph_add_node", {"graph": "g", "node_id": "c", "properties": "x", "object_type": ""},
     "invalid_argument.engine.graph_properties", "graph properties must be a JSON object"),
    ("graph_add_node", {"graph": "g", "node_id": "c", "binding": {"target": {**KV, "key": ""}}},
     "invalid_argument.engine.graph_binding", "graph binding key must not be empty"),
    ("graph_add_node", {"graph": "g", "node_id": "c", "binding": {"target": {**KV, "space": "_x", "branch": " "}}},
     "invalid_argument.engine.branch_name", "branch name must not be whitespace-only"),
    ("graph_add_node", {"graph": "g", "node_id": "c", "binding": {"target": {**KV, "branch": "other"}}},
     "unsupported.engine.graph_binding_cross_branch",
     "graph relationship binding targets branch `other` but the node lives on branch `default`; cross-branch "
     "bindings are not supported"),
    ("graph_add_node", {"graph": "g", "node_id": "c", "object_type": "_T"},
     "invalid_argument.engine.graph_type_name_reserved", "graph type name is reserved for engine internals"),
    ("graph_add_node", {"graph": "nope", "node_id": "c"}, *NO_GRAPH),
    ("graph_get_node", {"graph": "nope", "node_id": "a"}, *NO_GRAPH),
    ("graph_get_node", {"graph": "g", "node_id": ""}, *EMPTY_NODE_ID),
    ("graph_remove_node", {"graph": "nope", "node_id": "a"}, *NO_GRAPH),
    ("graph_list_nodes", {"graph": "g", "prefix": ""}, *EMPTY_NODE_ID),
    ("graph_list_nodes", {"graph": "g", "cursor": " "}, *EMPTY_NODE_ID),
    ("graph_sample", {"graph": "nope"}, *NO_GRAPH),
    # graph_add_edge: graph, src, edge type, dst, properties, weight, then the endpoints
    ("graph_add_edge", {"graph": "g", "src": "a", "edge_type": "_x", "dst": "", "weight": 1},
     "invalid_argument.engine.graph_edge_type_reserved", "graph edge type is reserved for engine internals"),
    ("graph_add_edge", {"graph": "g", "src": "a", "edge_type": "", "dst": "b"},
     "invalid_argument.engine.graph_edge_type", "graph edge type must not be empty"),
    ("graph_add_edge", {"graph": "g", "src": "a", "edge_type": "k", "dst": "", "properties": 1}, *EMPTY_NODE_ID),
    ("graph_add_edge", {"graph": "g", "src": "a", "edge_type": "k", "dst": "b", "properties": [1]},
     "invalid_argument.engine.graph_properties", "graph properties must be a JSON object"),
    ("graph_add_edge", {"graph": "g", "src": "a", "edge_type": "k", "dst": "nobody"},
     "invalid_argument.engine.graph_edge_endpoint", "graph edge endpoints must exist before an edge can be written"),
    ("graph_add_edge", {"graph": "nope", "src": "a", "edge_type": "k", "dst": "b"}, *NO_GRAPH),
    ("graph_get_edge", {"graph": "nope", "src": "a", "edge_type": "k", "dst": "b"}, *NO_GRAPH),
    ("graph_remove_edge", {"graph": "g", "src": "a", "edge_type": "k" * 257, "dst": "b"},
     "invalid_argument.engine.graph_edge_type", "graph edge type exceeds the maximum length"),
    ("graph_neighbors", {"graph": "g", "node_id": "a", "direction": "both", "cursor": "x"},
     "invalid_argument.engine.graph_cursor",
     "graph neighbor cursor does not have the four components this listing produces"),
    ("graph_neighbors", {"graph": "g", "node_id": "a", "direction": "both", "cursor": "b\u001fa\u001fb\u001fc"},
     "invalid_argument.engine.graph_cursor", "graph neighbor cursor names a direction this listing never produces"),
    ("graph_neighbors", {"graph": "nope", "node_id": "a", "direction": "both"}, *NO_GRAPH),
    ("graph_bindings_for_entity", {"target": {**KV, "space": "_reserved"}},
     "invalid_argument.engine.product_space_reserved", "product space is reserved for engine control data"),
    ("graph_batch_write", {"graph": "nope", "operations": [{"type": "delete_node", "node_id": "a"}]}, *NO_GRAPH),
    ("graph_batch_write", {"graph": "g", "operations": [["delete_node", "a"], ["delete_node", "a\n"]]},
     "invalid_argument.engine.graph_node_id", "graph node id contains an unsupported control byte"),
]


@pytest.mark.parametrize("kind,fields,code,message", REFUSED)
def test_refused_values_answer_the_exact_code_and_store_nothing(handle, kind, fields, code, message):
    before = stored(handle)
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, kind, **fields)
    status = native_status(excinfo)
    assert (status["code"], status["message"]) == (code, message)
    assert stored(handle) == before
