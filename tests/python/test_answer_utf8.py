"""Every answer is UTF-8, whatever bytes the input it quotes holds: column names from CSV, JSON-lines
and Parquet files, a `key_column` beside them, a provider's and a hub's error body. A byte that is not
UTF-8 is written as the text \\xhh (lower-case hex), so each refusal still reads as JSON with its code
and commit outcome, in process and through an IPC owner, and the module never raises a decoding
error."""

import json
import re

import pytest
import _morvexdb
from fake_hub import FakeHub
from fake_inference_provider import FakeProvider, isolated_inference_env
from morvex_test_support import runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)
from parquet_fixture import parquet_file
from test_ipc_client import Child

KEY_COLUMN = "invalid_argument.executor.arrow_key_column"
HUB_PROBLEM = (b'{"type":"about:blank","title":"caf\xff down","status":404,'
               b'"error_code":"MORVEX-API-RESOURCE-NOT-FOUND"}')


def import_of(path, **fields):
    return {"type": "arrow_import", "file_path": str(path), "target": "json", **fields}


def file_cases(tmp_path):
    """(what, command, code, bytes the message must show escaped); code None: any code."""
    def made(name, data):
        path = tmp_path / name
        path.write_bytes(data)
        return path
    return [
        ("a CSV column name", import_of(made("name.csv", b"k\xfe,v\n1,2\n")), KEY_COLUMN, "k\\xfe"),
        ("a CSV column name beside a key_column", import_of(made("key.csv", b"id,v\xff\n1,2\n"), key_column="nope"),
         KEY_COLUMN, "v\\xff"),
        ("a UTF-16BE CSV file", import_of(made("wide.csv", "k,v\n1,2\n".encode("utf-16-be"))), None, None),
        # Its mark no longer reaches a column name: the file is refused by its encoding.
        ("a UTF-16BE CSV file with its mark", import_of(made("mark.csv", "\ufeffk,v\n1,2\n".encode("utf-16-be"))),
         None, "UTF-16 text is not read"),
        ("a JSON-lines column name", import_of(made("name.jsonl", b'{"v\xff": 1}\n')), None, None),
        ("a Parquet column name", import_of(made("name.parquet", parquet_file([(b"v\xff", "int64", [1])]))),
         KEY_COLUMN, "v\\xff"),
        ("a Parquet column name beside a key_column",
         import_of(made("key.parquet", parquet_file([("id", "int64", [1]), (b"v\xff", "int64", [2])])),
                   key_column="nope"),
         KEY_COLUMN, "v\\xff"),
    ]


def remote_cases(hub, provider):
    return [
        ("a hub's error body", {"type": "hub_info", "hub_url": hub.url}, None, None),
        ("a provider's error body",
         {"type": "inference_generate", "model": "openai:gpt-4o-mini", "request": {"prompt": "hi"}}, None, None),
    ]


def assert_status_text(what, text, code, shown):
    """`text`, a refusal's status, is JSON with its code and commit outcome, and shows `shown`."""
    assert isinstance(text, str), what
    text.encode("utf-8")  # a str from valid UTF-8 always encodes back
    status = json.loads(text)
    assert re.fullmatch(r"[a-z_]+(\.[a-z_0-9]+)+", status["code"]), (what, status)
    if code is not None:
        assert status["code"] == code, (what, status)
    assert status["commit_outcome"] in {"not_started", "not_applicable", "not_committed"}, (what, status)
    if shown is not None:
        assert shown in status["message"], (what, status["message"])
    return status


def refusal_text(handle, command):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute(json.dumps(command))
    return excinfo.value.args[0]


@pytest.fixture
def remotes(monkeypatch, tmp_path):
    provider = FakeProvider()
    provider.answer = lambda path, headers, body: (
        400, "application/json", b'{"error":{"type":"invalid_request_error","message":"caf\xc3 refused \xff"}}')
    isolated_inference_env(monkeypatch, tmp_path, provider.url())
    monkeypatch.setenv("OPENAI_API_KEY", "sk-utf8-test-1")
    with FakeHub(answers={"/v1/info": (404, HUB_PROBLEM)}) as hub:
        yield hub, provider
    provider.close()


def test_refusals_quoting_bytes_that_are_not_utf8_are_json_in_process(tmp_path, remotes):
    handle = _morvexdb.Handle.open_cache()
    try:
        for what, command, code, shown in file_cases(tmp_path) + remote_cases(*remotes):
            assert_status_text(what, refusal_text(handle, command), code, shown)
    finally:
        handle.close()


def test_refusals_quoting_bytes_that_are_not_utf8_are_json_through_an_owner(tmp_path, remotes):
    owner = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        child = Child(tmp_path / "db", mode="client")
        assert child.first == {"ready": True}
        for what, command, code, shown in file_cases(tmp_path) + remote_cases(*remotes):
            answer = child.ask(json.dumps(command))
            assert "err" in answer, (what, answer)
            theirs = assert_status_text(what, answer["err"], code, shown)
            ours = assert_status_text(what, refusal_text(owner, command), code, shown)
            assert (theirs["code"], theirs["message"]) == (ours["code"], ours["message"]), what
        child.close()
    finally:
        owner.close()


def test_well_formed_text_in_names_is_kept_as_it_is(tmp_path):
    path = tmp_path / "accents.csv"
    path.write_bytes("k\u00e9\u20ac\U0001f600,v\n1,2\n".encode())
    handle = _morvexdb.Handle.open_cache()
    try:
        status = assert_status_text("well-formed", refusal_text(handle, import_of(path)), KEY_COLUMN, None)
        assert "k\u00e9\u20ac\U0001f600 (Int64)" in status["message"], status["message"]
        assert "\\x" not in status["message"]
    finally:
        handle.close()
