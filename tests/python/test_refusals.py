"""Refused commands through _morvexdb.Handle: whole error statuses, reader errors, closed and
unconstructible handles, and the stored data unchanged after every refusal."""

import json
import re

import pytest

import _morvexdb
from morvex_test_support import DOCS_BASE, b64, command, native_status, run

KEY = b64("key")


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    run(h, "kv_put", key=KEY, value=b64("kept"))
    yield h
    h.close()


def snapshot(h):
    return (h.execute(command("kv_history", key=KEY)), h.execute(command("kv_get", key=b64("other"))))


# (command text, code, class, retry_policy, commit_outcome, message, suggested_fix)
DOMAIN_REFUSALS = [
    (command("kv_put", key="", value=b64("v")), "invalid_argument.engine.kv_key", "invalid_argument", "never",
     "not_started", "KV key must not be empty", None),
    (command("kv_get", key=[]), "invalid_argument.engine.kv_key", "invalid_argument", "never", "not_started",
     "KV key must not be empty", None),
    (command("kv_delete", key=KEY, branch="no-such-branch"), "not_found.engine.branch", "not_found",
     "never", "not_applicable", "branch `no-such-branch` does not exist",
     "List branches or use the default branch, then retry with an existing branch name."),
    ('{"type":"kv_get","key":"' + KEY + '","as_of":18446744073709551616}', "invalid_argument.executor.json_number",
     "invalid_argument", "never", "not_started", "a JSON integer is outside the supported i64/u64 range",
     "Use an integer within the i64/u64 range, or encode the value as a string."),
    # Before parsing: the guard refuses even a text the reader would refuse.
    ('{"type":"kv_nonsense","n":18446744073709551616', "invalid_argument.executor.json_number",
     "invalid_argument", "never", "not_started", "a JSON integer is outside the supported i64/u64 range",
     "Use an integer within the i64/u64 range, or encode the value as a string."),
]


@pytest.mark.parametrize("text,code,klass,retry,outcome,message,fix", DOMAIN_REFUSALS)
def test_domain_refusals_carry_the_whole_status(handle, text, code, klass, retry, outcome, message, fix):
    before = snapshot(handle)
    references = set()
    for _ in range(2):
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            handle.execute(text)
        status = native_status(excinfo)
        assert status["code"] == code
        assert status["class"] == klass
        assert status["retry_policy"] == retry
        assert status["retryable"] is (retry in ("after_state_change", "same_request", "idempotent_only"))
        assert status["commit_outcome"] == outcome
        assert status["message"] == message
        if fix is not None:
            assert status["suggested_fix"] == fix
        assert status["suggested_fix"]
        assert status["docs_url"] == DOCS_BASE + code
        assert re.fullmatch(r"\S+", status["reference_id"])
        references.add(status["reference_id"])
    assert len(references) == 2, "every refusal gets a fresh reference id"
    assert snapshot(handle) == before


def test_a_number_inside_a_string_passes_the_guard(handle):
    text = '{"type":"kv_get","key":"' + KEY + '","space":"18446744073709551616"}'
    assert handle.execute(text) == '{"type":"kv_versioned_value","data":{"found":false,"value":null}}'


UNKNOWN_FIELD = {
    "kv_put": "unknown field `x`, expected one of `branch`, `space`, `key`, `value`",
    "kv_get": "unknown field `x`, expected one of `branch`, `space`, `key`, `as_of`, `as_of_time`",
    "kv_delete": "unknown field `x`, expected one of `branch`, `space`, `key`",
    "kv_exists": "unknown field `x`, expected one of `branch`, `space`, `key`",
    "kv_history": "unknown field `x`, expected one of `branch`, `space`, `key`",
}
ARRAY_LENGTH = {
    "kv_put": ("struct variant Command::KvPut with 4 elements", 4),
    "kv_get": ("struct variant Command::KvGet with 5 elements", 5),
    "kv_delete": ("struct variant Command::KvDelete with 3 elements", 3),
    "kv_exists": ("struct variant Command::KvExists with 3 elements", 3),
    "kv_history": ("struct variant Command::KvHistory with 3 elements", 3),
}

READER_REFUSALS = [
    ('{"type":"ping","x":1}', "unknown field `x`"),
    ('{"type":"kv_put","key":"' + KEY + '"}', "missing field `value`"),
    ('{"type":"kv_put"}', "missing field `key`"),
    ('{"type":"kv_get","branch":null,"branch":"main","key":"' + KEY + '"}', "duplicate field `branch`"),
    ('{"type":"kv_exists","key":"' + KEY + '","as_of":1}',
     "unknown field `as_of`, expected one of `branch`, `space`, `key`"),
    ('{"type":"kv_get","key":"' + KEY + '","as_of":-1}', "invalid value: "),
    ('{"type":"kv_get","key":"' + KEY + '","as_of":1.0}', "invalid type: "),
    ('["kv_put"]', "invalid length 2, expected struct variant Command::KvPut with 4 elements"),
    ('["kv_put",null,null,"' + KEY + '"]', "invalid length 3, expected struct variant Command::KvPut with 4 elements"),
    ('["kv_put",null,null,"' + KEY + '","' + KEY + '",1]', "invalid length 5, expected 4 elements in sequence"),
    ('["kv_delete",null,null,"' + KEY + '",1]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"kv_put","key":"a2V","value":"' + KEY + '"}', "invalid base64 bytes: "),
    ('{"type":"kv_put","key":[256],"value":"' + KEY + '"}', "invalid value: "),
    ('{"key":"' + KEY + '"}', ""),
    ("not json", ""),
]
# Vector bodies: the reader's exact messages reach Python unchanged.
READER_REFUSALS += [
    ('{"type":"vector_create_collection","collection":"d","dimension":3.0,"metric":"cosine"}',
     "invalid type: floating point `3.0`, expected u64"),
    ('{"type":"vector_create_collection","collection":"d","dimension":3}', "missing field `metric`"),
    ('{"type":"vector_delete_collection","collection":"d","force":null}', "invalid type: null, expected a boolean"),
    ('{"type":"vector_upsert","collection":"c","key":"k","vectors":[1]}',
     "unknown field `vectors`, expected one of `branch`, `space`, `collection`, `key`, `vector`, `text`, `metadata`"),
    ('{"type":"vector_upsert","collection":"c","key":"k","metadata":null,"metadata":{}}',
     "duplicate field `metadata`"),
    ('["vector_update_metadata",null,null,"c","k"]',
     "invalid length 4, expected struct variant Command::VectorUpdateMetadata with 5 elements"),
    ('["vector_delete_all",null,null,"c",1]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"vector_delete_by_filter","collection":"c","filter":{"conditions":[{"field":"a","op":"ne"}]}}',
     "unknown variant `ne`, expected `eq`"),
    ('{"type":"vector_batch_upsert","collection":"c","entries":[["a"]]}',
     "invalid length 1, expected struct BatchVectorEntry with 3 elements"),
]
# Graph bodies: the reader's exact messages, nested records' included, reach Python unchanged.
READER_REFUSALS += [
    ('{"type":"graph_add_node","graph":"g","node_id":"a","colour":"red"}',
     "unknown field `colour`, expected one of `branch`, `space`, `graph`, `node_id`, `properties`, `binding`, "
     "`object_type`"),
    ('["graph_create","main"]', "invalid length 2, expected struct variant Command::GraphCreate with 3 elements"),
    ('{"type":"graph_delete","graph":"g","force":null}', "invalid type: null, expected a boolean"),
    ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":"forward"}',
     "unknown variant `forward`, expected one of `outgoing`, `incoming`, `both`"),
    ('{"type":"graph_batch_write","graph":"g","operations":null}', "invalid type: null, expected a sequence"),
    ('{"type":"graph_define_object_type","graph":"g","name":"P","properties":null}',
     "invalid type: null, expected a map"),
    ('{"type":"graph_define_object_type","graph":"g","name":"P","properties":{"a":null}}',
     "invalid type: null, expected struct GraphPropertyDef"),
    ('["graph_define_link_type",null,null,"g","k","A"]',
     "invalid length 5, expected struct variant Command::GraphDefineLinkType with 8 elements"),
    ('{"type":"graph_delete_link_type","graph":"g","name":"k","properties":{}}',
     "unknown field `properties`, expected one of `branch`, `space`, `graph`, `name`"),
    ('{"type":"graph_nodes_by_type","graph":"g"}', "missing field `object_type`"),
]
# Graph analytics, bulk-insert and delete-policy bodies.
READER_REFUSALS += [
    ('{"type":"graph_bfs","graph":"g"}', "missing field `start`"),
    ('["graph_bfs",null,null,"g"]', "invalid length 3, expected struct variant Command::GraphBfs with 11 elements"),
    ('{"type":"graph_cdlp","graph":"g","max_iterations":10.0}', "invalid type: floating point `10.0`, expected u64"),
    ('{"type":"graph_pagerank","graph":"g","personalization":{"a":null}}', "invalid type: null, expected f64"),
    ('{"type":"graph_bulk_insert","graph":"g","nodes":null}', "invalid type: null, expected a sequence"),
    ('{"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"s","key":"k"},"policy":"delete"}',
     "unknown variant `delete`, expected one of `cascade`, `detach`, `keep_dangling`"),
]
for kind, message in UNKNOWN_FIELD.items():
    READER_REFUSALS.append(('{"type":"' + kind + '","key":"' + KEY + '","x":1}', message))
    READER_REFUSALS.append(('{"x":1,"key":"' + KEY + '","type":"' + kind + '"}', message))
for kind, (expected, count) in ARRAY_LENGTH.items():
    READER_REFUSALS.append((json.dumps([kind] + [None, None, KEY, KEY, None, None][:count] + [None]),
                            f"invalid length {count + 1}, expected {count} elements in sequence"))


@pytest.mark.parametrize("text,message_start", READER_REFUSALS)
def test_unreadable_commands_raise_value_error(handle, text, message_start):
    before = snapshot(handle)
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value).startswith("invalid command: " + message_start), str(excinfo.value)
    assert snapshot(handle) == before


def test_closed_handle_raises_runtime_error_and_close_is_idempotent():
    h = _morvexdb.Handle.open_cache()
    assert h.close() is None
    calls = [
        lambda: h.execute(command("kv_get", key=KEY)),
        lambda: h.execute(command("kv_put", key=KEY, value=KEY)),
        lambda: h.set_scope(branch="main"),
        lambda: h.set_scope(),
        h.default_branch,
        h.default_space,
    ]
    for call in calls:
        with pytest.raises(RuntimeError) as excinfo:
            call()
        assert str(excinfo.value) == "database handle is closed"
    assert h.close() is None
    # A reader error still comes first: the text is read before the handle is looked at.
    with pytest.raises(ValueError):
        h.execute('{"type":"ping","x":1}')


def test_handle_has_no_constructor():
    with pytest.raises(TypeError) as excinfo:
        _morvexdb.Handle()
    assert str(excinfo.value) == "No constructor defined for Handle"


@pytest.mark.parametrize("call", [
    lambda h: h.execute(b'{"type":"ping"}'),
    lambda h: h.execute(None),
    lambda h: h.execute(),
    lambda h: h.set_scope(branch=b"main"),
    lambda h: h.set_scope(space=1),
])
def test_arguments_of_the_wrong_type_are_refused_before_any_work(handle, call):
    before = snapshot(handle)
    with pytest.raises(TypeError):
        call(handle)
    assert snapshot(handle) == before


PING = '{"type":"ping"}'
PONG = '{"type":"pong","data":{"version":"1.2.5"}}'


@pytest.mark.parametrize("call", [
    lambda h: h.execute(PING),
    lambda h: h.execute(command_json=PING),
    lambda h: _morvexdb.Handle.execute(h, PING),
    lambda h: _morvexdb.Handle.execute(h, command_json=PING),
    lambda h: h.execute(*[PING]),
    lambda h: h.execute(**{"command_json": PING}),
])
def test_every_spelling_of_one_command_argument_runs_the_command(handle, call):
    assert call(handle) == PONG


# Call shapes with a missing, extra or unknown argument, or a first argument that is
# no handle: each gets the binding's own refusal naming the accepted signature.
@pytest.mark.parametrize("call", [
    lambda h: h.execute(),
    lambda h: h.execute(PING, PING),
    lambda h: h.execute(PING, command_json=PING),
    lambda h: h.execute(command=PING),
    lambda h: h.execute(command_json=PING, other=1),
    lambda h: _morvexdb.Handle.execute(PING),
    lambda h: _morvexdb.Handle.execute(1, PING),
    lambda h: _morvexdb.Handle.execute(command_json=PING),
])
def test_calls_of_another_shape_get_the_signature_refusal(handle, call):
    before = snapshot(handle)
    with pytest.raises(TypeError) as excinfo:
        call(handle)
    message = str(excinfo.value)
    assert message.startswith("execute(): incompatible function arguments."), message
    assert "(self: _morvexdb.Handle, command_json: object) -> str" in message
    assert snapshot(handle) == before


def test_a_failure_inside_a_command_leaves_as_its_python_exception(handle):
    with pytest.raises(ValueError, match="^invalid command: "):
        handle.execute('{"type":"ping","x":1}')
    with pytest.raises(TypeError, match="^execute\\(\\): argument 'command_json' must be str, not bytes$"):
        handle.execute(command_json=b"{}")
    with pytest.raises(UnicodeEncodeError):
        handle.execute("\ud800")
    with pytest.raises(_morvexdb.MorvexNativeError):
        handle.execute(command("kv_delete", key=KEY, branch="no-such-branch"))
    assert handle.execute(PING) == PONG
