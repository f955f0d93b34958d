"""Graph and vector results brokered to a second process over the owner's socket: every command's
result text, decoded from the owner's answer and written again for the client, is the text the
owner returns in process. Reads are compared byte for byte on the same state; each write runs once
on each side on twin spaces and must agree but for its commit stamps."""

import contextlib
import json

import _morvexdb
from morvex_test_support import command, vector_condition
from test_ipc_client import Child, runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)

# A read may name the remote commit of the last write marked "mark" as its `as_of`.
MARK = '"as_of": "mark"'
STAMPS = ("version", "timestamp", "committed_at", "created_version", "created_timestamp", "updated_version",
          "updated_timestamp")


def without_stamps(value):
    if isinstance(value, dict):
        return {k: without_stamps(v) for k, v in value.items() if k not in STAMPS}
    if isinstance(value, list):
        return [without_stamps(v) for v in value]
    return value


def answer_of_child(child, text):
    answer = child.ask(text)
    return ("ok", answer["ok"]) if "ok" in answer else ("err", json.loads(answer["err"]))


def answer_of_owner(owner, text):
    try:
        return ("ok", owner.execute(text))
    except _morvexdb.MorvexNativeError as error:
        return ("err", json.loads(error.args[0]))


def comparable(answer, masked):
    """A refusal without its per-process reference; a write's result without its commit stamps."""
    outcome, body = answer
    if outcome == "err":
        return outcome, {k: v for k, v in body.items() if k != "reference_id"}
    return outcome, without_stamps(json.loads(body)) if masked else body


def graph_commands(space):
    """The graph commands, in an order that leaves something for every read to find."""
    def cmd(kind, **fields):
        return command(kind, space=space, **fields)
    target = {"primitive": "kv", "space": space, "key": "k"}
    return [
        ("write", cmd("graph_create", graph="g")),
        ("write", cmd("graph_create", graph="spare")),
        ("write", cmd("graph_add_node", graph="g", node_id="a", properties={"z": 1, "a": [1.5, -0.0, 1e16]},
                      binding={"target": target}, object_type="Person")),
        ("write", cmd("graph_add_node", graph="g", node_id="b", binding={"target": target})),
        ("write", cmd("graph_add_node", graph="g", node_id="a", properties={"é": None, "B": {"y": True}})),
        ("mark", cmd("graph_add_edge", graph="g", src="a", edge_type="knows", dst="b", weight=0.1,
                      properties={"w": 2})),
        ("write", cmd("graph_batch_write", graph="g", operations=[
            {"type": "upsert_node", "node_id": "c", "data": {"properties": {"n": 3}, "object_type": "Robot"}},
            {"type": "upsert_edge", "src": "c", "edge_type": "likes", "dst": "a", "data": {"weight": 2}},
            {"type": "upsert_node", "node_id": "d", "data": {}},
            {"type": "delete_node", "node_id": "d"},
            {"type": "upsert_edge", "src": "b", "edge_type": "knows", "dst": "c", "data": {}},
            {"type": "delete_edge", "src": "b", "edge_type": "knows", "dst": "c"}])),
        ("read", cmd("graph_list")),
        ("read", cmd("graph_list", limit=1)),
        ("read", cmd("graph_get_meta", graph="g")),
        ("read", cmd("graph_get_meta", graph="never")),
        ("read", cmd("graph_get_node", graph="g", node_id="a")),
        ("read", cmd("graph_get_node", graph="g", node_id="b")),
        ("read", cmd("graph_get_node", graph="g", node_id="nope")),
        ("read", cmd("graph_list_nodes", graph="g")),
        ("read", cmd("graph_list_nodes", graph="g", limit=1)),
        ("read", cmd("graph_list_nodes", graph="g", prefix="c")),
        ("read", cmd("graph_sample", graph="g", count=2)),
        ("read", cmd("graph_get_edge", graph="g", src="a", edge_type="knows", dst="b")),
        ("read", cmd("graph_get_edge", graph="g", src="b", edge_type="knows", dst="a")),
        ("read", cmd("graph_neighbors", graph="g", node_id="a", direction="outgoing")),
        ("read", cmd("graph_neighbors", graph="g", node_id="a", direction="incoming")),
        ("read", cmd("graph_neighbors", graph="g", node_id="a", direction="both", limit=1)),
        ("read", cmd("graph_bindings_for_entity", target=target)),
        ("write", cmd("graph_remove_edge", graph="g", src="a", edge_type="knows", dst="b")),
        ("write", cmd("graph_remove_edge", graph="g", src="a", edge_type="knows", dst="b")),
        ("write", cmd("graph_remove_node", graph="g", node_id="c")),
        ("write", cmd("graph_remove_node", graph="g", node_id="c")),
        ("read", cmd("graph_get_node", graph="g", node_id="c")),
        ("read", cmd("graph_get_node", graph="g", node_id="a", as_of="mark")),
        ("read", cmd("graph_neighbors", graph="g", node_id="a", direction="both", as_of="mark")),
        ("read", cmd("graph_get_meta", graph="g")),
        ("write", cmd("graph_delete", graph="spare")),
        ("write", cmd("graph_delete", graph="never")),
        ("read", cmd("graph_list")),
    ]


def vector_commands(space):
    """The vector commands, writes on two collections and every kind of read between them."""
    def cmd(kind, **fields):
        return command(kind, space=space, **fields)
    group_a = {"conditions": [vector_condition("group", "a")]}
    return [
        ("write", cmd("vector_create_collection", collection="docs", dimension=3, metric="cosine")),
        ("write", cmd("vector_create_collection", collection="spare", dimension=2, metric="euclidean")),
        ("write", cmd("vector_set_embedding_model", collection="spare", model="m1")),
        ("write", cmd("vector_upsert", collection="docs", key="a", vector=[1.0, 0.0, 0.5],
                      metadata={"group": "a", "n": 1.5, "z": None})),
        ("mark", cmd("vector_upsert", collection="docs", key="a", vector=[1.0, 0.25, 0.5],
                      metadata={"group": "a"})),
        ("write", cmd("vector_batch_upsert", collection="docs", entries=[
            {"key": "b", "vector": [0.0, 1.0, 0.0], "metadata": {"group": "b"}},
            {"key": "c", "vector": [0.5, 0.5, -0.25], "metadata": {"group": "a", "t": True}},
            {"key": "café", "vector": [-1.0, 0.0, 0.125]}])),
        ("write", cmd("vector_update_metadata", collection="docs", key="b", patch={"n": 2, "group": "b"})),
        ("write", cmd("vector_update_embedding", collection="docs", key="b", vector=[0.0, 1.0, 0.75])),
        ("read", cmd("vector_list_collections")),
        ("read", cmd("vector_collection_stats", collection="docs")),
        ("read", cmd("vector_collection_stats", collection="spare")),
        ("read", cmd("vector_get", collection="docs", key="a")),
        ("read", cmd("vector_get", collection="docs", key="nope")),
        ("read", cmd("vector_exists", collection="docs", key="b")),
        ("read", cmd("vector_exists", collection="docs", key="nope")),
        ("read", cmd("vector_history", collection="docs", key="a")),
        ("read", cmd("vector_scan", collection="docs")),
        ("read", cmd("vector_scan", collection="docs", limit=2)),
        ("read", cmd("vector_list_keys", collection="docs")),
        ("read", cmd("vector_list_keys", collection="docs", limit=1)),
        ("read", cmd("vector_count", collection="docs")),
        ("read", cmd("vector_sample", collection="docs", count=2)),
        ("read", cmd("vector_batch_get", collection="docs", keys=["c", "nope", "a"])),
        ("read", cmd("vector_batch_exists", collection="docs", keys=["c", "nope"])),
        ("read", cmd("vector_query", collection="docs", query=[1.0, 0.0, 0.0], k=3)),
        ("read", cmd("vector_query", collection="docs", query=[0.0, 1.0, 0.0], k=2, filter=group_a)),
        ("read", cmd("vector_index_query", collection="docs", query=[1.0, 0.5, 0.0], k=3)),
        ("write", cmd("vector_delete", collection="docs", key="café")),
        ("write", cmd("vector_delete", collection="docs", key="café")),
        ("write", cmd("vector_batch_delete", collection="docs", keys=["b", "nope"])),
        ("read", cmd("vector_history", collection="docs", key="b")),
        ("write", cmd("vector_delete_by_filter", collection="docs", filter=group_a)),
        ("read", cmd("vector_count", collection="docs")),
        ("read", cmd("vector_get", collection="docs", key="a", as_of="mark")),
        ("read", cmd("vector_query", collection="docs", query=[1.0, 0.0, 0.0], k=3, as_of="mark")),
        ("write", cmd("vector_upsert", collection="docs", key="e", vector=[0.0, 0.0, 1.0])),
        ("write", cmd("vector_delete_all", collection="docs")),
        ("write", cmd("vector_delete_collection", collection="spare")),
        ("read", cmd("vector_list_collections")),
    ]


@contextlib.contextmanager
def owner_and_client_on_twin_spaces(tmp_path):
    """A durable owner with the spaces "remote" and "local", and a client process brokered through it."""
    owner = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        for space in ["remote", "local"]:
            owner.execute(command("space_create", space=space))
        child = Child(tmp_path / "db", mode="client")
        assert child.first == {"ready": True}
        yield owner, child
        child.close()
    finally:
        owner.close()


def assert_client_reads_the_owners_texts(owner, child, remote, local):
    """`remote` and `local` pair (kind, text) commands for the twin spaces; kind is "read", "write", or "mark" (a
    write whose remote commit version later reads name through MARK). A write runs once on each twin and must agree
    but for its commit stamps; a read asks the owner what the client just read."""
    mark = None
    for (kind, remote_text), (_, local_text) in zip(remote, local):
        remote_text = remote_text.replace(MARK, f'"as_of": {mark}')
        theirs = answer_of_child(child, remote_text)
        if kind == "mark":
            mark = json.loads(theirs[1])["data"]["commit"]["version"]
        write = kind != "read"
        ours = answer_of_owner(owner, local_text if write else remote_text)
        assert comparable(theirs, write) == comparable(ours, write), remote_text


def test_brokered_graph_and_vector_results_are_the_owners_texts(tmp_path):
    with owner_and_client_on_twin_spaces(tmp_path) as (owner, child):
        assert_client_reads_the_owners_texts(owner, child, graph_commands("remote") + vector_commands("remote"),
                                             graph_commands("local") + vector_commands("local"))
