"""Space commands through _morvexdb.Handle: exact results, the deletion refusals and bound, and
every row left in place after a refused deletion."""

import json

import pytest

import _morvexdb
from morvex_test_support import b64, commit_text, native_status, run


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def effect_text(kind, applied, matched, count):
    return (f'{{"applied":{json.dumps(applied)},"kind":"{kind}","matched":{json.dumps(matched)},'
            f'"affected_count":{count}}}')


def refusal(h, kind, **fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(h, kind, **fields)
    status = native_status(excinfo)
    return status["code"], status["message"]


def fill(h, space, count):
    for i in range(count):
        run(h, "kv_put", space=space, key=b64(f"k{i:05d}"), value=b64("v"))


def rows(h, space, count):
    return [json.loads(run(h, "kv_get", space=space, key=b64(f"k{i:05d}")))["data"]["found"] for i in range(count)]


def test_create_list_exists_delete_answer_their_exact_results(handle):
    assert run(handle, "space_list") == '{"type":"space_list","data":{"items":["default"],"has_more":false,"cursor":null}}'
    assert run(handle, "space_exists", space="s") == '{"type":"bool","data":false}'

    created = run(handle, "space_create", space="s")
    commit = json.loads(created)["data"]["commit"]
    assert (commit["put_count"], commit["delete_count"]) == (1, 0)
    assert created == ('{"type":"space_create_result","data":{"space":"s","effect":'
                       + effect_text("created", True, False, 1) + ',"commit":' + commit_text(commit) + "}}")
    # Registering again, and registering "default", write nothing.
    for space in ["s", "default"]:
        assert run(handle, "space_create", space=space) == (
            '{"type":"space_create_result","data":{"space":"' + space + '","effect":'
            + effect_text("unchanged", False, True, 0) + "}}")
    assert run(handle, "space_exists", space="s") == '{"type":"bool","data":true}'
    assert handle.execute('["space_list",null]') == (
        '{"type":"space_list","data":{"items":["default","s"],"has_more":false,"cursor":null}}')
    assert handle.execute('["space_list","default"]') == handle.execute('{"type":"space_list"}')

    deleted = run(handle, "space_delete", space="s")
    commit = json.loads(deleted)["data"]["commit"]
    assert (commit["put_count"], commit["delete_count"]) == (0, 0)
    assert deleted == ('{"type":"space_delete_result","data":{"space":"s","force":false,"deleted_rows":0,"effect":'
                       + effect_text("deleted", True, True, 1) + ',"commit":' + commit_text(commit) + "}}")
    assert run(handle, "space_delete", space="never", force=True) == (
        '{"type":"space_delete_result","data":{"space":"never","force":true,"deleted_rows":0,"effect":'
        + effect_text("not_found", False, False, 0) + "}}")
    assert run(handle, "space_exists", space="s") == '{"type":"bool","data":false}'

    # Spaces belong to one branch.
    run(handle, "branch_create", branch="b")
    run(handle, "space_create", branch="b", space="only_b")
    assert json.loads(run(handle, "space_list", branch="b"))["data"]["items"] == ["default", "only_b"]
    assert json.loads(run(handle, "space_list"))["data"]["items"] == ["default"]
    handle.set_scope(branch="b")
    assert run(handle, "space_exists", space="only_b") == '{"type":"bool","data":true}'


def test_a_non_empty_space_needs_force_and_a_refusal_keeps_every_row(handle):
    run(handle, "space_create", space="s")
    fill(handle, "s", 3)
    assert refusal(handle, "space_delete", space="s") == (
        "failed_precondition.engine.space_not_empty",
        "product space `s` contains visible data; retry with force=true to delete it")
    assert rows(handle, "s", 3) == [True] * 3
    deleted = json.loads(run(handle, "space_delete", space="s", force=True))["data"]
    assert (deleted["force"], deleted["deleted_rows"], deleted["commit"]["delete_count"]) == (True, 3, 3)
    # The space is gone with its rows; registered again it is empty.
    run(handle, "space_create", space="s")
    assert rows(handle, "s", 3) == [False] * 3


def test_force_delete_is_one_commit_up_to_the_storage_bound(handle):
    run(handle, "space_create", space="big")
    fill(handle, "big", 4095)
    # 4,095 rows and the two catalog rows do not fit in one commit: refused whole.
    assert refusal(handle, "space_delete", space="big", force=True) == (
        "invalid_argument.engine.space_delete_too_large", "space delete would require 4097 mutations; maximum is 4096")
    assert all(rows(handle, "big", 4095))
    run(handle, "kv_delete", space="big", key=b64("k04094"))
    deleted = json.loads(run(handle, "space_delete", space="big", force=True))["data"]
    assert deleted["deleted_rows"] == 4094
    assert (deleted["commit"]["put_count"], deleted["commit"]["delete_count"]) == (0, 4094)
    assert run(handle, "space_exists", space="big") == '{"type":"bool","data":false}'


def test_refused_space_commands(handle):
    fill(handle, "default", 1)
    cases = [
        ("space_delete", {"space": "default", "force": True}, "invalid_argument.engine.space_delete_default",
         "default product space cannot be deleted"),
        ("space_delete", {"space": "_system_"}, "invalid_argument.engine.product_space_reserved",
         "product space is reserved for engine control data"),
        ("space_create", {"space": "_x"}, "invalid_argument.engine.product_space_reserved",
         "product space is reserved for engine control data"),
        ("space_exists", {"space": "s", "branch": "nope"}, "not_found.engine.branch", "branch `nope` does not exist"),
        ("space_list", {"branch": "nope"}, "not_found.engine.branch", "branch `nope` does not exist"),
    ]
    for kind, fields, code, message in cases:
        assert refusal(handle, kind, **fields) == (code, message), (kind, fields)
    assert refusal(handle, "space_create", space="")[0] == "invalid_argument.engine.product_space"
    assert refusal(handle, "space_list", branch="")[0] == "invalid_argument.engine.branch_name"
    assert rows(handle, "default", 1) == [True]


BAD_BODIES = [
    ('{"type":"space_list","space":"s"}', "unknown field `space`, expected `branch`"),
    ('["space_list","a","b"]', "invalid length 2, expected 1 element in sequence"),
    ('{"type":"space_create","branch":"b"}', "missing field `space`"),
    ('["space_create","s"]', "invalid length 1, expected struct variant Command::SpaceCreate with 2 elements"),
    ('["space_exists",null,"s",1]', "invalid length 3, expected 2 elements in sequence"),
    ('{"type":"space_exists","Space":"s","space":"s"}', "unknown field `Space`, expected `branch` or `space`"),
    ('{"type":"space_create","branch":null,"branch":"b","space":"s"}', "duplicate field `branch`"),
    ('{"type":"space_create","space":7}', "invalid type: integer `7`, expected a string"),
    ('["space_delete"]', "invalid length 1, expected struct variant Command::SpaceDelete with 3 elements"),
    ('["space_delete",null,"s",true,1]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"space_delete","space":"s","force":null}', "invalid type: null, expected a boolean"),
    ('{"type":"space_delete","space":"s","force":"true"}', 'invalid type: string "true", expected a boolean'),
    ('{"type":"space_delete","x":1}', "unknown field `x`, expected one of `branch`, `space`, `force`"),
]


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_space_bodies_raise_value_error(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value) == "invalid command: " + message
    assert json.loads(run(handle, "space_list"))["data"]["items"] == ["default"]
