"""The _morvexdb module surface: threads on one handle, session scope, durable opens, later-family
refusals, hub_clone's argument conversion, version and the documented shapes."""

import inspect
import json
import threading

import pytest

import _morvexdb
from morvex_test_support import b64, command, native_status, run


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def test_module_shape():
    assert _morvexdb.version() == "1.2.5"
    assert [n for n in vars(_morvexdb) if not n.startswith("__")] == [
        "Handle", "version", "hub_clone", "MorvexNativeError"]
    error = _morvexdb.MorvexNativeError
    assert error.__bases__ == (Exception,)
    assert f"{error.__module__}.{error.__qualname__}" == "_morvexdb.MorvexNativeError"
    assert error.__doc__ == ("Raised on a domain failure. Its single argument is the executor error status as a "
                             "JSON string; the Python layer maps it to a typed MorvexError.")
    assert _morvexdb.Handle.__doc__.splitlines()[0] == "One open Morvex database, wrapping one connection."
    signatures = {
        "open_durable": "(path, durability=None, ipc=None, memory_budget=None)",
        "open_cache": "()",
        "execute": "($self, command_json)",
        "set_scope": "($self, branch=None, space=None)",
        "default_branch": "($self)",
        "default_space": "($self)",
        "close": "($self)",
    }
    methods = [n for n in vars(_morvexdb.Handle) if n in signatures]
    assert methods == list(signatures)
    for name, signature in signatures.items():
        method = getattr(_morvexdb.Handle, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__.strip(), name
    assert str(inspect.signature(_morvexdb.hub_clone)) == "(dataset, dest, branch=None, hub_url=None, progress=None)"
    assert str(inspect.signature(_morvexdb.version)) == "()"


def test_several_threads_on_one_handle_get_whole_results(handle):
    threads_count, puts = 8, 60
    failures = []

    def worker(t):
        try:
            for i in range(puts):
                key, value = b64(f"t{t}-k{i}"), b64(f"value {t} {i}" * 3)
                put = json.loads(run(handle, "kv_put", key=key, value=value))
                assert put["data"]["key"] == key and put["data"]["effect"]["kind"] == "created"
                got = json.loads(run(handle, "kv_get", key=key))
                assert got["data"]["found"] and got["data"]["value"]["value"] == value
                assert got["data"]["value"]["version"] == put["data"]["commit"]["version"]
                assert handle.default_space() == "default"
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    workers = [threading.Thread(target=worker, args=(t,)) for t in range(threads_count)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert failures == []
    versions = set()
    for t in range(threads_count):
        for i in range(puts):
            history = json.loads(run(handle, "kv_history", key=b64(f"t{t}-k{i}")))["data"]["items"]
            assert len(history) == 1
            versions.add(history[0]["version"])
    assert len(versions) == threads_count * puts, "every put got a commit of its own"


def test_close_waits_for_running_calls_and_leaves_the_handle_closed():
    h = _morvexdb.Handle.open_cache()
    stop = threading.Event()
    outcomes = []

    def worker():
        while not stop.is_set():
            try:
                run(h, "kv_put", key=b64("k"), value=b64("v"))
            except RuntimeError as error:
                outcomes.append(str(error))
                return

    workers = [threading.Thread(target=worker) for _ in range(4)]
    for w in workers:
        w.start()
    h.close()
    stop.set()
    for w in workers:
        w.join()
    assert set(outcomes) <= {"database handle is closed"}


def test_session_scope_is_applied_and_checked_by_later_commands(handle):
    branch = handle.default_branch()
    assert handle.default_space() == "default"
    assert handle.set_scope() is None
    assert (handle.default_branch(), handle.default_space()) == (branch, "default")

    run(handle, "kv_put", key=b64("k"), value=b64("v"))
    assert handle.set_scope(branch="") is None
    assert handle.default_branch() == ""
    for _ in range(2):
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            run(handle, "kv_get", key=b64("k"))
        assert native_status(excinfo)["code"] == "invalid_argument.engine.branch_name"
    # A command's own branch does not repair a broken session default.
    handle.set_scope(branch=branch, space="")
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "kv_get", key=b64("k"))
    assert native_status(excinfo)["code"] == "invalid_argument.engine.product_space"
    handle.set_scope(space="default")
    assert json.loads(run(handle, "kv_get", key=b64("k")))["data"]["found"] is True


def test_durable_open_writes_survive_close_and_reopen(tmp_path):
    path = str(tmp_path / "db")
    h = _morvexdb.Handle.open_durable(path, durability="always", ipc="off")
    put = json.loads(run(h, "kv_put", key=b64("k"), value=b64("durable")))
    assert put["data"]["commit"]["durability"] == "always"
    h.close()
    h = _morvexdb.Handle.open_durable(path=path)
    got = json.loads(run(h, "kv_get", key=b64("k")))
    assert got["data"]["value"]["value"] == b64("durable")
    h.close()


@pytest.mark.parametrize("kwargs,error,message", [
    ({"durability": "Always"}, ValueError, 'invalid durability "Always": expected "standard" or "always"'),
    ({"durability": 'a"b\\c\n', "ipc": "bad"}, ValueError,
     'invalid durability "a\\"b\\\\c\\n": expected "standard" or "always"'),
    ({"ipc": "HOST"}, ValueError, 'invalid ipc mode "HOST": expected "host", "client", or "off"'),
    ({"durability": b"always"}, TypeError, None),
    ({"memory_budget": -1}, OverflowError, None),
    ({"memory_budget": 18446744073709551616}, OverflowError, None),
    ({"memory_budget": "1"}, TypeError, None),
])
def test_durable_open_refuses_bad_arguments(tmp_path, kwargs, error, message):
    with pytest.raises(error) as excinfo:
        _morvexdb.Handle.open_durable(str(tmp_path / "db"), **kwargs)
    assert type(excinfo.value) is error
    if message is not None:
        assert str(excinfo.value) == message
    assert not (tmp_path / "db").exists()


def test_durable_open_refuses_a_budget_below_the_minimum(tmp_path):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        _morvexdb.Handle.open_durable(str(tmp_path / "db"), memory_budget=1024)
    assert native_status(excinfo)["class"] == "invalid_argument"


def test_hub_commands_answer_registered_refusals(handle):
    before = run(handle, "kv_exists", key=b64("k"))
    for text in [command("hub_info", hub_url=""), command("hub_list_refs", dataset="-abc")]:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            handle.execute(text)
        code = native_status(excinfo)["code"]
        assert code.startswith("invalid_argument.executor.hub_"), (text, code)
    assert run(handle, "kv_exists", key=b64("k")) == before


def test_hub_clone_converts_its_arguments_before_any_work(tmp_path):
    for args, kwargs in [((b"trips", str(tmp_path / "clone")), {}), (("trips", tmp_path / "clone"), {}),
                         (("trips", str(tmp_path / "clone")), {"branch": 1}),
                         (("trips", str(tmp_path / "clone")), {"hub_url": b"http://127.0.0.1:1/"})]:
        with pytest.raises(TypeError):
            _morvexdb.hub_clone(*args, **kwargs)
    assert not (tmp_path / "clone").exists()


def test_one_non_ascii_byte_anywhere_in_a_long_answer_is_decoded(handle):
    # The answer is tested for ASCII several words a step: a single two-byte
    # character at each of forty offsets lands in every word of such a step.
    for pad in range(40):
        text = "a" * pad + "\u00e9" + "b" * 40
        run(handle, "json_set", key="d", path="$", value={"n": text})
        answer = run(handle, "json_get", key="d", path="$")
        assert not answer.isascii(), pad
        assert json.loads(answer)["data"]["value"]["value"] == {"n": text}, pad


def test_answers_reach_python_as_the_exact_text(handle):
    # Each non-ASCII character lands at every offset within an eight-byte
    # word of the answer, in each of UTF-8's widths; ASCII answers stay ASCII.
    for width_sample in ["\u00e9", "\u00ff", "\u0100", "\u20ac", "\U0001f600"]:
        for pad in range(16):
            text = "a" * pad + width_sample
            run(handle, "json_set", key="d", path="$", value={"n": text})
            answer = run(handle, "json_get", key="d", path="$")
            assert not answer.isascii(), (pad, width_sample)
            assert json.loads(answer)["data"]["value"]["value"] == {"n": text}
            expected_tail = '"value":{"n":"' + text + '"}'
            assert expected_tail in answer, (pad, width_sample, answer)
    run(handle, "kv_put", key=b64(b"k"), value=b64(b"v" * 20))
    answer = run(handle, "kv_get", key=b64(b"k"))
    assert answer.isascii()
    parsed = json.loads(answer)
    assert parsed["data"]["value"]["value"] == b64(b"v" * 20)
    assert answer == json.dumps(parsed, separators=(",", ":"))
