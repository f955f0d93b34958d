"""python_ipc: KV puts and point reads per second from client processes brokered to the owner of
a durable database over its IPC socket, beside the owner's own in-process rate in the same run.

Workload: N operations per workload (default 20,000) on a durable directory in a temporary
directory (durability "standard"); keys are 16 bytes (the zero-padded decimal of a key index),
values 100 bytes. kv_put is one `kv_put` command, a commit of its own; kv_get one `kv_get`
command. Command texts are built before the timed phase.

- inprocess_kv_put / inprocess_kv_get: the owner's own handle (`Handle.open_durable`, ipc "off").
- ipc_C_kv_put / ipc_C_kv_get for C = 1 and 8: one owner process hosting the socket
  (`Handle.open_durable`, ipc "host") and C client processes, each with its own brokered handle
  on the same path, each writing and then reading its own N / C keys; all clients start each
  phase together and the rate is all operations over the phase's wall time. Each put and each
  get is one request and response round trip through the owner's executor.

Each workload runs in forked processes, so peak resident memory is measured per process: the
in-process figure is the owner's, the IPC figures the largest client's (the owner's peak is
printed on the line after). Prints a line stating the workload, then
`NAME ops_per_sec X peak_rss_mb Y` per workload.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_ipc.py [--num N]
"""

import argparse
import base64
import json
import multiprocessing
import os
import resource
import tempfile
import time

KEY_BYTES = 16
VALUE_BYTES = 100
CLIENT_COUNTS = [1, 8]


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def texts(first, count):
    keys = [f"{i:0{KEY_BYTES}d}".encode() for i in range(first, first + count)]
    puts, gets = [], []
    for key in keys:
        value = (key * (VALUE_BYTES // KEY_BYTES + 1))[:VALUE_BYTES]
        encoded = base64.b64encode(key).decode()
        puts.append(json.dumps({"type": "kv_put", "key": encoded, "value": base64.b64encode(value).decode()},
                               separators=(",", ":")))
        gets.append(json.dumps({"type": "kv_get", "key": encoded}, separators=(",", ":")))
    return puts, gets


def in_process(path, num, pipe):
    import _morvexdb

    puts, gets = texts(0, num)
    handle = _morvexdb.Handle.open_durable(path, ipc="off")
    start = time.perf_counter()
    for text in puts:
        handle.execute(text)
    put_rate = num / (time.perf_counter() - start)
    start = time.perf_counter()
    for text in gets:
        result = handle.execute(text)
    get_rate = num / (time.perf_counter() - start)
    assert json.loads(result)["data"]["found"], "the last read must find its key"
    handle.close()
    pipe.send((put_rate, get_rate, peak_rss_mb()))


def owner(path, ready, stop, pipe):
    import _morvexdb

    handle = _morvexdb.Handle.open_durable(path, ipc="host")
    ready.set()
    stop.wait()
    handle.close()
    pipe.send(peak_rss_mb())


def client(path, first, count, barrier, pipe):
    import _morvexdb

    puts, gets = texts(first, count)
    handle = _morvexdb.Handle.open_durable(path)
    barrier.wait()
    for text in puts:
        handle.execute(text)
    barrier.wait()
    for text in gets:
        result = handle.execute(text)
    barrier.wait()
    assert json.loads(result)["data"]["found"], "the last read must find its key"
    handle.close()
    pipe.send(peak_rss_mb())


def brokered(path, num, clients):
    context = multiprocessing.get_context("fork")
    ready, stop = context.Event(), context.Event()
    owner_receiver, owner_sender = context.Pipe(duplex=False)
    owner_process = context.Process(target=owner, args=(path, ready, stop, owner_sender))
    owner_process.start()
    if not ready.wait(60):
        raise SystemExit("the owner did not open in time")
    barrier = context.Barrier(clients + 1)
    share = num // clients
    receivers, processes = [], []
    for n in range(clients):
        receiver, sender = context.Pipe(duplex=False)
        process = context.Process(target=client, args=(path, n * share, share, barrier, sender))
        process.start()
        receivers.append(receiver)
        processes.append(process)
    barrier.wait()
    start = time.perf_counter()
    barrier.wait()
    puts_done = time.perf_counter()
    barrier.wait()
    gets_done = time.perf_counter()
    client_rss = max(receiver.recv() for receiver in receivers)
    for process in processes:
        process.join()
        if process.exitcode != 0:
            raise SystemExit(f"a client failed with exit code {process.exitcode}")
    stop.set()
    owner_rss = owner_receiver.recv()
    owner_process.join()
    total = share * clients
    return total / (puts_done - start), total / (gets_done - puts_done), client_rss, owner_rss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num", type=int, default=20_000, help="operations per workload")
    args = parser.parse_args()
    print(f"python_ipc: {args.num} ops per workload, {KEY_BYTES}-byte keys, {VALUE_BYTES}-byte values, durable "
          "directory (standard durability); inprocess: the owner's own handle; ipc_C: C client processes "
          "brokered to one hosting owner, one round trip per command", flush=True)
    context = multiprocessing.get_context("fork")
    with tempfile.TemporaryDirectory(prefix="python-ipc-bench-") as directory:
        receiver, sender = context.Pipe(duplex=False)
        process = context.Process(target=in_process, args=(os.path.join(directory, "local"), args.num, sender))
        process.start()
        put_rate, get_rate, rss = receiver.recv()
        process.join()
        print(f"inprocess_kv_put ops_per_sec {put_rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
        print(f"inprocess_kv_get ops_per_sec {get_rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
        for clients in CLIENT_COUNTS:
            put_rate, get_rate, rss, owner_rss = brokered(os.path.join(directory, f"ipc{clients}"), args.num, clients)
            print(f"ipc_{clients}_kv_put ops_per_sec {put_rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
            print(f"ipc_{clients}_kv_get ops_per_sec {get_rate:.0f} peak_rss_mb {rss:.1f}", flush=True)
            print(f"(ipc_{clients} owner peak_rss_mb {owner_rss:.1f})", flush=True)


if __name__ == "__main__":
    main()
