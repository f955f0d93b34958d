"""An owner process under abuse by local peers: idle connections, peers sending one byte at a time and peers
holding large partial frames all at once are dropped after the owner's time-outs, its memory stays within the
partial-frame budget and comes back, a well-behaved client is served throughout, and a client idle past the time-out
carries on. A frame whose command holds a huge member the reader refuses, or whose envelope holds one it skips, costs
the owner little more than the frame, and so does a hello or a subscription frame too long to be one. A process connecting and closing in a loop keeps no new client out, and the
owner says so once. A client whose owner does not answer is told so instead of being sent to that owner by the
writer-lock error. The owner's time-outs are shortened through its internal environment knob to keep this fast."""

import json
import os
import select
import signal
import socket
import struct
import subprocess
import threading
import time

import pytest

import _morvexdb
from morvex_test_support import b64, native_status, run, runtime_dir  # noqa: F401 (runtime_dir: autouse)

PYTHON = "/usr/bin/python3"
MODULE_DIR = os.path.dirname(_morvexdb.__file__)
WAIT = 20.0
MIB = 1 << 20
FRAME_LIMIT = 64 * MIB
BUDGET = 256 * MIB
CAPACITY = 128
OWNER_CODE = "unavailable.executor.ipc_owner"

# Opens the database, says "ready", and closes it when a line arrives on stdin.
OWNER = r"""
import os, sys, _morvexdb
if len(sys.argv) > 2:
    os.sched_setaffinity(0, {int(core) for core in sys.argv[2].split(",")})
handle = _morvexdb.Handle.open_durable(sys.argv[1])
print("ready", flush=True)
sys.stdin.readline()
handle.close()
"""


class Owner:
    """Another process owning `path` and serving it over IPC, with its time-outs at `timeout_ms` when given, its
    standard error (where its warnings go) written to `log` and its threads kept to `cores` when given."""

    def __init__(self, path, timeout_ms=None, log=None, cores=None):
        env = dict(os.environ, PYTHONPATH=MODULE_DIR)
        if timeout_ms is not None:
            env["_MORVEX_IPC_TIMEOUT_MS"] = str(timeout_ms)
        pinned = [",".join(map(str, cores))] if cores else []
        self.proc = subprocess.Popen([PYTHON, "-c", OWNER, str(path)] + pinned, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=log, text=True, env=env)
        ready, _, _ = select.select([self.proc.stdout], [], [], WAIT)
        assert ready and self.proc.stdout.readline() == "ready\n", "the owner did not start"
        self.pid = self.proc.pid

    def resident_bytes(self):
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS line")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("\n")
            self.proc.stdin.flush()
        assert self.proc.wait(timeout=WAIT) == 0


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(WAIT)
    sock.connect(str(path))
    return sock


def prefix(length):
    return struct.pack(">I", length)


def hello_answer(path):
    """The type of the owner's answer to a hello on a new connection, or its error code."""
    sock = connect(path)
    try:
        try:
            sock.sendall(prefix(24) + b'{"hello":{"protocol":2}}')
        except BrokenPipeError:
            pass  # refused at once: the refusal waits to be read
        header = sock.recv(4, socket.MSG_WAITALL)
        answer = json.loads(sock.recv(struct.unpack(">I", header)[0], socket.MSG_WAITALL))
        return answer["error"]["code"] if "error" in answer else answer["type"]
    finally:
        sock.close()


def closed_by_owner(sock):
    """Whether the owner has closed the connection, after whatever it said last (a refusal, say)."""
    sock.settimeout(1.0)
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except TimeoutError:
        return False


def test_owner_under_abuse_keeps_serving_stays_within_its_budget_and_recovers(tmp_path):
    path = tmp_path / "db"
    timeout = 3.0
    owner = Owner(path, timeout_ms=int(timeout * 1000))
    good = _morvexdb.Handle.open_durable(str(path), ipc="client")
    peers = []
    try:
        run(good, "kv_put", key=b64("k"), value=b64("v"))
        start_rss = owner.resident_bytes()
        sock_path = path / "morvex.sock"
        peak_rss = start_rss
        slow = []

        def tick():
            """The well-behaved client's command, a memory sample and one more byte from each slow peer."""
            nonlocal peak_rss
            assert json.loads(run(good, "kv_get", key=b64("k")))["data"]["found"] is True
            peak_rss = max(peak_rss, owner.resident_bytes())
            for sock in slow:
                try:
                    sock.send(b" ")
                except OSError:
                    pass

        # 32 peers each send 60 MiB of a declared 64 MiB frame and then hold it.
        held = bytes(60 * MIB)
        outcomes = []

        def hold_a_large_frame(sock):
            try:
                sock.sendall(prefix(FRAME_LIMIT))
                sock.sendall(held)
                outcomes.append("held")
            except OSError:
                outcomes.append("refused")

        large = [connect(sock_path) for _ in range(32)]
        peers += large
        senders = [threading.Thread(target=hold_a_large_frame, args=(sock,)) for sock in large]
        for sender in senders:
            sender.start()
        # 200 idle peers and 100 that send a frame one byte at a time, side by side.
        # Past the connection capacity the owner refuses a peer and closes it,
        # which may come before the peer's first bytes: their send then fails.
        for i in range(300):
            sock = connect(sock_path)
            peers.append(sock)
            if i % 3 == 2:
                try:
                    sock.sendall(prefix(100))
                except OSError:
                    pass
                slow.append(sock)
        while any(sender.is_alive() for sender in senders):
            tick()
            time.sleep(0.05)
        # Exactly as many frames as the budget takes were held; the rest were refused.
        assert sorted(outcomes) == ["held"] * (BUDGET // FRAME_LIMIT) + ["refused"] * (32 - BUDGET // FRAME_LIMIT)
        # The slots the refused peers left are taken again: the owner is full.
        for _ in range(64):
            peers.append(connect(sock_path))
        flooded = time.monotonic()
        assert hello_answer(sock_path) == "resource_exhausted.executor.ipc_connections"

        # Every abuser has overstayed a time-out by `flooded + timeout`; a new client gets in soon after.
        while True:
            tick()
            answer = hello_answer(sock_path)
            if answer == "ipc_hello":
                break
            assert answer == "resource_exhausted.executor.ipc_connections"
            assert time.monotonic() < flooded + timeout + 2.0, "no new client got in within 2 s of the time-out"
            time.sleep(0.1)
        newcomer = _morvexdb.Handle.open_durable(str(path), ipc="client")
        assert json.loads(run(newcomer, "kv_exists", key=b64("k")))["data"] is True
        newcomer.close()

        # The owner held the frames it took, and no more than the budget allows.
        assert peak_rss > start_rss + BUDGET * 3 // 4, (start_rss, peak_rss)
        assert peak_rss < start_rss + BUDGET + 64 * MIB, (start_rss, peak_rss)
        # Every abuser is dropped, the idle ones last, a time-out after the last of them connected.
        assert all(closed_by_owner(sock) for sock in peers)
        assert time.monotonic() < flooded + timeout + 2.0
        # With the abusers gone its memory comes back.
        settled = time.monotonic() + 3.0
        while owner.resident_bytes() > start_rss + 32 * MIB and time.monotonic() < settled:
            time.sleep(0.1)
        assert owner.resident_bytes() < start_rss + 32 * MIB, (start_rss, owner.resident_bytes())
        tick()
    finally:
        for sock in peers:
            sock.close()
        good.close()
        owner.close()


def owner_peak_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM line")


def exchange(sock, payload):
    """One frame out and the answer's JSON back, on a connection without a hello."""
    sock.sendall(prefix(len(payload)) + payload)
    header = sock.recv(4, socket.MSG_WAITALL)
    return json.loads(sock.recv(struct.unpack(">I", header)[0], socket.MSG_WAITALL))


def test_an_owner_reads_a_frame_of_a_huge_refused_or_skipped_member_without_building_it(tmp_path):
    path = tmp_path / "db"
    owner = Owner(path)
    good = _morvexdb.Handle.open_durable(str(path), ipc="client")
    sock = connect(path / "morvex.sock")
    try:
        run(good, "kv_put", key=b64("k"), value=b64("v"))
        # Small numbers all but filling the largest frame: built as buffered content they would take over a
        # hundred bytes of the owner's memory for each byte of the frame.
        numbers = b"1," * ((FRAME_LIMIT - 128) // 2 - 1) + b"1"
        refused = b'{"id":1,"command":{"type":"kv_get","key":"YQ==","zzz":[' + numbers + b"]}}"
        skipped = b'{"zzz":[' + numbers + b'],"command":{"type":"kv_get","key":"' + b64("k").encode() + b'"}}'
        mistyped = b'{"id":1,"command":{"type":"kv_get","key":"YQ==","as_of":[' + numbers + b"]}}"
        del numbers
        for payload, check in [
            (mistyped, lambda answer: answer["error"]["message"] == (
                "malformed command request: invalid type: sequence, expected u64")),
            (refused, lambda answer: answer["error"]["message"] == (
                "malformed command request: unknown field `zzz`, expected one of `branch`, `space`, `key`, "
                "`as_of`, `as_of_time`")),
            (skipped, lambda answer: answer["data"]["value"]["value"] == b64("v")),
        ]:
            with open(f"/proc/{owner.pid}/clear_refs", "w") as refs:
                refs.write("5")
            before = owner_peak_bytes(owner.pid)
            started = time.monotonic()
            answer = exchange(sock, payload)
            elapsed = time.monotonic() - started
            assert check(answer), str(answer)[:300]
            # The frame itself, and little more.
            assert owner_peak_bytes(owner.pid) - before < len(payload) + 64 * MIB, owner_peak_bytes(owner.pid) - before
            assert elapsed < 5.0, elapsed
        # A hello and a subscription are a few short texts: read whole, the largest frame would cost the owner
        # gigabytes, so a long one is refused unread (the hello on a connection of its own, which then ends; the
        # subscription after a hello, on a connection that carries on).
        filler = b"1," * ((FRAME_LIMIT - 128) // 2 - 1) + b"1"
        for small, huge, answered in [
            (None, b'{"hello":{"protocol":2},"zzz":[' + filler + b"]}",
             lambda answer, size: answer["error"]["message"] == (
                 f"IPC hello refused: malformed hello frame: a hello frame of {size} bytes exceeds the 65536 bytes "
                 "one may hold")),
            (b'{"hello":{"protocol":2}}', b'{"id":2,"subscribe":{"events":["version",' + filler + b"]}}",
             lambda answer, size: answer["payload"]["error"]["message"] == (
                 "malformed IPC request envelope: malformed subscription frame: a subscription frame of "
                 f"{size} bytes exceeds the 65536 bytes "
                 "one may hold")),
        ]:
            peer = connect(path / "morvex.sock")
            try:
                if small is not None:
                    assert exchange(peer, small)["type"] == "ipc_hello"
                with open(f"/proc/{owner.pid}/clear_refs", "w") as refs:
                    refs.write("5")
                before = owner_peak_bytes(owner.pid)
                started = time.monotonic()
                answer = exchange(peer, huge)
                elapsed = time.monotonic() - started
                assert answered(answer, len(huge)), str(answer)[:300]
                assert owner_peak_bytes(owner.pid) - before < len(huge) + 64 * MIB, owner_peak_bytes(owner.pid) - before
                assert elapsed < 5.0, elapsed
                if small is None:
                    assert closed_by_owner(peer)
                else:
                    assert exchange(peer, b'{"id":3,"command":{"type":"ping"}}')["payload"]["type"] == "pong"
            finally:
                peer.close()
        del filler
        # The same connection and a fresh client are both served.
        assert exchange(sock, b'{"command":{"type":"ping"}}')["type"] == "pong"
        other = _morvexdb.Handle.open_durable(str(path), ipc="client")
        assert json.loads(run(other, "kv_get", key=b64("k")))["data"]["found"] is True
        other.close()
    finally:
        sock.close()
        good.close()
        owner.close()


# Connects to the socket and closes at once, in a loop in four processes, for as many seconds as it is told;
# says "flooding" once it is under way, then how many connections were made.
FLOOD = r"""
import os, socket, sys, time
path, seconds, cores = sys.argv[1], float(sys.argv[2]), sys.argv[3]
os.sched_setaffinity(0, {int(core) for core in cores.split(",")})
reader, writer = os.pipe()
children = []
for _ in range(4):
    pid = os.fork()
    if pid == 0:
        made = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(path)
                made += 1
            except OSError:
                pass
            sock.close()
            if made == 250:
                os.write(writer, b"x")
        os.write(writer, str(made).encode() + b"\n")
        os._exit(0)
    children.append(pid)
os.close(writer)
got = b""
while got.count(b"x") < 4:
    got += os.read(reader, 64)
print("flooding", flush=True)
for pid in children:
    os.waitpid(pid, 0)
rest = got.replace(b"x", b"")
while True:
    more = os.read(reader, 4096)
    if not more:
        break
    rest += more.replace(b"x", b"")
print(sum(int(n) for n in rest.split()), flush=True)
"""


def test_a_connect_and_close_flood_keeps_no_new_client_out(tmp_path):
    path = tmp_path / "db"
    log_path = tmp_path / "owner.log"
    # The owner has one core, the flood the next four (or what there is): the flood outruns what the owner
    # could do for each connection.
    cores = sorted(os.sched_getaffinity(0))
    flood_cores = cores[1:5] or cores
    with open(log_path, "w") as log:
        owner = Owner(path, log=log, cores=cores[:1])
    connected = _morvexdb.Handle.open_durable(str(path), ipc="client")
    flood = subprocess.Popen([PYTHON, "-c", FLOOD, str(path / "morvex.sock"), "5", ",".join(map(str, flood_cores))],
                             stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([flood.stdout], [], [], WAIT)
        assert ready and flood.stdout.readline() == "flooding\n"
        run(connected, "kv_put", key=b64("k"), value=b64("v"))
        time.sleep(1.0)  # the flood in full swing
        started = time.monotonic()
        while True:
            try:
                fresh = _morvexdb.Handle.open_durable(str(path), ipc="client")
                found = json.loads(run(fresh, "kv_get", key=b64("k")))["data"]["found"]
                break
            except _morvexdb.MorvexNativeError as failure:
                assert json.loads(failure.args[0])["code"] in (OWNER_CODE, "resource_exhausted.executor.ipc_connections")
                assert time.monotonic() - started < 10.0, "no new client got in during the flood"
        first_success = time.monotonic() - started
        assert found is True
        # The clients already connected are served throughout.
        assert json.loads(run(connected, "kv_exists", key=b64("k")))["data"] is True
        assert flood.poll() is None, "the flood ended before the new client was served"
        # About a second at most, with room for a loaded machine (measured well under 0.2 s).
        assert first_success < 2.0, first_success
        fresh.close()
        assert flood.wait(timeout=WAIT) == 0
        assert int(flood.stdout.readline()) > 10_000
    finally:
        if flood.poll() is None:
            flood.kill()
        flood.wait()
        connected.close()
        owner.close()
    # The owner said once that it was shedding the flood, not once a connection.
    lines = log_path.read_text().splitlines()
    assert len(lines) <= 2, lines[:5]
    assert sum("connect and close" in line for line in lines) == 1, lines


def test_a_client_idle_past_the_owners_timeout_carries_on(tmp_path):
    path = tmp_path / "db"
    owner = Owner(path, timeout_ms=300)
    client = _morvexdb.Handle.open_durable(str(path), ipc="client")
    try:
        run(client, "kv_put", key=b64("k"), value=b64("one"))
        time.sleep(0.8)
        # The owner has closed the idle connection; the write goes out once on a new one.
        run(client, "kv_put", key=b64("k"), value=b64("two"))
        history = json.loads(run(client, "kv_history", key=b64("k")))["data"]["items"]
        assert [item["value"] for item in history] == [b64("two"), b64("one")], history
    finally:
        client.close()
        owner.close()


def test_a_client_whose_owner_does_not_answer_is_told_so(tmp_path):
    path = tmp_path / "db"
    owner = Owner(path)
    os.kill(owner.pid, signal.SIGSTOP)
    try:
        started = time.monotonic()
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            _morvexdb.Handle.open_durable(str(path))
        took = time.monotonic() - started
        status = native_status(excinfo)
        assert status["code"] == OWNER_CODE
        assert status["message"] == f"the owner of {path} did not answer: read timed out"
        assert status["class"] == "unavailable" and status["retryable"] is True
        assert took < 4.0
    finally:
        os.kill(owner.pid, signal.SIGCONT)
        owner.close()
