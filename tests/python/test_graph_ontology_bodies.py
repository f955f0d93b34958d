"""Ontology command bodies through _morvexdb.Handle, in object and array form: the command bodies
refuse unknown members, the property definitions nested in them skip unknown members; every bad
body reaches the host as ValueError("invalid command: <message>") and stores nothing."""

import json

import pytest

import _morvexdb
from morvex_test_support import execute, length, run, surplus

DEFINE_OBJECT = '{"type":"graph_define_object_type","graph":"g","name":"P","properties":'
DEFINE_LINK = '{"type":"graph_define_link_type","graph":"g","name":"k","source":"A","target":"B",'


# (command text, the reader's message); cases the other body tables already hold are left out.
BAD_BODIES = [
    # property definitions nested in a define command, object and array form
    (DEFINE_OBJECT + '{"a":{"required":"yes"}}}', 'invalid type: string "yes", expected a boolean'),
    (DEFINE_OBJECT + '{"a":{"value_type":5}}}', "invalid type: integer `5`, expected a string"),
    (DEFINE_OBJECT + '{"a":{"value_type":"x","value_type":"y"}}}', "duplicate field `value_type`"),
    (DEFINE_OBJECT + '{"a":true}}', "invalid type: boolean `true`, expected struct GraphPropertyDef"),
    (DEFINE_OBJECT + '{"a":"int"}}', 'invalid type: string "int", expected struct GraphPropertyDef'),
    (DEFINE_OBJECT + '{"a":["int",true,1]}}', surplus(3, 2)),
    (DEFINE_OBJECT + '{"a":[1]}}', "invalid type: integer `1`, expected a string"),
    (DEFINE_OBJECT + '{"a":[null,null]}}', "invalid type: null, expected a boolean"),
    (DEFINE_OBJECT + '"a"}', 'invalid type: string "a", expected a map'),
    (DEFINE_LINK + '"properties":{"a":{"required":1}}}', "invalid type: integer `1`, expected a boolean"),
    (DEFINE_LINK + '"properties":{"a":[1.5]}}', "invalid type: floating point `1.5`, expected a string"),
    ('["graph_define_link_type",null,null,"g","k","A","B",null,{"a":{"required":[]}}]',
     "invalid type: sequence, expected a boolean"),
    ('["graph_define_object_type",null,null,"g","P",{"a":["t",false,null]}]', surplus(3, 2)),
    # the command bodies themselves
    (DEFINE_LINK + '"cardinality":["one-to-one"]}', "invalid type: sequence, expected a string"),
    (DEFINE_LINK + '"weight":1}', "unknown field `weight`, expected one of `branch`, `space`, `graph`, `name`, "
     "`source`, `target`, `cardinality`, `properties`"),
    ('{"type":"graph_define_object_type","graph":"g","name":null}', "invalid type: null, expected a string"),
    ('["graph_define_object_type",null,null,"g","P",null]', "invalid type: null, expected a map"),
    ('{"type":"graph_delete_object_type","graph":"g","name":"P","force":true}',
     "unknown field `force`, expected one of `branch`, `space`, `graph`, `name`"),
    ('{"type":"graph_delete_object_type","graph":"g"}', "missing field `name`"),
    ('["graph_delete_object_type",null,null,"g","P",1]', surplus(5, 4)),
    ('{"type":"graph_delete_link_type","graph":"g","name":7}', "invalid type: integer `7`, expected a string"),
    ('["graph_delete_link_type",null,null,"g"]', length(3, "GraphDeleteLinkType", 4)),
    ('{"type":"graph_freeze_ontology","graph":["g"]}', "invalid type: sequence, expected a string"),
    ('{"type":"graph_get_ontology","graph":"g","as_of_time":"now"}', 'invalid type: string "now", expected u64'),
    ('{"type":"graph_get_ontology","graph":"g","limit":1}',
     "unknown field `limit`, expected one of `branch`, `space`, `graph`, `as_of`, `as_of_time`"),
    ('{"type":"graph_ontology_summary","graph":"g","as_of":1.5}', "invalid type: floating point `1.5`, expected u64"),
    ('["graph_ontology_summary",null,null,"g",null,null,null]', surplus(6, 5)),
    ('{"type":"graph_nodes_by_type","graph":"g","object_type":"P","limit":-1}',
     "invalid value: integer `-1`, expected u64"),
    ('{"type":"graph_nodes_by_type","graph":"g","object_type":{"name":"P"}}', "invalid type: map, expected a string"),
    ('["graph_nodes_by_type",null,null,"g"]', length(3, "GraphNodesByType", 8)),
]


@pytest.fixture(scope="module")
def handle():
    h = _morvexdb.Handle.open_cache()
    run(h, "graph_create", graph="g")
    yield h
    h.close()


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_bodies_raise_value_error_with_the_reader_message(handle, text, message):
    before = run(handle, "graph_get_meta", graph="g"), run(handle, "graph_get_ontology", graph="g")
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value) == "invalid command: " + message
    assert (run(handle, "graph_get_meta", graph="g"), run(handle, "graph_get_ontology", graph="g")) == before


def test_property_definitions_skip_unknown_members_in_both_forms():
    h = _morvexdb.Handle.open_cache()
    try:
        run(h, "graph_create", graph="g")
        h.execute(DEFINE_OBJECT + '{"b":{"required":true,"colour":"red","nested":{"x":[1]}},'
                                  '"a":{"unit":null,"value_type":"int"},"c":[],"d":["t"]}}')
        h.execute('["graph_define_link_type",null,null,"g","k","P","P","one-to-one",'
                  '{"w":{"default":0,"required":false}}]')
        ontology = execute(h, "graph_get_ontology", graph="g")["data"]
        assert json.dumps(ontology["object_types"], separators=(",", ":")) == (
            '[{"name":"P","properties":{"a":{"value_type":"int","required":false},"b":{"required":true},'
            '"c":{"required":false},"d":{"value_type":"t","required":false}}}]')
        assert ontology["link_types"] == [{"name": "k", "source": "P", "target": "P", "cardinality": "one-to-one",
                                           "properties": {"w": {"required": False}}}]
    finally:
        h.close()
