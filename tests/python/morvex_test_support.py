"""Helpers shared by the Python tests of the native module `_morvexdb`."""

import base64
import json
import os
import signal
import time

import pytest

import _morvexdb

ERROR_STATUS_KEYS = [
    "class", "code", "retry_policy", "retryable", "commit_outcome", "message",
    "suggested_fix", "docs_url", "reference_id",
]
COMMIT_KEYS = ["version", "timestamp", "committed_at", "durability", "put_count", "delete_count"]
DOCS_BASE = "https://docs.morvex.dev/e/"


@pytest.fixture(autouse=True)
def runtime_dir(tmp_path, monkeypatch):
    """A private runtime directory, so an owner's relocated IPC socket never
    meets another test's; autouse in each module that imports it."""
    runtime = tmp_path / "runtime"
    runtime.mkdir()
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    return runtime


def stop_process(pid, timeout=30.0):
    """Stops a process and returns once none of its threads can run: a stop reaches each thread only when that
    thread is next scheduled, and on a busy machine one of them could still read a socket meanwhile."""
    os.kill(pid, signal.SIGSTOP)
    deadline = time.monotonic() + timeout
    tasks = f"/proc/{pid}/task"
    while not all(_thread_stopped(f"{tasks}/{tid}/stat") for tid in os.listdir(tasks)):
        assert time.monotonic() < deadline, "the process did not stop in time"
        time.sleep(0.005)


def _thread_stopped(stat_path):
    try:
        with open(stat_path) as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:  # the thread has ended
        return True
    return state in ("T", "t")


def b64(text):
    return base64.b64encode(text.encode() if isinstance(text, str) else text).decode()


def command(kind, **fields):
    return json.dumps({"type": kind, **fields})


def run(handle, kind, **fields):
    return handle.execute(command(kind, **fields))


def execute(handle, kind, **fields):
    """The whole result of one command, parsed."""
    return json.loads(run(handle, kind, **fields))


def refusal(handle, kind, **fields):
    """The (code, message) of a command that must be refused."""
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, kind, **fields)
    status = native_status(excinfo)
    return status["code"], status["message"]


def native_status(excinfo):
    """The ErrorStatus carried by a raised MorvexNativeError, as a dict in text order."""
    assert excinfo.type is _morvexdb.MorvexNativeError
    assert len(excinfo.value.args) == 1
    text = excinfo.value.args[0]
    status = json.loads(text)
    # Compact text in the writer's order: the first nine members always lead.
    assert list(status.keys())[:9] == ERROR_STATUS_KEYS
    assert json.dumps(status, separators=(",", ":"), ensure_ascii=False) == text
    return status


def commit_text(commit):
    """The compact text a receipt must have, members in declared order."""
    return "{" + ",".join(f'"{k}":{json.dumps(commit[k])}' for k in COMMIT_KEYS) + "}"


def vector_condition(field, value):
    """One equality condition of a vector metadata filter, its value tagged with its kind."""
    if value is None:
        scalar = {"type": "null"}
    else:
        kind = "bool" if isinstance(value, bool) else "string" if isinstance(value, str) else "number"
        scalar = {"type": kind, "value": value}
    return {"field": field, "op": "eq", "value": scalar}


def length(position, variant, fields):
    """The reader's message for a command body in array form that stops at `position`."""
    return f"invalid length {position}, expected struct variant Command::{variant} with {fields} elements"


def surplus(total, fields):
    """The reader's message for a nested array record with `total` elements where it takes `fields`."""
    return f"invalid length {total}, expected {fields} elements in sequence"
