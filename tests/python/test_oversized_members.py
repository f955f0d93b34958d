"""A command whose member is huge costs a few bytes of memory for each byte of its text, whatever the member holds: an
array of small numbers or other leaves (strings, booleans, null, empty arrays and objects), of small arrays or objects,
or an object of many members, whether the member is refused unread (an unknown field inside a graph operation), used (a
key-value's bytes, a document) or refused by a storage bound (a document too large), in process and in an IPC owner,
which then serves the next client. Values as large as the storage takes, written as arrays of numbers, still work."""

import contextlib
import ctypes
import json
import os
import random
import select
import socket
import struct
import subprocess

import _morvexdb
from morvex_test_support import b64, run, runtime_dir  # noqa: F401 (runtime_dir: autouse)

PYTHON = "/usr/bin/python3"
MODULE_DIR = os.path.dirname(_morvexdb.__file__)
WAIT = 60.0
TEXT_BYTES = 20_000_000
# Memory at the peak over the memory before, for each byte of the command's text (or the frame holding it). Held
# element by element, such an array took over a hundred.
BYTES_PER_TEXT_BYTE = 8
# A document as large as a row holds, written: the engine holds its text and its row besides what the reader holds.
WRITTEN_BYTES_PER_TEXT_BYTE = 10
ROW_LIMIT = 16_777_216  # key + stored value + 38 encoded bytes
UNKNOWN_ZZZ = "unknown field `zzz`, expected `node_id` or `data`"
TOO_LARGE = ("invalid_argument.engine.json_document_too_large", "JSON document exceeds the maximum encoded size")

OWNER = r"""
import ctypes, sys, _morvexdb
handle = _morvexdb.Handle.open_durable(sys.argv[1])
print("ready", flush=True)
for line in sys.stdin:
    if line != "trim\n":
        break
    ctypes.CDLL(None).malloc_trim(0)
    print("trimmed", flush=True)
handle.close()
"""


def reset_peak(pid="self"):
    # The peak restarts at the current size, so what is measured is the call's own growth.
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def peak_bytes(pid="self"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM line")


def small_numbers(count):
    return "1," * (count - 1) + "1"


COUNT = TEXT_BYTES // 2
NUMBERS = small_numbers(COUNT)
# Each shape: its name, its text and what it answers, as (code, message), or None when it is stored.
SHAPES = [
    ("an unknown member of a graph operation",
     '{"type":"graph_batch_write","graph":"g","operations":[{"type":"upsert_node","node_id":"a","zzz":[' + NUMBERS
     + "]}]}", ("invalid command", UNKNOWN_ZZZ)),
    ("a key-value's bytes", '{"type":"kv_put","key":"' + b64("big") + '","value":[' + NUMBERS + "]}", None),
    ("a document too large", '{"type":"json_set","key":"big","path":"$","value":[' + NUMBERS + "]}", TOO_LARGE),
]


# Leaves of every kind, refused unread as well.
LEAVES = ('"",[],{},true,null,-2,1.5,"ab",' * (TEXT_BYTES // 32))[:-1]
OTHER_LEAVES = ('{"type":"graph_batch_write","graph":"g","operations":[{"type":"upsert_node","node_id":"a","zzz":['
                + LEAVES + "]}]}")


# Members whose children are containers, or objects of many members: held child by child as values of their own, they
# took forty to eighty bytes per byte of text. A smaller text than the arrays' above shows it, and lets each document be
# stored and read back; a reader may hold this much plainly whatever the text before it packs what it holds.
CONTAINER_TEXT_BYTES = 2_500_000
PLAIN_ALLOWANCE = 4 << 20


def repeated(piece):
    return ",".join([piece] * (CONTAINER_TEXT_BYTES // (len(piece) + 1)))


def numbered_members(value):
    # Numbered so that they sort as they are written, as a stored document's members do.
    members = [f'"k{i:06}":{value}' for i in range(CONTAINER_TEXT_BYTES // (len(value) + 11))]
    return "{" + ",".join(members) + "}"


NOT_BYTES = "invalid type: {}, expected u8"
NOT_A_BYTE_FIELD = "invalid type: map, expected a base64 string or an array of byte values"
NO_BRANCH = ("not_found.engine.branch", "branch `nope` does not exist")
# Each value: its name, its text, what kv_put answers for it (it is unknown to a graph operation) and the document
# json_set stores.
CONTAINER_VALUES = [
    ("arrays of one number", "[" + repeated("[1]") + "]", NOT_BYTES.format("sequence"), None),
    ("arrays of an empty array", "[" + repeated("[[]]") + "]", NOT_BYTES.format("sequence"), None),
    ("arrays of two numbers", "[" + repeated("[1,-2.5]") + "]", NOT_BYTES.format("sequence"), None),
    ("objects of one member", "[" + repeated('{"a":1}') + "]", NOT_BYTES.format("map"), None),
    ("objects of short strings", "[" + repeated('{"a":["x","yz"]}') + "]", NOT_BYTES.format("map"), None),
    ("an object of many members", numbered_members("1"), NOT_A_BYTE_FIELD, None),
    ("one key repeated", "{" + repeated('"a":1') + "}", NOT_A_BYTE_FIELD, '{"a":1}'),
    ("members of short strings", numbered_members('["x","yz"]'), NOT_A_BYTE_FIELD, None),
]


def container_commands(stored=True):
    """(name, text, answer, key and text of the document stored, or None) for each value under the three commands;
    unless `stored`, each document is refused once read (on a branch there is not). Each document gets a key of its
    own: writing over a stored document reads that one first, which is the engine's cost, not the reader's."""
    for at, (name, value, kv_refusal, stored_as) in enumerate(CONTAINER_VALUES):
        key = "doc" + str(at)
        yield (name + " in a graph operation",
               '{"type":"graph_batch_write","graph":"g","operations":[{"type":"upsert_node","node_id":"a","zzz":'
               + value + "}]}", ("invalid command", UNKNOWN_ZZZ), None)
        yield (name + " as a key-value's bytes", '{"type":"kv_put","key":"' + b64("big") + '","value":' + value + "}",
               ("invalid command", kv_refusal), None)
        yield (name + " as a document",
               '{"type":"json_set",' + ("" if stored else '"branch":"nope",') + '"key":"' + key
               + '","path":"$","value":' + value + "}", "ok" if stored else NO_BRANCH,
               (key, stored_as or value) if stored else None)


def expect_stored_document(handle, key, text):
    """The document under `key` is `text` (as stored: compact, members in key order, a repeated key once)."""
    reply = run(handle, "json_get", key=key, path="$")
    stored = '{"type":"json_versioned_value","data":{"found":true,"value":{"value":' + text + ',"version":'
    assert reply.startswith(stored), reply[:200]


def answer(handle, text):
    """What `text` answers: "ok", or the (code, message) of its refusal ("invalid command" for a reading error)."""
    try:
        handle.execute(text)
        return "ok"
    except ValueError as error:
        assert str(error).startswith("invalid command: "), str(error)[:200]
        return ("invalid command", str(error)[len("invalid command: "):])
    except _morvexdb.MorvexNativeError as error:
        status = json.loads(error.args[0])
        return (status["code"], status["message"])


def measured(processes, action):
    """`action()` and the growth of each process's peak memory while it ran ("self", or an Owner). Memory freed
    before is first handed back, so that its reuse hides no growth."""
    for process in processes:
        if process == "self":
            ctypes.CDLL(None).malloc_trim(0)
        else:
            process.trim()
    pids = ["self" if process == "self" else process.pid for process in processes]
    for pid in pids:
        reset_peak(pid)
    before = [peak_bytes(pid) for pid in pids]
    result = action()
    return result, [peak_bytes(pid) - start for pid, start in zip(pids, before)]


def expect_stored_value(handle, count):
    got = json.loads(run(handle, "kv_get", key=b64("big")))["data"]
    assert got["found"] is True
    assert got["value"]["value"] == b64(b"\x01" * count)


def test_huge_members_cost_a_few_bytes_per_byte_in_process():
    handle = _morvexdb.Handle.open_cache()
    try:
        for name, text, expected in SHAPES + [("leaves of every kind", OTHER_LEAVES, SHAPES[0][2])]:
            got, (growth,) = measured(["self"], lambda: answer(handle, text))
            assert got == (expected or "ok"), (name, got)
            assert growth <= BYTES_PER_TEXT_BYTE * len(text), (name, growth)
        expect_stored_value(handle, COUNT)
    finally:
        handle.close()


class Owner:
    """Another process owning the database at `path` and serving it over IPC."""

    def __init__(self, path):
        env = dict(os.environ, PYTHONPATH=MODULE_DIR)
        self.proc = subprocess.Popen([PYTHON, "-c", OWNER, str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env)
        ready, _, _ = select.select([self.proc.stdout], [], [], WAIT)
        assert ready and self.proc.stdout.readline() == "ready\n", "the owner did not start"
        self.pid = self.proc.pid

    def trim(self):
        self.proc.stdin.write("trim\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline() == "trimmed\n"

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("\n")
            self.proc.stdin.flush()
        assert self.proc.wait(timeout=WAIT) == 0


def exchange(sock, payload):
    """One frame out and the answer's JSON back, on a connection without a hello."""
    sock.sendall(struct.pack(">I", len(payload)) + payload)
    header = sock.recv(4, socket.MSG_WAITALL)
    return json.loads(sock.recv(struct.unpack(">I", header)[0], socket.MSG_WAITALL))


def frame_answer(reply):
    if "error" in reply:
        return (reply["error"]["code"], reply["error"]["message"])
    return "ok"


def through_owner(owner, client, sock, name, text, expected, allowance=0):
    """`text` sent through the client handle, then as a raw frame's command: each answers `expected` within the
    bound (and `allowance`), in the client and in the owner."""
    # Through the client handle: read in this process, then written to the owner, which reads it again (a member the
    # client refuses never gets there).
    got, (own, owners) = measured(["self", owner], lambda: answer(client, text))
    assert got == expected, (name, got)
    assert own <= BYTES_PER_TEXT_BYTE * len(text) + allowance, (name, own)
    assert owners <= BYTES_PER_TEXT_BYTE * len(text) + allowance, (name, owners)
    # The text itself as the frame's command, straight to the owner.
    frame = ('{"id":1,"command":' + text + "}").encode()
    reply, (owners,) = measured([owner], lambda: exchange(sock, frame))
    refusal = expected
    if expected != "ok" and expected[0] == "invalid command":
        refusal = ("invalid_argument.executor.wire_request", "malformed command request: " + expected[1])
    assert frame_answer(reply) == refusal, (name, str(reply)[:300])
    assert owners <= BYTES_PER_TEXT_BYTE * len(frame) + allowance, (name, owners)


@contextlib.contextmanager
def owner_with_peers(tmp_path):
    """An owner, a client handle and a raw socket on it; the yielded `next_client` opens a further client."""
    path = tmp_path / "db"
    owner = Owner(path)
    client = _morvexdb.Handle.open_durable(str(path), ipc="client")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(WAIT)
    sock.connect(str(path / "morvex.sock"))
    try:
        yield owner, client, sock, lambda: _morvexdb.Handle.open_durable(str(path), ipc="client")
    finally:
        sock.close()
        client.close()
        owner.close()


def test_huge_members_cost_a_few_bytes_per_byte_in_an_owner_and_its_clients(tmp_path):
    with owner_with_peers(tmp_path) as (owner, client, sock, next_client):
        for name, text, expected in SHAPES:
            through_owner(owner, client, sock, name, text, expected or "ok")
        # The owner serves the next client, the value stored as it was sent.
        other = next_client()
        try:
            expect_stored_value(other, COUNT)
        finally:
            other.close()


def test_members_of_containers_cost_a_few_bytes_per_byte_in_process():
    handle = _morvexdb.Handle.open_cache()
    try:
        for name, text, expected, document in container_commands():
            got, (growth,) = measured(["self"], lambda: answer(handle, text))
            assert got == expected, (name, got)
            # A stored document also costs the engine's write (its text and row); the reading alone is bounded by
            # the owner's test, where each document is refused once read.
            per_byte = BYTES_PER_TEXT_BYTE if document is None else WRITTEN_BYTES_PER_TEXT_BYTE
            assert growth <= per_byte * len(text) + PLAIN_ALLOWANCE, (name, growth)
            if document is not None:
                expect_stored_document(handle, *document)
    finally:
        handle.close()


def test_members_of_containers_cost_a_few_bytes_per_byte_in_an_owner_and_its_clients(tmp_path):
    with owner_with_peers(tmp_path) as (owner, client, sock, next_client):
        # Stored, a document costs the engine more than its reading (the durable write's copies): here each is refused
        # once read.
        for name, text, expected, _ in container_commands(stored=False):
            through_owner(owner, client, sock, name, text, expected, PLAIN_ALLOWANCE)
        # The owner serves the next client.
        other = next_client()
        try:
            run(other, "json_set", key="next", path="$", value={"a": [[1], {"b": 2}]})
            expect_stored_document(other, "next", '{"a":[[1],{"b":2}]}')
        finally:
            other.close()


def test_the_largest_values_written_as_arrays_of_numbers_still_work(tmp_path):
    handle = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        # A 10 MiB value holding every byte value.
        value = bytes(range(256)) * (10 << 20 >> 8)
        text = ('{"type":"kv_put","key":"' + b64("big") + '","value":['
                + (",".join(map(str, range(256))) + ",") * (len(value) >> 8))[:-1] + "]}"
        got, (growth,) = measured(["self"], lambda: answer(handle, text))
        assert got == "ok"
        assert growth <= BYTES_PER_TEXT_BYTE * len(text), growth
        assert json.loads(run(handle, "kv_get", key=b64("big")))["data"]["value"]["value"] == b64(value)
        # The largest document one row holds: eight arrays of a million numbers each (the most one array holds),
        # then a string filling the row to its last byte; one byte more is past the row.
        arrays = ",".join("[" + small_numbers(1_000_000) + "]" for _ in range(8))
        # The stored record around the value, the row's key and framing (as in test_json_bounds).
        record = '{"id":"big","document_version":1,"updated_at_micros":' + "9" * 16 + ',"value":[' + arrays + ',""]}'
        key_bytes = 16 + 3 + 2 + (4 + len("default") + len("big")) + 1 + 2
        filler = ROW_LIMIT - 38 - key_bytes - (1 + len(record))
        # Read, it holds within the bound (here refused once read, on a branch there is not); written, the engine's
        # own copies of it (its text, its row) come on top.
        for key, branch, filled, expected, most in [
            ("big", '"branch":"nope",', filler, NO_BRANCH, BYTES_PER_TEXT_BYTE),
            ("big", "", filler, "ok", WRITTEN_BYTES_PER_TEXT_BYTE),
            ("bih", "", filler + 1, ("invalid_argument.engine.persistence", "persistence request was invalid: a single "
                                     "committed row exceeds the maximum encodable size"), WRITTEN_BYTES_PER_TEXT_BYTE),
        ]:
            text = ('{"type":"json_set",' + branch + '"key":"' + key + '","path":"$","value":[' + arrays + ',"'
                    + "x" * filled + '"]}')
            got, (growth,) = measured(["self"], lambda: answer(handle, text))
            assert got == expected, (key, branch)
            assert growth <= most * len(text), (key, branch, growth)
        assert json.loads(run(handle, "json_exists", key="big"))["data"] is True
        assert json.loads(run(handle, "json_exists", key="bih"))["data"] is False
    finally:
        handle.close()
