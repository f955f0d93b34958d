"""The cloud providers' failures and secrets as a Python host sees them, against a fake provider on
127.0.0.1 (tests/python/fake_inference_provider.py): every failed answer of the transport keeps its
`inference.*` code and public message in the raised ErrorStatus; a self-signed https endpoint is
refused; the file-system failures of the models directory come back as `inference.io_failure`; no part
or shape of a key a hostile provider says back (its tail, its middle, spread out, in base64) reaches the
raised error or the log; and,
with keys in the environment and in the configuration file, with and without a provider's prefix,
while the fake provider echoes the key it was sent into its answers, no key is found in anything a
series of inference commands produces: results, error texts, the standard output and error of the
process that ran them, and every file it left."""

import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import time

import pytest

import _morvexdb
from fake_inference_provider import FakeProvider, default_answer, isolated_inference_env, json_reply
from morvex_test_support import native_status

HERE = os.path.dirname(os.path.abspath(__file__))
CHAT = {"type": "inference_generate", "model": "openai:gpt-4o-mini", "request": {"prompt": "hi"}}


@pytest.fixture
def provider():
    server = FakeProvider()
    yield server
    server.close()


@pytest.fixture
def surroundings(monkeypatch, tmp_path, provider):
    isolated_inference_env(monkeypatch, tmp_path, provider.url())
    monkeypatch.setenv("OPENAI_API_KEY", "sk-providers-test-1")
    return tmp_path


@pytest.fixture
def handle(surroundings):
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def refused(handle, command):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute(json.dumps(command))
    status = native_status(excinfo)
    return status["code"], status["message"]


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


HTML = "text/html"
JSON = "application/json"
FAILED_ANSWERS = [
    # (what, status, content type, body, code, message after "provider error: OpenAI: ")
    ("quota before rate limit", 429, JSON,
     '{"error":{"type":"insufficient_quota","code":"rate_limit_exceeded","message":"You exceeded your quota"}}',
     "inference.provider_quota_exhausted", "You exceeded your quota (HTTP 429)"),
    ("credit balance", 400, JSON,
     '{"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance is too low"}}',
     "inference.provider_quota_exhausted", "Your credit balance is too low (HTTP 400)"),
    ("API_KEY_INVALID in details", 400, JSON,
     '{"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT",'
     '"details":[{"reason":"API_KEY_INVALID"}]}}',
     "inference.provider_auth_failed", "API key not valid. (HTTP 400)"),
    ("PERMISSION_DENIED", 403, JSON, '{"error":{"code":403,"message":"denied","status":"PERMISSION_DENIED"}}',
     "inference.provider_auth_failed", "denied (HTTP 403)"),
    ("529 overloaded_error", 529, JSON, '{"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}',
     "inference.provider_unavailable", "Overloaded (HTTP 529)"),
    ("504 without a body", 504, None, "", "inference.provider_timeout", "HTTP error (HTTP 504)"),
    ("408 without a body", 408, None, "", "inference.provider_timeout", "HTTP error (HTTP 408)"),
    ("404", 404, None, "", "inference.provider_model_not_found", "not found (HTTP 404)"),
    ("HTML 500", 500, HTML, "<html><body>oops</body></html>", "inference.provider_unavailable",
     "server error (HTTP 500)"),
    ("402", 402, None, "", "inference.provider_unavailable", "HTTP error (HTTP 402)"),
    ("a string error", 401, JSON, '{"error":"bad key"}', "inference.provider_auth_failed",
     "invalid API key (HTTP 401)"),
    ("a blank message", 400, JSON, '{"error":{"message":"  "}}', "inference.invalid_request",
     "bad request (HTTP 400)"),
    ("a top-level message ignored", 503, JSON, '{"message":"look at me","type":"insufficient_quota"}',
     "inference.provider_unavailable", "service unavailable (HTTP 503)"),
    ("429 without a body", 429, None, "", "inference.provider_rate_limited",
     "rate limited (too many requests) (HTTP 429)"),
]


def test_failed_answers_keep_their_code_and_public_message(handle, provider):
    script = list(FAILED_ANSWERS)
    provider.answer = lambda path, headers, body: (script[0][1], script[0][2], script[0][3].encode())
    for case in FAILED_ANSWERS:
        what, _, _, _, code, message = case
        assert refused(handle, CHAT) == (code, "provider error: OpenAI: " + message), what
        script.pop(0)
    assert len(provider.requests) == len(FAILED_ANSWERS)


def test_unreadable_answers_and_a_refused_connection(handle, provider, monkeypatch):
    big = b'{"choices":[],"pad":"' + b"x" * (10 * 1024 * 1024) + b'"}'
    answers = [
        ("an empty 2xx body", (200, JSON, b""), "inference.provider_malformed_response",
         "provider error: OpenAI: invalid JSON response: "),
        ("a body over 10 MiB", (200, JSON, big), "inference.provider_unavailable",
         "provider error: OpenAI: failed to read response: "),
        ("not UTF-8", (200, JSON, b'{"choices":"caf\xc3"}'), "inference.provider_unavailable",
         "provider error: OpenAI: failed to read response: "),
    ]
    for what, answer, code, prefix in answers:
        provider.answer = lambda path, headers, body, answer=answer: answer
        got_code, message = refused(handle, CHAT)
        assert (got_code, message[:len(prefix)]) == (code, prefix), (what, message)
    assert len(provider.requests) == len(answers)

    monkeypatch.setenv("OPENAI_BASE_URL", "http://127.0.0.1:%d/v1" % closed_port())
    code, message = refused(handle, CHAT)
    assert code == "inference.provider_unavailable"
    assert message.startswith("provider error: OpenAI: "), message


def test_a_silent_provider_times_out_after_thirty_seconds(handle, provider):
    # The provider holds the request far longer than the client waits; the upper bound leaves room for
    # a loaded machine, the code shows the client gave up first.
    provider.answer = lambda path, headers, body: (200, JSON, b"{}", 120)
    start = time.monotonic()
    code, message = refused(handle, CHAT)
    elapsed = time.monotonic() - start
    assert code == "inference.provider_timeout"
    assert message.startswith("provider error: OpenAI: "), message
    assert 29 <= elapsed < 115, elapsed


def test_a_self_signed_https_endpoint_is_refused(handle, tmp_path, monkeypatch):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                    "-out", str(cert), "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    tls = FakeProvider(wrap_socket=lambda s: context.wrap_socket(s, server_side=True))
    try:
        monkeypatch.setenv("OPENAI_BASE_URL", tls.url("https") + "/v1")
        code, message = refused(handle, CHAT)
        assert code == "inference.provider_unavailable"
        assert message.startswith("provider error: OpenAI: "), message
        assert tls.requests == []
    finally:
        tls.close()


def test_models_directory_failures_are_io_failures(surroundings, monkeypatch):
    models = surroundings / "models"
    # A link to itself cannot be probed: the lookup fails, where a missing file would be absent.
    os.symlink("Qwen3-8B-Q4_K_M.gguf", models / "Qwen3-8B-Q4_K_M.gguf")
    expected = ("inference.io_failure",
                "IO error: cannot read " + str(models / "Qwen3-8B-Q4_K_M.gguf") + ": Too many levels of symbolic links")
    h = _morvexdb.Handle.open_cache()
    try:
        for command in [{"type": "inference_models_pull", "model": "qwen3:8b"},
                        {"type": "inference_model_capability", "model": "qwen3:8b"},
                        {"type": "inference_generate", "model": "qwen3:8b", "request": {"prompt": "hi"}}]:
            assert refused(h, command) == expected, command
        # The listings show the model as not local rather than failing.
        listed = json.loads(h.execute('{"type":"inference_models_local"}'))["data"]["items"]
        assert listed == []
    finally:
        h.close()

    # A models directory whose path is not UTF-8 (from a home that is not; the runtime takes its
    # directory when a handle first uses it) has no JSON text: the answers that carry it fail whole,
    # and the file placed there is left as it was.
    monkeypatch.delenv("MORVEX_MODELS_DIR")
    home = os.fsencode(str(surroundings)) + b"/home-\xff"
    placed = home + b"/.morvex/models/tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf"
    os.makedirs(os.path.dirname(placed))
    with open(placed, "wb") as f:
        f.write(b"weights")
    monkeypatch.setenv("HOME", os.fsdecode(home))
    h = _morvexdb.Handle.open_cache()
    try:
        invalid = ("inference.io_failure", "path contains invalid UTF-8 characters")
        for kind in ["inference_models_list", "inference_models_local", "inference_status"]:
            assert refused(h, {"type": kind}) == invalid, kind
        assert refused(h, {"type": "inference_models_pull", "model": "tinyllama"}) == invalid
        # What holds no path still answers.
        assert json.loads(h.execute('{"type":"inference_cache_status"}'))["type"] == "inference_cache_status"
    finally:
        h.close()
    with open(placed, "rb") as f:
        assert f.read() == b"weights"


# What a hostile provider says back of the key it was sent: the key whole, its last 24 characters, 14 from its
# middle, the key with a space between its characters, and its base64 text.
ECHOED_SHAPES = {
    "whole": lambda key: key,
    "tail": lambda key: key[-24:],
    "middle": lambda key: key[len(key) // 2 - 7:len(key) // 2 + 7],
    "spaced": lambda key: " ".join(key),
    "base64": lambda key: base64.b64encode(key.encode()).decode(),
}
HOSTILE_KEYS = {"OPENAI_API_KEY": "sk-proj-Q3vX9kLm2NpR7tYw4ZbC8dFg1HjK5sUe6AoI0qWx",
                "ANTHROPIC_API_KEY": "sk-ant-api03-Tz8Kp2Lw9Qx4Rv7Ny1Mb5Hc3Jd6Gf0Sa-AAAA",
                "GOOGLE_API_KEY": "AIzaSyD9f8G7h6J5k4L3z2X1c0V9b8N7m6Q5w4E"}


def leak_of(key, text):
    """Twelve characters of `key` in a row in `text`, the same spread out among other characters, or twelve of
    its base64 text at any alignment; None when there is none."""
    def run(of, haystack):
        return next((of[at:at + 12] for at in range(len(of) - 11) if of[at:at + 12] in haystack), None)
    def spread(text):
        return "".join(c for c in text if c.isascii() and c.isalnum())
    encoded = [base64.b64encode((lead + key).encode()).decode()[4 if lead else 0:] for lead in ("", "a", "ab")]
    return run(key, text) or run(spread(key), spread(text)) or next(
        (found for found in (run(e, text) for e in encoded) if found), None)


@pytest.mark.parametrize("status", [401, 429])
def test_no_part_or_shape_of_a_key_comes_back_from_a_hostile_provider(status, provider, monkeypatch, tmp_path,
                                                                      capfd):
    isolated_inference_env(monkeypatch, tmp_path, provider.url())
    for name, key in HOSTILE_KEYS.items():
        monkeypatch.setenv(name, key)
    shape = [None]

    def answer(path, headers, body):
        key = next((v[len("Bearer "):] if k.lower() == "authorization" else v) for k, v in headers
                   if k.lower() in ("authorization", "x-api-key", "x-goog-api-key"))
        return json_reply({"type": "error", "error": {"message": "key " + shape[0](key) + " refused",
                                                      "type": "x"}}, status)
    provider.answer = answer
    commands = [{"type": "inference_generate", "model": model, "request": {"prompt": "hi"}}
                for model in ("openai:gpt-4o-mini", "anthropic:claude-x", "google:gemini-x")] + [
                {"type": "inference_embed", "model": model, "request": {"input": ["a", "b"]}}
                for model in ("openai:text-embedding-3-small", "google:text-embedding-004")]
    code = "inference.provider_auth_failed" if status == 401 else "inference.provider_rate_limited"
    handle = _morvexdb.Handle.open_cache()
    try:
        for name, make in ECHOED_SHAPES.items():
            shape[0] = make
            for command in commands:
                with pytest.raises(_morvexdb.MorvexNativeError) as info:
                    handle.execute(json.dumps(command))
                assert native_status(info)["code"] == code, (name, command["model"])
                for text in (info.value.args[0], str(info.value), repr(info.value)):
                    assert "[REDACTED]" in text, (name, text)
                    for key in HOSTILE_KEYS.values():
                        assert leak_of(key, text) is None, (name, command["model"], leak_of(key, text), text)
    finally:
        handle.close()
    logged = capfd.readouterr()
    for key in HOSTILE_KEYS.values():
        assert leak_of(key, logged.out + logged.err) is None
    # Each command reached the provider once with its key, and nothing was retried.
    assert len(provider.requests) == len(commands) * len(ECHOED_SHAPES)
    assert {request.key() for request in provider.requests} == set(HOSTILE_KEYS.values())


# The secrets check. Two layouts put each provider's key in the environment or the configuration file,
# with or without a provider's prefix, so that every pairing of source and form is covered.
LAYOUTS = {
    "openai-env-prefixed": {
        "env": {"OPENAI_API_KEY": "sk-proj-EnvKey_Secret01", "GOOGLE_API_KEY": "plain-google-env-secret02"},
        "file": {"anthropic": "plain-anthropic-file-secret03"},
    },
    "openai-file-plain": {
        "env": {"ANTHROPIC_API_KEY": "sk-ant-api03-EnvKey_Secret04"},
        "file": {"openai": "plain-openai-file-secret05", "google": "AIzaFileKey_Secret06"},
    },
}


def echoing_answer(counter):
    """Answers that carry the key the request was sent with: a failed status quoting it, a 2xx error
    object, a reply whose finish reason is the key, and a plain answer, in turn."""
    def answer(path, headers, body):
        n = counter[0]
        counter[0] += 1
        key = next((v[len("Bearer "):] if k.lower() == "authorization" else v) for k, v in headers
                   if k.lower() in ("authorization", "x-api-key", "x-goog-api-key"))
        google = path.startswith("/v1beta/")
        if n % 4 == 0:
            return json_reply({"error": {"message": "Incorrect API key provided: " + key,
                                         "type": "invalid_request_error", "code": "invalid_api_key"}}, 401)
        if n % 4 == 1:
            return json_reply({"error": {"code": 500, "message": "internal failure for key " + key}}, 500)
        if n % 4 == 2:
            if google:
                return json_reply({"candidates": [{"content": {"parts": [{"text": "a"}]}, "finishReason": key}],
                                   "embedding": {"values": [1]}, "embeddings": [{"values": [1]}]})
            if path == "/v1/messages":
                return json_reply({"type": "error", "error": {"message": "bad key " + key}})
            return json_reply({"choices": [{"message": {"content": "a"}, "finish_reason": key}],
                               "data": "key " + key})
        return default_answer(path, headers, body)
    return answer


SERIES = [
    {"type": "inference_status"},
    {"type": "inference_models_list"},
    {"type": "inference_model_capability", "model": "openai:gpt-4o"},
    {"type": "vector_create_collection", "collection": "docs", "dimension": 2, "metric": "cosine",
     "embedding_model": "openai:text-embedding-3-small"},
] + [
    command
    for model in ["openai:gpt-4o-mini", "anthropic:claude-x", "google:gemini-x"]
    for command in [{"type": "inference_generate", "model": model, "request": {"prompt": "hi"}}] * 4
] + [
    command
    for model in ["openai:text-embedding-3-small", "google:text-embedding-004"]
    for command in [{"type": "inference_embed", "model": model, "request": {"input": "one"}},
                    {"type": "inference_embed", "model": model, "request": {"input": ["a", "b"]}}] * 2
] + [
    {"type": "vector_upsert", "collection": "docs", "key": "k%d" % i, "text": "text %d" % i} for i in range(4)
] + [{"type": "inference_embed", "model": "anthropic:claude-x", "request": {"input": "x"}},
     {"type": "inference_status"}]


def run_series(directory):
    """Runs SERIES on a durable database in `directory` and prints one line per command: its result
    text or the text of the error it raised."""
    handle = _morvexdb.Handle.open_durable(os.path.join(directory, "db"))
    try:
        for command in SERIES:
            try:
                print("ok " + handle.execute(json.dumps(command)))
            except _morvexdb.MorvexNativeError as error:
                print("error " + error.args[0] + " | " + str(error) + " | " + repr(error))
    finally:
        handle.close()


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_no_key_reaches_anything_the_commands_produce(layout, provider, monkeypatch, tmp_path):
    config = isolated_inference_env(monkeypatch, tmp_path, provider.url())
    keys = dict(LAYOUTS[layout]["env"])
    for name, value in keys.items():
        monkeypatch.setenv(name, value)
    config.parent.mkdir(parents=True)
    config.write_text("".join(f'[providers.{name}]\napi_key = "{value}"\n'
                              for name, value in LAYOUTS[layout]["file"].items()))
    secrets = list(keys.values()) + list(LAYOUTS[layout]["file"].values())
    counter = [0]
    provider.answer = echoing_answer(counter)
    work = tmp_path / "work"
    work.mkdir()
    child = subprocess.run(
        [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import test_inference_providers as t; "
         "t.run_series(sys.argv[2])", HERE, str(work)],
        capture_output=True, timeout=300, env=os.environ.copy())
    assert child.returncode == 0, child.stderr.decode(errors="replace")

    # Every provider was reached with its key, and the echoes came back redacted.
    sent = {request.key() for request in provider.requests}
    assert sent == set(secrets)
    lines = child.stdout.decode().splitlines()
    assert len(lines) == len(SERIES)
    assert sum(line.startswith("error ") for line in lines) >= 10
    assert "[REDACTED]" in child.stdout.decode()
    # The providers' warnings (a finish reason made of the key) reached the log on standard error.
    assert b"WARN " in child.stderr and b"[REDACTED]" in child.stderr, child.stderr

    produced = {"stdout": child.stdout, "stderr": child.stderr}
    for root, _, files in os.walk(tmp_path):
        for name in files:
            path = os.path.join(root, name)
            if path != str(config) and not os.path.islink(path):
                with open(path, "rb") as f:
                    produced[path] = f.read()
    assert any(path.startswith(str(work)) for path in produced)
    for secret in secrets:
        # The whole key and its distinctive tail, so that a partly redacted key is caught too.
        for needle in {secret, secret[-10:]}:
            for where, data in produced.items():
                assert needle.encode() not in data, (needle, where)
