"""JSON-document commands refused by their body readers (ValueError) and by the engine's limits."""

import json

import pytest

import _morvexdb
from morvex_test_support import native_status, run

SET_FIELDS = "one of `branch`, `space`, `key`, `path`, `value`"
GET_FIELDS = "one of `branch`, `space`, `key`, `path`, `as_of`, `as_of_time`"
DELETE_FIELDS = "one of `branch`, `space`, `key`, `path`"
KEY_FIELDS = "one of `branch`, `space`, `key`"

# (command text, the reader's message); each is raised as ValueError("invalid command: <message>").
BAD_BODIES = [
    # json_set
    ('{"type":"json_set","key":"d","path":"$"}', "missing field `value`"),
    ('{"type":"json_set","value":1}', "missing field `key`"),
    ('{"type":"json_set","key":"d","value":1}', "missing field `path`"),
    ('{"type":"json_set","value":1,"foo":2}', f"unknown field `foo`, expected {SET_FIELDS}"),
    ('{"type":"json_set","key":"a","key":"b","path":"$","value":1}', "duplicate field `key`"),
    ('{"type":"json_set","branch":null,"key":"d","path":"$","value":1,"branch":"main"}', "duplicate field `branch`"),
    ('{"type":"json_set","key":7,"path":"$","value":1}', "invalid type: integer `7`, expected a string"),
    ('{"type":"json_set","key":null,"path":"$","value":1}', "invalid type: null, expected a string"),
    ('{"type":"json_set","key":"d","path":["a"],"value":1}', "invalid type: sequence, expected a string"),
    ('{"type":"json_set","Key":"d","path":"$","value":1}', f"unknown field `Key`, expected {SET_FIELDS}"),
    ('["json_set"]', "invalid length 2, expected struct variant Command::JsonSet with 5 elements"),
    ('["json_set",null,null]', "invalid length 2, expected struct variant Command::JsonSet with 5 elements"),
    ('["json_set",null,null,"d"]', "invalid length 3, expected struct variant Command::JsonSet with 5 elements"),
    ('["json_set",null,null,"d","$"]', "invalid length 4, expected struct variant Command::JsonSet with 5 elements"),
    ('["json_set",null,null,"d","$",5,6]', "invalid length 6, expected 5 elements in sequence"),
    # json_delete
    ('{"type":"json_delete","key":"d","path":"$","value":1}', f"unknown field `value`, expected {DELETE_FIELDS}"),
    ('{"type":"json_delete","key":"d"}', "missing field `path`"),
    ('["json_delete",null,null,"d"]', "invalid length 3, expected struct variant Command::JsonDelete with 4 elements"),
    ('["json_delete",null,null,"d","$",1]', "invalid length 5, expected 4 elements in sequence"),
    # json_batch_set / json_batch_delete
    ('{"type":"json_batch_set"}', "missing field `entries`"),
    ('{"type":"json_batch_set","entries":null}', "invalid type: null, expected a sequence"),
    ('{"type":"json_batch_set","entries":{}}', "invalid type: map, expected a sequence"),
    ('{"type":"json_batch_set","entries":[{"key":"d","path":"$"}]}', "missing field `value`"),
    ('{"type":"json_batch_set","entries":[["d","$"]]}',
     "invalid length 2, expected struct BatchJsonEntry with 3 elements"),
    ('{"type":"json_batch_set","entries":[[]]}', "invalid length 0, expected struct BatchJsonEntry with 3 elements"),
    ('{"type":"json_batch_set","entries":[["d","$",1,2]]}', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"json_batch_set","entries":[5]}', "invalid type: integer `5`, expected struct BatchJsonEntry"),
    ('{"type":"json_batch_set","entries":[null]}', "invalid type: null, expected struct BatchJsonEntry"),
    ('{"type":"json_batch_set","entries":[["d","$",1],{"key":"d","key":"e","path":"$","value":1}]}',
     "duplicate field `key`"),
    ('{"type":"json_batch_set","entries":[],"entry":1}',
     "unknown field `entry`, expected one of `branch`, `space`, `entries`"),
    ('["json_batch_set",null]', "invalid length 2, expected struct variant Command::JsonBatchSet with 3 elements"),
    ('{"type":"json_batch_delete","entries":[["d"]]}',
     "invalid length 1, expected struct BatchJsonDeleteEntry with 2 elements"),
    ('{"type":"json_batch_delete","entries":[["d","$","x"]]}', "invalid length 3, expected 2 elements in sequence"),
    ('["json_batch_delete",null,null]',
     "invalid length 2, expected struct variant Command::JsonBatchDelete with 3 elements"),
    # json_get, json_history, json_exists
    ('{"type":"json_get","path":"$"}', "missing field `key`"),
    ('{"type":"json_get","key":"d"}', "missing field `path`"),
    ('{"type":"json_get","key":"d","path":"$","as_of":-1}', "invalid value: integer `-1`, expected u64"),
    ('{"type":"json_get","key":"d","path":"$","as_of":1.5}', "invalid type: floating point `1.5`, expected u64"),
    ('{"type":"json_get","key":"d","path":"$","as_of":"5"}', 'invalid type: string "5", expected u64'),
    ('{"type":"json_get","x":1}', f"unknown field `x`, expected {GET_FIELDS}"),
    ('["json_get"]', "invalid length 2, expected struct variant Command::JsonGet with 6 elements"),
    ('["json_get",null,null,"d"]', "invalid length 3, expected struct variant Command::JsonGet with 6 elements"),
    ('["json_get",null,null,"d","$",1,2,3]', "invalid length 7, expected 6 elements in sequence"),
    ('{"type":"json_history","key":"d","as_of":1}', f"unknown field `as_of`, expected {KEY_FIELDS}"),
    ('{"type":"json_exists","key":"d","path":"$"}', f"unknown field `path`, expected {KEY_FIELDS}"),
    ('["json_history"]', "invalid length 2, expected struct variant Command::JsonHistory with 3 elements"),
    ('["json_exists",null,null,"d",1]', "invalid length 4, expected 3 elements in sequence"),
    # json_batch_exists, json_batch_get
    ('["json_batch_exists",null]', "invalid length 2, expected struct variant Command::JsonBatchExists with 3 elements"),
    ('{"type":"json_batch_exists","keys":[1]}', "invalid type: integer `1`, expected a string"),
    ('{"type":"json_batch_exists","keys":"d"}', 'invalid type: string "d", expected a sequence'),
    ('{"type":"json_batch_get","entries":[["d"]]}',
     "invalid length 1, expected struct BatchJsonGetEntry with 2 elements"),
    ('{"type":"json_batch_get","entries":[["d","$","x"]]}', "invalid length 3, expected 2 elements in sequence"),
    ('{"type":"json_batch_get","entries":["d"]}', 'invalid type: string "d", expected struct BatchJsonGetEntry'),
    ('{"type":"json_batch_get","entries":[["a","$"],["b","$"],{"path":"$"}]}', "missing field `key`"),
    ('{"type":"json_batch_get","entries":[],"keys":[]}',
     "unknown field `keys`, expected one of `branch`, `space`, `entries`, `as_of`, `as_of_time`"),
    # json_list, json_scan, json_count, json_sample
    ('["json_sample",null,null,"user:",5,1]', "invalid length 5, expected 4 elements in sequence"),
    ('["json_list",1,2,3,4,5,6,7,8]', "invalid type: integer `1`, expected a string"),
    ('{"type":"json_list","limit":null,"limit":5}', "duplicate field `limit`"),
    ('{"type":"json_scan","prefix":"a"}', "unknown field `prefix`, expected one of `branch`, `space`, `start`, `limit`"),
    ('{"type":"json_sample","limit":3}', "unknown field `limit`, expected one of `branch`, `space`, `prefix`, `count`"),
    ('{"type":"json_count","cursor":"k"}',
     "unknown field `cursor`, expected one of `branch`, `space`, `prefix`, `as_of`, `as_of_time`"),
    ('{"type":"json_list","Limit":5}',
     "unknown field `Limit`, expected one of `branch`, `space`, `prefix`, `cursor`, `limit`, `as_of`, `as_of_time`"),
    ('{"type":"json_list","limit":-1}', "invalid value: integer `-1`, expected u64"),
    ('{"type":"json_sample","count":"10"}', 'invalid type: string "10", expected u64'),
    ('{"type":"json_count","prefix":7}', "invalid type: integer `7`, expected a string"),
    # the first fault in the text decides
    ('{"type":"json_scan","limit":-1,"prefix":"a"}', "invalid value: integer `-1`, expected u64"),
    ('{"type":"json_scan","prefix":"a","limit":-1}',
     "unknown field `prefix`, expected one of `branch`, `space`, `start`, `limit`"),
    # json_create_index, json_drop_index, json_list_indexes
    ('["json_drop_index"]', "invalid length 2, expected struct variant Command::JsonDropIndex with 3 elements"),
    ('["json_create_index",null,null,"status","$.status"]',
     "invalid length 4, expected struct variant Command::JsonCreateIndex with 5 elements"),
    ('["json_list_indexes",null,null,null]', "invalid length 3, expected 2 elements in sequence"),
    ('["json_create_index",1,2,3,4,5,6,7]', "invalid type: integer `1`, expected a string"),
    ('["json_create_index",null,null,"n","$","tag",6,7]', "invalid length 7, expected 5 elements in sequence"),
    ('{"type":"json_create_index","index_type":"tag"}', "missing field `name`"),
    ('{"type":"json_create_index","index_type":5}', "invalid type: integer `5`, expected string or map"),
    ('{"type":"json_create_index","path":"$"}',
     "unknown field `path`, expected one of `branch`, `space`, `name`, `field_path`, `index_type`"),
    ('{"type":"json_create_index","name":"n","field_path":"$","index_type":"Numeric"}',
     "unknown variant `Numeric`, expected one of `numeric`, `tag`, `text`"),
    ('{"type":"json_create_index","name":"n","field_path":"$","index_type":{"text":1}}',
     "invalid type: integer `1`, expected unit"),
    ('{"type":"json_create_index","name":"n","field_path":"$","index_type":{}}',
     "invalid value: map, expected map with a single key"),
    ('{"type":"json_create_index","name":"n","field_path":"$","index_type":null}',
     "invalid type: null, expected string or map"),
    ('{"type":"json_drop_index","name":"n","Name":"m"}', "unknown field `Name`, expected one of `branch`, `space`, `name`"),
    ('{"type":"json_list_indexes","name":"x"}', "unknown field `name`, expected `branch` or `space`"),
]


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def test_bad_bodies_raise_value_error_with_the_readers_message(handle):
    run(handle, "json_set", key="d", path="$", value={"kept": True})
    for text, message in BAD_BODIES:
        with pytest.raises(ValueError) as info:
            handle.execute(text)
        assert str(info.value) == f"invalid command: {message}", text
    # Nothing ran: the document is as it was and no index exists.
    assert json.loads(run(handle, "json_get", key="d", path="$"))["data"]["value"]["value"] == {"kept": True}
    assert json.loads(run(handle, "json_list_indexes"))["data"]["items"] == []


def test_good_bodies_read_in_both_forms(handle):
    # Object and array forms of one command answer alike; null optionals are absent.
    pairs = [
        ('{"type":"json_set","key":"d","path":"$","value":{"a":1},"branch":null,"space":null}',
         '["json_set",null,null,"d2","$",{"a":1}]'),
        ('{"type":"json_get","key":"d","path":"$.a"}', '["json_get",null,null,"d2","$.a"]'),
        ('{"type":"json_exists","key":"d"}', '["json_exists",null,null,"d2"]'),
        ('{"type":"json_count"}', '["json_count"]'),
        ('{"type":"json_list_indexes"}', '["json_list_indexes"]'),
        ('{"type":"json_create_index","name":"s","field_path":"$.a","index_type":{"text":null}}',
         '["json_create_index",null,null,"t","$.a",{"text":{}}]'),
    ]
    for obj, arr in pairs:
        a = json.loads(handle.execute(obj))
        b = json.loads(handle.execute(arr))
        assert a["type"] == b["type"]
        if a["type"] in ("json_versioned_value", "bool"):
            assert (a["data"] == b["data"]) or a["data"]["value"]["value"] == b["data"]["value"]["value"]
    assert json.loads(handle.execute('["json_scan","default"]'))["data"]["items"][0]["key"] == "d"
    assert json.loads(handle.execute('["json_list",null,null,null,null,1]'))["data"] == {
        "items": ["d"], "has_more": True, "cursor": "d"}
    # A batch entry's unknown keys are skipped.
    out = json.loads(handle.execute(
        '{"type":"json_batch_set","entries":[{"key":"d","path":"$.b","value":2,"note":"x","type":1}]}'))
    assert out["data"]["status"] == "ok"
    out = json.loads(handle.execute('{"type":"json_batch_delete","entries":[{"key":"d","path":"$.b","value":9}]}'))
    assert out["data"]["items"][0]["effect"]["kind"] == "deleted"


# Fields the readers take but the engine refuses, with the engine's code and message.
ENGINE_REFUSALS = [
    ({"type": "json_set", "key": "", "path": "$", "value": 1},
     "invalid_argument.engine.json_document_id", "JSON document id must not be empty"),
    ({"type": "json_set", "key": "a\nb", "path": "$", "value": 1},
     "invalid_argument.engine.json_document_id", "JSON document id contains an unsupported control byte"),
    ({"type": "json_set", "key": "x" * 65536, "path": "$", "value": 1},
     "invalid_argument.engine.json_document_id", "JSON document id is too long"),
    ({"type": "json_set", "key": "d", "path": "$..a", "value": 1},
     "invalid_argument.engine.json_path", "recursive descent is not supported in JSON path"),
    ({"type": "json_set", "key": "d", "path": "$.a b", "value": 1}, "invalid_argument.engine.json_path",
     "unsupported character in JSON path; use bracket notation (e.g. [\"my.key\"]) to address keys with dots, "
     "spaces, or other characters outside [A-Za-z0-9_-]"),
    ({"type": "json_set", "key": "d", "path": "$" + "[0]" * 257, "value": 1},
     "invalid_argument.engine.json_path_too_long", "JSON path has too many segments"),
    ({"type": "json_set", "key": "d", "path": "$", "value": [[[]]]}, None, None),  # fine: depth 3
    ({"type": "json_get", "key": "", "path": "$.a b"},
     "invalid_argument.engine.json_document_id", "JSON document id must not be empty"),
    ({"type": "json_exists", "key": ""}, "invalid_argument.engine.json_document_id", "JSON document id must not be empty"),
    ({"type": "json_list", "cursor": ""}, "invalid_argument.engine.json_document_id", "JSON document id must not be empty"),
    ({"type": "json_scan", "start": ""}, "invalid_argument.engine.json_document_id", "JSON document id must not be empty"),
    ({"type": "json_count", "prefix": "p" * 65536},
     "invalid_argument.engine.json_document_id", "JSON document id is too long"),
    ({"type": "json_set", "key": "d", "path": "$.a[5]", "value": 1},
     "invalid_argument.engine.json_path_not_found", "JSON path not found"),
    ({"type": "json_set", "key": "d", "path": "$.a.b", "value": 1},
     "invalid_argument.engine.json_path_type", "JSON path expected object"),
    ({"type": "json_set", "key": "d", "path": "$[0]", "value": 1},
     "invalid_argument.engine.json_path_type", "JSON path expected array"),
    ({"type": "json_get", "key": "d", "path": "$", "branch": "nope"}, "not_found.engine.branch",
     "branch `nope` does not exist"),
    ({"type": "json_set", "key": "d", "path": "$", "value": 1, "space": "_system_"},
     "invalid_argument.engine.product_space_reserved", "product space is reserved for engine control data"),
]


def test_engine_refusals_change_nothing(handle):
    run(handle, "json_set", key="d", path="$", value={"a": [1]})
    before = run(handle, "json_get", key="d", path="$")
    for command, code, message in ENGINE_REFUSALS:
        if code is None:
            continue
        with pytest.raises(_morvexdb.MorvexNativeError) as info:
            handle.execute(json.dumps(command))
        status = native_status(info)
        assert (status["code"], status["message"]) == (code, message), command
    assert run(handle, "json_get", key="d", path="$") == before
    assert json.loads(run(handle, "json_count"))["data"] == 1
    # Tab, carriage return and DEL pass; an empty prefix lists everything.
    run(handle, "json_set", key="t\t\r\x7f", path="$", value=1)
    assert json.loads(run(handle, "json_count", prefix=""))["data"] == 2


def test_value_limits_are_refused_and_the_document_is_unchanged(handle):
    run(handle, "json_set", key="d", path="$", value={"a": 1})
    before = run(handle, "json_get", key="d", path="$")
    deep = "[" * 100 + "]" * 100  # 101 levels with the object around it below
    cases = [
        ('{"type":"json_set","key":"d","path":"$.a","value":' + deep + "}",
         "invalid_argument.engine.json_document_too_deep", "JSON document exceeds the maximum nesting depth"),
        ('{"type":"json_set","key":"d","path":"$","value":' + "[" * 101 + "]" * 101 + "}",
         "invalid_argument.engine.json_document_too_deep", "JSON document exceeds the maximum nesting depth"),
    ]
    for text, code, message in cases:
        with pytest.raises(_morvexdb.MorvexNativeError) as info:
            handle.execute(text)
        status = native_status(info)
        assert (status["code"], status["message"]) == (code, message)
    assert run(handle, "json_get", key="d", path="$") == before
    # 100 levels are accepted.
    run(handle, "json_set", key="e", path="$", value=json.loads("[" * 100 + "]" * 100))
    # A batch entry with a too-deep value is an error item; the others commit.
    out = json.loads(handle.execute(
        '{"type":"json_batch_set","entries":[["f","$",1],["g","$",' + "[" * 101 + "]" * 101 + "]]}"))["data"]
    assert [i["status"] for i in out["items"]] == ["ok", "error"]
    assert out["items"][1]["error"]["code"] == "invalid_argument.engine.json_document_too_deep"
    assert out["items"][1]["result"] == {"document_version": None}
