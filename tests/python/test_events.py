"""The event log through _morvexdb.Handle: appends single and batched read back against a
Python model, every hash recomputed here with hashlib, reads as of an earlier state, the
storage's bound on one batch, and the exact messages of bad command bodies."""

import hashlib
import json
import struct
import time

import pytest

import _morvexdb
from morvex_test_support import command, commit_text, execute, native_status, run

ZERO_HASH = "0" * 64
EFFECT_CREATED = '{"applied":true,"kind":"created","matched":false,"affected_count":1}'


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def compact(payload):
    """The payload's compact text as the hash takes it: keys in byte order, no white space."""
    return json.dumps(payload, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()


def hash_input(sequence, event_type, payload, timestamp, previous_hash_hex):
    type_bytes = event_type.encode()
    payload_bytes = compact(payload)
    return (struct.pack("<Q", sequence) + struct.pack("<I", len(type_bytes)) + type_bytes
            + struct.pack("<Q", timestamp) + struct.pack("<I", len(payload_bytes)) + payload_bytes
            + bytes.fromhex(previous_hash_hex))


def event_hash(sequence, event_type, payload, timestamp, previous_hash_hex):
    return hashlib.sha256(hash_input(sequence, event_type, payload, timestamp, previous_hash_hex)).hexdigest()


def test_worked_framing_of_the_event_hash():
    framed = hash_input(1, "order", {"b": 1, "a": "x"}, 1_000_000, ZERO_HASH)
    expected = ("0100000000000000" + "05000000" + b"order".hex() + "40420f0000000000" + "0f000000"
                + b'{"a":"x","b":1}'.hex() + "00" * 32)
    assert len(framed) == 76
    assert framed.hex() == expected
    assert event_hash(1, "order", {"b": 1, "a": "x"}, 1_000_000, ZERO_HASH) == hashlib.sha256(
        bytes.fromhex(expected)).hexdigest()


class EventModel:
    """What the log must hold: the events in sequence order, and after each commit the
    number of events and types that commit left."""

    def __init__(self):
        self.events = []   # dicts: sequence, event_type, payload
        self.states = []   # (commit version, committed_at, number of events, set of types)

    def append(self, event_type, payload):
        self.events.append({"sequence": len(self.events), "event_type": event_type, "payload": payload})

    def committed(self, commit):
        types = {e["event_type"] for e in self.events}
        self.states.append((commit["version"], commit["committed_at"], len(self.events), types))


def append_one(handle, model, event_type, payload):
    answer = run(handle, "event_append", event_type=event_type, payload=payload)
    data = json.loads(answer)["data"]
    assert answer == ('{"type":"event_append_result","data":{"sequence":' + str(len(model.events))
                      + ',"event_type":' + json.dumps(event_type) + ',"effect":' + EFFECT_CREATED
                      + ',"commit":' + commit_text(data["commit"]) + "}}")
    model.append(event_type, payload)
    model.committed(data["commit"])


def append_batch(handle, model, entries):
    """Appends a batch whose invalid entries (payload not an object, blank type) fail as items."""
    answer = execute(handle, "event_batch_append", entries=entries)
    assert answer["type"] == "event_batch_append_results"
    data = answer["data"]
    valid = [e for e in entries if isinstance(e["payload"], dict) and e["event_type"].strip()]
    commit = data["commit"]
    expected_items = []
    next_sequence = len(model.events)
    for index, entry in enumerate(entries):
        item = data["items"][index]
        if entry in valid:
            expected_items.append({"index": index, "status": "ok", "applied": True,
                                   "effect": json.loads(EFFECT_CREATED), "commit": commit,
                                   "result": {"sequence": next_sequence, "event_type": entry["event_type"]},
                                   "error": None})
            next_sequence += 1
        else:
            code = ("invalid_argument.engine.event_payload" if entry["event_type"].strip()
                    else "invalid_argument.engine.event_type")
            assert item["error"]["code"] == code
            expected_items.append({"index": index, "status": "error", "applied": False, "effect": None,
                                   "commit": None, "result": {"sequence": None, "event_type": None},
                                   "error": item["error"]})
    status = "ok" if len(valid) == len(entries) else ("error" if not valid else "partial")
    assert data == {"mode": "itemwise", "status": status, "applied": bool(valid),
                    "commit": commit if valid else None, "items": expected_items}
    if valid:
        # One shared commit: every applied item carries the same receipt.
        assert commit is not None and commit["put_count"] == 2 * len(valid) + 1
        for entry in valid:
            model.append(entry["event_type"], entry["payload"])
        model.committed(commit)
    return data


def check_against_model(handle, model):
    events = model.events
    previous_hash = ZERO_HASH
    previous_timestamp = -1
    for expected in events:
        got = execute(handle, "event_get", sequence=expected["sequence"])
        assert got["type"] == "event_record" and got["data"]["found"] is True
        value = got["data"]["value"]
        event = value["event"]
        assert list(value.keys()) == ["event", "version", "timestamp"]
        assert list(event.keys()) == ["sequence", "event_type", "payload", "timestamp", "previous_hash", "hash"]
        assert {k: event[k] for k in ("sequence", "event_type", "payload")} == expected
        assert event["previous_hash"] == previous_hash
        assert event["hash"] == event_hash(event["sequence"], event["event_type"], expected["payload"],
                                           event["timestamp"], event["previous_hash"])
        assert event["timestamp"] > previous_timestamp
        expected["timestamp"] = event["timestamp"]
        expected["version"] = value["version"]
        previous_hash, previous_timestamp = event["hash"], event["timestamp"]
    n = len(events)
    assert execute(handle, "event_count") == {"type": "event_count", "data": {"count": n}}
    assert execute(handle, "event_exists", sequence=n - 1)["data"] is True
    assert execute(handle, "event_exists", sequence=n)["data"] is False
    assert run(handle, "event_get", sequence=n) == '{"type":"event_record","data":{"found":false,"value":null}}'
    types = sorted({e["event_type"] for e in events}, key=lambda t: t.encode())
    assert execute(handle, "event_list_types") == {
        "type": "event_type_list", "data": {"items": types, "has_more": False, "cursor": None}}
    assert execute(handle, "event_verify_chain") == {
        "type": "event_chain_verification",
        "data": {"valid": True, "length": n, "first_invalid": None, "error": None}}


def sequences(answer):
    return [item["event"]["sequence"] for item in answer["data"]["items"]]


def page_of(answer):
    return answer["data"]["has_more"], answer["data"]["cursor"]


def test_appends_read_back_like_the_model(handle):
    model = EventModel()
    assert execute(handle, "event_verify_chain")["data"] == {
        "valid": True, "length": 0, "first_invalid": None, "error": None}
    assert execute(handle, "event_list_types")["data"] == {"items": [], "has_more": False, "cursor": None}
    append_one(handle, model, "created", {"n": 0, "text": "é\n\"q\""})
    append_one(handle, model, "updated", {"z": [1, 2, {"b": None, "a": True}], "a": -5})
    append_batch(handle, model, [
        {"event_type": "created", "payload": {"n": 2}},
        {"event_type": "created", "payload": [1, 2]},        # not an object: fails as an item
        {"event_type": "deleted", "payload": {"n": 3}},
        {"event_type": "   ", "payload": {"n": 4}},           # blank type: fails as an item
        {"event_type": "created", "payload": {"n": 2}},       # the same again is appended too
    ])
    append_batch(handle, model, [{"event_type": "bad", "payload": "text"}])  # nothing valid: no commit
    append_batch(handle, model, [])
    append_one(handle, model, "updated", {})
    append_batch(handle, model, [{"event_type": "t%d" % (i % 3), "payload": {"i": i}} for i in range(12)])
    check_against_model(handle, model)
    events = model.events
    n = len(events)

    # Ranges by sequence: end excluded and clamped, filtered, reversed, cut by limit.
    assert sequences(execute(handle, "event_range", start_seq=0, direction="forward")) == list(range(n))
    cut = execute(handle, "event_range", start_seq=2, end_seq=9, limit=3, direction="forward")
    assert sequences(cut) == [2, 3, 4] and page_of(cut) == (True, 4)
    cut = execute(handle, "event_range", start_seq=2, end_seq=9, limit=3, direction="reverse")
    assert sequences(cut) == [8, 7, 6] and page_of(cut) == (True, 6)
    whole = execute(handle, "event_range", start_seq=5, end_seq=10**9, direction={"reverse": None})
    assert sequences(whole) == list(range(n - 1, 4, -1)) and page_of(whole) == (False, None)
    assert execute(handle, "event_range", start_seq=5, end_seq=5, direction="forward")["data"] == {
        "items": [], "has_more": False, "cursor": None}
    created = [e["sequence"] for e in events if e["event_type"] == "created"]
    assert sequences(execute(handle, "event_range", start_seq=0, direction="forward", event_type="created")) == created
    assert execute(handle, "event_range", start_seq=0, limit=0, direction="forward")["data"]["items"] == []

    # Ranges by event time: start included, end excluded.
    t = [e["timestamp"] for e in events]
    window = execute(handle, "event_range_by_time", start_ts=t[3], end_ts=t[7], direction="forward")
    assert sequences(window) == [3, 4, 5, 6]
    window = execute(handle, "event_range_by_time", start_ts=t[3], limit=2, direction="reverse")
    assert sequences(window) == [n - 1, n - 2] and page_of(window) == (True, n - 2)

    # Listing chained by cursor, `cursor` and `after_sequence` naming one field.
    for event_type, page_size in ((None, 4), ("t1", 2), ("created", 1)):
        listed, after = [], None
        while True:
            fields = {"limit": page_size}
            if event_type:
                fields["event_type"] = event_type
            if after is not None:
                fields["cursor" if len(listed) % 2 else "after_sequence"] = after
            answer = execute(handle, "event_list", **fields)
            assert answer["type"] == "event_records"
            listed += answer["data"]["items"]
            has_more, after = page_of(answer)
            if not has_more:
                assert after is None
                break
            assert after == answer["data"]["items"][-1]["event"]["sequence"]
        assert [e["event"]["sequence"] for e in listed] == [
            e["sequence"] for e in events if event_type in (None, e["event_type"])]
    # The counts per type, as listing by type answers them.
    for event_type in {e["event_type"] for e in events}:
        count = len(execute(handle, "event_list", event_type=event_type)["data"]["items"])
        assert count == sum(1 for e in events if e["event_type"] == event_type)


def test_reads_as_of_answer_the_log_as_it_was(handle):
    model = EventModel()
    for i in range(4):
        append_one(handle, model, "step%d" % i, {"i": i})
        time.sleep(0.002)
    append_batch(handle, model, [{"event_type": "late", "payload": {"i": 9}}, {"event_type": "step0", "payload": {}}])
    check_against_model(handle, model)
    for version, committed_at, count, types in model.states:
        for as_of in ({"as_of": version}, {"as_of_time": committed_at}):
            assert execute(handle, "event_count", **as_of)["data"] == {"count": count}
            assert execute(handle, "event_list_types", **as_of)["data"]["items"] == sorted(types)
            assert sequences(execute(handle, "event_list", **as_of)) == list(range(count))
            last = execute(handle, "event_get", sequence=count - 1, **as_of)["data"]
            assert last["found"] and last["value"]["event"]["sequence"] == count - 1
            assert execute(handle, "event_get", sequence=count, **as_of)["data"] == {"found": False, "value": None}
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "event_count", as_of=1, as_of_time=1)
    assert native_status(excinfo)["code"] == "invalid_argument.executor.as_of_conflict"


def test_a_batch_is_one_commit_up_to_the_storage_bound(handle):
    append_one(handle, EventModel(), "first", {})  # the space's registration is committed before
    entries = [{"event_type": "bulk", "payload": {"i": i}} for i in range(2047)]
    data = execute(handle, "event_batch_append", entries=entries)["data"]
    assert data["status"] == "ok" and data["commit"]["put_count"] == 4095
    assert [item["result"]["sequence"] for item in data["items"]] == list(range(1, 2048))
    before = run(handle, "event_count")
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "event_batch_append", entries=entries + [{"event_type": "bulk", "payload": {}}])
    assert native_status(excinfo)["code"] == "invalid_argument.engine.persistence"
    assert run(handle, "event_count") == before
    assert execute(handle, "event_verify_chain")["data"]["valid"] is True


def test_refused_appends_store_nothing(handle):
    append_one(handle, EventModel(), "first", {"a": 1})
    before = (run(handle, "event_count"), run(handle, "event_get", sequence=0))
    for fields, code in [
        ({"event_type": "x", "payload": [1]}, "invalid_argument.engine.event_payload"),
        ({"event_type": "", "payload": {}}, "invalid_argument.engine.event_type"),
        ({"event_type": "x" * 257, "payload": {}}, "invalid_argument.engine.event_type"),
        ({"event_type": "x", "payload": {}, "branch": "nope"}, "not_found.engine.branch"),
        ({"event_type": "x", "payload": {}, "space": ""}, "invalid_argument.engine.product_space"),
    ]:
        with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
            run(handle, "event_append", **fields)
        assert native_status(excinfo)["code"] == code, fields
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "event_list", event_type=" ")
    assert native_status(excinfo)["code"] == "invalid_argument.engine.event_type"
    assert (run(handle, "event_count"), run(handle, "event_get", sequence=0)) == before


GET_FIELDS = "one of `branch`, `space`, `sequence`, `as_of`, `as_of_time`"
RANGE_FIELDS = "one of `branch`, `space`, `start_seq`, `end_seq`, `limit`, `direction`, `event_type`"
BY_TIME_FIELDS = "one of `branch`, `space`, `start_ts`, `end_ts`, `limit`, `direction`, `event_type`"
LIST_FIELDS = ("one of `branch`, `space`, `event_type`, `limit`, `after_sequence`, `cursor`, `as_of`, "
               "`as_of_time`")
BAD_BODIES = [
    # event_append
    ('{"type":"event_append","sequence":1}',
     "unknown field `sequence`, expected one of `branch`, `space`, `event_type`, `payload`"),
    ('{"type":"event_append"}', "missing field `event_type`"),
    ('{"type":"event_append","event_type":"x"}', "missing field `payload`"),
    ('{"type":"event_append","branch":5,"event_type":"x","payload":{}}',
     "invalid type: integer `5`, expected a string"),
    ('{"type":"event_append","event_type":null,"payload":{}}', "invalid type: null, expected a string"),
    ('{"type":"event_append","event_type":"x","event_type":"y","payload":{}}', "duplicate field `event_type`"),
    # a wrong value is met before a later unknown key
    ('{"type":"event_append","event_type":7,"nope":1}', "invalid type: integer `7`, expected a string"),
    ('["event_append"]', "invalid length 2, expected struct variant Command::EventAppend with 4 elements"),
    ('["event_append","main","default"]',
     "invalid length 2, expected struct variant Command::EventAppend with 4 elements"),
    ('["event_append",null,null,"created"]',
     "invalid length 3, expected struct variant Command::EventAppend with 4 elements"),
    ('["event_append",null,null,"created",{},1]', "invalid length 5, expected 4 elements in sequence"),
    ('["event_append",5]', "invalid type: integer `5`, expected a string"),
    # event_batch_append and its entries
    ('{"type":"event_batch_append","entries":{}}', "invalid type: map, expected a sequence"),
    ('{"type":"event_batch_append","entries":null}', "invalid type: null, expected a sequence"),
    ('{"type":"event_batch_append"}', "missing field `entries`"),
    ('{"type":"event_batch_append","entries":[],"meta":1}',
     "unknown field `meta`, expected one of `branch`, `space`, `entries`"),
    ('{"type":"event_batch_append","entries":[{"event_type":"a","payload":{}},{"payload":{}}]}',
     "missing field `event_type`"),
    ('{"type":"event_batch_append","entries":[{}]}', "missing field `event_type`"),
    ('{"type":"event_batch_append","entries":[{"event_type":"a"}]}', "missing field `payload`"),
    ('{"type":"event_batch_append","entries":[{"event_type":"a","event_type":"b","payload":{}}]}',
     "duplicate field `event_type`"),
    ('{"type":"event_batch_append","entries":[["created"]]}',
     "invalid length 1, expected struct BatchEventEntry with 2 elements"),
    ('{"type":"event_batch_append","entries":[[]]}',
     "invalid length 0, expected struct BatchEventEntry with 2 elements"),
    ('{"type":"event_batch_append","entries":[["created",{},3]]}', "invalid length 3, expected 2 elements in sequence"),
    ('{"type":"event_batch_append","entries":["created"]}',
     'invalid type: string "created", expected struct BatchEventEntry'),
    ('["event_batch_append",null,null]',
     "invalid length 2, expected struct variant Command::EventBatchAppend with 3 elements"),
    ('["event_batch_append",null,null,[],1]', "invalid length 4, expected 3 elements in sequence"),
    # event_get, event_exists, event_count, event_list_types, event_verify_chain
    ('{"type":"event_get"}', "missing field `sequence`"),
    ('{"type":"event_get","Sequence":7}', "unknown field `Sequence`, expected " + GET_FIELDS),
    ('{"type":"event_get","sequence":-1}', "invalid value: integer `-1`, expected u64"),
    ('{"type":"event_get","sequence":"7"}', 'invalid type: string "7", expected u64'),
    ('{"type":"event_get","sequence":7.5}', "invalid type: floating point `7.5`, expected u64"),
    ('{"type":"event_get","sequence":null}', "invalid type: null, expected u64"),
    ('{"type":"event_get","branch":null,"sequence":1,"branch":"main"}', "duplicate field `branch`"),
    ('{"type":"event_get","as_of":true}', "invalid type: boolean `true`, expected u64"),
    ('["event_get",null,null]', "invalid length 2, expected struct variant Command::EventGet with 5 elements"),
    ('["event_get","main","default",7,null,null,1]', "invalid length 6, expected 5 elements in sequence"),
    ('{"type":"event_exists","sequence":1,"as_of":3}',
     "unknown field `as_of`, expected one of `branch`, `space`, `sequence`"),
    ('["event_exists"]', "invalid length 2, expected struct variant Command::EventExists with 3 elements"),
    ('["event_exists",null,null,1,2]', "invalid length 4, expected 3 elements in sequence"),
    ('{"type":"event_count","sequence":1}',
     "unknown field `sequence`, expected one of `branch`, `space`, `as_of`, `as_of_time`"),
    ('{"type":"event_count","as_of":-2}', "invalid value: integer `-2`, expected u64"),
    ('["event_count",null,null,null,null,null]', "invalid length 5, expected 4 elements in sequence"),
    ('{"type":"event_list_types","space":[]}', "invalid type: sequence, expected a string"),
    ('["event_list_types",null,null,1,2,3]', "invalid length 5, expected 4 elements in sequence"),
    ('{"type":"event_verify_chain","as_of":3}', "unknown field `as_of`, expected `branch` or `space`"),
    ('["event_verify_chain","main","default","x"]', "invalid length 3, expected 2 elements in sequence"),
    # event_range, event_range_by_time, event_list
    ('{"type":"event_range","start_seq":0}', "missing field `direction`"),
    ('{"type":"event_range","direction":"forward"}', "missing field `start_seq`"),
    ('{"type":"event_range"}', "missing field `start_seq`"),
    ('{"type":"event_range","direction":"forward","start":1}', "unknown field `start`, expected " + RANGE_FIELDS),
    ('{"type":"event_range","start_seq":5.0,"direction":"forward"}', "invalid type: floating point `5.0`, expected u64"),
    ('{"type":"event_range","start_seq":0,"direction":"Forward"}',
     "unknown variant `Forward`, expected `forward` or `reverse`"),
    ('{"type":"event_range","start_seq":0,"direction":{"reverse":1}}', "invalid type: integer `1`, expected unit"),
    ('{"type":"event_range","start_seq":0,"direction":{}}', "invalid value: map, expected map with a single key"),
    ('{"type":"event_range","start_seq":0,"direction":{"forward":null,"reverse":null}}',
     "invalid value: map, expected map with a single key"),
    ('{"type":"event_range","start_seq":0,"direction":null}', "invalid type: null, expected string or map"),
    ('{"type":"event_range","start_seq":0,"direction":1}', "invalid type: integer `1`, expected string or map"),
    ('["event_range",null]', "invalid length 2, expected struct variant Command::EventRange with 7 elements"),
    ('["event_range",null,null,5,9,10]', "invalid length 5, expected struct variant Command::EventRange with 7 elements"),
    ('["event_range",null,null,5,null,null,"reverse",null,1]', "invalid length 8, expected 7 elements in sequence"),
    ('{"type":"event_range_by_time","direction":"forward","end_ts":1}', "missing field `start_ts`"),
    ('{"type":"event_range_by_time","start":1}', "unknown field `start`, expected " + BY_TIME_FIELDS),
    ('["event_range_by_time",null,null,5]',
     "invalid length 5, expected struct variant Command::EventRangeByTime with 7 elements"),
    ('{"type":"event_list","cursor":10,"after_sequence":11}', "duplicate field `after_sequence`"),
    ('{"type":"event_list","after_sequence":10,"cursor":11}', "duplicate field `after_sequence`"),
    ('{"type":"event_list","cursor":"abc"}', 'invalid type: string "abc", expected u64'),
    ('{"type":"event_list","page":1}', "unknown field `page`, expected " + LIST_FIELDS),
    ('["event_list",null,null,null,null,null,null,null,null]', "invalid length 8, expected 7 elements in sequence"),
]


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_bodies_are_refused_with_their_exact_messages(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value) == "invalid command: " + message
    assert run(handle, "event_count") == '{"type":"event_count","data":{"count":0}}'


GOOD_BODIES = [
    '{"type":"event_append","event_type":"created","payload":{"n":1}}',
    '{"type":"event_append","branch":null,"event_type":"","payload":null}',
    '["event_append",null,null,"created",{"n":1}]',
    '{"type":"event_batch_append","entries":[{"event_type":"a","payload":{},"meta":1},["b",{"n":1}]]}',
    '["event_get",null,null,7]',
    '{"type":"event_get","sequence":18446744073709551615,"as_of":null,"as_of_time":null}',
    '["event_count"]', '["event_list_types"]', '["event_verify_chain"]', '["event_list"]',
    '{"type":"event_range","start_seq":0,"direction":{"reverse":{}}}',
    '["event_range",null,null,5,null,null,"reverse"]',
    '{"type":"event_list","cursor":10}',
]


@pytest.mark.parametrize("text", GOOD_BODIES)
def test_good_bodies_read(handle, text):
    try:
        handle.execute(text)
    except _morvexdb.MorvexNativeError:
        pass  # a body that reads may still be refused when it runs (an empty type, a null payload)


def test_compact_appends_on_interleaved_logs_read_back_and_verify(handle):
    """Appends as a host's JSON writer sends them (compact text, read by the quick road),
    payloads already in their compact form (keys sorted, no ASCII escapes) and not, on two
    logs of two spaces in turn, a fork of the branch taking appends on both sides, and a
    read as of an earlier version between appends: every event reads back as sent, and every
    chain verifies (which recomputes each stored hash from the stored payload)."""
    payloads = [{"b": 1, "a": [1.5, -0.0, -(2**63), 2**64 - 1, "é\u0001\"\\/"]},
                {"a": {"z": None, "y": True, "x": False}, "n": -7, "e": 2.5e-07, "big": 1e300},
                {"w": "\u20ac\U0001F600", "v": 0.1, "u": 100.0, "t": 12345678901234567890},
                {"k": {"k": {"k": [[], {}]}}}, {}]
    logs = {}  # (branch, space) -> payloads in sequence order

    def send(branch, space, index):
        payload = payloads[index % len(payloads)]
        sorted_keys, ascii_only = index % 2 == 0, index % 3 == 0
        scope = '"space":' + json.dumps(space) + ","
        if branch != "default":
            scope = '"branch":' + json.dumps(branch) + "," + scope
        text = ('{"type":"event_append",' + scope + '"event_type":"t' + str(index % 3) + '","payload":'
                + json.dumps(payload, separators=(",", ":"), sort_keys=sorted_keys, ensure_ascii=ascii_only) + "}")
        answer = json.loads(handle.execute(text))
        log = logs.setdefault((branch, space), [])
        assert answer["data"]["sequence"] == len(log), text
        log.append(payload)
        return answer["data"]["commit"]["version"]

    first = None
    for i in range(12):
        version = send("default", "left" if i % 2 else "right", i)
        first = first or version
        if i == 5:
            run(handle, "branch_fork_current", source="default", branch="fork")
            logs[("fork", "left")] = list(logs[("default", "left")])
            logs[("fork", "right")] = list(logs[("default", "right")])
        if i >= 5:
            send("fork", "left", i + 7)
        if i % 4 == 3:
            assert execute(handle, "event_count", space="right", as_of=first)["data"] == {"count": 1}
    for (branch, space), log in logs.items():
        scope = {"space": space} if branch == "default" else {"space": space, "branch": branch}
        for sequence, payload in enumerate(log):
            got = execute(handle, "event_get", sequence=sequence, **scope)["data"]
            assert got["found"] and got["value"]["event"]["payload"] == payload, (branch, space, sequence)
        assert execute(handle, "event_verify_chain", **scope)["data"] == {
            "valid": True, "length": len(log), "first_invalid": None, "error": None}, (branch, space)
