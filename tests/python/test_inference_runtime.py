"""The inference commands through Handle.execute reach the executor's runtime: a fake OpenAI provider
on Python's http.server (loopback, its own thread, each request answered at once and recorded,
tests/python/fake_inference_provider.py) stands in for the cloud, with the test's own models and
configuration directories. Besides chats and embeddings: the listings, capabilities, the refusals of
model resolution with their exact messages, the answers of the operations this build cannot run
locally, and the status report's sources of keys and URLs."""

import json
import math

import pytest

import _morvexdb
from fake_inference_provider import FakeProvider, isolated_inference_env, texts_of
from morvex_test_support import native_status

KEY = "sk-python-runtime-test-0042"


@pytest.fixture
def provider(monkeypatch, tmp_path):
    server = FakeProvider()
    isolated_inference_env(monkeypatch, tmp_path, server.url())
    monkeypatch.setenv("OPENAI_API_KEY", KEY)
    yield server
    server.close()


@pytest.fixture
def handle(provider):
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def test_generate_and_embed_answer_through_the_fake_provider(handle, provider):
    answer = json.loads(handle.execute(json.dumps(
        {"type": "inference_generate", "model": "openai:gpt-4o-mini", "request": {"prompt": "hi"}})))
    assert answer["type"] == "inference_generation"
    assert answer["data"]["model"] == "openai:gpt-4o-mini"
    assert answer["data"]["choices"][0]["message"]["content"] == "from openai"

    answer = json.loads(handle.execute(json.dumps(
        {"type": "inference_embed", "model": "openai:text-embedding-3-small",
         "request": {"input": ["a", "b", "c"]}})))
    assert answer["type"] == "inference_embeddings"
    vectors = [item["embedding"] for item in answer["data"]["data"]]
    assert len(vectors) == 3
    for vector in vectors:
        assert abs(sum(x * x for x in vector) - 1.0) < 1e-5

    assert [(r.path, r.header("Authorization")) for r in provider.requests] == [
        ("/v1/chat/completions", "Bearer " + KEY), ("/v1/embeddings", "Bearer " + KEY)]
    assert provider.requests[1].body["input"] == ["a", "b", "c"]


def test_models_status_and_missing_key(handle, provider):
    models = json.loads(handle.execute('{"type":"inference_models_list"}'))
    assert models["type"] == "inference_models" and len(models["data"]["items"]) == 11

    status_text = handle.execute('{"type":"inference_status"}')
    assert json.loads(status_text)["type"] == "inference_status"
    assert KEY not in status_text

    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute('{"type":"inference_generate","model":"anthropic:claude-x","request":{"prompt":"hi"}}')
    status = native_status(excinfo)
    assert status["code"] == "inference.missing_api_key"
    assert status["message"].startswith("provider error: ANTHROPIC_API_KEY is not set"), status["message"]
    assert KEY not in excinfo.value.args[0]
    assert provider.requests == []


REMEDY = ("this build runs cloud models only, and a bare model name means a local model. Either name a cloud "
          "model instead \u2014 `openai:<model>`, `google:<model>` or `anthropic:<model>` \u2014 or run `morvex "
          "inference install-local` to add local execution.")
TINYLLAMA_FILE = "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf"


def local_refusal(spec):
    return (f"not supported: `{spec}` is a local model, and this build has no local model execution: {REMEDY} "
            "`morvex inference status` shows which of those are ready.")


def outcome(handle, command):
    """("ok", data) for an answer, (code, message) for a refusal."""
    try:
        return "ok", json.loads(handle.execute(json.dumps(command)))["data"]
    except _morvexdb.MorvexNativeError as error:
        status = json.loads(error.args[0])
        return status["code"], status["message"]


def generate(model):
    return {"type": "inference_generate", "model": model, "request": {"prompt": "hi"}}


REFUSALS = [
    (generate("foo:bar"), "inference.unknown_model",
     "registry error: Unknown model `foo:bar`. Run `morvex inference models list` to see the catalog, or pass the "
     "path of a GGUF file."),
    (generate("openai:"), "inference.invalid_request", 'invalid model spec: model name is empty in spec "openai:"'),
    (generate(" "), "inference.invalid_request", "invalid model spec: model spec is empty"),
    (generate("tinyllama:q5_k_m"), "inference.unknown_model",
     "registry error: Unknown quant in `tinyllama:q5_k_m`: `tinyllama` is available as q4_k_m, q8_0. Run `morvex "
     "inference models list` to see every model and quant."),
    (generate("missing.gguf"), "inference.unknown_model",
     "registry error: No model file at `missing.gguf`. Pass the path of a GGUF file, or a catalog name from `morvex "
     "inference models list`."),
    (generate("tinyllama"), "inference.unsupported_operation", local_refusal("tinyllama")),
    ({"type": "inference_embed", "model": "miniLM", "request": {"input": "x"}}, "inference.unsupported_operation",
     local_refusal("miniLM")),
    ({"type": "inference_embed", "model": "anthropic:claude-x", "request": {"input": "x"}},
     "inference.unsupported_operation", "not supported: `anthropic:claude-x` is served by anthropic, which cannot embed."),
    (generate("google:gemini-x"), "inference.missing_api_key",
     "provider error: GOOGLE_API_KEY is not set: the google API key is missing. Get a key at "
     "https://aistudio.google.com/app/apikey, then set it with `morvex config set google.api_key <KEY>` or by "
     "exporting GOOGLE_API_KEY."),
    ({"type": "inference_models_pull", "model": "phi3.5"}, "inference.download_disabled",
     f"registry error: model download is not built into this binary: {REMEDY} To use `phi3.5` anyway, place "
     "`Phi-3.5-mini-instruct-Q4_K_M.gguf` from https://huggingface.co/quennix-org/Phi-3.5-mini-instruct-GGUF in "
     "the models directory yourself \u2014 `morvex inference status` shows the directory."),
    ({"type": "inference_models_pull", "model": "openai:gpt-4o"}, "inference.unsupported_operation",
     "not supported: `openai:gpt-4o` is a cloud model; there is nothing to pull. Only local catalog models are "
     "fetched to disk."),
    ({"type": "inference_tokenize", "model": "openai:gpt-4o", "text": "hi"}, "inference.unsupported_operation",
     "not supported: `openai:gpt-4o` is served by openai, which cannot tokenize."),
    ({"type": "inference_detokenize", "model": "tinyllama", "ids": [1, 2]}, "inference.unsupported_operation",
     local_refusal("tinyllama")),
    ({"type": "inference_rank", "model": "openai:gpt-4o", "request": {"query": "q", "passages": ["a"]}},
     "inference.unsupported_operation", "not supported: `openai:gpt-4o` is served by openai, which cannot rank."),
    ({"type": "inference_rank", "model": "tinyllama", "request": {"query": "q", "passages": ["a"]}},
     "inference.unsupported_operation",
     "not supported: `tinyllama`'s task is `generate`; it cannot rank. Run `morvex inference models list` to see "
     "each model's task."),
]


def test_models_capabilities_and_the_operations_this_build_cannot_run(handle, provider, tmp_path):
    models = tmp_path / "models"
    (models / TINYLLAMA_FILE).write_bytes(b"weights")
    (models / "all-MiniLM-L6-v2-Q8_0.gguf").write_bytes(b"")  # empty: not a model file

    local = outcome(handle, {"type": "inference_models_local"})
    assert local == ("ok", {"items": [{
        "name": "tinyllama", "task": "generate", "architecture": "llama", "default_quant": "q4_k_m",
        "embedding_dim": 0, "is_local": True, "runnable": False, "local_path": str(models / TINYLLAMA_FILE),
        "size_bytes": 670000000, "hf_repo": "quennix-org/TinyLlama-1.1B-Chat-v1.0-GGUF"}],
        "has_more": False, "cursor": None})
    listed = outcome(handle, {"type": "inference_models_list"})[1]["items"]
    assert len(listed) == 11
    assert [row["name"] for row in listed if row["is_local"]] == ["tinyllama"]

    state, tiny = outcome(handle, {"type": "inference_model_capability", "model": "tinyllama"})
    assert state == "ok"
    assert (tiny["provider"], tiny["availability"], tiny["can_generate"], tiny["requires_api_key"]) == (
        "local", "ready", False, False)
    state, cloud = outcome(handle, {"type": "inference_model_capability", "model": "openai:gpt-4o"})
    assert state == "ok"
    assert {k: cloud[k] for k in ["provider", "model", "availability", "can_generate", "can_embed", "can_tokenize",
                                  "can_rank", "requires_api_key", "supports_logprobs"]} == {
        "provider": "openai", "model": "gpt-4o", "availability": "ready", "can_generate": True, "can_embed": True,
        "can_tokenize": False, "can_rank": False, "requires_api_key": True, "supports_logprobs": True}

    for command, code, message in REFUSALS:
        assert outcome(handle, command) == (code, message), command
    # The missing key's details name the variable and the configuration key.
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute(json.dumps(generate("anthropic:claude-x")))
    details = {pair["key"]: pair["value"] for pair in native_status(excinfo)["details"]}
    assert details == {"availability": "key_missing", "config_key": "anthropic.api_key",
                       "key_env_var": "ANTHROPIC_API_KEY", "model": "claude-x", "provider": "anthropic"}

    # A model already in the directory is "pulled" without a download; the file is left as it was.
    assert outcome(handle, {"type": "inference_models_pull", "model": " tinyllama "}) == (
        "ok", {"model": "tinyllama", "path": str(models / TINYLLAMA_FILE)})
    assert (models / TINYLLAMA_FILE).read_bytes() == b"weights"
    for model in [None, "tinyllama"]:
        assert outcome(handle, {"type": "inference_unload", "model": model}) == ("ok", {"unloaded": False})
    assert outcome(handle, {"type": "inference_cache_status"}) == (
        "ok", {"generation_models": [], "embedding_models": [], "ranking_models": []})
    assert provider.requests == []


def test_embeddings_batch_by_64_and_text_vectors_are_stored_normalised(handle, provider):
    texts = ["text %d" % i for i in range(130)]
    state, answer = outcome(handle, {"type": "inference_embed", "model": "openai:text-embedding-3-small",
                                     "request": {"input": texts}})
    assert state == "ok", answer
    assert [texts_of(r.path, r.body) for r in provider.requests] == [texts[:64], texts[64:128], texts[128:]]
    assert [item["index"] for item in answer["data"]] == list(range(130))
    for item in answer["data"]:
        assert abs(math.sqrt(sum(x * x for x in item["embedding"])) - 1.0) < 1e-6

    del provider.requests[:]
    outcome(handle, {"type": "vector_create_collection", "collection": "docs", "dimension": 2, "metric": "cosine",
                     "embedding_model": "openai:text-embedding-3-small"})
    assert outcome(handle, {"type": "vector_upsert", "collection": "docs", "key": "k", "text": "stored text"})[0] == "ok"
    state, stored = outcome(handle, {"type": "vector_get", "collection": "docs", "key": "k"})
    assert [round(x, 6) for x in stored["value"]["data"]["embedding"]] == [0.6, 0.8]
    state, matches = outcome(handle, {"type": "vector_query", "collection": "docs", "k": 3, "text": "hello"})
    assert state == "ok" and [m["key"] for m in matches] == ["k"]
    assert [r.body["input"] for r in provider.requests] == [["stored text"], ["hello"]]


def status_of(handle):
    state, report = outcome(handle, {"type": "inference_status"})
    assert state == "ok", report
    return report


def test_status_names_the_sources_of_keys_and_urls_and_the_files_state(provider, monkeypatch, tmp_path):
    config = tmp_path / "config" / "morvex" / "config.toml"
    monkeypatch.delenv("OPENAI_BASE_URL")
    monkeypatch.delenv("GOOGLE_GEMINI_BASE_URL")
    config.parent.mkdir(parents=True)
    config.write_text('[providers.openai]\napi_key = "file-key-openai"\nbase_url = "http://127.0.0.1:9/v1/"\n'
                      '[providers.google]\napi_key = "file-key-google"\n')
    h = _morvexdb.Handle.open_cache()
    try:
        report = status_of(h)
        text = h.execute('{"type":"inference_status"}')
    finally:
        h.close()
    rows = {row["provider"]: row for row in report["providers"]}
    assert [row["provider"] for row in report["providers"]] == ["openai", "anthropic", "google", "local"]
    # The environment's key wins over the file's; the file's URL answers where no variable is set.
    assert {k: rows["openai"][k] for k in ["key_present", "key_source", "base_url", "base_url_source", "ready"]} == {
        "key_present": True, "key_source": "OPENAI_API_KEY", "base_url": "http://127.0.0.1:9/v1",
        "base_url_source": str(config), "ready": True}
    # Without a variable or a stored URL, the public endpoint, from no source.
    assert (rows["google"]["key_source"], rows["google"]["base_url"], rows["google"]["base_url_source"],
            rows["google"]["ready"]) == (str(config), "https://generativelanguage.googleapis.com", None, True)
    assert (rows["anthropic"]["key_present"], rows["anthropic"]["key_source"], rows["anthropic"]["base_url_source"],
            rows["anthropic"]["ready"]) == (False, None, "ANTHROPIC_BASE_URL", False)
    assert report["config_file"] == {"path": str(config), "state": "readable"}
    assert report["models_dir"] == str(tmp_path / "models") and report["models_catalogued"] == 11
    for secret in [KEY, "file-key-openai", "file-key-google"]:
        assert secret not in text

    for make, state in [(lambda: config.write_text("[providers.openai\n"), "malformed"),
                        (lambda: (config.unlink(), config.mkdir()), "unreadable"),
                        (lambda: config.rmdir(), "absent")]:
        make()
        h = _morvexdb.Handle.open_cache()
        try:
            assert status_of(h)["config_file"] == {"path": str(config), "state": state}
        finally:
            h.close()
