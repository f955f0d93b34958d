"""Bodies of graph_bulk_insert and graph_apply_delete_policy that their readers refuse, in object and
array form and inside the nested bulk node, bulk edge and binding records: every one reaches the host
as ValueError("invalid command: <message>") and writes nothing."""

import json

import pytest

import _morvexdb
from morvex_test_support import length, run, surplus

BULK = "one of `branch`, `space`, `graph`, `nodes`, `edges`, `chunk_size`"
POLICY = "one of `branch`, `space`, `target`, `policy`"
BULK_NODE = "one of `node_id`, `properties`, `binding`, `object_type`"
BULK_EDGE = "one of `src`, `edge_type`, `dst`, `weight`, `properties`"
POLICIES = "one of `cascade`, `detach`, `keep_dangling`"
TARGET = '{"primitive":"kv","space":"default","key":"k"}'


def bulk(nodes="[]", edges="[]"):
    return '{"type":"graph_bulk_insert","graph":"g","nodes":' + nodes + ',"edges":' + edges + "}"


# (command text, the reader's message)
BAD_BODIES = [
    # graph_bulk_insert, object form
    ('{"type":"graph_bulk_insert"}', "missing field `graph`"),
    ('{"type":"graph_bulk_insert","graph":"g","chunk":5}', f"unknown field `chunk`, expected {BULK}"),
    ('{"type":"graph_bulk_insert","graph":"g","nodes":[],"nodes":[]}', "duplicate field `nodes`"),
    ('{"type":"graph_bulk_insert","graph":"g","edges":null}', "invalid type: null, expected a sequence"),
    ('{"type":"graph_bulk_insert","graph":"g","nodes":{}}', "invalid type: map, expected a sequence"),
    ('{"type":"graph_bulk_insert","graph":"g","chunk_size":-1}', "invalid value: integer `-1`, expected u64"),
    ('{"type":"graph_bulk_insert","graph":"g","chunk_size":8.0}', "invalid type: floating point `8.0`, expected u64"),
    ('{"type":"graph_bulk_insert","graph":7}', "invalid type: integer `7`, expected a string"),
    # graph_bulk_insert, array form
    ('["graph_bulk_insert",null,null]', length(2, "GraphBulkInsert", 6)),
    ('["graph_bulk_insert",null,null,"g",null,null,50]', "invalid type: null, expected a sequence"),
    ('["graph_bulk_insert",null,null,"g",[],[],50,1]', surplus(7, 6)),
    # the bulk node: strict, by name or by position
    (bulk('[{"node_id":"a"},{"node_id":"b","colour":"red"}]'), f"unknown field `colour`, expected {BULK_NODE}"),
    (bulk('[{"properties":{}}]'), "missing field `node_id`"),
    (bulk('[{"node_id":null}]'), "invalid type: null, expected a string"),
    (bulk('[{"node_id":"a","node_id":"b"}]'), "duplicate field `node_id`"),
    (bulk('[{"node_id":"a","object_type":null,"object_type":"T"}]'), "duplicate field `object_type`"),
    (bulk('[{"node_id":"a","object_type":1}]'), "invalid type: integer `1`, expected a string"),
    (bulk('["a"]'), 'invalid type: string "a", expected struct GraphBulkNode'),
    (bulk("[[]]"), "invalid length 0, expected struct GraphBulkNode with 4 elements"),
    (bulk('[["a",null,null,null,null]]'), surplus(5, 4)),
    # the bulk edge: strict, its three texts reported in order
    (bulk(edges='[{"src":"a","edge_type":"e","dst":"b","kind":1}]'), f"unknown field `kind`, expected {BULK_EDGE}"),
    (bulk(edges='[{"dst":"b","edge_type":"e"}]'), "missing field `src`"),
    (bulk(edges='[{"src":"a","dst":"b"}]'), "missing field `edge_type`"),
    (bulk(edges='[{"src":"a","edge_type":"e"}]'), "missing field `dst`"),
    (bulk(edges='[{"src":"a","edge_type":"e","dst":"b","weight":"1"}]'), 'invalid type: string "1", expected f64'),
    (bulk(edges='[{"src":"a","edge_type":"e","dst":"b","weight":true}]'), "invalid type: boolean `true`, expected f64"),
    (bulk(edges='[["a","e"]]'), "invalid length 2, expected struct GraphBulkEdge with 5 elements"),
    (bulk(edges='[["a","e","b",1,{},null]]'), surplus(6, 5)),
    (bulk(edges="[5]"), "invalid type: integer `5`, expected struct GraphBulkEdge"),
    # the binding inside a bulk node skips unknown members but still checks its own
    (bulk('[{"node_id":"a","binding":{"extra":1}}]'), "missing field `target`"),
    (bulk('[{"node_id":"a","binding":{"target":{"primitive":"table","space":"s","key":"k"}}}]'),
     "unknown variant `table`, expected one of `kv`, `json`, `vector`, `event`, `graph`"),
    (bulk('[{"node_id":"a","binding":{"target":{"primitive":"kv","space":"s"}}}]'), "missing field `key`"),
    # graph_apply_delete_policy, object form
    ('{"type":"graph_apply_delete_policy"}', "missing field `target`"),
    ('{"type":"graph_apply_delete_policy","target":' + TARGET + '}', "missing field `policy`"),
    ('{"type":"graph_apply_delete_policy","graph":"g","target":' + TARGET + ',"policy":"detach"}',
     f"unknown field `graph`, expected {POLICY}"),
    ('{"type":"graph_apply_delete_policy","target":' + TARGET + ',"policy":"delete"}',
     f"unknown variant `delete`, expected {POLICIES}"),
    ('{"type":"graph_apply_delete_policy","target":' + TARGET + ',"policy":null}',
     "invalid type: null, expected string or map"),
    ('{"type":"graph_apply_delete_policy","target":null,"policy":"detach"}',
     "invalid type: null, expected struct GraphBindingTarget"),
    ('{"type":"graph_apply_delete_policy","target":' + TARGET + ',"target":' + TARGET + ',"policy":"detach"}',
     "duplicate field `target`"),
    ('{"type":"graph_apply_delete_policy","target":{"primitive":"kv","key":"k"},"policy":"detach"}',
     "missing field `space`"),
    # graph_apply_delete_policy, array form
    ('["graph_apply_delete_policy",null,null]', length(2, "GraphApplyDeletePolicy", 4)),
    ('["graph_apply_delete_policy",null,null,' + TARGET + "]", length(3, "GraphApplyDeletePolicy", 4)),
    ('["graph_apply_delete_policy",null,null,' + TARGET + ',"detach",1]', surplus(5, 4)),
]


@pytest.fixture(scope="module")
def handle():
    h = _morvexdb.Handle.open_cache()
    run(h, "graph_create", graph="g")
    yield h
    h.close()


def snapshot(handle):
    return (run(handle, "graph_get_meta", graph="g"), run(handle, "graph_list_nodes", graph="g"))


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_bodies_raise_value_error_with_the_readers_message(handle, text, message):
    before = snapshot(handle)
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value) == "invalid command: " + message
    assert snapshot(handle) == before


# Members the lenient records skip, and the forms that stand for absent members, are read.
@pytest.mark.parametrize("text", [
    bulk('[{"node_id":"a","binding":{"target":{"primitive":"kv","space":"default","key":"k","note":1},"x":2}}]'),
    bulk('[["a"],["b",null,null,"T"]]', '[["a","e","b"],["a","e","b",null,{"w":1}]]'),
    '["graph_bulk_insert",null,null,"g",[],[],50]',
    '["graph_apply_delete_policy",null,null,' + TARGET + ',"keep_dangling"]',
    '{"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"default","key":"k","x":1},'
    '"policy":"keep_dangling"}',
])
def test_lenient_members_and_array_forms_are_read(text):
    h = _morvexdb.Handle.open_cache()
    run(h, "graph_create", graph="g")
    assert json.loads(h.execute(text))["type"] in ("graph_bulk_insert_result", "graph_delete_policy_result")
    h.close()
