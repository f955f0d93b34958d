"""A fake cloud provider for the inference tests: one Python http.server on 127.0.0.1 (an ephemeral port,
its own thread, stopped and joined by `close`) that answers the OpenAI, Anthropic and Google routes the
runtime posts to and records every request. A test replaces `answer` to script failures; an answer
may hold the connection for a while, and `close` releases every held one first so teardown is bounded.

`isolated_inference_env` points the three providers' base URLs at a server and gives the runtime its
own models, home and configuration directories, with no key set unless the test sets one.

Run as a program (`fake_inference_provider.py`) it prints its base URL on one line and serves until its
standard input closes, for a program that keeps the provider in another process (the command
reference's examples)."""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def json_reply(value, status=200):
    return status, "application/json", json.dumps(value).encode()


def texts_of(path, body):
    """The texts an embeddings request carries, in order."""
    if path.endswith(":batchEmbedContents"):
        return [r["content"]["parts"][0]["text"] for r in body["requests"]]
    if path.endswith(":embedContent"):
        return [body["content"]["parts"][0]["text"]]
    return body["input"] if isinstance(body["input"], list) else [body["input"]]


def default_answer(path, headers, body):
    """Each provider's well-formed answer: a chat reply naming which provider answered, and for the
    n-th text of an embeddings request the vector [3, 4 (n + 1)]."""
    if path == "/v1/chat/completions":
        return json_reply({"model": "gpt-x-served", "choices": [{
            "index": 0, "finish_reason": "stop", "message": {"role": "assistant", "content": "from openai"}}],
            "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}})
    if path == "/v1/messages":
        return json_reply({"model": "claude-served", "type": "message", "stop_reason": "end_turn",
                           "content": [{"type": "text", "text": "from anthropic"}]})
    if path.endswith(":generateContent"):
        return json_reply({"candidates": [{"content": {"parts": [{"text": "from google"}]},
                                           "finishReason": "STOP"}]})
    if path == "/v1/embeddings":
        return json_reply({"data": [{"index": i, "embedding": [3.0, 4.0 * (i + 1)]}
                                    for i in range(len(texts_of(path, body)))]})
    if path.endswith(":embedContent"):
        return json_reply({"embedding": {"values": [3.0, 4.0]}})
    if path.endswith(":batchEmbedContents"):
        return json_reply({"embeddings": [{"values": [3.0, 4.0 * (i + 1)]}
                                          for i in range(len(texts_of(path, body)))]})
    return json_reply({"error": {"message": "no such route " + path}}, 404)


class Request:
    def __init__(self, path, headers, body):
        self.path = path
        self.headers = headers  # (name, value) pairs in the order sent
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def key(self):
        """The API key the request carried, in whichever provider's header."""
        bearer = self.header("Authorization")
        if bearer is not None:
            return bearer[len("Bearer "):]
        return self.header("x-api-key") or self.header("x-goog-api-key")


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        owner = self.server.owner
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        request = Request(self.path, list(self.headers.items()), body)
        with owner.lock:
            owner.requests.append(request)
        answer = owner.answer(request.path, request.headers, body)
        status, content_type, data = answer[:3]
        hold = answer[3] if len(answer) > 3 else 0
        if hold:
            owner.released.wait(hold)
            return
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def log_message(self, *args):
        pass


class FakeProvider:
    def __init__(self, wrap_socket=None):
        self.requests = []
        self.lock = threading.Lock()
        self.answer = default_answer
        self.released = threading.Event()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.owner = self
        if wrap_socket is not None:
            self._server.socket = wrap_socket(self._server.socket)
        self.port = self._server.server_port
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()

    def url(self, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}"

    def close(self):
        self.released.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)
        assert not self._thread.is_alive()


def isolated_inference_env(monkeypatch, tmp_path, base_url):
    """No key from the caller's environment, every provider at `base_url`, and the test's own
    models directory, home and configuration home (tmp_path/models, tmp_path/home, tmp_path/config)."""
    for name in ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY"]:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("OPENAI_BASE_URL", base_url + "/v1")
    monkeypatch.setenv("ANTHROPIC_BASE_URL", base_url)
    monkeypatch.setenv("GOOGLE_GEMINI_BASE_URL", base_url)
    for name, sub in [("MORVEX_MODELS_DIR", "models"), ("HOME", "home"), ("XDG_CONFIG_HOME", "config")]:
        (tmp_path / sub).mkdir(exist_ok=True)
        monkeypatch.setenv(name, str(tmp_path / sub))
    return tmp_path / "config" / "morvex" / "config.toml"


def main():
    provider = FakeProvider()
    try:
        print(provider.url(), flush=True)
        sys.stdin.read()
    finally:
        provider.close()


if __name__ == "__main__":
    main()
