"""System and admin commands: each answers its result kind in its exact shape, describe counts exactly what was
written per branch and space, a brokered client reads the owner's answers to the text, and the IPC hosting report
and stop of an owner and of a client."""

import json
import socket
import time

import _morvexdb
from morvex_test_support import b64, command, execute, run
from test_ipc_client import Child, runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)


def test_each_database_question_answers_its_kind_and_shape():
    handle = _morvexdb.Handle.open_cache()
    try:
        assert execute(handle, "ping") == {"type": "pong", "data": {"version": "1.2.5"}}
        info = execute(handle, "info")
        assert info["type"] == "database_info"
        assert list(info["data"]) == ["version", "target", "created", "durable", "default_branch", "branch_count",
                                      "space_count", "memory_budget", "open"]
        assert info["data"]["target"] == "cache" and info["data"]["durable"] is False
        health = execute(handle, "health")
        assert health == {"type": "health", "data": {
            "status": "healthy", "identity": "healthy", "registry": "healthy", "branch_catalog": "healthy",
            "space_catalog": "healthy", "default_branch": "default", "branch_count": 1}}
        metrics = execute(handle, "metrics")
        assert metrics["type"] == "metrics"
        assert list(metrics["data"]) == ["target", "durable", "open", "branch_count", "space_count", "control_status"]
        config = execute(handle, "config_get")
        assert config["type"] == "config"
        assert list(config["data"]) == ["target", "created", "durable", "default_branch"]
        assert execute(handle, "configure_get_key", key="Default_Branch") == {"type": "config_value",
                                                                              "data": "default"}
        described = execute(handle, "describe")
        assert described["type"] == "described"
        assert described["data"]["config"] == config["data"]
        # A database that was never cloned has no hub provenance.
        assert handle.execute(command("remote_get")) == '{"type":"remote_origin_result","data":{"origin":null}}'
    finally:
        handle.close()


def write_everything(handle, space, branch=None, kv=0, docs=0, events=0, vectors=0, nodes=0, edges=0):
    scope = {"space": space, **({"branch": branch} if branch else {})}
    for i in range(kv):
        run(handle, "kv_put", key=b64(f"k{i}"), value=b64("v"), **scope)
    for i in range(docs):
        run(handle, "json_set", key=f"d{i}", path="$", value={"i": i}, **scope)
    for i in range(events):
        run(handle, "event_append", event_type="t", payload={"i": i}, **scope)
    run(handle, "vector_create_collection", collection="vc", dimension=2, metric="cosine", **scope)
    for i in range(vectors):
        run(handle, "vector_upsert", collection="vc", key=f"p{i}", vector=[1.0, float(i)], **scope)
    run(handle, "graph_create", graph="g", **scope)
    for i in range(nodes):
        run(handle, "graph_add_node", graph="g", node_id=f"n{i}", **scope)
    for i in range(edges):
        run(handle, "graph_add_edge", graph="g", src="n0", edge_type="e", dst=f"n{i + 1}", **scope)


def test_describe_counts_exactly_what_each_branch_and_space_holds():
    handle = _morvexdb.Handle.open_cache()
    try:
        run(handle, "branch_create", branch="side")
        for branch in (None, "side"):
            for space in ("alpha", "beta"):
                run(handle, "space_create", space=space, **({"branch": branch} if branch else {}))
        write_everything(handle, "alpha", kv=3, docs=2, events=4, vectors=5, nodes=3, edges=2)
        write_everything(handle, "beta", kv=1, docs=0, events=1, vectors=2, nodes=2, edges=1)
        write_everything(handle, "alpha", branch="side", kv=2, docs=1, events=0, vectors=1, nodes=1, edges=0)
        expected = {
            (None, "alpha"): (3, 2, 4, 5, 3, 2),
            (None, "beta"): (1, 0, 1, 2, 2, 1),
            ("side", "alpha"): (2, 1, 0, 1, 1, 0),
            ("side", "beta"): None,
        }
        for (branch, space), counts in expected.items():
            fields = {"space": space, **({"branch": branch} if branch else {})}
            data = execute(handle, "describe", **fields)["data"]
            assert data["branch"] == (branch or "default")
            assert data["branches"] == ["default", "side"]
            assert data["spaces"] == sorted(data["spaces"]) and {"alpha", "beta"} <= set(data["spaces"])
            primitives = data["primitives"]
            if counts is None:
                assert primitives == {"kv_count": 0, "json_count": 0, "event_count": 0, "vector_collections": [],
                                      "graphs": []}
                continue
            kv, docs, events, vectors, nodes, edges = counts
            assert primitives == {
                "kv_count": kv, "json_count": docs, "event_count": events,
                "vector_collections": [{"name": "vc", "dimension": 2, "metric": "cosine", "count": vectors}],
                "graphs": [{"name": "g", "node_count": nodes, "edge_count": edges}]}
            assert all(data["capabilities"].values()) and len(data["capabilities"]) == 8
    finally:
        handle.close()


ASKED_OF_BOTH = [
    command("ping"), command("info"), command("health"), command("metrics"), command("describe"),
    command("describe", space="other"), command("config_get"), command("configure_get_key", key="durable"),
    command("configure_get_key", key="nothing"), command("remote_get"),
]


def test_a_brokered_client_reads_the_owners_answers_to_the_text(tmp_path):
    path = tmp_path / "db"
    owner = _morvexdb.Handle.open_durable(str(path))
    try:
        write_everything(owner, "default", kv=2, docs=1, events=1, vectors=1, nodes=2, edges=1)
        child = Child(path, mode="client")
        try:
            for text in ASKED_OF_BOTH:
                assert child.execute(text) == owner.execute(text), text
        finally:
            child.close()
    finally:
        owner.close()


def test_ipc_status_on_a_cache_database_reports_no_hosting():
    handle = _morvexdb.Handle.open_cache()
    try:
        assert handle.execute(command("ipc_status")) == \
            '{"type":"ipc_status","data":{"is_owner":true,"hosting":false,"client_count":0}}'
        assert execute(handle, "ipc_stop") == {"type": "ipc_stop", "data": {"stopped": False}}
    finally:
        handle.close()


def connect_refused(path):
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(str(path))
        return False
    except (ConnectionRefusedError, FileNotFoundError):
        return True
    finally:
        probe.close()


def test_owner_lists_its_clients_and_stop_ends_accepting(tmp_path):
    path = tmp_path / "db"
    owner = _morvexdb.Handle.open_durable(str(path))
    try:
        status = execute(owner, "ipc_status")["data"]
        assert status["is_owner"] and status["hosting"] and status["client_count"] == 0
        assert "clients" not in status
        assert status["socket_path"].endswith("morvex.sock")
        assert isinstance(status["owner_pid"], int)

        child = Child(path, mode="client")
        try:
            clients = execute(owner, "ipc_status")["data"]["clients"]
            assert len(clients) == 1
            assert clients[0]["access"] == "read_write" and clients[0]["protocol"] == 2
            # The client sees the owner's report, but is not the owner.
            seen = json.loads(child.execute(command("ipc_status")))["data"]
            assert seen["is_owner"] is False and seen["hosting"] is True and seen["client_count"] == 1
            assert seen["owner_pid"] == status["owner_pid"]
        finally:
            child.close()

        assert execute(owner, "ipc_stop") == {"type": "ipc_stop", "data": {"stopped": True}}
        assert execute(owner, "ipc_status")["data"] == {"is_owner": True, "hosting": False, "client_count": 0}
        assert execute(owner, "ipc_stop")["data"] == {"stopped": False}
        deadline = time.monotonic() + 5
        while not connect_refused(status["socket_path"]):
            assert time.monotonic() < deadline, "the owner still accepts connections after ipc_stop"
            time.sleep(0.02)
    finally:
        owner.close()
