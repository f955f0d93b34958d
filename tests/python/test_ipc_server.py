"""A durable handle hosting its IPC socket, reached with raw frames over AF_UNIX: bad peers are refused while a
good one is served, read sessions refuse writes, version subscribers are notified, and the socket, pointer and
owner files are private, relocated for long paths and removed on close."""

import json
import os
import socket
import stat
import struct

import pytest

import _morvexdb
from morvex_test_support import b64, command, run, runtime_dir  # noqa: F401 (runtime_dir: autouse)

TIMEOUT = 5.0
PUT = command("kv_put", key=b64("key"), value=b64("value"))
GET = command("kv_get", key=b64("key"))


@pytest.fixture
def owner(tmp_path):
    path = tmp_path / "db"
    handle = _morvexdb.Handle.open_durable(str(path))
    yield handle, path
    handle.close()


class Raw:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(TIMEOUT)
        self.sock.connect(str(path))

    def send(self, payload):
        data = payload.encode() if isinstance(payload, str) else payload
        self.sock.sendall(struct.pack(">I", len(data)) + data)

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                return None
            out += chunk
        return out

    def receive_text(self):
        header = self._exact(4)
        if header is None:
            return None
        return self._exact(struct.unpack(">I", header)[0]).decode()

    def receive(self):
        text = self.receive_text()
        return None if text is None else json.loads(text)

    def closed_by_owner(self):
        return self.sock.recv(1) == b""

    def close(self):
        self.sock.close()


def request(payload, **envelope):
    return json.dumps(envelope)[:-1] + (", " if envelope else "") + '"command": ' + payload + "}"


def test_owner_keeps_serving_while_bad_peers_are_refused(owner):
    handle, path = owner
    sock_path = path / "morvex.sock"
    good = Raw(sock_path)
    good.send('{"hello":{"protocol":2}}')
    assert good.receive()["type"] == "ipc_hello"
    good.send(request(PUT, id=1))
    answer = good.receive()
    assert answer["id"] == 1 and answer["payload"]["type"] == "write_result"

    oversize = Raw(sock_path)
    oversize.sock.sendall(struct.pack(">I", 67108865))
    assert oversize.closed_by_owner()
    truncated = Raw(sock_path)
    truncated.sock.sendall(struct.pack(">I", 100) + b'{"com')
    truncated.close()

    bare = Raw(sock_path)
    for payload, code, prefix in [
        ("{garbage", "invalid_argument.executor.wire_request", "malformed IPC request envelope: "),
        (request('{"type":"no_such_command"}'), "invalid_argument.executor.wire_request", "malformed command request: "),
        (request(GET, deadline_ms=0), "unavailable.executor.ipc_deadline",
         "the request's 0ms deadline expired before dispatch"),
    ]:
        bare.send(payload)
        error = bare.receive()["error"]
        assert error["code"] == code and error["message"].startswith(prefix), error

    future = Raw(sock_path)
    future.send('{"hello":{"protocol":3}}')
    assert future.receive()["error"]["message"] == (
        "IPC hello refused: unsupported protocol revision 3; this owner speaks revision 2")
    assert future.closed_by_owner()

    no_id = Raw(sock_path)
    no_id.send('{"hello":{"protocol":2}}')
    no_id.receive()
    no_id.send(request(GET))
    answer = no_id.receive()
    assert answer["id"] is None
    assert answer["payload"]["error"]["message"] == (
        "malformed IPC request envelope: a protocol-revision-2 request requires a correlation id")

    good.send(request(GET, id=2))
    answer = good.receive()
    assert answer["id"] == 2 and answer["payload"]["data"]["found"] is True
    assert json.loads(run(handle, "kv_get", key=b64("key")))["data"]["found"] is True


def test_129th_connection_is_refused(owner):
    _, path = owner
    clients = []
    for i in range(128):
        c = Raw(path / "morvex.sock")
        c.send(request(GET))
        assert "error" not in c.receive(), i
        clients.append(c)
    extra = Raw(path / "morvex.sock")
    error = extra.receive()["error"]
    assert error["code"] == "resource_exhausted.executor.ipc_connections"
    assert error["message"] == (
        "the store owner is at its IPC connection capacity (128); retry once another client disconnects")
    assert extra.closed_by_owner()
    for c in clients:
        c.close()


def test_read_session_refuses_writes_and_stores_nothing(owner):
    handle, path = owner
    reader = Raw(path / "morvex.sock")
    reader.send('{"hello":{"protocol":2,"access":"read"}}')
    assert reader.receive()["data"]["granted_access"] == "read"
    for payload, name in [(PUT, "kv_put"), (command("kv_delete", key=b64("key")), "kv_delete")]:
        reader.send(request(payload, id=3))
        error = reader.receive()["payload"]["error"]
        assert error["code"] == "access_denied.executor.read_only_session"
        assert error["message"] == f"`{name}` is a write command and this session is read-only"
    assert json.loads(run(handle, "kv_get", key=b64("key")))["data"]["found"] is False


def test_version_subscriber_is_notified_after_writes(owner):
    handle, path = owner
    subscriber = Raw(path / "morvex.sock")
    subscriber.send('{"hello":{"protocol":2,"capabilities":["notify.version"]}}')
    assert subscriber.receive()["data"]["capabilities"] == ["notify.version"]
    subscriber.send('{"id":4,"subscribe":{"events":["version"]}}')
    assert subscriber.receive() == {"id": 4, "payload": {"data": {"events": ["version"]}, "type": "ipc_subscribed"}}
    run(handle, "kv_put", key=b64("a"), value=b64("1"))
    note = subscriber.receive_text()
    assert note.startswith('{"notify":{"event":"version","version":') and note.endswith("}}")
    assert int(note[len('{"notify":{"event":"version","version":'):-2]) >= 1


def test_files_are_private_and_close_removes_them(tmp_path, runtime_dir):
    short = tmp_path / "db"
    handle = _morvexdb.Handle.open_durable(str(short))
    for name in ["morvex.sock", "morvex.pid"]:
        assert stat.S_IMODE(os.stat(short / name).st_mode) == 0o600, name
    assert (short / "morvex.pid").read_text() == str(os.getpid())
    handle.close()
    assert not (short / "morvex.sock").exists() and not (short / "morvex.pid").exists()

    long_path = tmp_path / ("x" * 100)
    handle = _morvexdb.Handle.open_durable(str(long_path))
    pointer = long_path / "morvex.sock.path"
    relocated = pointer.read_text()
    assert os.path.dirname(relocated) == str(runtime_dir / "morvex")
    for file in [relocated, pointer, long_path / "morvex.pid"]:
        assert stat.S_IMODE(os.stat(file).st_mode) == 0o600, file
    client = Raw(relocated)
    client.send('{"hello":{"protocol":2}}')
    assert client.receive()["type"] == "ipc_hello"
    handle.close()
    assert client.closed_by_owner()
    for file in [relocated, pointer, long_path / "morvex.pid"]:
        assert not os.path.exists(file), file


def test_client_and_off_modes_do_not_host(tmp_path):
    for mode in ["client", "off"]:
        path = tmp_path / mode
        handle = _morvexdb.Handle.open_durable(str(path), ipc=mode)
        assert not (path / "morvex.sock").exists()
        handle.close()
