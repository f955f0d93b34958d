"""Vector collections and similarity search through _morvexdb.Handle: the collection
summaries, the one-model rule, the answers of vector_query on small collections and the
exact refusals, including a text query while no inference runtime is installed."""


import pytest

import _morvexdb
from morvex_test_support import execute, refusal, run


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def summary(name, dimension, metric, count=0, model=None):
    item = {"name": name, "dimension": dimension, "metric": metric, "count": count}
    if model is not None:
        item["embedding_model"] = model
    return item


def page(*items):
    return {"type": "vector_collection_list", "data": {"items": list(items), "has_more": False, "cursor": None}}


def test_collections_are_created_listed_described_and_deleted(handle):
    created = run(handle, "vector_create_collection", collection="docs", dimension=3, metric="cosine",
                  embedding_model="openai:text-embedding-3-small")
    assert created == ('{"type":"vector_collection_list","data":{"items":[{"name":"docs","dimension":3,'
                       '"metric":"cosine","count":0,"embedding_model":"openai:text-embedding-3-small"}],'
                       '"has_more":false,"cursor":null}}')
    assert refusal(handle, "vector_create_collection", collection="docs", dimension=3, metric="cosine") == (
        "already_exists.engine.vector_collection", "vector collection already exists")
    execute(handle, "vector_create_collection", collection="b", dimension=2, metric="euclidean")
    execute(handle, "vector_create_collection", collection="a", dimension=1, metric="dot_product",
            space="other")

    assert execute(handle, "vector_list_collections") == page(
        summary("b", 2, "euclidean"), summary("docs", 3, "cosine", model="openai:text-embedding-3-small"))
    assert execute(handle, "vector_list_collections", space="other") == page(summary("a", 1, "dot_product"))
    assert execute(handle, "vector_collection_stats", collection="b") == page(summary("b", 2, "euclidean"))

    assert execute(handle, "vector_delete_collection", collection="never") == {"type": "bool", "data": False}
    assert execute(handle, "vector_delete_collection", collection="b") == {"type": "bool", "data": True}
    assert refusal(handle, "vector_collection_stats", collection="b") == (
        "not_found.engine.vector_collection", "vector collection does not exist")
    assert execute(handle, "vector_list_collections")["data"]["items"] == [
        summary("docs", 3, "cosine", model="openai:text-embedding-3-small")]


@pytest.mark.parametrize("fields, code, message", [
    ({"collection": "_x", "dimension": 0, "metric": "cosine"},
     "invalid_argument.engine.vector_collection_reserved", "vector collection name is reserved for engine internals"),
    ({"collection": "x", "dimension": 0, "metric": "cosine", "embedding_model": ""},
     "invalid_argument.engine.vector_dimension", "vector collection dimension is outside the supported range"),
    ({"collection": "x", "dimension": 32769, "metric": "cosine"},
     "invalid_argument.engine.vector_dimension", "vector collection dimension is outside the supported range"),
    ({"collection": "x", "dimension": 8, "metric": "cosine", "embedding_model": ""},
     "invalid_argument.engine.embedding_model", "embedding model must not be empty"),
    ({"collection": "x", "dimension": 8, "metric": "cosine", "branch": "nope"},
     "not_found.engine.branch", "branch `nope` does not exist"),
])
def test_create_reports_the_first_problem(handle, fields, code, message):
    assert refusal(handle, "vector_create_collection", **fields) == (code, message)
    assert execute(handle, "vector_list_collections")["data"]["items"] == []


def test_a_command_without_metric_is_not_read(handle):
    with pytest.raises(ValueError, match="missing field `metric`"):
        run(handle, "vector_create_collection", collection="x", dimension=2)


def test_an_embedding_model_is_set_once(handle):
    execute(handle, "vector_create_collection", collection="docs", dimension=2, metric="cosine")
    for _ in range(2):
        assert execute(handle, "vector_set_embedding_model", collection="docs", model="m1") == page(
            summary("docs", 2, "cosine", model="m1"))
    assert refusal(handle, "vector_set_embedding_model", collection="docs", model="m2") == (
        "failed_precondition.engine.embedding_model_mismatch",
        "vector collection `docs` stores vectors from `m1`; `m2` would mix two models in one collection, "
        "whose distances are not comparable")
    assert refusal(handle, "vector_set_embedding_model", collection="none", model="m1") == (
        "not_found.engine.vector_collection", "vector collection does not exist")


def test_vector_query_on_a_small_collection(handle):
    execute(handle, "vector_create_collection", collection="docs", dimension=3, metric="euclidean")
    assert execute(handle, "vector_query", collection="docs", query=[1.0, 0.0, 0.0], k=10) == {
        "type": "vector_matches", "data": []}
    assert execute(handle, "vector_query", collection="docs", query=[1.0, 0.0, 0.0], k=0)["data"] == []
    index = execute(handle, "vector_index_query", collection="docs", query=[1.0, 0.0, 0.0], k=3)["data"]
    assert index["matches"] == []
    assert index["diagnostics"]["collection"] == "docs"
    assert index["diagnostics"]["policy_mode"] == "auto"
    assert index["diagnostics"]["collection_exact_threshold"] == 64
    assert index["diagnostics"]["source_hnsw_threshold"] == 2**64 - 1
    # Absent optional members are left out: no manifest, no generation.
    assert index["diagnostics"]["manifest_status"] == "missing"
    assert "manifest_generation" not in index["diagnostics"]

    assert refusal(handle, "vector_query", collection="docs", query=[1.0, 0.0], k=1) == (
        "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 3, got 2")
    assert refusal(handle, "vector_query", collection="docs", query=[1e-50, 1.0, 0.0], k=1) == (
        "invalid_argument.engine.vector_embedding", "vector embedding value underflows to zero in f32")
    assert refusal(handle, "vector_query", collection="docs", query=[1e40, 1.0, 0.0], k=1) == (
        "invalid_argument.engine.vector_embedding", "vector embedding contains a non-finite value")
    assert refusal(handle, "vector_query", collection="docs", query=[1.0, 0.0, 0.0], text="x", k=1) == (
        "invalid_argument.executor.vector_input", "pass either a vector or a text to embed, not both")
    assert refusal(handle, "vector_query", collection="docs", k=1) == (
        "invalid_argument.executor.vector_input", "pass a vector, or a text to embed")
    assert refusal(handle, "vector_query", collection="none", query=[1.0], k=1) == (
        "not_found.engine.vector_collection", "vector collection does not exist")
    assert refusal(handle, "vector_index_query", collection="docs", query=[], k=1) == (
        "invalid_argument.engine.vector_embedding", "vector embedding dimension is outside the supported range")


def test_a_text_query_needs_a_model_and_a_provider_key(handle, monkeypatch, tmp_path):
    for name in ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY"]:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1")
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    monkeypatch.setenv("MORVEX_MODELS_DIR", str(tmp_path))
    execute(handle, "vector_create_collection", collection="docs", dimension=3, metric="cosine")
    code, message = refusal(handle, "vector_query", collection="docs", text="hello", k=1)
    assert code == "failed_precondition.engine.embedding_model_missing"
    assert message.startswith("vector collection `docs` records no embedding model")
    assert refusal(handle, "vector_query", collection="none", text="hello", k=1)[0] == (
        "not_found.engine.vector_collection")
    execute(handle, "vector_set_embedding_model", collection="docs", model="openai:text-embedding-3-small")
    code, message = refusal(handle, "vector_query", collection="docs", text="hello", k=1)
    assert code == "inference.missing_api_key"
    assert message.startswith("provider error: OPENAI_API_KEY is not set"), message
