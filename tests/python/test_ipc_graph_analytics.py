"""The graph analytics commands brokered to a second process over the owner's socket: each result
text (and each refusal) the client reads is the text the owner returns in process for the same
command on the same state."""

import json

import _morvexdb
from morvex_test_support import command
from test_ipc_client import Child, runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)
from test_ipc_graph_vector import answer_of_child, answer_of_owner, comparable


def analytics_commands(version):
    return [
        command("graph_bfs", graph="g", start="a"),
        command("graph_bfs", graph="g", start="c", direction="both", max_depth=1, edge_types=["likes"]),
        command("graph_bfs", graph="g", start="a", max_nodes=2, as_of=version),
        command("graph_bfs", graph="g", start="nope"),
        command("graph_sssp", graph="g", source="a"),
        command("graph_sssp", graph="g", source="b", direction="incoming", edge_types=["knows", "other"]),
        command("graph_wcc", graph="g"),
        command("graph_wcc", graph="g", as_of=version),
        command("graph_wcc", graph="g", budget={"max_nodes": 2}),
        command("graph_lcc", graph="g"),
        command("graph_cdlp", graph="g"),
        command("graph_cdlp", graph="g", max_iterations=3, direction="outgoing"),
        command("graph_pagerank", graph="g"),
        command("graph_pagerank", graph="g", damping=0.5, tolerance=0, max_iterations=7,
                personalization={"a": 1, "c": 3}),
        command("graph_pagerank", graph="g", damping=2),
        command("graph_pagerank", graph="never"),
    ]


def test_brokered_analytics_results_are_the_owners_texts(tmp_path):
    path = tmp_path / "db"
    owner = _morvexdb.Handle.open_durable(str(path))
    try:
        owner.execute(command("graph_create", graph="g"))
        nodes = [{"type": "upsert_node", "node_id": n, "data": {}} for n in ["a", "b", "c", "d", "e"]]
        first = owner.execute(command("graph_batch_write", graph="g", operations=nodes))
        version = json.loads(first)["data"]["commit"]["version"]
        edges = [("a", "knows", "b", 0.5), ("b", "knows", "c", 2.0), ("c", "likes", "a", 1.0),
                 ("d", "knows", "e", 3.0), ("a", "likes", "c", 0.125)]
        owner.execute(command("graph_batch_write", graph="g", operations=[
            {"type": "upsert_edge", "src": s, "edge_type": t, "dst": d, "data": {"weight": w}}
            for s, t, d, w in edges]))
        child = Child(path, mode="client")
        assert child.first == {"ready": True}
        for text in analytics_commands(version):
            assert comparable(answer_of_child(child, text), False) == comparable(answer_of_owner(owner, text), False), \
                text
        child.close()
    finally:
        owner.close()
