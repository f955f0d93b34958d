"""A dataset hub on Python's http.server, for the hub tests, the hub benchmark and the example.

It serves the bundle directory that tests/tools/make_hub_bundle writes (v1/datasets/<name>,
v1/refs/<name>/<branch>, v1/manifests/<hash>, v1/objects/<hash>) as the hub's endpoints, and answers
the catalogue endpoints the bundle has no file for from what the directory holds: /v1/info, the
dataset listing /v1/datasets (each card's summary keys, then any extra summaries, paged by the
request's offset and limit), /v1/datasets/<name>/refs and /v1/yanked. A test may replace the answer
at any path. Every request's path and query string is recorded in arrival order.

The server listens on 127.0.0.1 (port 0 unless given) and answers on one thread, one request per
connection (HTTP/1.0), for at most `max_requests` requests and `time_limit` seconds; each connection
has a socket time-out, so nothing a client does keeps it running past its bounds.

Run as a program (`fake_hub.py BUNDLE_DIR [--summaries N]`) it prints its base URL on one line and
serves until its standard input closes, for a benchmark that keeps the hub in another process.
"""

import http.server
import json
import os
import pathlib
import subprocess
import sys
import threading
import time
import urllib.parse

PUBLISHED_AT = "2026-03-01T12:00:00Z"
SUMMARY_KEYS = ["name", "description", "size_bytes", "downloads", "primitives", "tasks", "tags", "license",
                "default_branch", "last_updated", "badge"]
INFO = {
    "protocol_version": "1",
    "server_implementation": "fake-hub",
    "server_version": "0.1.0",
    "hash_algorithm": "blake3",
    "max_object_size_bytes": 67108864,
    "max_manifest_size_bytes": 16777216,
    "max_dataset_size_bytes": 1099511627776,
    "supported_object_content_types": ["application/json", "application/octet-stream"],
    "telemetry_endpoint_enabled": False,
}
DEFAULT_LIMIT = 20


def problem(status, title, error_code, detail=None):
    """A problem document as the hub sends it with a refused request."""
    body = {"type": "about:blank", "title": title, "status": status, "error_code": error_code}
    if detail is not None:
        body["detail"] = detail
    return status, body


def make_hub_bundle_tool():
    """The make_hub_bundle program of the build the native module comes from."""
    tool = os.environ.get("MORVEX_MAKE_HUB_BUNDLE")
    if tool:
        return tool
    import _morvexdb
    build = pathlib.Path(_morvexdb.__file__).resolve().parent.parent
    return str(build / "tests" / "make_hub_bundle")


def make_bundle(out_dir, dataset="trips", default_branch="main", chunk_bytes=None, required_engine=None):
    """Writes the seeded two-branch bundle to `out_dir`; returns (dataset, default branch, manifest hash)."""
    args = [make_hub_bundle_tool(), str(out_dir), "--dataset", dataset, "--default-branch", default_branch]
    if chunk_bytes is not None:
        args += ["--chunk-bytes", str(chunk_bytes)]
    if required_engine is not None:
        args += ["--required-engine", required_engine]
    done = subprocess.run(args, capture_output=True, text=True, timeout=120, check=True)
    name, branch, manifest_hash = done.stdout.split()
    return name, branch, manifest_hash


def manifest_of(root, manifest_hash):
    """The manifest a bundle directory serves under `manifest_hash`, parsed."""
    return json.loads((pathlib.Path(root) / "v1" / "manifests" / manifest_hash).read_text())


def summary_of(card):
    """The summary keys a card carries inline, in the listing's order."""
    return {key: card[key] for key in SUMMARY_KEYS if key in card}


def catalogue_summaries(count, size_bytes=1048576):
    """`count` distinct dataset summaries, as a busy hub's listing holds them."""
    return [{
        "name": f"set-{i:04d}",
        "description": f"dataset number {i} of the catalogue",
        "size_bytes": size_bytes + i,
        "downloads": 1000 - i,
        "primitives": ["kv", "json"] if i % 2 else ["events", "vectors", "graph"],
        "tasks": ["retrieval"] if i % 3 else [],
        "tags": ["demo", f"tag{i % 7}"],
        "license": "mit",
        "default_branch": "main",
        "last_updated": PUBLISHED_AT,
        **({"badge": "official"} if i % 5 == 0 else {}),
    } for i in range(count)]


class FakeHub:
    """One fake hub serving `bundle_dir` (which may be None: a hub without datasets).

    answers: {path: (status, body)}, served in place of anything else at that path (the query string
        is not part of the key); a body is a dict or list (sent as JSON), str or bytes.
    extra_summaries: summaries listed after those of the bundle's cards.
    yanked: the entries of /v1/yanked.
    """

    def __init__(self, bundle_dir=None, answers=None, extra_summaries=(), yanked=(), port=0,
                 max_requests=100000, time_limit=120.0):
        self.root = pathlib.Path(bundle_dir) if bundle_dir is not None else None
        self.answers = dict(answers or {})
        self.extra_summaries = list(extra_summaries)
        self.yanked = list(yanked)
        self.max_requests = max_requests
        self.time_limit = time_limit
        self._requests = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._server = http.server.HTTPServer(("127.0.0.1", port), self._handler_class())
        self._server.timeout = 0.05
        self._thread = None

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    @property
    def requests(self):
        """Every request's path and query string so far, in arrival order."""
        with self._lock:
            return list(self._requests)

    def clear(self):
        with self._lock:
            self._requests.clear()

    def start(self):
        self._thread = threading.Thread(target=self._serve, name="fake-hub", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout=10)
            assert not self._thread.is_alive(), "the fake hub did not stop"
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _serve(self):
        deadline = time.monotonic() + self.time_limit
        while not self._stop.is_set() and time.monotonic() < deadline:
            with self._lock:
                if len(self._requests) >= self.max_requests:
                    break
            self._server.handle_request()

    # ---- answers ----

    def _cards(self):
        if self.root is None or not (self.root / "v1" / "datasets").is_dir():
            return []
        return [json.loads(path.read_text()) for path in sorted((self.root / "v1" / "datasets").iterdir())]

    def _listing(self, query):
        items = [summary_of(card) for card in self._cards()] + self.extra_summaries
        offset = int(query.get("offset", ["0"])[0])
        limit = int(query.get("limit", [str(DEFAULT_LIMIT)])[0])
        return 200, {"total": len(items), "offset": offset, "limit": limit, "items": items[offset:offset + limit]}

    def _refs(self, dataset):
        card_path = self.root / "v1" / "datasets" / dataset if self.root else None
        if card_path is None or not card_path.is_file():
            return problem(404, "Dataset not found", "MORVEX-API-RESOURCE-DATASET-NOT-FOUND",
                           f"no dataset named {dataset}")
        card = json.loads(card_path.read_text())
        refs = []
        for path in sorted((self.root / "v1" / "refs" / dataset).iterdir()):
            ref = json.loads(path.read_text())
            refs.append({"branch": ref["branch"], "manifest_hash": ref["manifest_hash"],
                         "last_updated": ref["last_updated"]})
        return 200, {"dataset": dataset, "default_branch": card["default_branch"], "refs": refs}

    def answer(self, target):
        """(status, body, file path or None) for one GET target."""
        parts = urllib.parse.urlsplit(target)
        path = parts.path
        if path in self.answers:
            status, body = self.answers[path]
            return status, body, None
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        if path == "/v1/info":
            return 200, INFO, None
        if path == "/v1/datasets":
            return (*self._listing(query), None)
        if path == "/v1/yanked":
            return 200, {"generated_at": PUBLISHED_AT, "total": len(self.yanked), "items": self.yanked}, None
        if path.startswith("/v1/datasets/") and path.endswith("/refs"):
            return (*self._refs(path[len("/v1/datasets/"):-len("/refs")]), None)
        if self.root is not None and path.startswith("/v1/") and ".." not in path:
            file = self.root / path.lstrip("/")
            if file.is_file():
                return 200, None, file
        if path.startswith("/v1/datasets/"):
            return (*problem(404, "Dataset not found", "MORVEX-API-RESOURCE-DATASET-NOT-FOUND"), None)
        return (*problem(404, "Resource not found", "MORVEX-API-RESOURCE-NOT-FOUND"), None)

    def _handler_class(self):
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 10

            def log_message(self, *args):
                pass

            def do_GET(self):
                with hub._lock:
                    hub._requests.append(self.path)
                status, body, file = hub.answer(self.path)
                if file is not None:
                    self._send_file(file)
                    return
                if isinstance(body, (dict, list)):
                    data = json.dumps(body, separators=(",", ":")).encode()
                    kind = "application/problem+json" if status >= 400 else "application/json"
                else:
                    data = body.encode() if isinstance(body, str) else body
                    kind = "application/json"
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _send_file(self, file):
                size = file.stat().st_size
                start = 0
                ranged = self.headers.get("Range", "")
                if ranged.startswith("bytes=") and ranged.endswith("-"):
                    start = min(int(ranged[len("bytes="):-1]), size)
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(size - start))
                self.end_headers()
                with open(file, "rb") as f:
                    if size > start:
                        self.connection.sendfile(f, start, size - start)

        return Handler


def main():
    root = sys.argv[1]
    summaries = int(sys.argv[sys.argv.index("--summaries") + 1]) if "--summaries" in sys.argv else 0
    hub = FakeHub(root, extra_summaries=catalogue_summaries(summaries), time_limit=3600.0)
    with hub:
        print(hub.url, flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
