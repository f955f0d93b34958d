"""An owner process under abuse by local peers: idle connections, peers sending one byte at a time and peers
holding large partial frames all at once are dropped after the owner's time-outs, its memory stays within the
partial-frame budget and comes back, a well-behaved client is served throughout, and a client idle past the time-out
carries on. Idle or half-written connections held by another process, even one reopening each dropped connection
at once, keep no new client out: a full table gives the new client the slot of the connection quiet longest, and
never that of a client sending commands. A frame whose command holds a huge member the reader refuses, or whose envelope holds one it skips, costs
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
from morvex_test_support import b64, native_status, run, runtime_dir, stop_process  # noqa: F401 (runtime_dir: autouse)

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


def closed_by_owner(sock, wait=1.0):
    """Whether the owner closes the connection within `wait` seconds, after whatever it said last (a refusal, say)."""
    sock.settimeout(max(wait, 0.01))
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
        # The slots the refused peers left are taken again: the owner is full of quiet peers, and a new client
        # takes the slot of the one quiet longest at once, long before any of them overstays a time-out.
        for _ in range(64):
            peers.append(connect(sock_path))
        flooded = time.monotonic()
        assert hello_answer(sock_path) == "ipc_hello"
        newcomer = _morvexdb.Handle.open_durable(str(path), ipc="client")
        assert json.loads(run(newcomer, "kv_exists", key=b64("k")))["data"] is True
        newcomer.close()
        assert time.monotonic() < flooded + 2.0
        tick()

        # The owner held the frames it took, and no more than the budget allows.
        assert peak_rss > start_rss + BUDGET * 3 // 4, (start_rss, peak_rss)
        assert peak_rss < start_rss + BUDGET + 64 * MIB, (start_rss, peak_rss)
        # Every abuser is dropped, the idle ones last, a time-out after the last of them connected.
        dropped_by = flooded + timeout + 2.0
        assert all(closed_by_owner(sock, dropped_by - time.monotonic()) for sock in peers)
        assert time.monotonic() < dropped_by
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


# Connects to the socket, writes the first 1 to `most` bytes of a frame (none when `most` is 0) and closes at
# once, in a loop in four processes, for as many seconds as it is told; says "flooding" once it is under way,
# then how many connections were made.
FLOOD = r"""
import os, random, socket, struct, sys, time
path, seconds, cores, most = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
os.sched_setaffinity(0, {int(core) for core in cores.split(",")})
payload = b'{"id":1,"command":{"type":"kv_get","key":"aw=="}}'
frame = struct.pack(">I", len(payload)) + payload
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
                if most:
                    sock.send(frame[:random.randint(1, most)])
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


@pytest.mark.parametrize("most", [0, 50], ids=["nothing sent", "part of a frame sent"])
def test_a_connect_and_close_flood_keeps_no_new_client_out(tmp_path, most):
    path = tmp_path / "db"
    log_path = tmp_path / "owner.log"
    # The owner has one core, the flood the next four (or what there is): the flood outruns what the owner
    # could do for each connection.
    cores = sorted(os.sched_getaffinity(0))
    flood_cores = cores[1:5] or cores
    with open(log_path, "w") as log:
        owner = Owner(path, log=log, cores=cores[:1])
    connected = _morvexdb.Handle.open_durable(str(path), ipc="client")
    flood = subprocess.Popen([PYTHON, "-c", FLOOD, str(path / "morvex.sock"), "5", ",".join(map(str, flood_cores)),
                              str(most)], stdout=subprocess.PIPE, text=True)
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


# Holds `count` connections to the socket, each having said a hello when told to; when told to reopen, opens a new
# one at once for each the owner closes. Says "holding" once all are open, then runs until it is killed.
HOLDER = r"""
import select, socket, struct, sys
path, count, hello, reopen = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "hello", sys.argv[4] == "reopen"
greeting = b'{"hello":{"protocol":2}}'

def open_one():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    if hello:
        try:
            sock.sendall(struct.pack(">I", len(greeting)) + greeting)
        except OSError:
            pass
    return sock

held = {}
poller = select.poll()
for _ in range(count):
    sock = open_one()
    held[sock.fileno()] = sock
    poller.register(sock, select.POLLIN)
print("holding", flush=True)
while True:
    for fd, _ in poller.poll():
        try:
            if held[fd].recv(65536):
                continue  # a hello reply or a refusal: the end of the stream follows, or nothing
        except OSError:
            pass
        poller.unregister(fd)
        held.pop(fd).close()
        if reopen:
            sock = open_one()
            held[sock.fileno()] = sock
            poller.register(sock, select.POLLIN)
"""

# A fresh client in a process of its own: the seconds from its start until Handle.open_durable and a command first
# succeed (null if they do not within 10 s), and the codes that refused it before, as one JSON line.
FRESH = r"""
import json, sys, time, _morvexdb
started = time.monotonic()
refused = []
while time.monotonic() - started < 10.0:
    try:
        handle = _morvexdb.Handle.open_durable(sys.argv[1])
        found = json.loads(handle.execute('{"type":"kv_get","key":"aw=="}'))["data"]["found"]
        handle.close()
        print(json.dumps({"first": time.monotonic() - started, "found": found, "refused": refused}), flush=True)
        break
    except _morvexdb.MorvexNativeError as failure:
        refused.append(json.loads(failure.args[0])["code"])
else:
    print(json.dumps({"first": None, "refused": refused[:5]}), flush=True)
"""


class Steady:
    """A client on a socket of its own sending a command every 50 ms on a thread, until stopped; it never
    reconnects, so a drop would show as a missing answer."""

    def __init__(self, sock_path):
        self.sock = connect(sock_path)
        assert exchange(self.sock, b'{"hello":{"protocol":2}}')["type"] == "ipc_hello"
        self.answered = 0
        self.failure = None
        self.command()  # a hello alone is no work: the first command comes before any other peer
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def command(self):
        answer = exchange(self.sock, b'{"id":%d,"command":{"type":"ping"}}' % (self.answered + 1))
        assert answer["id"] == self.answered + 1 and answer["payload"]["type"] == "pong", answer
        self.answered += 1

    def run(self):
        try:
            while not self.stop.wait(0.05):
                self.command()
        except Exception as failure:  # noqa: BLE001 (reported by finish)
            self.failure = failure

    def finish(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()
        assert self.failure is None, self.failure
        return self.answered


@pytest.mark.parametrize("hello, reopen", [("none", "keep"), ("hello", "reopen")],
                         ids=["held idle", "reopened at once after a hello"])
def test_idle_connections_of_another_process_keep_no_new_client_out(tmp_path, hello, reopen):
    path = tmp_path / "db"
    log_path = tmp_path / "owner.log"
    # The default time-outs: no idle peer is dropped for its idleness before the test ends.
    with open(log_path, "w") as log:
        owner = Owner(path, log=log)
    seed = _morvexdb.Handle.open_durable(str(path), ipc="client")
    run(seed, "kv_put", key=b64("k"), value=b64("v"))
    seed.close()
    sock_path = path / "morvex.sock"
    steady = Steady(sock_path)
    holder = subprocess.Popen([PYTHON, "-c", HOLDER, str(sock_path), "200", hello, reopen], stdout=subprocess.PIPE,
                              text=True)
    try:
        ready, _, _ = select.select([holder.stdout], [], [], WAIT)
        assert ready and holder.stdout.readline() == "holding\n"
        fresh = subprocess.run([PYTHON, "-c", FRESH, str(path)], capture_output=True, text=True,
                               env=dict(os.environ, PYTHONPATH=MODULE_DIR), timeout=WAIT)
        outcome = json.loads(fresh.stdout)
        # About a second at most, with room for a loaded machine (measured under 0.05 s); before, the first
        # success came only when the owner dropped its idle peers, 10 s on.
        assert outcome["first"] is not None and outcome["first"] < 2.0, outcome
        assert outcome["found"] is True
        assert holder.poll() is None
    finally:
        holder.kill()
        holder.wait()
        # Served throughout, never dropped to make room.
        assert steady.finish() > 1
        owner.close()
    # The owner said once that it was making room, and never refused anyone.
    lines = log_path.read_text().splitlines()
    assert sum("quiet longest" in line for line in lines) == 1, lines
    assert not any("refusing" in line for line in lines), lines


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
    stop_process(owner.pid)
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
