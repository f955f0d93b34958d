"""The inference commands through Handle.execute reach the executor's runtime: a fake OpenAI provider
on Python's http.server (loopback, its own thread, each request answered at once and recorded) stands
in for the cloud, with the test's own models and configuration directories."""

import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import _morvexdb
from morvex_test_support import native_status

KEY = "sk-python-runtime-test-0042"


class FakeOpenAI(BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        self.server.seen.append((self.path, self.headers.get("Authorization"), body))
        if self.path == "/v1/chat/completions":
            reply = {"model": "gpt-4o-mini-2024-07-18",
                     "choices": [{"index": 0, "message": {"role": "assistant", "content": "hello from fake"},
                                  "finish_reason": "stop"}]}
        elif self.path == "/v1/embeddings":
            texts = body["input"] if isinstance(body["input"], list) else [body["input"]]
            reply = {"data": [{"index": i, "embedding": [3.0, 4.0 * (i + 1)]} for i in range(len(texts))]}
        else:
            self.send_error(404)
            return
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


@pytest.fixture
def provider(monkeypatch, tmp_path):
    server = ThreadingHTTPServer(("127.0.0.1", 0), FakeOpenAI)
    server.seen = []
    server.timeout = 5
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    for name in ["ANTHROPIC_API_KEY", "GOOGLE_API_KEY"]:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("OPENAI_API_KEY", KEY)
    monkeypatch.setenv("OPENAI_BASE_URL", "http://127.0.0.1:%d/v1" % server.server_port)
    monkeypatch.setenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:9")
    monkeypatch.setenv("GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:9")
    monkeypatch.setenv("MORVEX_MODELS_DIR", str(tmp_path / "models"))
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    yield server
    server.shutdown()
    server.server_close()
    thread.join(timeout=10)
    assert not thread.is_alive()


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
    assert answer["data"]["choices"][0]["message"]["content"] == "hello from fake"

    answer = json.loads(handle.execute(json.dumps(
        {"type": "inference_embed", "model": "openai:text-embedding-3-small",
         "request": {"input": ["a", "b", "c"]}})))
    assert answer["type"] == "inference_embeddings"
    vectors = [item["embedding"] for item in answer["data"]["data"]]
    assert len(vectors) == 3
    for vector in vectors:
        assert abs(sum(x * x for x in vector) - 1.0) < 1e-5

    assert [(path, auth) for path, auth, _ in provider.seen] == [
        ("/v1/chat/completions", "Bearer " + KEY), ("/v1/embeddings", "Bearer " + KEY)]
    assert provider.seen[1][2]["input"] == ["a", "b", "c"]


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
    assert provider.seen == []
