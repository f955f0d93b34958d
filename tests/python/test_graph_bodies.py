"""Graph command bodies that their readers refuse, in object and array form: every one reaches the
host as ValueError("invalid command: <message>") and runs nothing."""

import pytest

import _morvexdb
from morvex_test_support import length, surplus

ADD_NODE = "one of `branch`, `space`, `graph`, `node_id`, `properties`, `binding`, `object_type`"
GET_NODE = "one of `branch`, `space`, `graph`, `node_id`, `as_of`, `as_of_time`"
LIST_NODES = "one of `branch`, `space`, `graph`, `prefix`, `cursor`, `limit`, `as_of`, `as_of_time`"
ADD_EDGE = "one of `branch`, `space`, `graph`, `src`, `edge_type`, `dst`, `weight`, `properties`"
GET_EDGE = "one of `branch`, `space`, `graph`, `src`, `edge_type`, `dst`, `as_of`, `as_of_time`"
NEIGHBORS = ("one of `branch`, `space`, `graph`, `node_id`, `direction`, `edge_type`, `cursor`, `limit`, `as_of`, "
             "`as_of_time`")
BINDINGS = "one of `branch`, `space`, `target`, `cursor`, `limit`, `as_of`, `as_of_time`"
PRIMITIVES = "one of `kv`, `json`, `vector`, `event`, `graph`"
OPERATIONS = "one of `upsert_node`, `delete_node`, `upsert_edge`, `delete_edge`"
TARGET = '{"primitive":"kv","space":"default","key":"k"}'


def node_with_binding(binding):
    return '{"type":"graph_add_node","graph":"g","node_id":"a","binding":' + binding + "}"


def batch_of(*operations):
    return '{"type":"graph_batch_write","graph":"g","operations":[' + ",".join(operations) + "]}"


# (command text, the reader's message)
BAD_BODIES = [
    # graph_create
    ('{"type":"graph_create"}', "missing field `graph`"),
    ('{"type":"graph_create","graph":"g","force":true}', "unknown field `force`, expected one of `branch`, `space`, "
                                                          "`graph`"),
    ('{"type":"graph_create","graph":null}', "invalid type: null, expected a string"),
    ('{"type":"graph_create","graph":"g","graph":"h"}', "duplicate field `graph`"),
    ('["graph_create"]', length(2, "GraphCreate", 3)),
    ('["graph_create",null,null]', length(2, "GraphCreate", 3)),
    ('["graph_create",null,null,"g",1]', surplus(4, 3)),
    # graph_delete
    ('{"type":"graph_delete","graph":"g","force":null}', "invalid type: null, expected a boolean"),
    ('{"type":"graph_delete","graph":"g","force":"true"}', 'invalid type: string "true", expected a boolean'),
    ('{"type":"graph_delete","force":true}', "missing field `graph`"),
    ('{"type":"graph_delete","graph":"g","cascade":true}', "unknown field `cascade`, expected one of `branch`, "
                                                            "`space`, `graph`, `force`"),
    ('["graph_delete",null]', length(2, "GraphDelete", 4)),
    ('["graph_delete",null,null,"g",true,1]', surplus(5, 4)),
    # graph_list
    ('{"type":"graph_list","limit":-1}', "invalid value: integer `-1`, expected u64"),
    ('{"type":"graph_list","limit":"10"}', 'invalid type: string "10", expected u64'),
    ('{"type":"graph_list","as_of":5.0}', "invalid type: floating point `5.0`, expected u64"),
    ('{"type":"graph_list","graph":"g"}', "unknown field `graph`, expected one of `branch`, `space`, `cursor`, "
                                          "`limit`, `as_of`, `as_of_time`"),
    ('{"type":"graph_list","cursor":null,"cursor":"a"}', "duplicate field `cursor`"),
    ('["graph_list",null,null,null,null,null,null,null]', surplus(7, 6)),
    # graph_get_meta
    ('{"type":"graph_get_meta"}', "missing field `graph`"),
    ('{"type":"graph_get_meta","graph":"g","limit":1}', "unknown field `limit`, expected one of `branch`, `space`, "
                                                         "`graph`, `as_of`, `as_of_time`"),
    ('{"type":"graph_get_meta","graph":"g","as_of_time":1.5}', "invalid type: floating point `1.5`, expected u64"),
    ('["graph_get_meta","g"]', length(2, "GraphGetMeta", 5)),
    ('["graph_get_meta",null,null,"g",1,2,3]', surplus(6, 5)),
    # graph_add_node
    ('{"type":"graph_add_node","graph":"g","node_id":"a","colour":"red"}',
     f"unknown field `colour`, expected {ADD_NODE}"),
    ('{"type":"graph_add_node","node_id":"a"}', "missing field `graph`"),
    ('{"type":"graph_add_node","graph":"g"}', "missing field `node_id`"),
    ('{"type":"graph_add_node","graph":"g","node_id":"a","object_type":null,"object_type":"T"}',
     "duplicate field `object_type`"),
    ('{"type":"graph_add_node","graph":"g","node_id":"a","object_type":5}',
     "invalid type: integer `5`, expected a string"),
    ('{"type":"graph_add_node","graph":"g","node_id":["a"]}', "invalid type: sequence, expected a string"),
    ('["graph_add_node",null,null,"g"]', length(3, "GraphAddNode", 7)),
    ('["graph_add_node",null,null,"g","a",null,null,null,null]', surplus(8, 7)),
    (node_with_binding("{}"), "missing field `target`"),
    (node_with_binding('"x"'), 'invalid type: string "x", expected struct GraphEntityBinding'),
    (node_with_binding("[]"), "invalid length 0, expected struct GraphEntityBinding with 1 element"),
    (node_with_binding('{"target":null}'), "invalid type: null, expected struct GraphBindingTarget"),
    (node_with_binding('{"target":' + TARGET + ',"target":' + TARGET + "}"), "duplicate field `target`"),
    (node_with_binding('{"target":{"primitive":"KV","space":"s","key":"k"}}'),
     f"unknown variant `KV`, expected {PRIMITIVES}"),
    (node_with_binding('{"target":{"primitive":{"kv":1},"space":"s","key":"k"}}'),
     "invalid type: integer `1`, expected unit"),
    (node_with_binding('{"target":{"primitive":{"kv":null,"json":null},"space":"s","key":"k"}}'),
     "invalid value: map, expected map with a single key"),
    (node_with_binding('{"target":{"primitive":3,"space":"s","key":"k"}}'),
     "invalid type: integer `3`, expected string or map"),
    (node_with_binding('{"target":{}}'), "missing field `primitive`"),
    (node_with_binding('{"target":{"primitive":"kv"}}'), "missing field `space`"),
    (node_with_binding('{"target":{"primitive":"kv","space":"s","key":7}}'),
     "invalid type: integer `7`, expected a string"),
    (node_with_binding('{"target":["kv"]}'), "invalid length 2, expected struct GraphBindingTarget with 4 elements"),
    (node_with_binding('{"target":["kv",null,"s"]}'),
     "invalid length 3, expected struct GraphBindingTarget with 4 elements"),
    (node_with_binding('{"target":["kv",null,"s","k","x"]}'), "invalid length 5, expected 4 elements in sequence"),
    # graph_get_node
    ('{"type":"graph_get_node","graph":"g","node_id":"a","properties":{}}',
     f"unknown field `properties`, expected {GET_NODE}"),
    ('{"type":"graph_get_node","graph":"g","node_id":"a","as_of":-1}', "invalid value: integer `-1`, expected u64"),
    ('["graph_get_node","g","a"]', length(2, "GraphGetNode", 6)),
    ('["graph_get_node",null,null,"g","a",1,2,3]', surplus(7, 6)),
    # graph_remove_node
    ('{"type":"graph_remove_node","graph":"g","node_id":"a","as_of":1}',
     "unknown field `as_of`, expected one of `branch`, `space`, `graph`, `node_id`"),
    ('{"type":"graph_remove_node","graph":"g"}', "missing field `node_id`"),
    ('["graph_remove_node",null,null,"g"]', length(3, "GraphRemoveNode", 4)),
    ('["graph_remove_node",null,null,"g","a","b"]', surplus(5, 4)),
    # graph_list_nodes
    ('{"type":"graph_list_nodes","graph":"g","node_id":"a"}', f"unknown field `node_id`, expected {LIST_NODES}"),
    ('{"type":"graph_list_nodes","graph":"g","prefix":1}', "invalid type: integer `1`, expected a string"),
    ('{"type":"graph_list_nodes","graph":"g","limit":true}', "invalid type: boolean `true`, expected u64"),
    ('["graph_list_nodes"]', length(2, "GraphListNodes", 8)),
    ('["graph_list_nodes",null,null,"g",null,null,null,null,null,null]', surplus(9, 8)),
    # graph_sample
    ('{"type":"graph_sample","graph":"g","limit":3}', "unknown field `limit`, expected one of `branch`, `space`, "
                                                      "`graph`, `count`"),
    ('{"type":"graph_sample","graph":"g","count":2.5}', "invalid type: floating point `2.5`, expected u64"),
    ('["graph_sample",null,null]', length(2, "GraphSample", 4)),
    ('["graph_sample",null,null,"g",3,4]', surplus(5, 4)),
    # graph_add_edge
    ('{"type":"graph_add_edge","graph":"g","src":"a","edge_type":"k","dst":"b","label":"x"}',
     f"unknown field `label`, expected {ADD_EDGE}"),
    ('{"type":"graph_add_edge","graph":"g","edge_type":"k"}', "missing field `src`"),
    ('{"type":"graph_add_edge","graph":"g","src":"a","dst":"b"}', "missing field `edge_type`"),
    ('{"type":"graph_add_edge","graph":"g","src":"a","edge_type":"k","dst":"b","weight":true}',
     "invalid type: boolean `true`, expected f64"),
    ('{"type":"graph_add_edge","graph":"g","src":"a","edge_type":"k","dst":"b","weight":null,"weight":2}',
     "duplicate field `weight`"),
    ('["graph_add_edge","g","a","knows","b"]', length(4, "GraphAddEdge", 8)),
    ('["graph_add_edge",null,null,"g","a","knows","b",1,{},null]', surplus(9, 8)),
    # graph_get_edge
    ('{"type":"graph_get_edge","graph":"g","src":"a","edge_type":"k","dst":"b","weight":1}',
     f"unknown field `weight`, expected {GET_EDGE}"),
    ('{"type":"graph_get_edge","graph":"g","src":"a","edge_type":"k","dst":"b","as_of":5.0}',
     "invalid type: floating point `5.0`, expected u64"),
    ('["graph_get_edge",null,null,"g","a"]', length(4, "GraphGetEdge", 8)),
    # graph_remove_edge
    ('{"type":"graph_remove_edge","graph":"g","src":"a","edge_type":"k","dst":"b","as_of":1}',
     "unknown field `as_of`, expected one of `branch`, `space`, `graph`, `src`, `edge_type`, `dst`"),
    ('{"type":"graph_remove_edge","graph":"g","src":"a","edge_type":"k","dst":null}',
     "invalid type: null, expected a string"),
    ('["graph_remove_edge"]', length(2, "GraphRemoveEdge", 6)),
    ('["graph_remove_edge",null,null,"g","a","k","b",1]', surplus(7, 6)),
    # graph_neighbors
    ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":"both","max_depth":2}',
     f"unknown field `max_depth`, expected {NEIGHBORS}"),
    ('{"type":"graph_neighbors","graph":"g","node_id":"a"}', "missing field `direction`"),
    ('{"type":"graph_neighbors","graph":"g"}', "missing field `node_id`"),
    ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":"forward"}',
     "unknown variant `forward`, expected one of `outgoing`, `incoming`, `both`"),
    ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":null}',
     "invalid type: null, expected string or map"),
    ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":"both","limit":-1}',
     "invalid value: integer `-1`, expected u64"),
    ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":"both","cursor":null,"cursor":"c"}',
     "duplicate field `cursor`"),
    ('["graph_neighbors",null,null,"g","a"]', length(4, "GraphNeighbors", 10)),
    ('["graph_neighbors",null,null,"g","a","both",null,null,null,null,null,null]', surplus(11, 10)),
    # graph_bindings_for_entity
    ('{"type":"graph_bindings_for_entity","target":' + TARGET + ',"graph":"g"}',
     f"unknown field `graph`, expected {BINDINGS}"),
    ('{"type":"graph_bindings_for_entity"}', "missing field `target`"),
    ('{"type":"graph_bindings_for_entity","target":null}', "invalid type: null, expected struct GraphBindingTarget"),
    ('{"type":"graph_bindings_for_entity","target":' + TARGET + ',"limit":"5"}',
     'invalid type: string "5", expected u64'),
    ('["graph_bindings_for_entity",null,null]', length(2, "GraphBindingsForEntity", 7)),
    ('["graph_bindings_for_entity",null,null,' + TARGET + ',null,null,null,null,null]', surplus(8, 7)),
    # graph_batch_write: the command
    ('{"type":"graph_batch_write","graph":"g","nodes":[]}',
     "unknown field `nodes`, expected one of `branch`, `space`, `graph`, `operations`"),
    ('{"type":"graph_batch_write","graph":"g"}', "missing field `operations`"),
    ('{"type":"graph_batch_write","graph":"g","operations":null}', "invalid type: null, expected a sequence"),
    ('{"type":"graph_batch_write","graph":"g","operations":{}}', "invalid type: map, expected a sequence"),
    ('["graph_batch_write",null,null,"g"]', length(3, "GraphBatchWrite", 4)),
    ('["graph_batch_write",null,null,"g",[],1]', surplus(5, 4)),
    # graph_batch_write: its operations (a later good operation never hides an earlier bad one)
    (batch_of('{"node_id":"a"}'), "missing field `type`"),
    (batch_of('{"type":"upsert","node_id":"a"}'), f"unknown variant `upsert`, expected {OPERATIONS}"),
    (batch_of('{"type":"Upsert_node","node_id":"a","data":{}}'),
     f"unknown variant `Upsert_node`, expected {OPERATIONS}"),
    (batch_of('{"type":4,"node_id":"a"}'), "invalid value: integer `4`, expected variant index 0 <= i < 4"),
    (batch_of('{"type":-1,"node_id":"a"}'), "invalid type: integer `-1`, expected variant identifier"),
    (batch_of('{"type":1.5,"node_id":"a"}'), "invalid type: floating point `1.5`, expected variant identifier"),
    (batch_of('{"type":null,"node_id":"a"}'), "invalid type: null, expected variant identifier"),
    (batch_of('"x"'), 'invalid type: string "x", expected internally tagged enum GraphBatchOperation'),
    (batch_of("null"), "invalid type: null, expected internally tagged enum GraphBatchOperation"),
    (batch_of("[]"), "missing field `type`"),
    (batch_of('{"type":"delete_node","node_id":"a","type":"delete_node"}'), "duplicate field `type`"),
    (batch_of('{"type":"delete_node","node_id":"a","weight":1}'), "unknown field `weight`, expected `node_id`"),
    (batch_of('{"type":"delete_node","node_id":"a","data":{}}'), "unknown field `data`, expected `node_id`"),
    (batch_of('{"type":"upsert_node","node_id":"a","weight":1}'),
     "unknown field `weight`, expected `node_id` or `data`"),
    (batch_of('{"type":"upsert_edge","src":"a","edge_type":"k","dst":"b","data":{},"x":1}'),
     "unknown field `x`, expected one of `src`, `edge_type`, `dst`, `data`"),
    (batch_of('{"type":"upsert_node","node_id":"a"}'), "missing field `data`"),
    (batch_of('{"type":"upsert_node"}'), "missing field `node_id`"),
    (batch_of('{"dst":"b","src":"a","type":"delete_edge"}'), "missing field `edge_type`"),
    (batch_of('{"type":"delete_node","node_id":"a","node_id":"b"}'), "duplicate field `node_id`"),
    (batch_of('{"type":"delete_node","node_id":5}'), "invalid type: integer `5`, expected a string"),
    (batch_of('["delete_node"]'),
     "invalid length 0, expected struct variant GraphBatchOperation::DeleteNode with 1 element"),
    (batch_of('["delete_node","a","b"]'), "invalid length 2, expected 1 element in sequence"),
    (batch_of('["upsert_edge","a","k","b"]'),
     "invalid length 3, expected struct variant GraphBatchOperation::UpsertEdge with 4 elements"),
    (batch_of('[3,"a","k","b",1]'), "invalid length 4, expected 3 elements in sequence"),
    (batch_of('{"type":"upsert_node","node_id":"a","data":null}'), "invalid type: null, expected struct GraphNodeData"),
    (batch_of('{"type":"upsert_node","node_id":"a","data":[null,null,null,null]}'),
     "invalid length 4, expected 3 elements in sequence"),
    (batch_of('{"type":"upsert_node","node_id":"a","data":{"properties":null,"properties":{}}}'),
     "duplicate field `properties`"),
    (batch_of('{"type":"upsert_node","node_id":"a","data":{"binding":{}}}'), "missing field `target`"),
    (batch_of('{"type":"upsert_edge","src":"a","edge_type":"k","dst":"b","data":{"weight":"x"}}'),
     'invalid type: string "x", expected f64'),
    (batch_of('{"type":"upsert_edge","src":"a","edge_type":"k","dst":"b","data":7}'),
     "invalid type: integer `7`, expected struct GraphEdgeData"),
    (batch_of('{"type":"upsert_edge","src":"a","edge_type":"k","dst":"b","data":[1,{},3]}'),
     "invalid length 3, expected 2 elements in sequence"),
    (batch_of('{"type":"upsert_node","node_id":"a","data":{}}', '{"type":"delete_node"}'), "missing field `node_id`"),
]


@pytest.fixture(scope="module")
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_bodies_raise_value_error_with_the_reader_message(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert str(excinfo.value) == "invalid command: " + message

