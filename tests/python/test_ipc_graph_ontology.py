"""The graph ontology commands brokered to a second process over the owner's socket: each result
text, decoded from the owner's answer and written again for the client, is the text the owner
returns in process. Reads are compared byte for byte on the same state; each write (or refusal)
runs once on each side on twin spaces and must agree but for its commit stamps."""

from morvex_test_support import command
from test_ipc_client import runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)
from test_ipc_graph_vector import assert_client_reads_the_owners_texts, owner_and_client_on_twin_spaces


def ontology_commands(space):
    """Every ontology command, answered and refused, with something for every read to find."""
    def cmd(kind, **fields):
        return command(kind, space=space, graph="g", **fields)
    return [
        ("write", command("graph_create", space=space, graph="g")),
        ("read", cmd("graph_get_ontology")),
        ("read", cmd("graph_ontology_summary")),
        ("write", cmd("graph_freeze_ontology")),
        ("write", cmd("graph_define_object_type", name="Person",
                      properties={"name": {"value_type": "string", "required": True}, "Age": {}})),
        ("mark", cmd("graph_define_object_type", name="Company")),
        ("write", cmd("graph_define_object_type", name="Company", properties={"é": {"value_type": "text"}})),
        ("write", cmd("graph_define_link_type", name="works_at", source="Person", target="Company",
                      cardinality="many-to-one", properties={"since": {}})),
        ("write", cmd("graph_define_link_type", name="owns", source="Person", target="Car")),
        ("write", cmd("graph_define_link_type", name="x", source="Person", target="Car", cardinality="Many")),
        ("write", cmd("graph_freeze_ontology")),
        ("write", cmd("graph_delete_link_type", name="owns")),
        ("write", cmd("graph_delete_link_type", name="owns")),
        ("write", cmd("graph_define_object_type", name="Temp")),
        ("write", cmd("graph_delete_object_type", name="Temp")),
        ("write", cmd("graph_delete_object_type", name="Temp")),
        ("write", cmd("graph_add_node", node_id="ann", object_type="Person", properties={"name": "Ann"})),
        ("write", cmd("graph_add_node", node_id="acme", object_type="Company")),
        ("write", cmd("graph_add_node", node_id="bob", object_type="Person", properties={"name": "Bob"})),
        ("read", cmd("graph_get_ontology")),
        ("read", cmd("graph_ontology_summary")),
        ("write", cmd("graph_freeze_ontology")),
        ("write", cmd("graph_freeze_ontology")),
        ("write", cmd("graph_define_object_type", name="Late")),
        ("write", cmd("graph_add_node", node_id="r", object_type="Robot")),
        ("write", cmd("graph_add_edge", src="ann", edge_type="works_at", dst="acme")),
        ("read", cmd("graph_get_ontology")),
        ("read", cmd("graph_ontology_summary")),
        ("read", cmd("graph_get_ontology", as_of="mark")),
        ("read", cmd("graph_ontology_summary", as_of="mark")),
        ("read", cmd("graph_nodes_by_type", object_type="Person")),
        ("read", cmd("graph_nodes_by_type", object_type="Person", limit=1)),
        ("read", cmd("graph_nodes_by_type", object_type="Person", cursor="ann")),
        ("read", cmd("graph_nodes_by_type", object_type="Person", cursor="")),
        ("read", cmd("graph_nodes_by_type", object_type="Person", as_of="mark")),
        ("read", command("graph_get_ontology", space=space, graph="never")),
    ]


def test_brokered_ontology_results_are_the_owners_texts(tmp_path):
    with owner_and_client_on_twin_spaces(tmp_path) as (owner, child):
        assert_client_reads_the_owners_texts(owner, child, ontology_commands("remote"), ontology_commands("local"))
