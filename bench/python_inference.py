"""python_inference: `inference_generate` and `inference_embed` calls per second through the Python host's
road (`_morvexdb.Handle.execute` on an in-memory database), against a fake OpenAI provider on 127.0.0.1
that answers at once, beside bare POSTs of the same request bodies to the same server from Python's
http.client, a new connection for each, as the runtime's transport opens one per call.

The fake provider runs in its own process (Python's ThreadingHTTPServer), so that it never shares the
interpreter lock with the workload. Its answers are built once before anything is timed: a chat reply
of one short assistant message with usage counts, and an embeddings reply of 64 vectors of 1,536
seeded random components (six decimals, about 1.3 MB of JSON, the size of a real reply for
text-embedding-3-small). It keeps the last body it was sent per route, so the bare-POST peers send
byte for byte what the runtime sent.

inference_generate runs G `inference_generate` commands (default 2,000) with a two-message chat
request for `openai:gpt-4o-mini`; inference_embed runs E `inference_embed` commands (default 100) of
64 texts of about 60 characters each for `openai:text-embedding-3-small` (one batch request each; the
answer's vectors are brought to unit length). The peers http_post_chat and http_post_embed make as
many POSTs with the same bodies and headers and read and parse each answer as JSON. Each workload
runs in a forked child so that its peak resident memory is its own. Prints
`NAME ops_per_sec X peak_rss_mb Y` per workload, then the time per request each road adds over its
peer.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_inference.py [--generate G] [--embed E]
"""

import argparse
import http.client
import json
import multiprocessing
import os
import random
import tempfile
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from python_bench_support import peak_rss_mb, run_forked

DIMENSION = 1536
TEXTS = 64
KEY = "sk-bench-not-a-real-key"
CHAT_MODEL = "openai:gpt-4o-mini"
EMBED_MODEL = "openai:text-embedding-3-small"
CHAT_REQUEST = {"messages": [{"role": "system", "content": "You answer in one short sentence."},
                             {"role": "user", "content": "What is the capital of Portugal?"}]}


def embed_texts():
    rng = random.Random(7)
    words = ["branch", "commit", "vector", "graph", "event", "document", "version", "merge", "query", "index"]
    return [" ".join(rng.choice(words) for _ in range(8)) + f" #{i}" for i in range(TEXTS)]


def provider_answers():
    rng = random.Random(11)
    chat = {"id": "chatcmpl-bench", "object": "chat.completion", "model": "gpt-4o-mini-2024-07-18",
            "choices": [{"index": 0, "finish_reason": "stop",
                         "message": {"role": "assistant", "content": "The capital of Portugal is Lisbon."}}],
            "usage": {"prompt_tokens": 24, "completion_tokens": 8, "total_tokens": 32}}
    embed = {"object": "list", "model": "text-embedding-3-small",
             "data": [{"object": "embedding", "index": i,
                       "embedding": [round(rng.uniform(-0.1, 0.1), 6) for _ in range(DIMENSION)]}
                      for i in range(TEXTS)],
             "usage": {"prompt_tokens": 640, "total_tokens": 640}}
    return {"/v1/chat/completions": json.dumps(chat).encode(), "/v1/embeddings": json.dumps(embed).encode()}


class ProviderHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        self.server.last[self.path] = (body, [(k, v) for k, v in self.headers.items()
                                              if k.lower() in ("authorization", "content-type")])
        self.answer(self.server.answers.get(self.path), 200)

    def do_GET(self):
        # The last body and headers sent to a route, for the peers.
        body, headers = self.server.last[self.path]
        self.answer(json.dumps({"body": body.decode(), "headers": headers}).encode(), 200)

    def answer(self, data, status):
        if data is None:
            data, status = b'{"error":{"message":"no such route"}}', 404
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def log_message(self, *args):
        pass


def serve(ready, stop):
    server = ThreadingHTTPServer(("127.0.0.1", 0), ProviderHandler)
    server.daemon_threads = True
    server.answers = provider_answers()
    server.last = {}
    server.timeout = 0.05
    ready.send(server.server_port)
    ready.close()
    while not stop.is_set():
        server.handle_request()
    server.server_close()


def morvex_calls(command, check, count):
    """count calls of one command text through Handle.execute, each answer parsed as a host would;
    a first, untimed call is checked with `check`."""
    import _morvexdb
    handle = _morvexdb.Handle.open_cache()
    check(json.loads(handle.execute(command))["data"])
    start = time.perf_counter()
    for _ in range(count):
        json.loads(handle.execute(command))
    elapsed = time.perf_counter() - start
    handle.close()
    return count / elapsed, peak_rss_mb()


def check_chat(answer):
    assert answer["choices"][0]["message"]["content"] == "The capital of Portugal is Lisbon.", answer


def check_embeddings(answer):
    assert len(answer["data"]) == TEXTS and len(answer["data"][0]["embedding"]) == DIMENSION


def morvex_generate(count):
    command = json.dumps({"type": "inference_generate", "model": CHAT_MODEL, "request": CHAT_REQUEST})
    return morvex_calls(command, check_chat, count)


def morvex_embed(count):
    command = json.dumps({"type": "inference_embed", "model": EMBED_MODEL, "request": {"input": embed_texts()}})
    return morvex_calls(command, check_embeddings, count)


def bare_posts(port, route, count):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", route)
    sent = json.loads(connection.getresponse().read())
    connection.close()
    body = sent["body"].encode()
    headers = dict(sent["headers"])
    start = time.perf_counter()
    for _ in range(count):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("POST", route, body=body, headers=headers)
        response = connection.getresponse()
        answer = json.loads(response.read())
        connection.close()
        assert response.status == 200 and answer
    elapsed = time.perf_counter() - start
    return count / elapsed, peak_rss_mb()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generate", type=int, default=2000)
    parser.add_argument("--embed", type=int, default=100)
    args = parser.parse_args()

    context = multiprocessing.get_context("fork")
    receiver, sender = context.Pipe(duplex=False)
    stop = context.Event()
    server = context.Process(target=serve, args=(sender, stop))
    server.start()
    sender.close()
    port = receiver.recv()
    with tempfile.TemporaryDirectory(prefix="morvex-bench-inference-") as scratch:
        for name in ["ANTHROPIC_API_KEY", "GOOGLE_API_KEY"]:
            os.environ.pop(name, None)
        os.environ.update({"OPENAI_API_KEY": KEY, "OPENAI_BASE_URL": f"http://127.0.0.1:{port}/v1",
                           "MORVEX_MODELS_DIR": os.path.join(scratch, "models"), "HOME": scratch,
                           "XDG_CONFIG_HOME": scratch})
        print(f"workload: fake OpenAI provider on 127.0.0.1 answering at once (own process); "
              f"generate {args.generate} chats, embed {args.embed} x {TEXTS} texts -> {DIMENSION} dimensions; "
              f"peers: http.client POSTs of the same bodies, a new connection each")
        try:
            results = [("inference_generate", run_forked(morvex_generate, args.generate)),
                       ("http_post_chat", run_forked(bare_posts, port, "/v1/chat/completions", args.generate)),
                       ("inference_embed", run_forked(morvex_embed, args.embed)),
                       ("http_post_embed", run_forked(bare_posts, port, "/v1/embeddings", args.embed))]
        finally:
            stop.set()
            server.join(timeout=10)
    for name, (rate, rss) in results:
        print(f"{name} ops_per_sec {rate:.1f} peak_rss_mb {rss:.1f}")
    rates = dict((name, rate) for name, (rate, _) in results)
    for ours, peer in [("inference_generate", "http_post_chat"), ("inference_embed", "http_post_embed")]:
        extra_ms = (1.0 / rates[ours] - 1.0 / rates[peer]) * 1000.0
        print(f"{ours} over {peer}: {extra_ms:+.2f} ms per request")


if __name__ == "__main__":
    main()
