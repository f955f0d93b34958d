"""Hub commands of a brokered client: run by the process that owns the database, so a client in another
process (another working directory) receives the owner's text byte for byte for every hub command, answers and
refusals alike, and a relative clone destination lands in the owner's working directory; a read-only session
refuses the clone before anything is fetched."""

import json
import os
import re
import shutil
import socket
import struct
import subprocess

import pytest

import _morvexdb
from fake_hub import FakeHub, make_bundle
from morvex_test_support import command

PYTHON = "/usr/bin/python3"
TIMEOUT = 60

# Opens the database as a brokered client and runs each command line of stdin, answering one JSON line each.
CLIENT = r"""
import json, sys, _morvexdb
handle = _morvexdb.Handle.open_durable(sys.argv[1], ipc="client")
for line in sys.stdin:
    try:
        print(json.dumps({"ok": handle.execute(line)}), flush=True)
    except _morvexdb.MorvexNativeError as error:
        print(json.dumps({"err": error.args[0]}), flush=True)
handle.close()
"""


@pytest.fixture
def places(tmp_path, monkeypatch):
    """(owner's working directory, client's working directory, database path)."""
    owner_dir, client_dir = tmp_path / "owner-cwd", tmp_path / "client-cwd"
    owner_dir.mkdir()
    client_dir.mkdir()
    monkeypatch.chdir(owner_dir)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.delenv("MORVEX_HUB_URL", raising=False)
    return owner_dir, client_dir, tmp_path / "db"


def owner_answer(handle, text):
    try:
        return {"ok": handle.execute(text)}
    except _morvexdb.MorvexNativeError as error:
        return {"err": error.args[0]}


def without_reference_id(answer):
    """An answer with an error's reference id blanked: every error, in any process, is given a fresh one."""
    if "err" not in answer:
        return answer
    text, count = re.subn(r'"reference_id":"err_[0-9a-z_]+"', '"reference_id":""', answer["err"])
    assert count == 1, answer
    return {"err": text}


def client_answers(db, cwd, texts):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_morvexdb.__file__))
    done = subprocess.run([PYTHON, "-c", CLIENT, str(db)], input="".join(t + "\n" for t in texts), cwd=cwd,
                          env=env, capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def test_a_brokered_client_gets_the_owners_text_and_clones_where_the_owner_runs(places, tmp_path):
    owner_dir, client_dir, db = places
    dataset, _, _ = make_bundle(tmp_path / "bundle")
    with FakeHub(tmp_path / "bundle") as hub:
        url = hub.url
        texts = [
            command("hub_info", hub_url=url),
            command("hub_list_datasets", hub_url=url, tags=["a b"], limit=5, sort="name"),
            command("hub_get_dataset", hub_url=url, name=dataset),
            command("hub_get_dataset", hub_url=url, name="ghost"),
            command("hub_list_refs", hub_url=url, dataset=dataset),
            command("hub_list_yanked", hub_url=url, since="2026-09-02T00:00:00+02:00"),
            command("hub_list_datasets", hub_url=url, limit=0),
            command("hub_clone", hub_url=url, dataset=dataset, dest="relative-clone"),
        ]
        owner = _morvexdb.Handle.open_durable(str(db))
        try:
            remote = client_answers(db, client_dir, texts)
            # The clone ran in the owner: the relative destination is the owner's, nothing is the client's.
            assert (owner_dir / "relative-clone").is_dir()
            assert not (client_dir / "relative-clone").exists()
            shutil.rmtree(owner_dir / "relative-clone")
            local = [owner_answer(owner, text) for text in texts]
        finally:
            owner.close()
    assert [without_reference_id(answer) for answer in remote] == [without_reference_id(answer) for answer in local]
    assert [next(iter(answer)) for answer in local] == ["ok", "ok", "ok", "err", "ok", "ok", "err", "ok"]
    assert json.loads(local[-1]["ok"])["data"]["dest"] == "relative-clone"
    # Each process asked the hub once for its info; the refused listing asked nothing.
    assert hub.requests.count("/v1/info") == 2
    assert hub.requests.count("/v1/datasets?tag=a+b&sort=name&limit=5") == 2
    assert not any(r.startswith("/v1/datasets?limit=0") for r in hub.requests)


def test_a_read_only_session_refuses_the_clone(places):
    owner_dir, _, db = places
    owner = _morvexdb.Handle.open_durable(str(db))
    try:
        with FakeHub() as hub, socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(str(db / "morvex.sock"))

            def exchange(payload):
                data = payload.encode()
                sock.sendall(struct.pack(">I", len(data)) + data)
                size = struct.unpack(">I", sock.recv(4, socket.MSG_WAITALL))[0]
                return json.loads(sock.recv(size, socket.MSG_WAITALL))

            assert exchange('{"hello":{"protocol":2,"access":"read"}}')["data"]["granted_access"] == "read"
            clone = command("hub_clone", hub_url=hub.url, dataset="trips", dest="read-only-clone")
            error = exchange('{"id":1,"command":' + clone + "}")["payload"]["error"]
            assert error["code"] == "access_denied.executor.read_only_session"
            assert error["message"] == "`hub_clone` is a write command and this session is read-only"
            # Browsing touches nothing of the database and is served to a read session.
            info = exchange('{"id":2,"command":' + command("hub_info", hub_url=hub.url) + "}")["payload"]
            assert info["type"] == "hub_info"
        assert hub.requests == ["/v1/info"]
    finally:
        owner.close()
    assert not (owner_dir / "read-only-clone").exists()
