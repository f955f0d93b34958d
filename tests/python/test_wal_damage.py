"""A crashed database's write-ahead log damaged on disk, under either durability: a writer child puts
keys and is killed once its log holds them; the test damages the log's only segment and reopens.
Damage with whole commits after it that a sync must have covered is refused, naming the segment
and the offset, and leaves the directory as it was; a cut tail opens, and the health and info
answers of that open, and of every later one until the kept bytes are removed, say what was set
aside and where it is kept."""

import json
import os
import signal
import struct
import subprocess
import time

import pytest

import _morvexdb
from morvex_test_support import b64, execute, native_status, runtime_dir  # noqa: F401 (runtime_dir: autouse)

PYTHON = "/usr/bin/python3"
KEYS = 100
TIMEOUT = 30.0
SEGMENT = os.path.join("wal", "0000000000000001.object@")
HEADER_BYTES = 36

WRITER = r"""
import json, sys, time, _morvexdb
path, durability, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
handle = _morvexdb.Handle.open_durable(path, durability=durability, ipc="off")
for i in range(count):
    handle.execute(json.dumps({"type": "kv_put", "key": [ord(c) for c in "k%04d" % i],
                               "value": [ord(c) for c in "value %04d of the crashed writer" % i]}))
print("done", flush=True)
time.sleep(3600)
"""


def frame_starts(data):
    """The offset of every frame the segment holds whole (a frame: u32 length, u32 checksum, body)."""
    starts, at = [], HEADER_BYTES
    while at + 8 <= len(data):
        (length,) = struct.unpack_from("<I", data, at)
        if length == 0 or at + 8 + length > len(data):
            break
        starts.append(at)
        at += 8 + length
    return starts


def crashed_database(path, durability):
    """Puts KEYS keys from a child that is killed once its segment holds them all; the segment's bytes."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_morvexdb.__file__))
    child = subprocess.Popen([PYTHON, "-c", WRITER, str(path), durability, str(KEYS)], stdout=subprocess.PIPE,
                             text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "done"
        # A standard writer hands its buffer to the OS within its flush interval; wait for it.
        deadline = time.monotonic() + TIMEOUT
        while len(frame_starts((path / SEGMENT).read_bytes())) < KEYS:
            assert time.monotonic() < deadline, "the writer's log never held every put"
            time.sleep(0.05)
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=TIMEOUT)
    return (path / SEGMENT).read_bytes()


def present(handle):
    found = 0
    for i in range(KEYS):
        got = execute(handle, "kv_get", key=b64("k%04d" % i))["data"]
        if got is not None and got.get("value") is not None:
            found += 1
    return found


@pytest.mark.parametrize("durability", ["standard", "always"])
def test_flip_with_synced_commits_after_it_is_refused_naming_segment_and_offset(tmp_path, durability):
    path = tmp_path / "db"
    data = crashed_database(path, durability)
    starts = frame_starts(data)
    middle = len(data) // 2
    damaged_frame = max(start for start in starts if start <= middle)
    flipped = bytearray(data)
    flipped[middle] ^= 0xFF
    (path / SEGMENT).write_bytes(flipped)

    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        _morvexdb.Handle.open_durable(str(path), durability=durability, ipc="off")
    status = native_status(excinfo)
    assert status["code"] == "corruption.engine.persistence_recovery"
    assert "wal/0000000000000001 offset %d" % damaged_frame in status["message"], status["message"]
    assert (path / SEGMENT).read_bytes() == bytes(flipped)
    assert not (path / "meta" / "wal-tail").exists()

    # Nothing was lost by the refusal: with the byte mended every put is back.
    (path / SEGMENT).write_bytes(data)
    handle = _morvexdb.Handle.open_durable(str(path), durability=durability, ipc="off")
    try:
        assert present(handle) == KEYS
        assert execute(handle, "health")["data"]["status"] == "healthy"
    finally:
        handle.close()


@pytest.mark.parametrize("durability", ["standard", "always"])
def test_cut_tail_is_reported_by_every_open_until_its_kept_bytes_are_removed(tmp_path, durability):
    path = tmp_path / "db"
    data = crashed_database(path, durability)
    last = frame_starts(data)[-1]
    kept = data[: last + 20]
    (path / SEGMENT).write_bytes(kept)
    expected = {"segment_id": 1, "offset": last, "bytes": 20, "commits": 0,
                "kept_at": "meta/wal-tail/0000000000000001-%016x" % last}
    kept_file = path / (expected["kept_at"] + ".object@")

    # The open that cuts, and the two after it (each after a clean close),
    # whose log is whole: the commits are missing all the same.
    for turn in range(3):
        handle = _morvexdb.Handle.open_durable(str(path), durability=durability, ipc="off")
        try:
            assert present(handle) == KEYS - 1, turn
            health = execute(handle, "health")["data"]
            assert health["status"] == "degraded", (turn, health)
            assert health["wal_set_aside"] == expected, turn
            assert execute(handle, "info")["data"]["wal_set_aside"] == expected, turn
            assert execute(handle, "metrics")["data"]["control_status"] == "degraded", turn
            assert kept_file.read_bytes() == kept[last:]
        finally:
            handle.close()

    # Once the kept bytes are removed, the next open is healthy.
    kept_file.unlink()
    handle = _morvexdb.Handle.open_durable(str(path), durability=durability, ipc="off")
    try:
        health = execute(handle, "health")["data"]
        assert health["status"] == "healthy" and "wal_set_aside" not in health
        assert "wal_set_aside" not in execute(handle, "info")["data"]
        assert execute(handle, "metrics")["data"]["control_status"] == "healthy"
        assert present(handle) == KEYS - 1
    finally:
        handle.close()
