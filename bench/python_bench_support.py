"""What every Python benchmark shares: each workload runs in a forked child, so its peak resident size is its own
and not the largest of the workloads before it, and reports back through a pipe."""

import multiprocessing
import resource


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def _child(function, args, pipe):
    pipe.send(function(*args))
    pipe.close()


def run_forked(function, *args):
    """Runs function(*args) in a forked child and returns what it returned."""
    context = multiprocessing.get_context("fork")
    receiver, sender = context.Pipe(duplex=False)
    process = context.Process(target=_child, args=(function, args, sender))
    process.start()
    # Only the child writes: closing this end here lets a child that died
    # before answering end the wait instead of leaving it hanging.
    sender.close()
    try:
        result = receiver.recv()
    except EOFError:
        result = None
    process.join()
    if process.exitcode != 0:
        raise SystemExit(f"workload {function.__name__} failed with exit code {process.exitcode}")
    return result
