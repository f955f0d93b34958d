"""Branch compare, preview and merge through _morvexdb.Handle: exact
branch_comparison, branch_preview and branch_merge texts on a fork where both
sides changed, the strict refusal that writes nothing, and a second round
that starts from the promoted state."""

import json

import pytest

import _morvexdb
from morvex_test_support import b64, native_status, run

UNSUPPORTED = '["vector_collection","event","graph_metadata","graph_node","graph_edge","graph_ontology"]'
COVERAGE = ('"spaces_covered":["default"],"capabilities_covered":["kv","json","vector"],'
            f'"capabilities_unsupported":{UNSUPPORTED},"derived_state":[]')


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def put(handle, branch, key, value):
    return json.loads(run(handle, "kv_put", branch=branch, key=b64(key), value=b64(value)))["data"]["commit"]["version"]


def delete(handle, branch, key):
    return json.loads(run(handle, "kv_delete", branch=branch, key=b64(key)))["data"]["commit"]["version"]


def value_of(handle, branch, key):
    data = json.loads(run(handle, "kv_get", branch=branch, key=b64(key)))["data"]
    return data["value"] if data["found"] else None


def entity(key, version):
    return f'{{"identity":"{b64(key)}","version":{version}}}'


def conflict(key, source, target, kind, result):
    members = [f'"capability":"kv"', '"space":"default"', f'"identity":"{b64(key)}"']
    if source is not None:
        members.append(f'"source_value":"{b64(source)}"')
    if target is not None:
        members.append(f'"target_value":"{b64(target)}"')
    members += [f'"kind":"{kind}"', f'"strategy_result":"{result}"']
    return "{" + ",".join(members) + "}"


def promoted(key, value=None):
    text = f'{{"capability":"kv","space":"default","identity":"{b64(key)}"'
    return text + (f',"value":"{b64(value)}"}}' if value is not None else "}")


def test_compare_preview_and_merge_answer_their_exact_texts(handle):
    base = {k: put(handle, "default", k, "1" if k in "ab" else "base") for k in ["a", "b", "vd", "md", "same"]}
    fork = json.loads(run(handle, "branch_fork_current", source="default", branch="f"))["data"]
    branch_point = fork["parent"]["fork_version"]
    source = {"a": put(handle, "f", "a", "2"), "new": put(handle, "f", "new", "n"), "b": delete(handle, "f", "b"),
              "vd": put(handle, "f", "vd", "src"), "md": delete(handle, "f", "md"),
              "same": put(handle, "f", "same", "both")}
    target = {"vd": put(handle, "default", "vd", "tgt"), "md": put(handle, "default", "md", "tgt"),
              "same": put(handle, "default", "same", "both"), "own": put(handle, "default", "own", "t")}

    # Two-way: "same" holds equal bytes on both sides and is not reported.
    assert run(handle, "branch_diff", branch_a="default", branch_b="f") == (
        '{"type":"branch_comparison","data":{"branch_a":"default","branch_b":"f","spaces":[{"space":"default",'
        f'"capability":"kv","added":[{entity("new", source["new"])}],'
        f'"removed":[{entity("b", base["b"])},{entity("md", target["md"])},{entity("own", target["own"])}],'
        f'"modified":[{entity("a", source["a"])},{entity("vd", source["vd"])}]}}]}}}}')
    assert run(handle, "branch_diff", branch_a="f", branch_b="f") == (
        '{"type":"branch_comparison","data":{"branch_a":"f","branch_b":"f","spaces":[]}}')

    md_strict = conflict("md", None, "tgt", "modify_delete_divergence", "refused")
    vd_strict = conflict("vd", "src", "tgt", "value_divergence", "refused")
    assert run(handle, "branch_preview", source="f", target="default") == (
        '{"type":"branch_preview","data":{"source":"f","target":"default",'
        f'"branch_point":{branch_point},"strategy":"strict","conflicts":[{md_strict},{vd_strict}],{COVERAGE}}}}}')

    # "strict" refuses the two conflicts and writes nothing.
    with pytest.raises(_morvexdb.MorvexNativeError) as refused:
        run(handle, "branch_merge", source="f", target="default", strategy="strict")
    status = native_status(refused)
    assert status["code"] == "conflict.engine.promotion"
    assert status["message"] == "promotion of `f` into `default` refused: 2 conflict(s)"
    assert value_of(handle, "default", "vd")["value"] == b64("tgt")
    assert value_of(handle, "default", "a")["value"] == b64("1")
    assert "merge_parent" not in json.loads(run(handle, "branch_get", branch="default"))["data"]

    # "source_wins" writes the source's changes in one commit.
    merged = run(handle, "branch_merge", source="f", target="default", strategy="source_wins")
    data = json.loads(merged)["data"]
    version, timestamp = data["target_version"], data["target_timestamp"]
    md_wins = conflict("md", None, "tgt", "modify_delete_divergence", "source_wins")
    vd_wins = conflict("vd", "src", "tgt", "value_divergence", "source_wins")
    assert merged == (
        '{"type":"branch_merge","data":{"source":"f","target":"default",'
        f'"branch_point":{branch_point},"strategy":"source_wins","target_version":{version},'
        f'"target_timestamp":{timestamp},'
        f'"applied":[{promoted("a", "2")},{promoted("new", "n")},{promoted("vd", "src")}],'
        f'"deleted":[{promoted("b")},{promoted("md")}],"conflicts":[{md_wins},{vd_wins}],{COVERAGE}}}}}')
    for key, expected in [("a", "2"), ("new", "n"), ("vd", "src"), ("same", "both"), ("own", "t")]:
        got = value_of(handle, "default", key)
        assert got["value"] == b64(expected), key
    assert value_of(handle, "default", "b") is None and value_of(handle, "default", "md") is None
    assert value_of(handle, "default", "a")["version"] == version
    merge_parent = json.loads(run(handle, "branch_get", branch="default"))["data"]["merge_parent"]
    assert merge_parent["source_name"] == "f"
    assert merge_parent["merged_at"] == version and merge_parent["merged_timestamp"] == timestamp

    # A second round sees only the changes made since the promotion.
    newest_source = max(source.values())
    put(handle, "f", "a", "3")
    assert run(handle, "branch_preview", source="f", target="default", strategy="source_wins") == (
        '{"type":"branch_preview","data":{"source":"f","target":"default",'
        f'"branch_point":{newest_source},"strategy":"source_wins","conflicts":[],{COVERAGE}}}}}')
    again = json.loads(run(handle, "branch_merge", source="f", target="default"))["data"]
    assert again["applied"] == [json.loads(promoted("a", "3"))]
    assert again["deleted"] == [] and again["conflicts"] == []
    assert run(handle, "branch_diff", branch_a="default", branch_b="f") == (
        '{"type":"branch_comparison","data":{"branch_a":"default","branch_b":"f","spaces":[{"space":"default",'
        f'"capability":"kv","added":[],"removed":[{entity("own", target["own"])}],"modified":[]}}]}}}}')


@pytest.mark.parametrize("kind,fields,code,message", [
    ("branch_diff", {"branch_a": "nope", "branch_b": "default"}, "not_found.engine.branch",
     "branch `nope` does not exist"),
    ("branch_preview", {"source": "default", "target": "gone"}, "not_found.engine.branch",
     "branch `gone` does not exist"),
    ("branch_merge", {"source": "default", "target": "default"}, "invalid_argument.engine.branch_point",
     "no branch point: the two branches are not in a direct fork lineage"),
    ("branch_preview", {"source": "left", "target": "right"}, "invalid_argument.engine.branch_point",
     "no branch point: the two branches are not in a direct fork lineage"),
])
def test_refusals_carry_the_engines_codes(handle, kind, fields, code, message):
    run(handle, "branch_fork_current", source="default", branch="left")
    run(handle, "branch_fork_current", source="default", branch="right")
    with pytest.raises(_morvexdb.MorvexNativeError) as refused:
        run(handle, kind, **fields)
    status = native_status(refused)
    assert (status["code"], status["message"]) == (code, message)


def json_set(handle, branch, doc, path, value):
    return json.loads(run(handle, "json_set", branch=branch, key=doc, path=path, value=value))["data"]["commit"]["version"]


def append(handle, branch, n):
    return json.loads(run(handle, "event_append", branch=branch, event_type="tick", payload={"n": n}))["data"]["commit"]["version"]


def sequence_identity(sequence):
    return b64(sequence.to_bytes(8, "big"))


def test_workflows_cover_json_documents_and_events_and_never_promote_events(handle):
    put(handle, "default", "k", "base")
    json_set(handle, "default", "both", "$", {"v": 0})
    theirs_base = json_set(handle, "default", "theirs", "$", {"v": 0})
    append(handle, "default", 0)
    fork = json.loads(run(handle, "branch_fork_current", source="default", branch="f"))["data"]
    branch_point = fork["parent"]["fork_version"]
    source = {"k": put(handle, "f", "k", "src"), "both": json_set(handle, "f", "both", "$.v", 1),
              "new": json_set(handle, "f", "new", "$", {"n": True}), "event": append(handle, "f", 1)}
    target = {"both": json_set(handle, "default", "both", "$.v", 2),
              "theirs": json_set(handle, "default", "theirs", "$.v", 2), "event": append(handle, "default", 2)}

    # Capabilities come in their fixed order: kv, then json, then event; a
    # modified entity carries its version on branch_b.
    assert run(handle, "branch_diff", branch_a="default", branch_b="f") == (
        '{"type":"branch_comparison","data":{"branch_a":"default","branch_b":"f","spaces":['
        f'{{"space":"default","capability":"kv","added":[],"removed":[],"modified":[{entity("k", source["k"])}]}},'
        f'{{"space":"default","capability":"json","added":[{entity("new", source["new"])}],"removed":[],'
        f'"modified":[{entity("both", source["both"])},{entity("theirs", theirs_base)}]}},'
        '{"space":"default","capability":"event","added":[],"removed":[],'
        f'"modified":[{{"identity":"{sequence_identity(1)}","version":{source["event"]}}}]}}]}}}}')

    json_conflict = ('{"capability":"json","space":"default",'
                     f'"identity":"{b64("both")}","source_value":"{b64(json.dumps({"v": 1}, separators=(",", ":")))}",'
                     f'"target_value":"{b64(json.dumps({"v": 2}, separators=(",", ":")))}",'
                     '"kind":"value_divergence","strategy_result":"{result}"}')
    derived = '"derived_state":[{"capability":"json","disposition":"rebuild_required"}]'
    coverage = COVERAGE.replace('"derived_state":[]', derived)
    assert run(handle, "branch_preview", source="f", target="default") == (
        '{"type":"branch_preview","data":{"source":"f","target":"default",'
        f'"branch_point":{branch_point},"strategy":"strict",'
        f'"conflicts":[{json_conflict.replace("{result}", "refused")}],{coverage}}}}}')

    events_before = run(handle, "event_list")
    with pytest.raises(_morvexdb.MorvexNativeError) as refused:
        run(handle, "branch_merge", source="f", target="default", strategy="strict")
    status = native_status(refused)
    assert (status["code"], status["message"]) == (
        "conflict.engine.promotion", "promotion of `f` into `default` refused: 1 conflict(s)")
    assert value_of(handle, "default", "k")["value"] == b64("base")

    merged = json.loads(run(handle, "branch_merge", source="f", target="default", strategy="source_wins"))["data"]
    assert [(e["capability"], e["identity"]) for e in merged["applied"]] == [
        ("kv", b64("k")), ("json", b64("both")), ("json", b64("new"))]
    assert merged["conflicts"] == [json.loads(json_conflict.replace("{result}", "source_wins"))]
    # The documents now hold the source's values; the target's own change stays; the event log is untouched.
    doc = lambda key: json.loads(run(handle, "json_get", key=key, path="$"))["data"]["value"]["value"]
    assert (doc("both"), doc("new"), doc("theirs")) == ({"v": 1}, {"n": True}, {"v": 2})
    assert value_of(handle, "default", "k")["value"] == b64("src")
    assert run(handle, "event_list") == events_before
    assert json.loads(run(handle, "event_verify_chain"))["data"]["valid"] is True

    # A second round sees only what changed on the source after the merge.
    later = json_set(handle, "f", "late", "$", 1)
    preview = json.loads(run(handle, "branch_preview", source="f", target="default"))["data"]
    assert preview["conflicts"] == []
    merged_again = json.loads(run(handle, "branch_merge", source="f", target="default", strategy="strict"))["data"]
    assert [(e["capability"], e["identity"]) for e in merged_again["applied"]] == [("json", b64("late"))]
    assert later > source["event"]
