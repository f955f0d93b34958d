"""graph_bulk_insert and graph_apply_delete_policy brokered to a second process over the owner's
socket: each write runs once on each of two twin spaces, through the client and in the owner, and
the two answers agree but for their commit stamps; refusals agree but for their reference."""

from morvex_test_support import command
from test_ipc_client import runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)
from test_ipc_graph_vector import assert_client_reads_the_owners_texts, owner_and_client_on_twin_spaces


def bulk_commands(space):
    def cmd(kind, **fields):
        return command(kind, space=space, **fields)
    target = {"primitive": "kv", "space": space, "key": "k"}
    nodes = [{"node_id": f"n{i}", "properties": {"i": i}} for i in range(5)]
    nodes[0]["binding"] = {"target": target}
    nodes[1].update(binding={"target": target}, object_type="T")
    edges = [{"src": f"n{i}", "edge_type": "e", "dst": f"n{i + 1}", "weight": 0.5} for i in range(4)]
    return [
        cmd("graph_create", graph="g"),
        cmd("graph_bulk_insert", graph="g"),
        cmd("graph_bulk_insert", graph="g", nodes=nodes, edges=edges, chunk_size=2),
        cmd("graph_bulk_insert", graph="g", nodes=[{"node_id": "x"}], edges=[{"src": "x", "edge_type": "e",
                                                                               "dst": "nowhere"}]),
        cmd("graph_bulk_insert", graph="missing", nodes=[{"node_id": "x"}]),
        cmd("graph_apply_delete_policy", target=target, policy="keep_dangling"),
        cmd("graph_apply_delete_policy", target=target, policy="detach"),
        cmd("graph_apply_delete_policy", target=target, policy="cascade"),
        cmd("graph_bulk_insert", graph="g", nodes=nodes[:2]),
        cmd("graph_apply_delete_policy", target=target, policy="cascade"),
        cmd("graph_apply_delete_policy", target=dict(target, branch="other"), policy="cascade"),
    ]


def test_brokered_bulk_and_delete_policy_results_are_the_owners_texts(tmp_path):
    with owner_and_client_on_twin_spaces(tmp_path) as (owner, child):
        assert_client_reads_the_owners_texts(owner, child, [("write", text) for text in bulk_commands("remote")],
                                             [("write", text) for text in bulk_commands("local")])
