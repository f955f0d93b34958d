"""A closed or dropped handle leaves no freed memory resident: the allocator has given back what the
database held. Measured from outside: the anonymous resident size right after the close against the
same after asking glibc itself to return its free pages; what that ask still finds is memory the close
kept."""

import ctypes
import gc
import json
import platform
import random

import pytest

import _morvexdb
from morvex_test_support import command, execute, runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)

pytestmark = pytest.mark.skipif(platform.libc_ver()[0] != "glibc", reason="glibc's allocator is what is measured")

NODES = 10_000
EDGES = 50_000
# The load and the analytics hold about 60 MiB; before the close gave the freed memory back, 32 MiB of
# it stayed resident after a close or a drop. The allocator may keep a few pages of its own.
KEPT_AT_MOST = 8 << 20


def resident_anonymous():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) << 10
    raise AssertionError("no RssAnon line in /proc/self/status")


def released_by_the_allocator():
    """The bytes of resident memory glibc hands back when asked now."""
    before = resident_anonymous()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    return before - resident_anonymous()


@pytest.fixture(scope="module")
def load_text():
    rng = random.Random(20261216)
    nodes = [{"node_id": f"n{i:05d}"} for i in range(NODES)]
    edges = [{"src": f"n{rng.randrange(NODES):05d}", "edge_type": "e", "dst": f"n{rng.randrange(NODES):05d}",
              "weight": rng.choice([0.5, 1.0, 2.0])} for _ in range(EDGES)]
    return command("graph_bulk_insert", graph="g", nodes=nodes, edges=edges)


@pytest.mark.parametrize("durable", [False, True], ids=["in_memory", "durable"])
@pytest.mark.parametrize("ending", ["close", "drop"])
def test_a_handle_that_goes_leaves_no_freed_memory_resident(tmp_path, load_text, durable, ending):
    # The durable form is an owner serving its socket, as open_durable is by default.
    handle = _morvexdb.Handle.open_durable(str(tmp_path / "db")) if durable else _morvexdb.Handle.open_cache()
    execute(handle, "graph_create", graph="g")
    before = resident_anonymous()
    assert json.loads(handle.execute(load_text))["data"]["edges_inserted"] == EDGES
    for kind in ("graph_wcc", "graph_pagerank", "graph_cdlp"):
        handle.execute(command(kind, graph="g"))
    held = resident_anonymous() - before
    assert held > 32 << 20, held  # enough to show a close that keeps what was freed
    if ending == "close":
        handle.close()
    del handle
    gc.collect()
    kept = released_by_the_allocator()
    assert kept < KEPT_AT_MOST, f"{kept >> 20} MiB of the {held >> 20} MiB held stayed resident after the {ending}"

