"""The interpreter lock is released while a command runs: a pure-Python thread keeps running
during one kv_count over ~300k keys. Were the lock held, the thread could not run at all between
the call's start and its end; on a loaded two-core machine the scheduler alone can pause it for a
tenth of a second, so the test asks for progress inside the call, not for short pauses."""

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
        ticks = []

        def spin():
            running.set()
            last = 0.0
            while not stop.is_set():
                now = time.perf_counter()
                if now - last >= 0.001:
                    ticks.append(now)
                    last = now

        thread = threading.Thread(target=spin)
        thread.start()
        running.wait()
        time.sleep(0.02)
        begin = time.perf_counter()
        result = handle.execute('{"type":"kv_count"}')
        end = time.perf_counter()
        stop.set()
        thread.join()
        assert result == '{"type":"uint","data":%d}' % KEYS
        duration = end - begin
        assert duration > 0.02, f"the count is too quick to tell ({duration:.4f} s)"
        # The middle half of the call: far from the moments the lock changes hands at its edges.
        inside = [t for t in ticks if begin + duration / 4 <= t <= end - duration / 4]
        assert inside, f"the Python thread never ran during the middle of a {duration:.4f} s call"
    finally:
        handle.close()
