"""Standard durability, what `Handle.open_durable(path)` gives, against kill -9: a process that wrote
and went idle loses nothing once the WAL's flush interval (500 ms) has passed, and a process killed
while it writes loses at most the commits of that last interval. Each writer is a real
/usr/bin/python3 child killed with SIGKILL; the test reopens the directory in process."""

import json
import os
import queue
import signal
import subprocess
import threading
import time

import pytest

import _morvexdb
from morvex_test_support import b64, run, runtime_dir  # noqa: F401 (runtime_dir: autouse)

PYTHON = "/usr/bin/python3"
TIMEOUT = 30.0
FLUSH_INTERVAL = 0.5
# What a flush turn may need beyond the interval: the wake, the runtime lock, the write.
TURN_SLACK = 0.15

# Opens with every default, puts `count` keys (all of them when count is 0: until killed) and reports
# each acknowledged put as "<index> <monotonic seconds>"; then idles until killed.
WRITER = r"""
import json, sys, time, _morvexdb
path, count = sys.argv[1], int(sys.argv[2])
handle = _morvexdb.Handle.open_durable(path)
i = 0
while count == 0 or i < count:
    handle.execute(json.dumps({"type": "kv_put", "key": [ord(c) for c in "k%06d" % i], "value": [7]}))
    print(i, time.monotonic(), flush=True)
    i += 1
print("idle", flush=True)
time.sleep(3600)
"""


class Writer:
    """The writer process and a thread handing its lines over, so a wait can time out."""

    def __init__(self, path, count):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.path.dirname(_morvexdb.__file__)
        self.proc = subprocess.Popen([PYTHON, "-c", WRITER, str(path), str(count)], stdout=subprocess.PIPE,
                                     text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.split())
        self.lines.put(None)

    def read_line(self):
        try:
            line = self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            self.proc.kill()
            raise AssertionError("the writer did not answer in time")
        assert line is not None, "the writer ended on its own"
        return line

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=TIMEOUT)


def present_keys(path):
    handle = _morvexdb.Handle.open_durable(str(path))
    try:
        count = json.loads(run(handle, "kv_count"))["data"]
        present = [json.loads(run(handle, "kv_exists", key=b64("k%06d" % i)))["data"] for i in range(count + 1)]
    finally:
        handle.close()
    return count, present


@pytest.mark.parametrize("idle", [0.6, 1.0])
def test_commits_of_an_idle_writer_outlive_its_kill_once_the_flush_interval_passed(tmp_path, idle):
    path = tmp_path / "db"
    writer = Writer(path, 100)
    while writer.read_line() != ["idle"]:
        pass
    time.sleep(idle)
    writer.kill()
    count, present = present_keys(path)
    assert count == 100
    assert present == [True] * 100 + [False]


def test_a_kill_during_continuous_writes_loses_at_most_the_last_flush_interval(tmp_path):
    path = tmp_path / "db"
    writer = Writer(path, 0)
    acknowledged = []  # monotonic time of each acknowledged put, by index
    started = time.monotonic()
    while time.monotonic() - started < 2.0:
        index, at = writer.read_line()
        assert int(index) == len(acknowledged)
        acknowledged.append(float(at))
    killed_at = time.monotonic()
    writer.kill()
    count, present = present_keys(path)
    # A prefix of the puts survives, however many the child made after the last one read here.
    assert present == [True] * count + [False]
    assert count > 0
    lost = acknowledged[count:]
    if lost:
        assert lost[0] >= killed_at - FLUSH_INTERVAL - TURN_SLACK, (
            f"lost puts acknowledged {killed_at - lost[0]:.3f} s before the kill")
