"""A graph's ontology through _morvexdb.Handle: object and link types defined, redefined and deleted
while it is a draft, the freeze and its checks, node and edge writes judged against the frozen
ontology, the ontology and its summary read back as exact texts, and the nodes of one object type
paged by cursor."""

import json

import pytest

import _morvexdb
from morvex_test_support import commit_text, execute, refusal, run

CREATED = '{"applied":true,"kind":"created","matched":false,"affected_count":1}'
UPDATED = '{"applied":true,"kind":"updated","matched":true,"affected_count":1}'
DELETED = '{"applied":true,"kind":"deleted","matched":true,"affected_count":1}'
NOT_FOUND = '{"applied":false,"kind":"not_found","matched":false,"affected_count":0}'


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    run(h, "graph_create", graph="g")
    yield h
    h.close()


def type_result(handle, kind, output, type_kind, name, effect, **fields):
    """Runs one define or delete and checks its whole text; answers its commit (None when it has none)."""
    text = run(handle, kind, graph="g", name=name, **fields)
    commit = json.loads(text)["data"].get("commit")
    tail = f',"commit":{commit_text(commit)}' if commit else ""
    assert text == (f'{{"type":"{output}","data":{{"graph":"g","kind":"{type_kind}","type_name":"{name}",'
                    f'"effect":{effect}{tail}}}}}')
    return commit


def define_object(handle, name, effect, **fields):
    return type_result(handle, "graph_define_object_type", "graph_ontology_write_result", "object", name, effect,
                       **fields)


def define_link(handle, name, effect, **fields):
    return type_result(handle, "graph_define_link_type", "graph_ontology_write_result", "link", name, effect,
                       **fields)


def delete_type(handle, type_kind, name, effect):
    return type_result(handle, f"graph_delete_{type_kind}_type", "graph_ontology_delete_result", type_kind, name,
                       effect)


PERSON = ('{"name":"Person","properties":{"Nick":{"required":false},"age":{"value_type":"int","required":false},'
          '"name":{"value_type":"string","required":true}}')
COMPANY = '{"name":"Company"'
WORKS_AT = ('{"name":"works_at","source":"Person","target":"Company","cardinality":"many-to-one",'
            '"properties":{"since":{"value_type":"date","required":false}}')


def draft_and_freeze(handle):
    """The ontology built, edited and frozen; answers the freeze's commit."""
    assert run(handle, "graph_get_ontology", graph="g") == '{"type":"graph_ontology_result","data":null}'
    define_object(handle, "Person", CREATED, properties={"name": {"value_type": "text"}})
    # Redefining replaces the whole definition; the property map is kept in byte order of the names.
    define_object(handle, "Person", UPDATED, properties={
        "name": {"value_type": "string", "required": True}, "age": {"value_type": "int"}, "Nick": {}})
    define_object(handle, "Company", CREATED)
    define_object(handle, "Temp", CREATED)
    define_link(handle, "works_at", CREATED, source="Person", target="Company", cardinality="many-to-one",
                properties={"since": {"value_type": "date"}})
    define_link(handle, "tmp", CREATED, source="Person", target="Temp")
    assert delete_type(handle, "object", "Temp", DELETED) is not None
    assert delete_type(handle, "object", "Temp", NOT_FOUND) is None
    assert refusal(handle, "graph_freeze_ontology", graph="g") == (
        "failed_precondition.engine.graph_ontology_freeze",
        "ontology cannot freeze: link type `tmp` target references undeclared object type `Temp`")
    delete_type(handle, "link", "tmp", DELETED)
    text = run(handle, "graph_freeze_ontology", graph="g")
    commit = json.loads(text)["data"]["commit"]
    assert text == ('{"type":"graph_ontology_freeze_result","data":{"graph":"g","object_types":2,"link_types":1,'
                    f'"commit":{commit_text(commit)}}}}}')
    return commit


def test_the_ontology_lifecycle_from_draft_to_frozen(handle):
    freeze = draft_and_freeze(handle)
    stamp = f'"version":{freeze["version"]},"timestamp":{freeze["timestamp"]}'
    assert run(handle, "graph_get_ontology", graph="g") == (
        '{"type":"graph_ontology_result","data":{"graph":"g","status":"frozen","object_types":['
        f'{COMPANY}}},{PERSON}}}],"link_types":[{WORKS_AT}}}],{stamp}}}}}')

    # A frozen ontology refuses every change, a second freeze included.
    frozen = ("failed_precondition.engine.graph_ontology_frozen", "graph ontology is frozen and cannot change")
    assert refusal(handle, "graph_define_object_type", graph="g", name="Robot") == frozen
    assert refusal(handle, "graph_define_link_type", graph="g", name="x", source="Person", target="Person") == frozen
    assert refusal(handle, "graph_delete_object_type", graph="g", name="Company") == frozen
    assert refusal(handle, "graph_delete_link_type", graph="g", name="nothing") == frozen
    assert refusal(handle, "graph_freeze_ontology", graph="g") == frozen
    assert execute(handle, "graph_get_ontology", graph="g")["data"]["version"] == freeze["version"]


# (command, its fields, the refusal)
BREAKS_THE_ONTOLOGY = [
    ("graph_add_node", {"node_id": "r", "object_type": "Robot"},
     ("failed_precondition.engine.graph_ontology_node_type",
      "node object type `Robot` is not declared in the frozen ontology")),
    ("graph_add_node", {"node_id": "p", "object_type": "Person", "properties": {"age": 3}},
     ("failed_precondition.engine.graph_ontology_required_property",
      "node is missing required property `name` of object type `Person`")),
    ("graph_add_edge", {"src": "acme", "edge_type": "works_at", "dst": "ann"},
     ("failed_precondition.engine.graph_ontology_endpoint_type",
      "edge `works_at` source must be `Person`, node is `Company`")),
    ("graph_add_edge", {"src": "ann", "edge_type": "works_at", "dst": "bob"},
     ("failed_precondition.engine.graph_ontology_endpoint_type",
      "edge `works_at` target must be `Company`, node is `Person`")),
    ("graph_add_edge", {"src": "ann", "edge_type": "likes", "dst": "acme"},
     ("failed_precondition.engine.graph_ontology_edge_type",
      "edge type `likes` is not a declared link type in the frozen ontology")),
    ("graph_batch_write", {"operations": [
        {"type": "upsert_node", "node_id": "fine", "data": {}},
        {"type": "upsert_node", "node_id": "p", "data": {"object_type": "Person"}}]},
     ("failed_precondition.engine.graph_ontology_required_property",
      "node is missing required property `name` of object type `Person`")),
]


def frozen_with_nodes(handle):
    freeze = draft_and_freeze(handle)
    run(handle, "graph_add_node", graph="g", node_id="ann", object_type="Person", properties={"name": "Ann"})
    run(handle, "graph_add_node", graph="g", node_id="bob", object_type="Person", properties={"name": "Bob", "x": 1})
    run(handle, "graph_add_node", graph="g", node_id="acme", object_type="Company")
    return freeze


@pytest.mark.parametrize("kind,fields,failure", BREAKS_THE_ONTOLOGY)
def test_writes_that_break_the_frozen_ontology_are_refused_and_change_nothing(handle, kind, fields, failure):
    frozen_with_nodes(handle)
    before = run(handle, "graph_ontology_summary", graph="g"), run(handle, "graph_get_meta", graph="g")
    assert refusal(handle, kind, graph="g", **fields) == failure
    assert (run(handle, "graph_ontology_summary", graph="g"), run(handle, "graph_get_meta", graph="g")) == before


def test_writes_that_fit_are_accepted_and_counted_in_the_summary(handle):
    freeze = frozen_with_nodes(handle)
    # Untyped nodes and edges between untyped ends are outside the ontology's reach.
    run(handle, "graph_add_node", graph="g", node_id="loose")
    run(handle, "graph_add_edge", graph="g", src="ann", edge_type="works_at", dst="acme", properties={"since": 1})
    run(handle, "graph_add_edge", graph="g", src="loose", edge_type="works_at", dst="acme")
    run(handle, "graph_add_edge", graph="g", src="bob", edge_type="works_at", dst="loose")
    stamp = f'"version":{freeze["version"]},"timestamp":{freeze["timestamp"]}'
    assert run(handle, "graph_ontology_summary", graph="g") == (
        '{"type":"graph_ontology_summary_result","data":{"graph":"g","status":"frozen","object_types":['
        f'{COMPANY},"node_count":1}},{PERSON},"node_count":2}}],"link_types":[{WORKS_AT},"edge_count":3}}],'
        f'{stamp}}}}}')
    # As of the freeze nothing carried a type yet.
    then = execute(handle, "graph_ontology_summary", graph="g", as_of=freeze["version"])["data"]
    assert [t["node_count"] for t in then["object_types"]] == [0, 0]
    assert [t["edge_count"] for t in then["link_types"]] == [0]


def test_nodes_of_one_type_page_by_cursor(handle):
    define_object(handle, "Person", CREATED)
    ids = [f"p{i:02d}" for i in range(11)]
    run(handle, "graph_batch_write", graph="g", operations=[
        {"type": "upsert_node", "node_id": node_id, "data": {"object_type": "Person" if i % 4 else "Bot"}}
        for i, node_id in enumerate(reversed(ids))])
    people = sorted(node_id for i, node_id in enumerate(reversed(ids)) if i % 4)
    seen, cursor, pages = [], None, 0
    while True:
        page = execute(handle, "graph_nodes_by_type", graph="g", object_type="Person", limit=3,
                       **({"cursor": cursor} if cursor else {}))["data"]
        pages += 1
        seen += [node["node_id"] for node in page["items"]]
        assert all(node["object_type"] == "Person" for node in page["items"])
        assert page["has_more"] == (page["cursor"] is not None)
        if not page["has_more"]:
            break
        assert page["cursor"] == seen[-1]
        cursor = page["cursor"]
    assert (seen, pages) == (people, 3)
    # The type need not be declared: the nodes' own type is what is listed.
    bots = execute(handle, "graph_nodes_by_type", graph="g", object_type="Bot")["data"]
    assert [n["node_id"] for n in bots["items"]] == sorted(set(ids) - set(people))
    assert refusal(handle, "graph_nodes_by_type", graph="g", object_type="Person", cursor="") == (
        "invalid_argument.engine.graph_node_id", "graph node id must not be empty")
