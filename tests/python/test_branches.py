"""Branch commands through _morvexdb.Handle: exact branch records, the lifecycle refusals, and
forks at a version and at a commit timestamp checked against a model while both sides keep
writing."""

import base64
import json
import random
import re

import pytest

import _morvexdb
from morvex_test_support import b64, native_status, run

UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
DEFAULT_ID = "00000000-0000-0000-0000-000000000000"
BRANCH_KEYS = ["name", "branch_id", "generation", "status", "parent", "merge_parent", "created_at", "deleted_at",
               "state_revision"]


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def branch_text(item):
    """The text a branch record must have: members in declared order, merge_parent only when present."""
    members = [f'"{k}":{compact(item[k])}' for k in BRANCH_KEYS if k != "merge_parent" or item.get(k) is not None]
    return "{" + ",".join(members) + "}"


def refusal(h, kind, **fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(h, kind, **fields)
    status = native_status(excinfo)
    return status["code"], status["message"]


def test_list_get_create_delete_answer_their_exact_records(handle):
    default = {"name": "default", "branch_id": DEFAULT_ID, "generation": 1, "status": "active", "parent": None,
               "created_at": None, "deleted_at": None, "state_revision": 0}
    assert run(handle, "branch_list") == ('{"type":"branches","data":{"items":[' + branch_text(default)
                                          + '],"has_more":false,"cursor":null}}')
    assert handle.execute('["branch_get","default"]') == '{"type":"branch","data":' + branch_text(default) + "}"

    created_text = run(handle, "branch_create", branch="a")
    a = json.loads(created_text)["data"]
    assert created_text == '{"type":"branch","data":' + branch_text(a) + "}"
    assert list(a.keys()) == [k for k in BRANCH_KEYS if k != "merge_parent"]
    assert UUID.fullmatch(a["branch_id"]) and a["branch_id"] != DEFAULT_ID
    assert (a["name"], a["generation"], a["status"], a["parent"], a["deleted_at"]) == ("a", 1, "active", None, None)
    assert isinstance(a["created_at"], int)
    assert run(handle, "branch_get", branch="a") == created_text

    forked = json.loads(run(handle, "branch_fork_current", source="default", branch="b1"))["data"]
    assert forked["parent"]["name"] == "default" and forked["parent"]["branch_id"] == DEFAULT_ID
    assert list(forked["parent"].keys()) == ["name", "branch_id", "generation", "fork_version", "fork_timestamp"]
    listed = json.loads(run(handle, "branch_list"))["data"]["items"]
    assert [b["name"] for b in listed] == ["a", "b1", "default"]
    assert listed[0] == a

    deleted_text = run(handle, "branch_delete", branch="a")
    deleted = json.loads(deleted_text)["data"]
    gone = deleted["branch"]
    assert (gone["name"], gone["branch_id"], gone["status"]) == ("a", a["branch_id"], "deleted")
    cleanup = deleted["cleanup"]
    assert cleanup is None or list(cleanup.keys()) == ["removed_refs", "releasable_tables", "protected_tables"]
    assert deleted_text == (
        '{"type":"branch_delete_result","data":{"deleted":true,"effect":{"applied":true,"kind":"deleted",'
        '"matched":true,"affected_count":1},"branch":' + branch_text(gone) + ',"generation_before":null,'
        '"generation_after":null,"cleanup":' + compact(cleanup) + "}}")
    assert [b["name"] for b in json.loads(run(handle, "branch_list"))["data"]["items"]] == ["b1", "default"]
    # A deleted name can be created again, as a later generation.
    again = json.loads(run(handle, "branch_create", branch="a"))["data"]
    assert again["generation"] == 2 and again["branch_id"] == a["branch_id"]


def test_lifecycle_refusals_come_with_their_codes_and_messages(handle):
    run(handle, "branch_create", branch="a")
    run(handle, "kv_put", branch="a", key=b64("key00"), value=b64("from a"))
    run(handle, "branch_fork_current", source="a", branch="child")
    run(handle, "branch_create", branch="gone")
    run(handle, "branch_delete", branch="gone")
    cases = [
        ("branch_create", {"branch": "a"}, "already_exists.engine.branch", "branch `a` already exists"),
        ("branch_fork_current", {"source": "default", "branch": "a"}, "already_exists.engine.branch",
         "branch `a` already exists"),
        ("branch_delete", {"branch": "default"}, "invalid_argument.engine.branch_delete",
         "default branch cannot be deleted"),
        ("branch_get", {"branch": "gone"}, "not_found.engine.branch", "branch `gone` does not exist"),
        ("branch_delete", {"branch": "gone"}, "not_found.engine.branch", "branch `gone` does not exist"),
        ("kv_get", {"branch": "gone", "key": b64("k")}, "not_found.engine.branch", "branch `gone` does not exist"),
        ("branch_fork_at_version", {"source": "nope", "branch": "x", "version": 1}, "not_found.engine.branch",
         "source branch `nope` does not exist"),
    ]
    for kind, fields, code, message in cases:
        assert refusal(handle, kind, **fields) == (code, message), (kind, fields)
    # The source name is checked first.
    assert refusal(handle, "branch_fork_at_version", source="", branch="", version=1)[0] == \
        "invalid_argument.engine.branch_name"
    # A version the source has not reached creates nothing.
    assert refusal(handle, "branch_fork_at_version", source="default", branch="late", version=18446744073709551615) == (
        "history_unavailable.engine.persistence_history", "requested persistence history is unavailable")
    assert refusal(handle, "branch_get", branch="late")[0] == "not_found.engine.branch"
    assert [b["name"] for b in json.loads(run(handle, "branch_list"))["data"]["items"]] == ["a", "child", "default"]
    # A fork shares its parent's tables copy-on-write: deleting the parent either is refused
    # while the child depends on it, or leaves the child's reads whole.
    try:
        run(handle, "branch_delete", branch="a")
    except _morvexdb.MorvexNativeError as error:
        assert json.loads(error.args[0])["code"] == "failed_precondition.engine.branch_has_children"
    assert read_all(handle, "child") == {"key00": "from a"}


class Model:
    """Per branch, the value of every key after each of its commit versions (versions are shared)."""

    def __init__(self, base=None):
        self.states = [] if base is None else [base]

    def write(self, version, key, value):
        state = dict(self.states[-1][1]) if self.states else {}
        if value is None:
            state.pop(key, None)
        else:
            state[key] = value
        self.states.append((version, state))

    def at(self, version):
        found = {}
        for v, state in self.states:
            if v <= version:
                found = state
        return found

    def latest(self):
        return self.states[-1][1] if self.states else {}


KEYS = [f"key{i:02d}" for i in range(12)]


def write_randomly(h, rng, branch, model, count):
    for _ in range(count):
        key = rng.choice(KEYS)
        if rng.random() < 0.25:
            result = json.loads(run(h, "kv_delete", branch=branch, key=b64(key)))["data"]
            if "commit" not in result:
                continue
            value = None
        else:
            value = f"{branch}-{rng.randrange(10**6)}"
            result = json.loads(run(h, "kv_put", branch=branch, key=b64(key), value=b64(value)))["data"]
        model.write(result["commit"]["version"], key, value)


def read_all(h, branch, **as_of):
    found = {}
    for key in KEYS:
        data = json.loads(run(h, "kv_get", branch=branch, key=b64(key), **as_of))["data"]
        if data["found"]:
            found[key] = base64.b64decode(data["value"]["value"]).decode()
    return found


def check_branch(h, branch, model, versions):
    assert read_all(h, branch) == model.latest(), branch
    for version in versions:
        assert read_all(h, branch, as_of=version) == model.at(version), (branch, version)


@pytest.mark.parametrize("seed", [1, 2])
def test_forks_read_the_parent_state_of_their_point_while_both_sides_keep_writing(handle, seed):
    rng = random.Random(seed)
    parent = Model()
    receipts = []
    for _ in range(30):
        key = rng.choice(KEYS)
        value = f"p-{rng.randrange(10**6)}"
        commit = json.loads(run(handle, "kv_put", key=b64(key), value=b64(value)))["data"]["commit"]
        parent.write(commit["version"], key, value)
        receipts.append(commit)
    at_version = rng.choice(receipts[:-1])
    at_time = rng.choice(receipts[:-1])

    by_version = json.loads(run(handle, "branch_fork_at_version", source="default", branch="v",
                                version=at_version["version"]))["data"]
    assert by_version["parent"]["fork_version"] == at_version["version"]
    # A fork at a time takes the last commit at or before it (the receipt's commit timestamp).
    by_time = json.loads(run(handle, "branch_fork_at_timestamp", source="default", branch="t",
                             timestamp=at_time["timestamp"]))["data"]
    assert by_time["parent"]["fork_version"] == at_time["version"]
    assert by_time["parent"]["fork_timestamp"] == at_time["timestamp"]

    children = {"v": Model((at_version["version"], parent.at(at_version["version"]))),
                "t": Model((at_time["version"], parent.at(at_time["version"])))}
    for name in children:
        assert read_all(handle, name) == children[name].latest()

    # Both sides write on, interleaved; each reads only its own writes.
    for _ in range(4):
        write_randomly(handle, rng, "default", parent, 10)
        for name, model in children.items():
            write_randomly(handle, rng, name, model, 10)

    check_branch(handle, "default", parent, [v for v, _ in parent.states])
    for name, model in children.items():
        check_branch(handle, name, model, [v for v, _ in model.states])


def test_a_fork_survives_a_reopen_of_a_durable_database(tmp_path):
    path = str(tmp_path / "db")
    h = _morvexdb.Handle.open_durable(path)
    first = json.loads(run(h, "kv_put", key=b64("key00"), value=b64("one")))["data"]["commit"]
    run(h, "kv_put", key=b64("key00"), value=b64("two"))
    child = run(h, "branch_fork_at_version", source="default", branch="c", version=first["version"])
    h.close()
    h = _morvexdb.Handle.open_durable(path)
    try:
        assert run(h, "branch_get", branch="c") == child
        assert read_all(h, "c") == {"key00": "one"}
        assert read_all(h, "default") == {"key00": "two"}
    finally:
        h.close()


BAD_BODIES = [
    ('{"type":"branch_list","x":1}', "unknown field `x`, there are no fields"),
    ('["branch_list",1]', "invalid length 1, expected 0 elements in sequence"),
    ('{"type":"branch_get"}', "missing field `branch`"),
    ('["branch_get"]', "invalid length 0, expected struct variant Command::BranchGet with 1 element"),
    ('["branch_create","a","b"]', "invalid length 2, expected 1 element in sequence"),
    ('{"type":"branch_create","Branch":"b"}', "unknown field `Branch`, expected `branch`"),
    ('{"type":"branch_get","branch":"a","branch":"a"}', "duplicate field `branch`"),
    ('{"type":"branch_diff"}', "missing field `branch_a`"),
    ('["branch_diff","a","b",1,2]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"branch_diff","branch_a":"a","branch_b":"b","at_timestamp":-1}',
     "invalid value: integer `-1`, expected u64"),
    ('{"type":"branch_fork_at_version","source":"a","branch":"b"}', "missing field `version`"),
    ('{"type":"branch_fork_at_version"}', "missing field `source`"),
    ('{"type":"branch_fork_current","source":"a","branch":"b","space":"s"}',
     "unknown field `space`, expected `source` or `branch`"),
    ('{"type":"branch_fork_at_timestamp","x":1}', "unknown field `x`, expected one of `source`, `branch`, `timestamp`"),
    ('{"type":"branch_fork_at_version","source":"a","branch":"b","version":1.0}',
     "invalid type: floating point `1.0`, expected u64"),
    ('{"type":"branch_fork_at_timestamp","source":"a","branch":"b","timestamp":"7"}',
     'invalid type: string "7", expected u64'),
    ('["branch_fork_current","a"]', "invalid length 1, expected struct variant Command::BranchForkCurrent with 2 elements"),
    ('["branch_fork_at_timestamp","a","b",1,2]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"branch_delete","branch":"x","force":true}', "unknown field `force`, expected `branch`"),
    ('{"type":"branch_delete","branch":null}', "invalid type: null, expected a string"),
    ('["branch_delete"]', "invalid length 0, expected struct variant Command::BranchDelete with 1 element"),
    ('["branch_delete",5,"y"]', "invalid type: integer `5`, expected a string"),
    ('{"type":"branch_merge","target":"b"}', "missing field `source`"),
    ('{"type":"branch_merge","source":"a","source":"b","target":"c"}', "duplicate field `source`"),
    ('["branch_merge","a"]', "invalid length 1, expected struct variant Command::BranchMerge with 3 elements"),
    ('["branch_preview","a","b","strict","x"]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"branch_merge","source":"a","target":"b","strategy":null}', "invalid type: null, expected string or map"),
    ('{"type":"branch_preview","source":"a","target":"b","strategy":"Strict"}',
     "unknown variant `Strict`, expected `strict` or `source_wins`"),
    ('{"type":"branch_merge","source":"a","target":"b","strategy":{}}',
     "invalid value: map, expected map with a single key"),
]


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_branch_bodies_raise_value_error(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value) == "invalid command: " + message
    assert [b["name"] for b in json.loads(run(handle, "branch_list"))["data"]["items"]] == ["default"]


@pytest.mark.parametrize("text,answer", [
    ('{"type":"branch_diff","branch_a":"default","branch_b":"default"}',
     '{"type":"branch_comparison","data":{"branch_a":"default","branch_b":"default","spaces":[]}}'),
    ('["branch_merge","default","default"]', None),
    ('{"type":"branch_preview","source":"default","target":"default","strategy":{"source_wins":{}}}', None),
])
def test_comparison_and_promotion_bodies_reach_the_branch_service(handle, text, answer):
    # A branch has no branch point with itself, so the preview and merge are refused by the engine.
    if answer is not None:
        assert handle.execute(text) == answer
        return
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute(text)
    status = native_status(excinfo)
    assert (status["code"], status["message"]) == (
        "invalid_argument.engine.branch_point", "no branch point: the two branches are not in a direct fork lineage")
