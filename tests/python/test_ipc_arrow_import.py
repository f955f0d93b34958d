"""arrow_import brokered to a second process over the owner's socket: the client receives the
owner's result text byte for byte (keys in declaration order after the value-tree round trip
through the client's reader), and refusals agree but for their reference; a relative file_path
resolves in the owner's working directory; version subscribers see the write counter move by the
import's batch commands plus one for the import itself; brokered exports answer as the owner does
and write a relative path in the owner's working directory."""

import json
import socket

import _morvexdb
from morvex_test_support import b64, command, run
from test_ipc_client import Child, runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)
from test_ipc_server import Raw
from test_ipc_graph_vector import assert_client_reads_the_owners_texts, owner_and_client_on_twin_spaces


def import_commands(space, tmp_path):
    rows = tmp_path / "rows.csv"
    rows.write_text("key,value\n" + "".join(f"k{i},v{i}\n" for i in range(1100)))
    events = tmp_path / "events.jsonl"
    events.write_text("".join(json.dumps({"event_type": "t", "payload": json.dumps({"i": i})}) + "\n"
                              for i in range(5)))
    def cmd(**fields):
        return command("arrow_import", space=space, **fields)
    return [
        cmd(file_path=str(rows), target="kv"),
        cmd(file_path=str(rows), target="json"),
        cmd(file_path=str(events), target="event"),
        cmd(file_path=str(tmp_path / "missing.csv"), target="kv"),
        cmd(file_path=str(rows), target="kv", collection="c"),
    ]


def test_brokered_imports_are_the_owners_texts(tmp_path):
    with owner_and_client_on_twin_spaces(tmp_path) as (owner, child):
        assert_client_reads_the_owners_texts(
            owner, child, [("write", text) for text in import_commands("remote", tmp_path)],
            [("write", text) for text in import_commands("local", tmp_path)])


def latest_version(subscriber, quiet=0.6):
    """The last version a subscriber was told of, once no notification came for `quiet` seconds."""
    latest = None
    subscriber.sock.settimeout(quiet)
    try:
        while True:
            note = subscriber.receive_text()
            assert note is not None and note.startswith(NOTE) and note.endswith("}}"), note
            latest = int(note[len(NOTE):-2])
    except socket.timeout:
        pass
    return latest


NOTE = '{"notify":{"event":"version","version":'


def test_the_version_moves_by_the_batch_commands_plus_one(tmp_path):
    handle = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        subscriber = Raw(tmp_path / "db" / "morvex.sock")
        subscriber.send('{"hello":{"protocol":2,"capabilities":["notify.version"]}}')
        assert subscriber.receive()["data"]["capabilities"] == ["notify.version"]
        subscriber.send('{"id":1,"subscribe":{"events":["version"]}}')
        assert subscriber.receive()["payload"]["type"] == "ipc_subscribed"
        rows = tmp_path / "rows.csv"
        rows.write_text("key,value\n" + "".join(f"k{i},v{i}\n" for i in range(2500)))
        broken = tmp_path / "broken.csv"  # the duplicate is in the second batch
        broken.write_text("key,value\n" + "".join(f"d{i},v\n" for i in range(1024)) + "b,1\nb,2\n")
        run(handle, "kv_put", key=b64("first"), value=b64("1"))
        version = latest_version(subscriber)
        assert version is not None
        # (file, batch commands run): 3 batches; the second batch refused; a missing file runs none.
        for path, batches in [(rows, 3), (broken, 2), (tmp_path / "missing.csv", 0)]:
            try:
                run(handle, "arrow_import", file_path=str(path), target="kv")
            except _morvexdb.MorvexNativeError:
                assert path != rows
            now = latest_version(subscriber)
            assert now == version + batches + 1, path
            version = now
        subscriber.close()
    finally:
        handle.close()


def test_a_brokered_relative_path_reads_the_owners_file(tmp_path, monkeypatch):
    owner_dir, client_dir = tmp_path / "owner_cwd", tmp_path / "client_cwd"
    for directory, key in [(owner_dir, "owner"), (client_dir, "client")]:
        directory.mkdir()
        (directory / "rows.csv").write_text(f"key,value\n{key},from-{key}\n")
    owner = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        monkeypatch.chdir(client_dir)
        child = Child(tmp_path / "db", mode="client")
        assert child.first == {"ready": True}
        monkeypatch.chdir(owner_dir)
        result = json.loads(child.execute(command("arrow_import", file_path="rows.csv", target="kv")))["data"]
        assert result["file_path"] == "rows.csv" and result["rows_imported"] == 1
        assert json.loads(run(owner, "kv_get", key=b64("owner")))["data"]["found"] is True
        assert json.loads(run(owner, "kv_get", key=b64("client")))["data"]["found"] is False
        child.close()
    finally:
        owner.close()


def export_commands(space, tmp_path):
    out = tmp_path / "exports"
    def cmd(**fields):
        return command("arrow_export", space=space, **fields)
    return [
        cmd(primitive="kv", format="parquet", path=str(out / "kv.parquet")),
        cmd(primitive="json", format="jsonl", path=str(out / "json.jsonl"), limit=700),
        cmd(primitive="event", format="csv", path=str(out / "events.csv")),
        cmd(primitive="vector", format="csv", path=str(out / "v.csv")),
        cmd(primitive="graph", format="parquet", path=str(out / "g.parquet"), graph="none"),
    ]


def test_brokered_exports_are_the_owners_texts(tmp_path):
    # Both sides export the client's twin, so the files and results must be the same.
    with owner_and_client_on_twin_spaces(tmp_path) as (owner, child):
        assert_client_reads_the_owners_texts(
            owner, child,
            [("write", text) for text in import_commands("remote", tmp_path)[:3]]
            + [("read", text) for text in export_commands("remote", tmp_path)],
            [("write", text) for text in import_commands("local", tmp_path)[:3]]
            + [("read", text) for text in export_commands("local", tmp_path)])


def test_a_brokered_relative_export_path_lands_in_the_owners_directory(tmp_path, monkeypatch):
    owner_dir, client_dir = tmp_path / "owner_cwd", tmp_path / "client_cwd"
    owner_dir.mkdir()
    client_dir.mkdir()
    owner = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        run(owner, "kv_put", key=b64("k"), value=b64("v"))
        monkeypatch.chdir(client_dir)
        child = Child(tmp_path / "db", mode="client")
        assert child.first == {"ready": True}
        monkeypatch.chdir(owner_dir)
        text = child.execute(command("arrow_export", primitive="kv", format="csv", path="sub/out.csv"))
        result = json.loads(text)["data"]
        assert result["paths"] == ["sub/out.csv"] and result["row_count"] == 1
        assert (owner_dir / "sub" / "out.csv").read_text().splitlines()[1].startswith("k,utf8,v,utf8,")
        assert not (client_dir / "sub").exists()
        child.close()
    finally:
        owner.close()


def test_a_brokered_import_that_fails_after_commits_says_how_far_it_came(tmp_path):
    # The client receives the owner's refusal with the rows committed before the failing batch and the
    # version of the last commit, in the message and in the details, and the owner holds those rows.
    broken = tmp_path / "broken.csv"
    broken.write_text("key,value\n" + "".join(f"d{i},v\n" for i in range(2048)) + "b,1\nb,2\n")
    owner = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        child = Child(tmp_path / "db", mode="client")
        assert child.first == {"ready": True}
        answer = child.ask(command("arrow_import", file_path=str(broken), target="kv"))
        status = json.loads(answer["err"])
        version = json.loads(run(owner, "kv_get", key=b64("d2047")))["data"]["value"]["version"]
        assert (status["code"], status["commit_outcome"]) == ("invalid_argument.executor.kv_batch_duplicate_key",
                                                              "not_started")
        assert status["message"] == ("KV batch contains duplicate keys; 2048 rows were committed before this batch, "
                                     f"up to version {version}")
        assert status["details"] == [{"key": "last_committed_version", "value": str(version)},
                                     {"key": "rows_committed_before", "value": "2048"}]
        assert json.loads(run(owner, "kv_count"))["data"] == 2048
        child.close()
    finally:
        owner.close()
