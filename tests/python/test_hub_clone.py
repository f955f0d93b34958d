"""Cloning a hub dataset from Python with `_morvexdb.hub_clone` against a fake hub on 127.0.0.1: the progress
callable sees exactly the clone's steps in order and the call answers the clone's result; the interpreter lock is
free while the clone runs (the fake hub answering from a Python thread of this process is part of the proof); a
failing callable never stops the clone and is raised afterwards unless the clone failed too; the clone's own
failures; and the new database reads its data and reports its origin, with a password of the hub URL nowhere in
what the clone answers."""

import base64
import json
import socket
import threading

import pytest

import _morvexdb
from fake_hub import FakeHub, make_bundle, manifest_of
from morvex_test_support import b64, command, native_status


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


@pytest.fixture(scope="module")
def bundle(tmp_path_factory):
    root = tmp_path_factory.mktemp("bundle")
    dataset, branch, manifest_hash = make_bundle(root, chunk_bytes=4096)
    return root, dataset, branch, manifest_hash, manifest_of(root, manifest_hash)


@pytest.fixture(autouse=True)
def isolated(monkeypatch, tmp_path):
    monkeypatch.delenv("MORVEX_HUB_URL", raising=False)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    monkeypatch.chdir(tmp_path)


def expected_progress(dataset, branch, manifest_hash, manifest):
    """The progress texts of one clone of `manifest`, in order."""
    count = manifest["object_count"]
    events = [{"stage": "resolved", "dataset": dataset, "branch": branch, "manifest_hash": manifest_hash},
              {"stage": "manifest_fetched", "dataset": dataset, "object_count": count,
               "total_bytes": manifest["total_size_bytes"]}]
    events += [{"stage": "object_fetched", "dataset": dataset, "object_count": count, "index": i + 1,
                "bytes": entry["size_bytes"]} for i, entry in enumerate(manifest["objects"])]
    events += [{"stage": "importing", "dataset": dataset}, {"stage": "done", "dataset": dataset}]
    return [compact({"type": "hub_clone_progress", "data": event}) for event in events]


def expected_result(dataset, branch, dest, manifest_hash, manifest):
    return compact({"type": "hub_clone_result", "data": {
        "dataset": dataset, "branch": branch, "dest": dest, "manifest_hash": manifest_hash,
        "object_count": manifest["object_count"], "total_bytes": manifest["total_size_bytes"]}})


def object_requests(manifest):
    return [f"/v1/objects/{entry['hash']}" for entry in manifest["objects"]]


def read_clone(dest, branch="main"):
    """(a value of the cloned branch, the remote_get answer) of the database at `dest`."""
    handle = _morvexdb.Handle.open_durable(dest)
    try:
        value = json.loads(handle.execute(command("kv_get", key=b64("city-3"), space="places", branch=branch)))
        origin = json.loads(handle.execute(command("remote_get")))
    finally:
        handle.close()
    return value, origin


def test_progress_sees_every_step_in_order_and_the_result_is_the_clones(bundle, tmp_path):
    root, dataset, branch, manifest_hash, manifest = bundle
    assert manifest["object_count"] > 3
    seen = []
    ticks = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            ticks[0] += 1

    def progress(text):
        seen.append((text, ticks[0]))

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        with FakeHub(root) as hub:
            dest = str(tmp_path / "clone")
            answer = _morvexdb.hub_clone(dataset, dest, progress=progress, hub_url=hub.url)
    finally:
        stop.set()
        spinner.join()
    assert answer == expected_result(dataset, branch, dest, manifest_hash, manifest)
    assert [text for text, _ in seen] == expected_progress(dataset, branch, manifest_hash, manifest)
    # The Python thread kept running while the clone worked between two events with the lock released.
    assert seen[-1][1] > seen[0][1]
    # No branch named: the card gives the default branch; then its ref, the manifest and the objects one by one
    # in the manifest's order.
    assert hub.requests == [f"/v1/datasets/{dataset}", f"/v1/refs/{dataset}/{branch}",
                            f"/v1/manifests/{manifest_hash}"] + object_requests(manifest)

    value, origin = read_clone(dest)
    assert value["data"]["found"] is True
    assert base64.b64decode(value["data"]["value"]["value"]).decode() == "rewritten 1"
    assert origin["type"] == "remote_origin_result"
    assert origin["data"]["origin"]["dataset"] == dataset
    assert origin["data"]["origin"]["branch"] == branch
    assert origin["data"]["origin"]["manifest_hash"] == manifest_hash
    assert origin["data"]["origin"]["remote_url"].rstrip("/") == hub.url


def test_the_command_form_answers_only_its_result(bundle, tmp_path):
    root, dataset, _, manifest_hash, manifest = bundle
    handle = _morvexdb.Handle.open_cache()
    try:
        with FakeHub(root) as hub:
            dest = str(tmp_path / "dev-clone")
            answer = handle.execute(command("hub_clone", dataset=dataset, branch="dev", dest=dest, hub_url=hub.url))
    finally:
        handle.close()
    assert answer == expected_result(dataset, "dev", dest, manifest_hash, manifest)
    # A named branch needs no card.
    assert hub.requests == [f"/v1/refs/{dataset}/dev", f"/v1/manifests/{manifest_hash}"] + object_requests(manifest)
    value, origin = read_clone(dest, branch="dev")
    assert base64.b64decode(value["data"]["value"]["value"]).decode() == "rewritten 2"
    assert origin["data"]["origin"]["branch"] == "dev"


class CallableFailed(Exception):
    pass


def test_a_failing_callable_lets_the_clone_finish_and_is_raised_afterwards(bundle, tmp_path):
    root, dataset, branch, manifest_hash, _ = bundle
    calls = []

    def progress(text):
        calls.append(text)
        raise CallableFailed("first event")

    with FakeHub(root) as hub:
        dest = tmp_path / "raising"
        with pytest.raises(CallableFailed, match="first event"):
            _morvexdb.hub_clone(dataset, str(dest), progress=progress, hub_url=hub.url)
        assert len(calls) == 1 and '"stage":"resolved"' in calls[0]
        assert read_clone(str(dest))[0]["data"]["found"] is True

        # Not callable at all: the first event's TypeError, after a clone that succeeded.
        dest = tmp_path / "five"
        with pytest.raises(TypeError):
            _morvexdb.hub_clone(dataset, str(dest), progress=5, hub_url=hub.url)
        assert read_clone(str(dest))[1]["data"]["origin"]["manifest_hash"] == manifest_hash

    # The clone's own failure comes first: a hub that went away mid-way.
    calls.clear()
    with FakeHub(root, answers={f"/v1/manifests/{manifest_hash}": (503, "down")}) as hub:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            _morvexdb.hub_clone(dataset, str(tmp_path / "failed"), progress=progress, hub_url=hub.url)
    assert native_status(excinfo)["code"] == "unavailable.executor.hub_transport"
    assert len(calls) == 1


def test_an_engine_requirement_not_met_fails_after_the_resolved_event(tmp_path):
    root = tmp_path / "future"
    dataset, branch, manifest_hash = make_bundle(root, required_engine=">=9.0")
    seen = []
    with FakeHub(root) as hub:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            _morvexdb.hub_clone(dataset, str(tmp_path / "clone"), progress=seen.append, hub_url=hub.url)
    status = native_status(excinfo)
    assert status["code"] == "failed_precondition.executor.hub_clone"
    assert status["retryable"] is False
    assert status["message"] == "bundle requires engine >=9.0; this engine is 1.2.5"
    assert seen == [compact({"type": "hub_clone_progress", "data": {
        "stage": "resolved", "dataset": dataset, "branch": branch, "manifest_hash": manifest_hash}})]
    assert not any(request.startswith("/v1/objects/") for request in hub.requests)


def test_the_hub_is_resolved_before_the_names_are_checked(tmp_path):
    calls = []
    for dataset, hub_url, code in [("-abc", "not a url", "invalid_argument.executor.hub_url"),
                                   ("-abc", None, "invalid_argument.executor.hub_dataset")]:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            _morvexdb.hub_clone(dataset, str(tmp_path / "never"), hub_url=hub_url, progress=calls.append)
        assert native_status(excinfo)["code"] == code
    with FakeHub() as hub:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            _morvexdb.hub_clone("trips", str(tmp_path / "never"), branch="bad..name", hub_url=hub.url)
        assert native_status(excinfo)["code"] == "invalid_argument.executor.hub_branch"
        assert hub.requests == []
    assert calls == []
    assert not (tmp_path / "never").exists()


def test_a_password_in_the_hub_url_is_never_answered(bundle, tmp_path):
    root, dataset, branch, _, _ = bundle
    with FakeHub(root) as hub:
        secret_url = hub.url.replace("http://", "http://ana:s3cret-pw@")
        seen = []
        dest = str(tmp_path / "secret")
        answer = _morvexdb.hub_clone(dataset, dest, hub_url=secret_url, progress=seen.append)
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            _morvexdb.hub_clone("ghost", str(tmp_path / "ghost"), hub_url=secret_url)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    refused = f"http://ana:s3cret-pw@127.0.0.1:{probe.getsockname()[1]}/"
    probe.close()
    with pytest.raises(_morvexdb.MorvexNativeError) as unreachable:
        _morvexdb.hub_clone(dataset, str(tmp_path / "refused"), hub_url=refused)
    handle = _morvexdb.Handle.open_durable(dest)
    try:
        origin = handle.execute(command("remote_get"))
    finally:
        handle.close()
    for text in [answer, *seen, excinfo.value.args[0], unreachable.value.args[0], origin]:
        assert "s3cret-pw" not in text, text
    assert json.loads(origin)["data"]["origin"]["remote_url"].rstrip("/") == hub.url
