"""Durable opens across processes: data outlives its process, a second process brokers to the owner
over its socket and every KV, space, branch, JSON-document and event command answers there as the
owner answers in process, a client whose owner exits or is killed before its command learns that the
command was not sent and that it should open the directory again, while one whose owner ended after
reading the command learns that it may have run, the next open owns a killed owner's directory with
every acknowledged write, and several client processes write at once. Each other process is a real /usr/bin/python3 with a timeout on everything
it is asked."""

import json
import os
import select
import signal
import subprocess
import threading
import time

import pytest

import _morvexdb
from morvex_test_support import (b64, command, native_status, run, runtime_dir,  # noqa: F401 (runtime_dir: autouse)
                                 stop_process)

PYTHON = "/usr/bin/python3"
MODULE_DIR = os.path.dirname(_morvexdb.__file__)
TIMEOUT = 30.0
TRANSPORT = "unavailable.executor.ipc_transport"
GONE = "unavailable.executor.ipc_owner_gone"
GONE_FIX = ("Open the database directory again (this process then owns it, or reaches its new owner) and run the "
            "command there.")

# A child that opens a database and then answers commands read from stdin, one JSON line each:
# {"ok": <result text>} or {"err": <error status text>}. "close" closes the handle and ends it.
SERVE = r"""
import json, sys, _morvexdb
path, mode, durability = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    handle = _morvexdb.Handle.open_durable(path, durability=durability, ipc=mode)
except _morvexdb.MorvexNativeError as error:
    print(json.dumps({"open_err": error.args[0]}), flush=True)
    sys.exit(0)
print(json.dumps({"ready": True}), flush=True)
for line in sys.stdin:
    line = line.strip()
    if line == "close":
        handle.close()
        print(json.dumps({"closed": True}), flush=True)
        break
    try:
        print(json.dumps({"ok": handle.execute(line)}), flush=True)
    except _morvexdb.MorvexNativeError as error:
        print(json.dumps({"err": error.args[0]}), flush=True)
"""


def child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = MODULE_DIR
    return env


class Child:
    """One other process serving commands on its own handle of `path`."""

    def __init__(self, path, mode="host", durability="standard"):
        self.proc = subprocess.Popen([PYTHON, "-c", SERVE, str(path), mode, durability], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=child_env())
        self.first = self.read()

    def read(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT)
        if not ready:
            self.proc.kill()
            raise AssertionError("the child did not answer in time")
        line = self.proc.stdout.readline()
        assert line, "the child ended without answering"
        return json.loads(line)

    def ask(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.read()

    def execute(self, text):
        answer = self.ask(text)
        assert "ok" in answer, answer
        return answer["ok"]

    def close(self):
        if self.proc.poll() is None:
            assert self.ask("close") == {"closed": True}
        self.proc.wait(timeout=TIMEOUT)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=TIMEOUT)


def run_script(script, *args):
    done = subprocess.run([PYTHON, "-c", script, *map(str, args)], capture_output=True, text=True,
                          env=child_env(), timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    return done.stdout


def without_commit_stamps(value):
    """The value with every version, timestamp and committed_at member dropped, at any depth."""
    if isinstance(value, dict):
        return {k: without_commit_stamps(v) for k, v in value.items()
                if k not in ("version", "timestamp", "committed_at")}
    if isinstance(value, list):
        return [without_commit_stamps(v) for v in value]
    return value


def test_data_written_by_one_process_is_read_after_close_by_a_new_process(tmp_path):
    path = tmp_path / "db"
    run_script("import sys, _morvexdb\n"
               "h = _morvexdb.Handle.open_durable(sys.argv[1])\n"
               "h.execute('{\"type\":\"kv_put\",\"key\":\"a2V5\",\"value\":\"dmFsdWU=\"}')\n"
               "h.close()\n", path)
    assert not (path / "morvex.sock").exists()
    out = run_script("import sys, _morvexdb\n"
                     "h = _morvexdb.Handle.open_durable(sys.argv[1], ipc='off')\n"
                     "print(h.execute('{\"type\":\"kv_get\",\"key\":\"a2V5\"}'))\n"
                     "h.close()\n", path)
    assert json.loads(out)["data"]["value"]["value"] == b64("value")


def kv_commands(space):
    """Every KV command, writes and reads, on `space`."""
    def cmd(kind, **fields):
        return command(kind, space=space, **fields)
    return [
        ("write", cmd("kv_put", key=b64("k1"), value=b64("v1"))),
        ("write", cmd("kv_put", key=b64("k1"), value=b64("v2"))),
        ("write", cmd("kv_batch_put", entries=[{"key": b64(f"b{i}"), "value": b64(f"w{i}")} for i in range(3)])),
        ("read", cmd("kv_get", key=b64("k1"))),
        ("read", cmd("kv_get", key=b64("missing"))),
        ("read", cmd("kv_exists", key=b64("k1"))),
        ("read", cmd("kv_history", key=b64("k1"))),
        ("read", cmd("kv_list", limit=2)),
        ("read", cmd("kv_scan", limit=10)),
        ("read", cmd("kv_count")),
        ("read", cmd("kv_sample", count=2)),
        ("read", cmd("kv_batch_get", keys=[b64("b0"), b64("nope")])),
        ("read", cmd("kv_batch_exists", keys=[b64("b1"), b64("nope")])),
        ("write", cmd("kv_delete", key=b64("k1"))),
        ("write", cmd("kv_delete", key=b64("k1"))),
        ("write", cmd("kv_batch_delete", keys=[b64("b0"), b64("nope")])),
        ("read", cmd("kv_history", key=b64("k1"))),
        ("read", cmd("kv_get", key=b64("k1"))),
    ]


@pytest.mark.parametrize("mode", ["host", "client"])
def test_second_process_brokers_and_answers_as_the_owner(tmp_path, mode):
    path = tmp_path / "db"
    owner = _morvexdb.Handle.open_durable(str(path))
    try:
        for space in ["remote", "local"]:
            run(owner, "space_create", space=space)
        child = Child(path, mode=mode)
        assert child.first == {"ready": True}
        assert (path / "morvex.sock").exists()
        for (kind, remote_text), (_, local_text) in zip(kv_commands("remote"), kv_commands("local")):
            theirs = child.execute(remote_text)
            if kind == "write":
                # The same write on a twin space in process: equal but for the commit stamps.
                ours = owner.execute(local_text)
                assert without_commit_stamps(json.loads(theirs)) == without_commit_stamps(json.loads(ours)), remote_text
            else:
                # The owner reads what the client just read, byte for byte: its writes are visible at once.
                assert theirs == owner.execute(remote_text), remote_text
        # The owner's failures come back as the owner's own status.
        refused = child.ask(command("kv_get", key=""))
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            run(owner, "kv_get", key="")
        theirs, ours = json.loads(refused["err"]), native_status(excinfo)
        assert (theirs["code"], theirs["message"]) == (ours["code"], ours["message"])
        child.close()
        # The owner is unaffected by a client going away.
        assert json.loads(run(owner, "kv_count", space="remote"))["data"] == 2
    finally:
        owner.close()


def test_off_mode_in_a_second_process_is_refused_at_once(tmp_path):
    path = tmp_path / "db"
    owner = _morvexdb.Handle.open_durable(str(path))
    try:
        started = time.monotonic()
        child = Child(path, mode="off")
        assert json.loads(child.first["open_err"])["code"] == "failed_precondition.engine.writer_lock"
        child.proc.wait(timeout=TIMEOUT)
        assert time.monotonic() - started < 10
    finally:
        owner.close()


def transport_status(handle, text):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute(text)
    status = native_status(excinfo)
    assert status["code"] == TRANSPORT, status
    assert status["message"].startswith("IPC transport failure: "), status
    return status


def gone_status(handle, text):
    """The failure of a command whose owner has gone before it was sent."""
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute(text)
    status = native_status(excinfo)
    assert status["code"] == GONE, status
    assert status["message"].startswith("the store owner has gone; the command was not sent (connect "), status
    assert (status["commit_outcome"], status["retry_policy"]) == ("not_started", "after_state_change"), status
    assert status["suggested_fix"] == GONE_FIX, status
    return status


# A stand-in for an owner, in a process of its own, on the socket path it is given: it says "listening", answers
# the hello of one client, reads its first command, closes without answering it, and prints the command.
FORGETFUL = r"""
import json, socket, struct, sys
hello = (b'{"data":{"capabilities":[],"granted_access":"read_write","idl":{"generator_version":"g",'
         b'"schema_version":"s"},"owner_pid":7,"protocol":2,"release":"1.2.5"},"type":"ipc_hello"}')

def read_frame(sock):
    length = struct.unpack(">I", sock.recv(4, socket.MSG_WAITALL))[0]
    return sock.recv(length, socket.MSG_WAITALL)

listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listening.bind(sys.argv[1])
listening.listen(8)
print("listening", flush=True)
conn, _ = listening.accept()
read_frame(conn)
conn.sendall(struct.pack(">I", len(hello)) + hello)
command = json.loads(read_frame(conn))["command"]
conn.close()
print(json.dumps(command), flush=True)
"""


# How the owner ends, then what a write sent after that tells the client: whether it can have run.
ENDINGS = [
    ("closed before the command", GONE, "not_started"),
    ("killed before the command", GONE, "not_started"),
    ("killed with the command sent but unread", GONE, "not_started"),
    ("read the command, then ended without an answer", TRANSPORT, "maybe_committed"),
]


@pytest.mark.parametrize("ending, code, outcome", ENDINGS, ids=[ending for ending, _, _ in ENDINGS])
def test_a_command_whose_owner_has_gone_was_not_started_and_one_it_read_may_have_committed(tmp_path, ending, code,
                                                                                           outcome):
    path = tmp_path / "db"
    forgetful = ending.startswith("read the command")
    # The forgetful owner stands in on the socket of a directory held by a process that does not host.
    holder = Child(path, mode="client" if forgetful else "host", durability="always")
    assert holder.first == {"ready": True}
    stand_in = killer = None
    if forgetful:
        stand_in = subprocess.Popen([PYTHON, "-c", FORGETFUL, str(path / "morvex.sock")], stdout=subprocess.PIPE,
                                    text=True)
        assert stand_in.stdout.readline() == "listening\n"
    client = _morvexdb.Handle.open_durable(str(path), ipc="client")
    try:
        if not forgetful:
            run(client, "kv_put", key=b64("k"), value=b64("v"))
        if ending == "closed before the command":
            holder.close()
        elif ending == "killed before the command":
            holder.kill()
        elif ending == "killed with the command sent but unread":
            stop_process(holder.proc.pid)
            killer = threading.Timer(0.3, holder.kill)
            killer.start()
        late = command("kv_put", key=b64("late"), value=b64("x"))
        started = time.monotonic()
        if code == GONE:
            gone_status(client, late)
            # Until the directory is opened again, nothing is sent.
            gone_status(client, command("kv_get", key=b64("k")))
            assert time.monotonic() - started < 5
        else:
            status = transport_status(client, late)
            assert (status["commit_outcome"], status["retry_policy"]) == (outcome, "idempotent_only"), status
            # It had reached the owner.
            assert json.loads(stand_in.stdout.readline()) == json.loads(late)
    finally:
        client.close()
        if stand_in is not None:
            stand_in.kill()
            stand_in.wait()
            (path / "morvex.sock").unlink()
        if killer is not None:
            killer.join()  # until it has reaped the child, the child does not look ended
        holder.close()
    if code == GONE:
        # As the fix says: opened again, the directory is this process's, and the write is not there.
        heir = _morvexdb.Handle.open_durable(str(path))
        try:
            assert json.loads(run(heir, "kv_exists", key=b64("late")))["data"] is False
            assert json.loads(run(heir, "kv_exists", key=b64("k")))["data"] is True
        finally:
            heir.close()


# A stand-in for an owner on its way out: it answers the hello of one client, drops the connection with the client's
# first command unread, and closes its socket once the client's next connection waits in its backlog, as an exiting
# process's teardown does.
EXITING = r"""
import select, socket, struct, sys
hello = (b'{"data":{"capabilities":[],"granted_access":"read_write","idl":{"generator_version":"g",'
         b'"schema_version":"s"},"owner_pid":7,"protocol":2,"release":"1.2.5"},"type":"ipc_hello"}')
listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listening.bind(sys.argv[1])
listening.listen(8)
print("listening", flush=True)
conn, _ = listening.accept()
length = struct.unpack(">I", conn.recv(4, socket.MSG_WAITALL))[0]
conn.recv(length, socket.MSG_WAITALL)
conn.sendall(struct.pack(">I", len(hello)) + hello)
select.select([conn], [], [], 60)
conn.close()
select.select([listening], [], [], 60)
listening.close()
"""


def test_an_owner_that_resets_the_reconnect_on_its_way_out_has_gone(tmp_path):
    path = tmp_path / "db"
    holder = Child(path, mode="client", durability="always")
    assert holder.first == {"ready": True}
    stand_in = subprocess.Popen([PYTHON, "-c", EXITING, str(path / "morvex.sock")], stdout=subprocess.PIPE, text=True)
    try:
        assert stand_in.stdout.readline() == "listening\n"
        client = _morvexdb.Handle.open_durable(str(path), ipc="client")
        try:
            gone_status(client, command("kv_put", key=b64("late"), value=b64("x")))
        finally:
            client.close()
    finally:
        stand_in.kill()
        stand_in.wait()
        (path / "morvex.sock").unlink()
        holder.close()


def test_after_an_owner_is_killed_mid_write_the_next_open_owns_every_acknowledged_write(tmp_path):
    path = tmp_path / "db"
    owner = Child(path, durability="always")
    assert owner.first == {"ready": True}
    client = _morvexdb.Handle.open_durable(str(path))
    acknowledged = []
    try:
        for i in range(20):
            put = json.loads(run(client, "kv_put", key=b64(f"c{i}"), value=b64(f"v{i}")))
            assert put["data"]["commit"]["durability"] == "always"
            acknowledged.append(f"c{i}")
        # The owner is killed while a write of its own is on the way in.
        owner.proc.stdin.write(command("kv_put", key=b64("owner"), value=b64("x")) + "\n")
        owner.proc.stdin.flush()
        owner.kill()
        gone_status(client, command("kv_put", key=b64("late"), value=b64("x")))
    finally:
        client.close()
    assert (path / "morvex.sock").exists()  # left behind by the killed owner
    heir = _morvexdb.Handle.open_durable(str(path))
    try:
        assert (path / "morvex.pid").read_text() == str(os.getpid())
        for key in acknowledged:
            got = json.loads(run(heir, "kv_get", key=b64(key)))["data"]
            assert got["found"], key
        # The new owner serves: another process brokers to it.
        child = Child(path)
        assert json.loads(child.execute(command("kv_exists", key=b64("c0"))))["data"] is True
        child.close()
    finally:
        heir.close()


WRITER = r"""
import json, sys, _morvexdb
path, name = sys.argv[1], sys.argv[2]
handle = _morvexdb.Handle.open_durable(path)
for i in range(25):
    handle.execute(json.dumps({"type": "kv_put", "key": [ord(c) for c in f"{name}-{i}"], "value": [1]}))
handle.close()
"""


def test_writes_from_several_client_processes_at_once_are_all_visible(tmp_path):
    path = tmp_path / "db"
    owner = _morvexdb.Handle.open_durable(str(path))
    try:
        writers = [subprocess.Popen([PYTHON, "-c", WRITER, str(path), f"w{n}"], env=child_env()) for n in range(4)]
        for writer in writers:
            assert writer.wait(timeout=TIMEOUT) == 0
        assert json.loads(run(owner, "kv_count"))["data"] == 100
        for n in range(4):
            assert json.loads(run(owner, "kv_exists", key=b64(f"w{n}-24")))["data"] is True
    finally:
        owner.close()


def test_a_long_path_relocates_the_socket_and_a_client_still_finds_it(tmp_path, runtime_dir):
    path = tmp_path / ("long" * 25) / "db"
    path.parent.mkdir()
    owner = _morvexdb.Handle.open_durable(str(path))
    try:
        assert not (path / "morvex.sock").exists()
        assert os.path.dirname((path / "morvex.sock.path").read_text()) == str(runtime_dir / "morvex")
        child = Child(path, mode="client")
        assert child.first == {"ready": True}
        child.execute(command("kv_put", key=b64("far"), value=b64("away")))
        child.close()
        assert json.loads(run(owner, "kv_exists", key=b64("far")))["data"] is True
    finally:
        owner.close()


def family_commands():
    """Space, branch, JSON-document and event commands covering every result kind of those families,
    in an order where each read sees what the writes before it left."""
    doc = {"a": 1, "b": [True, None, "x"], "c": {"d": -2.5}}
    return [
        ("write", command("space_create", space="fam")),
        ("read", command("space_list")),
        ("read", command("space_exists", space="fam")),
        ("write", command("json_set", space="fam", key="d1", path="$", value=doc)),
        ("write", command("json_set", space="fam", key="d2", path="$", value={"a": 2})),
        ("write", command("json_set", space="fam", key="d1", path="$.a", value=5)),
        ("read", command("json_get", space="fam", key="d1", path="$")),
        ("read", command("json_exists", space="fam", key="d2")),
        ("read", command("json_history", space="fam", key="d1")),
        ("read", command("json_list", space="fam", limit=1)),
        ("read", command("json_list", space="fam")),
        ("read", command("json_scan", space="fam", limit=10)),
        ("read", command("json_count", space="fam")),
        ("read", command("json_sample", space="fam", count=1)),
        ("write", command("json_create_index", space="fam", name="by_a", field_path="$.a", index_type="numeric")),
        ("read", command("json_list_indexes", space="fam")),
        ("write", command("json_batch_set", space="fam", entries=[{"key": "d3", "path": "$", "value": [1, 2]}])),
        ("read", command("json_batch_get", space="fam", entries=[{"key": "d3", "path": "$"},
                                                                  {"key": "nope", "path": "$"}])),
        ("write", command("json_delete", space="fam", key="d2", path="$")),
        ("write", command("json_delete", space="fam", key="d2", path="$")),
        ("write", command("event_append", space="fam", event_type="click", payload={"x": 1})),
        ("write", command("event_batch_append", space="fam", entries=[{"event_type": "view", "payload": {}},
                                                                      {"event_type": "click", "payload": {"y": [2]}}])),
        ("read", command("event_get", space="fam", sequence=1)),
        ("read", command("event_get", space="fam", sequence=99)),
        ("read", command("event_exists", space="fam", sequence=0)),
        ("read", command("event_count", space="fam")),
        ("read", command("event_list", space="fam", limit=2)),
        ("read", command("event_list", space="fam", event_type="click")),
        ("read", command("event_list_types", space="fam")),
        ("read", command("event_range", space="fam", start_seq=0, limit=1, direction="forward")),
        ("read", command("event_range", space="fam", start_seq=0, direction="reverse")),
        ("read", command("event_range_by_time", space="fam", start_ts=0, direction="forward")),
        ("read", command("event_verify_chain", space="fam")),
        ("read", command("branch_list")),
        ("write", command("branch_create", branch="side")),
        ("write", command("branch_fork_current", source="default", branch="fork")),
        ("read", command("branch_get", branch="fork")),
        ("write", command("json_set", branch="fork", space="fam", key="f1", path="$", value={"f": 1})),
        ("read", command("branch_diff", branch_a="default", branch_b="fork")),
        ("read", command("branch_preview", source="fork", target="default", strategy="strict")),
        ("write", command("branch_merge", source="fork", target="default", strategy="strict")),
        ("read", command("branch_list")),
        ("write", command("branch_delete", branch="side")),
        ("write", command("space_delete", space="fam", force=True)),
        ("read", command("space_list")),
    ]


@pytest.mark.parametrize("mode", ["host", "client"])
def test_space_branch_json_and_event_results_reach_a_brokered_client_as_the_owner_writes_them(tmp_path, mode):
    # The owner's database answers the client; a twin database opened here takes the same writes in
    # process, so each write's text can be compared with an in-process text of the same write on the
    # same state, and each read is compared byte for byte with the owner's own read of it.
    owner = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    twin = _morvexdb.Handle.open_durable(str(tmp_path / "twin"), ipc="off")
    try:
        child = Child(tmp_path / "db", mode=mode)
        assert child.first == {"ready": True}
        kinds = set()
        for kind, text in family_commands():
            theirs = child.execute(text)
            kinds.add(json.loads(theirs)["type"])
            if kind == "write":
                ours = twin.execute(text)
                assert without_commit_stamps(json.loads(theirs)) == without_commit_stamps(json.loads(ours)), text
            else:
                assert theirs == owner.execute(text), text
                twin.execute(text)
        assert {"space_list", "space_create_result", "space_delete_result", "branches", "branch",
                "branch_delete_result", "branch_comparison", "branch_preview", "branch_merge",
                "json_write_result", "json_delete_result", "json_list_result", "json_scan_result",
                "json_sample_result", "json_index_list", "json_index_definition", "json_versioned_value",
                "json_version_history", "json_batch_results", "json_batch_get_results",
                "event_append_result", "event_records", "event_count", "event_type_list",
                "event_range_result", "event_record", "event_batch_append_results",
                "event_chain_verification"} <= kinds
        child.close()
    finally:
        twin.close()
        owner.close()
