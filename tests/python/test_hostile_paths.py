"""Every path a command or the module takes, against what may stand at it: a NUL byte inside the path, a FIFO
nobody writes, a device node, a socket, a directory, symbolic links to a file, to a directory and to nothing,
/proc/self/mem and /dev/zero. Each row answers its exact refusal or its documented outcome within a time limit,
and the directory the row works in holds afterwards exactly what it held before, but for what the outcome names.

Each row runs in a child process of its own (this file run as a program), so a call that blocks (opening a FIFO
that has no writer, say) is killed at the limit and fails its row instead of hanging the suite."""

import base64
import concurrent.futures
import fnmatch
import json
import os
import socket
import stat
import subprocess
import sys

import pytest

import _morvexdb

LIMIT_SECONDS = 60  # generous: the machine may be loaded; a blocked call never returns at all

KV_LINE = '{"key":"k","value":"from the file"}\n'


# ---- what each row's child process runs ----

def _answer(call):
    try:
        return {"answer": json.loads(call())}
    except _morvexdb.MorvexNativeError as error:
        return {"refused": json.loads(error.args[0])}


def _export(path, **fields):
    handle = _morvexdb.Handle.open_cache()
    handle.execute(json.dumps({"type": "kv_put", "key": base64.b64encode(b"k").decode(),
                               "value": base64.b64encode(b"v").decode()}))
    handle.execute(json.dumps({"type": "graph_create", "graph": "g"}))
    handle.execute(json.dumps({"type": "graph_add_node", "graph": "g", "node_id": "n"}))
    return _answer(lambda: handle.execute(json.dumps({"type": "arrow_export", "format": "jsonl", "path": path,
                                                      **fields})))


def _run_child(taker, path, hub_url):
    if taker == "open_durable":
        def opened():
            _morvexdb.Handle.open_durable(path).close()
            return "null"
        return _answer(opened)
    if taker == "arrow_export":
        return _export(path, primitive="kv")
    if taker == "arrow_export graph":
        return _export(path, primitive="graph", graph="g")
    if taker == "arrow_import":
        handle = _morvexdb.Handle.open_cache()
        return _answer(lambda: handle.execute(json.dumps({"type": "arrow_import", "file_path": path,
                                                          "format": "jsonl", "target": "kv"})))
    if taker == "hub_clone":
        return _answer(lambda: _morvexdb.hub_clone("trips", path, hub_url=hub_url))
    if taker == "hub_clone command":
        handle = _morvexdb.Handle.open_cache()
        return _answer(lambda: handle.execute(json.dumps({"type": "hub_clone", "dataset": "trips", "dest": path,
                                                          "hub_url": hub_url})))
    if taker == "inference":
        handle = _morvexdb.Handle.open_cache()
        return _answer(lambda: handle.execute(json.dumps({"type": "inference_model_capability", "model": path})))
    raise AssertionError(taker)


# ---- what stands at the path ----

def _bind_socket(path):
    # A socket's path is bounded (108 bytes); bound relative to its directory, any test directory fits.
    here = os.getcwd()
    os.chdir(path.parent)
    try:
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(path.name)
        sock.close()
    finally:
        os.chdir(here)


_READERS = ("arrow_import", "inference")


def _make(hostile, at, taker):
    """Makes `hostile` at the path `at` (in the row's own directory); returns the path the command names."""
    directory = at.parent
    if hostile == "nul":
        # The file system would take the path for "a": for a reader it holds data, so reading it shows; for a
        # writer nothing is there, so creating it shows.
        if taker in _READERS:
            (directory / "a").write_text(KV_LINE)
        return str(directory / "a") + "\0" + at.name
    if hostile == "fifo":
        os.mkfifo(at)
    elif hostile == "device":
        os.mknod(at, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # the null device, in our own directory
    elif hostile == "socket":
        _bind_socket(at)
    elif hostile == "directory":
        at.mkdir()
    elif hostile == "link to a file":
        (directory / "target.jsonl").write_text(KV_LINE)
        at.symlink_to("target.jsonl")
    elif hostile == "link to a directory":
        (directory / "target_dir").mkdir()
        at.symlink_to("target_dir")
    elif hostile == "dangling link":
        at.symlink_to("missing/nothing.jsonl")
    elif hostile in ("/proc/self/mem", "/dev/zero"):
        return hostile  # the child's own
    else:
        raise AssertionError(hostile)
    return str(at)


def _snapshot(directory):
    """Every entry under `directory`, links not followed: kind, inode, and a file's bytes or a link's target."""
    entries = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            facts = [stat.S_IFMT(info.st_mode), info.st_ino]
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    facts.append(f.read())
            elif stat.S_ISLNK(info.st_mode):
                facts.append(os.readlink(path))
            entries[os.path.relpath(path, directory)] = facts
    return entries


# ---- the outcomes ----

def refused(code, message):
    """The command is refused with this code and message ({path} is the path the command named, {dir} the row's
    directory)."""
    return ("refused", code, message)


def answers(kind, changes=(), check=None):
    """The command answers `kind` (None: the call returns nothing); only the entries matching `changes` may differ
    afterwards; `check` sees the answer's data and the row's directory."""
    return ("answers", kind, tuple(changes), check)


def _not_regular(why):
    return refused("unavailable.executor.arrow_io", "failed to create file '{path}': not a regular file (" + why + ")")


def _not_regular_source(why):
    return refused("unavailable.executor.arrow_io", "failed to open file '{path}': not a regular file (" + why + ")")


def _not_regular_edges(why):
    return refused("unavailable.executor.arrow_io",
                   "failed to create file '{dir}/g_edges.jsonl': not a regular file (" + why + ")")


_NOT_A_DIRECTORY = refused("invalid_argument.engine.persistence",
                           "persistence request was invalid: database path is not a directory")
_LINKED_DATABASE = refused("unavailable.engine.persistence",
                           "persistence lower layer is unavailable: directory path {path} is a symlink")
_CLONE_THROUGH_LINK = refused("failed_precondition.executor.hub_clone",
                              "reconstitution failed: I/O error during import: Not a directory")
_NUL_EXPORT = refused("invalid_argument.executor.arrow_input_missing", "path must not contain a NUL byte")
_NUL_CLONE = refused("failed_precondition.executor.hub_clone", "dest must not contain a NUL byte")
_TAKEN = refused("failed_precondition.executor.hub_clone",
                 "reconstitution failed: import target `{path}` already exists and is not empty")


def _exported_through_link(data, directory):
    rows = [json.loads(line) for line in (directory / "target.jsonl").read_text().splitlines()]
    assert [(row["key"], row["value"]) for row in rows] == [("k", "v")]
    assert os.readlink(directory / "hostile") == "target.jsonl"


def _edges_through_link(data, directory):
    # The graph has one node and no edge: the nodes file beside, the empty edges file at the link's end.
    assert [json.loads(line)["node_id"] for line in (directory / "g_nodes.jsonl").read_text().splitlines()] == ["n"]
    assert (directory / "target.jsonl").read_text() == ""
    assert os.readlink(directory / "g_edges.jsonl") == "target.jsonl"


def _imported_one(data, directory):
    assert (data["rows_imported"], data["rows_skipped"]) == (1, 0)


def _availability(expected):
    def check(data, directory):
        assert data["availability"] == expected
    return check


def _cloned(data, directory):
    assert data["dest"] == str(directory / "hostile")


# One row per (taker, what stands at the path), kept in this one list. An import source that would block or
# never end (a FIFO nobody writes, /dev/zero) is refused by its kind before it is read. No export or clone ever
# names a real device: nodes are made in the row's own directory.
ROWS = [
    ("arrow_export", "nul", _NUL_EXPORT),
    ("arrow_export", "fifo", _not_regular("a FIFO")),
    ("arrow_export", "device", _not_regular("a character device")),
    ("arrow_export", "socket", _not_regular("a socket")),
    ("arrow_export", "directory", _not_regular("a directory")),
    ("arrow_export", "link to a file", answers("arrow_export_result", ["target.jsonl"], _exported_through_link)),
    ("arrow_export", "link to a directory", _not_regular("a symbolic link to a directory")),
    ("arrow_export", "dangling link", _not_regular("a symbolic link that leads to nothing")),
    # Regular to lstat; no file can be made beside it.
    ("arrow_export", "/proc/self/mem",
     refused("unavailable.executor.arrow_io",
             "failed to write JSONL batch: failed to create file '/proc/self/mem': No such file or directory")),
    # The edges file is judged before the nodes file is written: a refusal leaves nothing behind.
    ("arrow_export graph", "nul", _NUL_EXPORT),
    ("arrow_export graph", "fifo", _not_regular_edges("a FIFO")),
    ("arrow_export graph", "device", _not_regular_edges("a character device")),
    ("arrow_export graph", "socket", _not_regular_edges("a socket")),
    ("arrow_export graph", "directory", _not_regular_edges("a directory")),
    ("arrow_export graph", "link to a file",
     answers("arrow_export_result", ["g_nodes.jsonl", "target.jsonl"], _edges_through_link)),
    ("arrow_export graph", "link to a directory", _not_regular_edges("a symbolic link to a directory")),
    ("arrow_export graph", "dangling link", _not_regular_edges("a symbolic link that leads to nothing")),
    ("arrow_import", "nul",
     refused("invalid_argument.executor.arrow_input_missing", "file_path must not contain a NUL byte")),
    ("arrow_import", "fifo", _not_regular_source("a FIFO")),
    ("arrow_import", "device", _not_regular_source("a character device")),
    ("arrow_import", "socket", _not_regular_source("a socket")),
    ("arrow_import", "directory", _not_regular_source("a directory")),
    ("arrow_import", "link to a file", answers("arrow_import_result", check=_imported_one)),
    ("arrow_import", "link to a directory", _not_regular_source("a directory")),
    ("arrow_import", "dangling link", refused("invalid_argument.executor.arrow_input_missing",
                                              "file not found: '{path}'")),
    # Every read of it fails: an error, never an empty import.
    ("arrow_import", "/proc/self/mem",
     refused("unavailable.executor.arrow_io",
             "failed to infer JSONL schema: failed to read file '/proc/self/mem': Input/output error")),
    ("arrow_import", "/dev/zero", _not_regular_source("a character device")),
    ("open_durable", "nul", refused("invalid_argument.engine.persistence",
                                    "persistence request was invalid: path must not contain a NUL byte")),
    ("open_durable", "fifo", _NOT_A_DIRECTORY),
    ("open_durable", "device", _NOT_A_DIRECTORY),
    ("open_durable", "socket", _NOT_A_DIRECTORY),
    ("open_durable", "directory", answers(None, ["hostile/*"])),
    # The storage refuses a database directory that is a link, whatever it leads to.
    ("open_durable", "link to a file", _LINKED_DATABASE),
    ("open_durable", "link to a directory", _LINKED_DATABASE),
    ("open_durable", "dangling link", _LINKED_DATABASE),
    ("open_durable", "/proc/self/mem", _NOT_A_DIRECTORY),
    ("open_durable", "/dev/zero", _NOT_A_DIRECTORY),
    ("hub_clone", "nul", _NUL_CLONE),
    ("hub_clone command", "nul", _NUL_CLONE),
    ("hub_clone", "fifo", _TAKEN),
    ("hub_clone", "device", _TAKEN),
    ("hub_clone", "socket", _TAKEN),
    # An empty directory is the clone's to replace.
    ("hub_clone", "directory", answers("hub_clone_result", ["hostile", "hostile/*"], _cloned)),
    ("hub_clone", "link to a file", _TAKEN),
    # The link is never removed in place of the directory it leads to, nor replaced by the clone.
    ("hub_clone", "link to a directory", _CLONE_THROUGH_LINK),
    ("hub_clone", "dangling link", _CLONE_THROUGH_LINK),
    ("hub_clone", "/proc/self/mem", _TAKEN),
    ("hub_clone", "/dev/zero", _TAKEN),
    ("inference", "nul", refused("inference.invalid_request", "invalid model spec: model must not contain a NUL byte")),
    ("inference", "fifo", answers("inference_capability", check=_availability("path_missing"))),
    ("inference", "device", answers("inference_capability", check=_availability("path_missing"))),
    ("inference", "socket", answers("inference_capability", check=_availability("path_missing"))),
    ("inference", "directory", answers("inference_capability", check=_availability("path_missing"))),
    ("inference", "link to a file", answers("inference_capability", check=_availability("ready"))),
    ("inference", "link to a directory", answers("inference_capability", check=_availability("path_missing"))),
    ("inference", "dangling link", answers("inference_capability", check=_availability("path_missing"))),
    # Only looked at, never read: a regular file to stat.
    ("inference", "/proc/self/mem", answers("inference_capability", check=_availability("ready"))),
    ("inference", "/dev/zero", answers("inference_capability", check=_availability("path_missing"))),
]


@pytest.fixture(scope="module")
def hub(tmp_path_factory):
    from fake_hub import FakeHub, make_bundle
    root = tmp_path_factory.mktemp("bundle")
    make_bundle(root)
    with FakeHub(root) as served:
        yield served


def _prepare(taker, hostile, directory):
    """The hostile entry in the row's directory; the path the command names. Run one row after another: a
    socket is bound from within its directory, and the working directory is the whole process's."""
    at = directory / "hostile"
    path = _make(hostile, at, taker)
    if taker == "arrow_export graph" and hostile != "nul":
        # The hostile entry stands where the edges file goes; the command names the base they derive from.
        os.rename(at, directory / "g_edges.jsonl")
        path = str(directory / "g.jsonl")
    return path


def _run_row(taker, path, directory, hub_url):
    env = dict(os.environ, XDG_CONFIG_HOME=str(directory.parent / "config"), XDG_RUNTIME_DIR=str(directory.parent),
               PYTHONPATH=os.pathsep.join([os.path.dirname(os.path.abspath(_morvexdb.__file__)),
                                           os.path.dirname(os.path.abspath(__file__))]))
    env.pop("MORVEX_HUB_URL", None)
    # The child works beside the directory it is judged by, so nothing relative to its working directory
    # counts as a change.
    done = subprocess.run([sys.executable, __file__, json.dumps([taker, path, hub_url])], cwd=directory.parent,
                          env=env, capture_output=True, text=True, timeout=LIMIT_SECONDS)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_every_path_taker_against_what_may_stand_at_its_path(tmp_path, hub):
    rows = [row for row in ROWS if row[1] != "device" or os.geteuid() == 0]  # mknod needs root
    prepared = []
    for number, (taker, hostile, _) in enumerate(rows):
        directory = tmp_path / f"row{number}" / "work"
        directory.mkdir(parents=True)
        path = _prepare(taker, hostile, directory)
        prepared.append((directory, path, _snapshot(directory)))
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        runs = [pool.submit(_run_row, taker, path, directory, hub.url)
                for (taker, _, _), (directory, path, _) in zip(rows, prepared)]
        for (taker, hostile, outcome), (directory, path, before), run in zip(rows, prepared, runs):
            try:
                got = run.result()
                _judge(outcome, path, got, before, _snapshot(directory), directory)
            except subprocess.TimeoutExpired:
                failures.append(f"{taker} / {hostile}: no answer within {LIMIT_SECONDS} s")
            except AssertionError as fault:
                failures.append(f"{taker} / {hostile}: {fault}")
    assert not failures, "\n".join(failures)


def _judge(outcome, path, got, before, after, directory):
    if outcome[0] == "refused":
        _, code, message = outcome
        assert "refused" in got, f"answered {got}"
        status = got["refused"]
        wanted = message.replace("{path}", path).replace("{dir}", str(directory))
        assert (status["code"], status["message"]) == (code, wanted), status
        assert status["retryable"] is (status["class"] == "unavailable"), status
        changes = ()
    else:
        _, kind, changes, check = outcome
        assert "answer" in got, f"refused {got}"
        if kind is None:
            assert got["answer"] is None, got
        else:
            assert got["answer"]["type"] == kind, got
        if check is not None:
            check(got["answer"]["data"] if kind else None, directory)
    kept = lambda entries: {k: v for k, v in entries.items() if not any(fnmatch.fnmatch(k, c) for c in changes)}
    assert kept(after) == kept(before), "the directory changed outside what the outcome names"


if __name__ == "__main__":
    taker, path, hub_url = json.loads(sys.argv[1])
    print(json.dumps(_run_child(taker, path, hub_url)))
