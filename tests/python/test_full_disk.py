"""A full disk, under both durabilities: a database on a tmpfs of a few megabytes takes 64 KiB puts
until the disk has no room. Each refused put names the operating system's reason and the file,
has the code of an exhausted resource (retried once room is freed, never committed), and leaves
nothing half-written; close releases the directory; a reopen on the still full disk finds every
acknowledged put and none of the refused ones; once room is freed puts are taken again. A close on
a disk without a byte left still ends and warns of what it left unwritten. A reopen that cuts a
torn tail is refused by name short of the room of the segment it rewrites, and opens with it. The tmpfs
is mounted by the test, so it runs as root only (and skips elsewhere)."""

import json
import os
import subprocess
import tempfile

import pytest

import _morvexdb
from morvex_test_support import b64, execute, native_status, run

MIB = 1 << 20
VALUE = b64(os.urandom(64 * 1024))
NO_SPACE = "persistence resource budget is exhausted: No space left on device (os error 28) on wal/"


@pytest.fixture
def small_disk():
    """A 6 MiB tmpfs and a function that resizes it; skipped where it cannot be mounted."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount_point = tempfile.mkdtemp(prefix="morvex-full-disk-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tmpfs", mount_point],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        os.rmdir(mount_point)
        pytest.skip("mount of a tmpfs failed: " + mounted.stderr.strip())

    def resize(mib):
        subprocess.run(["mount", "-o", f"remount,size={mib}m", mount_point], check=True)

    try:
        yield mount_point, resize
    finally:
        subprocess.run(["umount", "-l", mount_point], check=False)
        os.rmdir(mount_point)


def put(handle, index):
    run(handle, "kv_put", key=b64("k%05d" % index), value=VALUE)


def put_until_refused(handle):
    """Puts until the first refusal; the count acknowledged and the refusal's status."""
    for index in range(1000):
        try:
            put(handle, index)
        except _morvexdb.MorvexNativeError as refused:
            return index, json.loads(refused.args[0])
    raise AssertionError("a 6 MiB disk took 64 MiB of puts")


def fill(mount_point):
    """Takes every byte left with a filler file; its path."""
    path = os.path.join(mount_point, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT)
    try:
        for chunk in (1 << 16, 1 << 12, 1):
            try:
                while True:
                    os.write(fd, b"f" * chunk)
            except OSError:
                pass
    finally:
        os.close(fd)
    return path


def present(handle, count):
    return [execute(handle, "kv_exists", key=b64("k%05d" % i))["data"] for i in range(count)]


@pytest.mark.parametrize("durability", ["standard", "always"])
def test_a_full_disk_refuses_puts_by_name_and_loses_no_acknowledged_one(small_disk, durability, capfd):
    mount_point, resize = small_disk
    path = os.path.join(mount_point, "db")
    handle = _morvexdb.Handle.open_durable(path, durability=durability, ipc="off")
    acknowledged, status = put_until_refused(handle)
    assert acknowledged > 10
    assert status["code"] == "resource_exhausted.engine.persistence_budget", status
    assert status["message"].startswith(NO_SPACE), status["message"]
    assert (status["retry_policy"], status["retryable"], status["commit_outcome"]) == (
        "after_state_change", True, "definitely_not_committed")
    # Refused again the same way, not left in doubt: the log took nothing of the first refusal.
    with pytest.raises(_morvexdb.MorvexNativeError) as again:
        put(handle, acknowledged)
    assert native_status(again)["code"] == "resource_exhausted.engine.persistence_budget"
    # Not a byte left for the close: it still ends, and says what it left unwritten.
    filler = fill(mount_point)
    capfd.readouterr()
    handle.close()
    assert "close left the WAL watermark unwritten: the disk has no room" in capfd.readouterr().err

    # The disk is still full: the reopen writes nothing it has no room for.
    handle = _morvexdb.Handle.open_durable(path, durability=durability, ipc="off")
    assert present(handle, acknowledged + 1) == [True] * acknowledged + [False]
    os.remove(filler)
    resize(12)
    put(handle, acknowledged)
    handle.close()

    handle = _morvexdb.Handle.open_durable(path, durability=durability, ipc="off")
    assert present(handle, acknowledged + 2) == [True] * (acknowledged + 1) + [False]
    handle.close()


def test_a_reopen_that_cuts_a_torn_tail_needs_the_room_of_the_segment_it_rewrites(small_disk):
    mount_point, _ = small_disk
    path = os.path.join(mount_point, "db")
    count = 20
    handle = _morvexdb.Handle.open_durable(path, ipc="off")
    for index in range(count):
        put(handle, index)
    handle.close()
    # What a crash in the middle of the next frame's write leaves: its length and a few bytes of it.
    segment = os.path.join(path, "wal", "0000000000000001.object@")
    with open(segment, "ab") as out:
        out.write(b"\x00\x10\x00\x00" + b"\x5a" * 100)
    torn = open(segment, "rb").read()

    filler = fill(mount_point)
    # Short of a whole segment's room, the reopen is refused for it by name and changes nothing.
    os.truncate(filler, os.path.getsize(filler) - (len(torn) - 256 * 1024))
    with pytest.raises(_morvexdb.MorvexNativeError) as refused:
        _morvexdb.Handle.open_durable(path, ipc="off")
    status = native_status(refused)
    assert status["code"] == "resource_exhausted.engine.persistence_budget", status
    assert status["message"].startswith(NO_SPACE), status["message"]
    assert open(segment, "rb").read() == torn

    # With the segment's room and a little more, it opens with every put and says what it cut.
    os.truncate(filler, max(0, os.path.getsize(filler) - (256 + 64) * 1024))
    handle = _morvexdb.Handle.open_durable(path, ipc="off")
    try:
        assert present(handle, count + 1) == [True] * count + [False]
        set_aside = execute(handle, "health")["data"]["wal_set_aside"]
        assert set_aside["bytes"] == 104, set_aside
    finally:
        handle.close()
