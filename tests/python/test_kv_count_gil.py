"""The interpreter lock is released while a command runs: a pure-Python thread keeps running
during one kv_count over ~300k keys, its longest pause far below the call's duration."""

import base64
import json
import threading
import time

import _morvexdb

KEYS = 300_000
BATCH = 4096


def test_a_python_thread_runs_during_a_long_count():
    handle = _morvexdb.Handle.open_cache()
    try:
        for start in range(0, KEYS, BATCH):
            entries = [{"key": base64.b64encode(b"%08d" % i).decode(), "value": ""}
                       for i in range(start, min(start + BATCH, KEYS))]
            handle.execute(json.dumps({"type": "kv_batch_put", "entries": entries}))

        stop = threading.Event()
        running = threading.Event()
        gaps = []

        def spin():
            last = time.perf_counter()
            running.set()
            longest = 0.0
            while not stop.is_set():
                now = time.perf_counter()
                longest = max(longest, now - last)
                last = now
            gaps.append(longest)

        thread = threading.Thread(target=spin)
        thread.start()
        running.wait()
        time.sleep(0.02)
        begin = time.perf_counter()
        result = handle.execute('{"type":"kv_count"}')
        duration = time.perf_counter() - begin
        stop.set()
        thread.join()
        assert result == '{"type":"uint","data":%d}' % KEYS
        # The spinning thread would stall for the whole call if the lock were held.
        assert duration > 0.02, f"the count is too quick to tell ({duration:.4f} s)"
        assert gaps[0] < duration / 4, f"longest pause {gaps[0]:.4f} s during a {duration:.4f} s call"
    finally:
        handle.close()
