"""Browsing the dataset hub from Python against a fake hub on 127.0.0.1: each browse command's exact result
text, the listing filters reaching the hub as the exact query string, the local checks that fail before any
request, the hub's refusals and an unreachable hub mapped onto the executor's codes, a hub answer the hub
client cannot read refused whole, and one past the bound on an answer refused at its head."""

import json
import socket

import pytest

import _morvexdb
from fake_hub import INFO, FakeHub, catalogue_summaries, make_bundle, problem, summary_of
from morvex_test_support import command, native_status

UNREADABLE = "response body didn't deserialize: "


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def envelope(kind, data_text):
    return '{"type":"' + kind + '","data":' + data_text + "}"


@pytest.fixture(scope="module")
def bundle(tmp_path_factory):
    root = tmp_path_factory.mktemp("bundle")
    dataset, branch, manifest_hash = make_bundle(root)
    card = json.loads((root / "v1" / "datasets" / dataset).read_text())
    return root, dataset, branch, manifest_hash, card


@pytest.fixture
def handle(monkeypatch, tmp_path):
    # Nothing of the machine's own configuration takes part.
    monkeypatch.delenv("MORVEX_HUB_URL", raising=False)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.chdir(tmp_path)
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def hub_command(handle, kind, hub, **fields):
    return handle.execute(command(kind, hub_url=hub.url, **fields))


def hub_refusal(handle, kind, hub_url, **fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute(command(kind, hub_url=hub_url, **fields))
    return native_status(excinfo)


# A card with everything a hub may add: its preview, schema and free values are written with their keys out of
# order (and the card carries keys this build does not know), the answer holds them in byte order at every level.
ATLAS_CARD = {
    "readme": "# atlas", "name": "atlas", "description": "maps", "size_bytes": 2048, "downloads": 7,
    "primitives": ["kv", "vectors"], "tasks": ["search"], "tags": ["geo"], "license": "cc-by-4.0",
    "default_branch": "main", "last_updated": "2026-04-02T08:30:00Z", "badge": "community",
    "owner": "ana", "summary_excerpt": "maps of places", "created": "2026-01-05T00:00:00+02:00",
    "manifest_hash": "blake3:" + "ab" * 32, "engine_version_required": ">=1.0, <2.0", "format_version": "1",
    "capability_registry_version": 3, "clone_command": "morvex clone atlas",
    "quick_start_snippets": {"python": "db.kv_get()", "cli": "morvex kv get"},
    "frontmatter_extras": {"zeta": {"y": 1, "x": [True, None]}, "alpha": "first"},
    "sample_preview": {
        "vectors": [{"vector_preview": [0.5, -1.25], "example_metadata": {"z": 1, "a": {"d": 2, "c": 3}},
                     "dimension": 2, "collection": "faces"}],
        "kv": [{"value_summary": "bytes", "key": "city-1"}],
        "json": [{"path": "$.name", "example_value": {"last": "b", "first": "a"}}],
        "branches": [{"name": "main", "is_default": True, "created": "2026-01-05T00:00:00Z"}],
    },
    "schema": {
        "vectors": {"collections": [{"metric": "cosine", "name": "faces", "dimension": 2, "count": 10}]},
        "kv": {"namespaces": [{"value_type": "bytes", "prefix": "city-", "entry_count": 40}]},
        "json": {"fields": {"name": "string", "age": "int"}},
        "events": {"streams": [{"name": "trips", "event_shape": {"to": "string", "from": "string"}}]},
    },
    "morvex_features": {"multi_primitive_demos": ["kv+vectors"], "time_travel_highlights": [],
                        "branches": [{"is_default": True, "name": "main"}]},
    "citation": "Atlas 2026",
    "provenance": {"curator": "ana", "source": "survey"},
    "not_in_this_build": {"any": "thing"},
}

ATLAS_TEXT = compact({
    **summary_of(ATLAS_CARD),
    **{key: ATLAS_CARD[key] for key in [
        "owner", "summary_excerpt", "created", "manifest_hash", "engine_version_required", "format_version",
        "capability_registry_version", "clone_command", "readme"]},
    "quick_start_snippets": {"cli": "morvex kv get", "python": "db.kv_get()"},
    "frontmatter_extras": json.loads(json.dumps(ATLAS_CARD["frontmatter_extras"], sort_keys=True)),
    "sample_preview": json.loads(json.dumps(ATLAS_CARD["sample_preview"], sort_keys=True)),
    "schema": json.loads(json.dumps(ATLAS_CARD["schema"], sort_keys=True)),
    "morvex_features": {"branches": [{"name": "main", "is_default": True}], "time_travel_highlights": [],
                        "multi_primitive_demos": ["kv+vectors"]},
    "citation": "Atlas 2026",
    "provenance": {"source": "survey", "curator": "ana"},
})

YANKED = [{"dataset": "trips", "branch": "dev", "manifest_hash": "blake3:" + "cd" * 32,
           "yanked_at": "2026-05-01T00:00:00Z", "reason": "owner_request"}]


def test_each_browse_command_answers_its_exact_text(handle, bundle):
    root, dataset, branch, manifest_hash, card = bundle
    extra = catalogue_summaries(3)
    answers = {"/v1/datasets/atlas": (200, ATLAS_CARD)}
    with FakeHub(root, answers=answers, extra_summaries=extra, yanked=YANKED) as hub:
        assert hub_command(handle, "hub_info", hub) == envelope("hub_info", compact(INFO))

        page = {"total": 4, "offset": 0, "limit": 20, "items": [summary_of(card)] + extra}
        assert hub_command(handle, "hub_list_datasets", hub) == envelope("hub_datasets", compact(page))

        trips = hub_command(handle, "hub_get_dataset", hub, name=dataset)
        own = {key: card[key] for key in [
            "owner", "summary_excerpt", "created", "manifest_hash", "engine_version_required", "format_version",
            "capability_registry_version", "clone_command", "readme"]}
        assert trips == envelope("hub_dataset", compact({**summary_of(card), **own}))
        assert json.loads(trips)["data"]["manifest_hash"] == manifest_hash
        assert hub_command(handle, "hub_get_dataset", hub, name="atlas") == envelope("hub_dataset", ATLAS_TEXT)

        refs = {"dataset": dataset, "default_branch": branch, "refs": [
            {"branch": name, "manifest_hash": manifest_hash, "last_updated": "2026-03-01T12:00:00Z"}
            for name in ["dev", "main"]]}
        assert hub_command(handle, "hub_list_refs", hub, dataset=dataset) == envelope("hub_refs", compact(refs))

        yanked = {"generated_at": "2026-03-01T12:00:00Z", "total": 1, "items": YANKED}
        assert hub_command(handle, "hub_list_yanked", hub) == envelope("hub_yanked", compact(yanked))
        assert hub_command(handle, "hub_list_yanked", hub, since="2026-09-02T00:00:00Z") == envelope(
            "hub_yanked", compact(yanked))

        assert hub.requests == [
            "/v1/info", "/v1/datasets", f"/v1/datasets/{dataset}", "/v1/datasets/atlas",
            f"/v1/datasets/{dataset}/refs", "/v1/yanked", "/v1/yanked?since=2026-09-02T00%3A00%3A00Z"]


def test_listing_filters_reach_the_hub_as_the_exact_query(handle):
    cases = [
        ({}, "/v1/datasets"),
        ({"tasks": [], "tags": [], "primitives": []}, "/v1/datasets"),
        ({"tasks": ["qa", "search"], "tags": ["a b&c", "t\u00e9"], "primitives": ["kv", "graph"],
          "license": "mit", "size_min_bytes": 10, "size_max_bytes": 20, "sort": "recent", "limit": 5, "offset": 2},
         "/v1/datasets?task=qa&task=search&tag=a+b%26c&tag=t%C3%A9&primitive=kv&primitive=graph&license=mit"
         "&size_min_bytes=10&size_max_bytes=20&sort=recent&limit=5&offset=2"),
        ({"size_min_bytes": 10, "size_max_bytes": 10}, "/v1/datasets?size_min_bytes=10&size_max_bytes=10"),
        ({"size_max_bytes": 9}, "/v1/datasets?size_max_bytes=9"),
        ({"limit": 1}, "/v1/datasets?limit=1"),
        ({"limit": 200, "offset": 4294967295}, "/v1/datasets?limit=200&offset=4294967295"),
        ({"sort": {"size": None}}, "/v1/datasets?sort=size"),
    ] + [({"sort": order}, f"/v1/datasets?sort={order}") for order in ["downloads", "recent", "name", "size"]]
    with FakeHub() as hub:
        for fields, target in cases:
            hub.clear()
            answer = json.loads(hub_command(handle, "hub_list_datasets", hub, **fields))
            assert answer["type"] == "hub_datasets"
            assert hub.requests == [target], fields


LIMIT = "hub dataset list limit must be in the range 1..=200"
SIZES = "hub dataset size_min_bytes must be less than or equal to size_max_bytes"


@pytest.mark.parametrize("kind, fields, code, message", [
    ("hub_list_datasets", {"limit": 0}, "invalid_argument.executor.hub_filter", LIMIT),
    ("hub_list_datasets", {"limit": 201}, "invalid_argument.executor.hub_filter", LIMIT),
    ("hub_list_datasets", {"size_min_bytes": 10, "size_max_bytes": 9}, "invalid_argument.executor.hub_filter", SIZES),
    ("hub_list_datasets", {"limit": 0, "size_min_bytes": 10, "size_max_bytes": 9},
     "invalid_argument.executor.hub_filter", LIMIT),
    ("hub_get_dataset", {"name": "-abc"}, "invalid_argument.executor.hub_dataset", "dataset name is invalid: "),
    ("hub_list_refs", {"dataset": "-abc"}, "invalid_argument.executor.hub_dataset", "dataset name is invalid: "),
    ("hub_list_yanked", {"since": "2026-09-02"}, "invalid_argument.executor.hub_since",
     "since timestamp must be RFC 3339: "),
])
def test_local_checks_fail_before_any_request(handle, kind, fields, code, message):
    with FakeHub() as hub:
        # A valid hub and a hub URL nothing can resolve fail alike: the checks come before the hub.
        for hub_url in [hub.url, "not a url"]:
            status = hub_refusal(handle, kind, hub_url, **fields)
            assert status["code"] == code
            assert status["retryable"] is False
            if message.endswith(": "):
                assert status["message"].startswith(message) and len(status["message"]) > len(message)
            else:
                assert status["message"] == message
        assert hub.requests == []


def test_hub_refusals_map_onto_the_executor_codes(handle):
    not_found = problem(404, "Dataset not found", "MORVEX-API-RESOURCE-DATASET-NOT-FOUND", "no dataset named ghost")
    untitled = problem(404, "Resource not found", "MORVEX-API-RESOURCE-NOT-FOUND")
    bad_param = problem(400, "Invalid query parameter", "MORVEX-API-INPUT-INVALID-PARAM", "unknown task `x`")
    bad_since = problem(400, "Malformed query parameter", "MORVEX-API-INPUT-MALFORMED-QUERY")
    cases = [
        ("hub_get_dataset", {"name": "ghost"}, "/v1/datasets/ghost", not_found,
         "not_found.executor.hub_dataset", "hub returned MORVEX-API-RESOURCE-DATASET-NOT-FOUND: no dataset named ghost"),
        ("hub_list_refs", {"dataset": "ghost"}, "/v1/datasets/ghost/refs", untitled,
         "not_found.executor.hub_dataset", "hub returned MORVEX-API-RESOURCE-NOT-FOUND: Resource not found"),
        ("hub_info", {}, "/v1/info", untitled,
         "not_found.executor.hub_resource", "hub returned MORVEX-API-RESOURCE-NOT-FOUND: Resource not found"),
        ("hub_list_datasets", {}, "/v1/datasets", untitled,
         "not_found.executor.hub_resource", "hub returned MORVEX-API-RESOURCE-NOT-FOUND: Resource not found"),
        ("hub_list_yanked", {}, "/v1/yanked", untitled,
         "not_found.executor.hub_resource", "hub returned MORVEX-API-RESOURCE-NOT-FOUND: Resource not found"),
        ("hub_list_datasets", {"tasks": ["x"]}, "/v1/datasets", bad_param,
         "invalid_argument.executor.hub_filter", "hub returned MORVEX-API-INPUT-INVALID-PARAM: unknown task `x`"),
        ("hub_info", {}, "/v1/info", bad_param,
         "invalid_argument.executor.hub_filter", "hub returned MORVEX-API-INPUT-INVALID-PARAM: unknown task `x`"),
        ("hub_get_dataset", {"name": "trips"}, "/v1/datasets/trips", bad_since,
         "invalid_argument.executor.hub_filter", "hub returned MORVEX-API-INPUT-MALFORMED-QUERY: Malformed query parameter"),
        ("hub_list_yanked", {"since": "2026-09-02T00:00:00Z"}, "/v1/yanked", bad_since,
         "invalid_argument.executor.hub_since", "hub returned MORVEX-API-INPUT-MALFORMED-QUERY: Malformed query parameter"),
    ]
    for kind, fields, path, answer, code, message in cases:
        with FakeHub(answers={path: answer}) as hub:
            status = hub_refusal(handle, kind, hub.url, **fields)
            assert (status["code"], status["message"]) == (code, message), kind
            assert status["retryable"] is False
            assert len(hub.requests) == 1


def test_a_refused_connection_is_a_retryable_transport_failure(handle):
    # A port that was just free and has no listener.
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    for kind, fields in [("hub_info", {}), ("hub_list_datasets", {}), ("hub_get_dataset", {"name": "trips"}),
                         ("hub_list_refs", {"dataset": "trips"}), ("hub_list_yanked", {})]:
        status = hub_refusal(handle, kind, f"http://127.0.0.1:{port}/", **fields)
        assert status["code"] == "unavailable.executor.hub_transport", kind
        assert status["class"] == "unavailable"
        assert status["retry_policy"] == "same_request"
        assert status["retryable"] is True


def test_an_answer_the_hub_client_cannot_read_is_refused_whole(handle):
    # Every answer the hub client reads also fits the command surface's records (they hold names, times and
    # enumerations as text, and every time the client reads can be written back), so from a hub the refusal comes
    # from the client's reading: nothing of the card is answered.
    missing_owner = {key: value for key, value in ATLAS_CARD.items() if key != "owner"}
    cases = [
        (missing_owner, "missing field `owner`"),
        (dict(ATLAS_CARD, badge="gold"), "unknown variant `gold`, expected `official` or `community`"),
        (dict(ATLAS_CARD, created="2026-13-01T00:00:00Z"), None),
    ]
    for card, reason in cases:
        with FakeHub(answers={"/v1/datasets/atlas": (200, card)}) as hub:
            status = hub_refusal(handle, "hub_get_dataset", hub.url, name="atlas")
        assert status["code"] == "unavailable.executor.hub_transport"
        assert status["retryable"] is True
        assert status["message"].startswith(UNREADABLE) and len(status["message"]) > len(UNREADABLE)
        if reason is not None:
            assert status["message"] == UNREADABLE + reason


def test_an_answer_past_the_bound_is_refused_before_it_is_read(handle):
    # 64 MiB and one byte of blanks after the info record: its Content-Length alone refuses it.
    oversized = json.dumps(INFO).encode() + b" " * ((64 << 20) + 1)
    with FakeHub(answers={"/v1/info": (200, oversized)}) as hub:
        status = hub_refusal(handle, "hub_info", hub.url)
    assert status["code"] == "unavailable.executor.hub_transport"
    assert status["message"] == ("protocol violation: answer to `/v1/info` is larger than 67108864 bytes, "
                                 "the bound on a hub answer read whole")
