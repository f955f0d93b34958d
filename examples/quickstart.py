"""Quickstart: open an in-memory Morvex database, write and read key-value entries, read one as it
was at an earlier version, fork a branch as of that version, compare the fork with its parent and
merge it back; append events; write, read and time-travel a JSON document; build a small graph and
read a node's neighbours; store vectors in a collection and search them, now and as of an earlier
commit. Then open a durable database in a temporary directory, reach it from a second handle (which
brokers to the owner over its IPC socket, as another process would) and read the data back after
reopening. Then run a chat and embed texts through the inference commands against a small fake
OpenAI provider that the example serves itself on 127.0.0.1, so nothing leaves the machine. Last,
browse a dataset hub served on 127.0.0.1 by the test suite's fake hub, clone a small dataset from it
with a progress callable and read the clone.

Run with `make example`, or by hand with the native module on the path:
    PYTHONPATH=build/python /usr/bin/python3 examples/quickstart.py
"""

import base64
import hashlib
import json
import math
import os
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import _morvexdb

# The fake dataset hub of the tests serves the example's small dataset on 127.0.0.1.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "python"))


def b64(text):
    return base64.b64encode(text.encode()).decode()


def text(value_b64):
    return base64.b64decode(value_b64).decode()


def execute(handle, **command):
    return json.loads(handle.execute(json.dumps(command)))


def show_events(db):
    """Appends to the space's event log singly and in a batch, then reads it back."""
    first = execute(db, type="event_append", event_type="order_placed", payload={"order": 1, "total": 25})
    print(f"event appended at sequence {first['data']['sequence']}")
    batch = execute(db, type="event_batch_append", entries=[
        {"event_type": "order_shipped", "payload": {"order": 1}},
        {"event_type": "order_placed", "payload": ["not", "an", "object"]},
        {"event_type": "order_placed", "payload": {"order": 2, "total": 10}},
    ])["data"]
    print(f"batch of 3: {batch['status']}, " + ", ".join(
        f"#{item['index']} {item['status']}"
        + (f" at {item['result']['sequence']}" if item["applied"] else f" ({item['error']['code']})")
        for item in batch["items"]))
    events = execute(db, type="event_range", start_seq=0, direction="forward")["data"]["items"]
    for item in events:
        event = item["event"]
        print(f"event {event['sequence']} {event['event_type']} {json.dumps(event['payload'])} "
              f"hash {event['hash'][:12]}...")
    types = execute(db, type="event_list_types")["data"]["items"]
    chain = execute(db, type="event_verify_chain")["data"]
    print(f"event types {types}; chain valid: {chain['valid']} over {chain['length']} events")


def main():
    print(f"_morvexdb {_morvexdb.version()}")
    db = _morvexdb.Handle.open_cache()
    try:
        print(f"branch {db.default_branch()!r}, space {db.default_space()!r}")

        versions = {}
        for key, value in [("greeting", "hello"), ("planet", "earth"), ("greeting", "hello again")]:
            put = execute(db, type="kv_put", key=b64(key), value=b64(value))
            versions.setdefault(key, put["data"]["commit"]["version"])
            print(f"put {key} = {value}: {put['data']['effect']['kind']} at version "
                  f"{put['data']['commit']['version']}")
        earlier_version = versions["greeting"]

        for key in ["greeting", "planet", "missing"]:
            got = execute(db, type="kv_get", key=b64(key))["data"]
            shown = text(got["value"]["value"]) if got["found"] else "(not found)"
            print(f"get {key}: {shown}")

        old = execute(db, type="kv_get", key=b64("greeting"), as_of=earlier_version)["data"]
        print(f"get greeting as of version {earlier_version}: {text(old['value']['value'])}")

        execute(db, type="kv_delete", key=b64("planet"))
        history = execute(db, type="kv_history", key=b64("planet"))["data"]["items"]
        print("history of planet (newest first): " + ", ".join(
            "deleted" if item["tombstone"] else text(item["value"]) for item in history))

        # A branch forked as of the earlier version sees the data of that moment; both sides then
        # write on their own, and each still reads the earlier version as it was.
        fork = execute(db, type="branch_fork_at_version", source="default", branch="experiment",
                       version=earlier_version)["data"]
        print(f"forked {fork['name']!r} from {fork['parent']['name']!r} at version {fork['parent']['fork_version']}")
        execute(db, type="kv_put", branch="experiment", key=b64("greeting"), value=b64("hello from the fork"))
        for branch in ["default", "experiment"]:
            now = execute(db, type="kv_get", branch=branch, key=b64("greeting"))["data"]
            then = execute(db, type="kv_get", branch=branch, key=b64("greeting"), as_of=earlier_version)["data"]
            print(f"{branch}: greeting = {text(now['value']['value'])}; as of version {earlier_version}: "
                  f"{text(then['value']['value'])}")
        names = [item["name"] for item in execute(db, type="branch_list")["data"]["items"]]
        print(f"branches: {', '.join(names)}")

        # Compare the fork with its parent, preview promoting it, then merge it with its values winning.
        for entry in execute(db, type="branch_diff", branch_a="default", branch_b="experiment")["data"]["spaces"]:
            print(f"diff default..experiment in {entry['space']} ({entry['capability']}): " + "; ".join(
                f"{kind} {', '.join(text(e['identity']) for e in entry[kind]) or '-'}"
                for kind in ["added", "removed", "modified"]))
        preview = execute(db, type="branch_preview", source="experiment", target="default")["data"]
        print("preview experiment -> default: " + ", ".join(
            f"{text(c['identity'])} {c['kind']}" for c in preview["conflicts"]))
        merged = execute(db, type="branch_merge", source="experiment", target="default", strategy="source_wins")["data"]
        print(f"merged at version {merged['target_version']}: applied "
              + ", ".join(text(e["identity"]) for e in merged["applied"]))
        now = execute(db, type="kv_get", key=b64("greeting"))["data"]
        print(f"default: greeting = {text(now['value']['value'])}")
        show_events(db)

        try:
            db.execute(json.dumps({"type": "kv_get", "key": ""}))
        except _morvexdb.MorvexNativeError as error:
            status = json.loads(error.args[0])
            print(f"empty key refused: {status['code']}: {status['message']}")

        json_document_example(db)
        graph_example(db)
        vector_example(db)
    finally:
        db.close()
    durable_example()
    inference_example()
    hub_clone_example()


def durable_example():
    with tempfile.TemporaryDirectory(prefix="morvex-quickstart-") as directory:
        path = os.path.join(directory, "db")
        owner = _morvexdb.Handle.open_durable(path, durability="always")
        # The directory has one owner; a second open of it becomes a client of that owner.
        second = _morvexdb.Handle.open_durable(path)
        put = execute(second, type="kv_put", key=b64("city"), value=b64("Lisbon"))
        print(f"durable put through the second handle: {put['data']['effect']['kind']}, "
              f"durability {put['data']['commit']['durability']}")
        got = execute(owner, type="kv_get", key=b64("city"))["data"]
        print(f"the owner reads city = {text(got['value']['value'])}")
        second.close()
        owner.close()
        reopened = _morvexdb.Handle.open_durable(path)
        got = execute(reopened, type="kv_get", key=b64("city"))["data"]
        print(f"after reopening: city = {text(got['value']['value'])}")
        reopened.close()


def json_document_example(db):
    first = execute(db, type="json_set", key="user:1", path="$", value={"name": "Ada", "langs": ["en"]})
    print(f"json_set user:1: {first['data']['effect']['kind']} at version {first['data']['commit']['version']}")
    execute(db, type="json_set", key="user:1", path="$.langs[0]", value="fr")
    execute(db, type="json_set", key="user:1", path="$.city", value="Paris")
    now = execute(db, type="json_get", key="user:1", path="$")["data"]["value"]
    print(f"json_get user:1: {json.dumps(now['value'], sort_keys=True)} (document version {now['document_version']})")
    city = execute(db, type="json_get", key="user:1", path="$.city")["data"]["value"]["value"]
    print(f"json_get user:1 $.city: {city}")
    # as_of takes a commit timestamp from a receipt.
    then = execute(db, type="json_get", key="user:1", path="$", as_of=first["data"]["commit"]["timestamp"])
    print(f"json_get user:1 as of its first commit: {json.dumps(then['data']['value']['value'], sort_keys=True)}")


def graph_example(db):
    """A small graph in one batch (nodes before the edges that join them), then Ada's neighbours."""
    execute(db, type="graph_create", graph="people")
    people = {"ada": "Ada", "alan": "Alan", "grace": "Grace"}
    batch = execute(db, type="graph_batch_write", graph="people", operations=[
        *({"type": "upsert_node", "node_id": node_id, "data": {"properties": {"name": name}}}
          for node_id, name in people.items()),
        {"type": "upsert_edge", "src": "ada", "edge_type": "knows", "dst": "alan", "data": {"weight": 0.5}},
        {"type": "upsert_edge", "src": "grace", "edge_type": "knows", "dst": "ada", "data": {}},
    ])["data"]
    print(f"graph batch of {len(batch['items'])} operations: {batch['status']} in one commit at version "
          f"{batch['commit']['version']}")
    hits = execute(db, type="graph_neighbors", graph="people", node_id="ada", direction="both")["data"]["items"]
    print("neighbours of ada: " + ", ".join(
        f"{hit['node']['properties']['name']} ({hit['direction']} {hit['edge_type']}, weight {hit['edge']['weight']})"
        for hit in hits))
    ranks = execute(db, type="graph_pagerank", graph="people")["data"]
    print(f"pagerank after {ranks['iterations']} iterations: " + ", ".join(
        f"{node_id} {rank:.3f}" for node_id, rank in sorted(ranks["ranks"].items(), key=lambda item: -item[1])))


def vector_example(db):
    execute(db, type="vector_create_collection", collection="fruit", dimension=3, metric="cosine")
    receipts = {}
    for key, vector, colour in [("apple", [1.0, 0.1, 0.0], "red"), ("banana", [0.1, 1.0, 0.0], "yellow"),
                                ("cherry", [0.9, 0.0, 0.3], "red")]:
        put = execute(db, type="vector_upsert", collection="fruit", key=key, vector=vector, metadata={"colour": colour})
        receipts[key] = put["data"]["commit"]
    print(f"vectors in fruit: {execute(db, type='vector_count', collection='fruit')['data']}")

    def nearest(**read):
        matches = execute(db, type="vector_query", collection="fruit", query=[1.0, 0.0, 0.0], k=2, **read)["data"]
        return ", ".join(f"{m['key']} ({m['score']:.3f}, {m['metadata']['colour']})" for m in matches)

    print(f"nearest to [1, 0, 0]: {nearest()}")
    # Move apple away; as_of takes the commit timestamp of a receipt and searches that state.
    execute(db, type="vector_upsert", collection="fruit", key="apple", vector=[0.0, 0.2, 1.0],
            metadata={"colour": "green"})
    print(f"after apple moved: {nearest()}")
    print(f"as of the first three upserts: {nearest(as_of=receipts['cherry']['timestamp'])}")
    got = execute(db, type="vector_get", collection="fruit", key="apple")["data"]["value"]
    print(f"apple now: {got['data']['embedding']} {got['data']['metadata']}, revision {got['vector_revision']}")


class FakeOpenAI(BaseHTTPRequestHandler):
    """Stands in for the OpenAI API: a chat answer that quotes the last message, and for each text an
    8-dimensional vector drawn from its SHA-256, so that equal texts embed alike."""

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if self.path == "/v1/chat/completions":
            asked = body["messages"][-1]["content"]
            reply = {"model": "fake-gpt", "choices": [{
                "index": 0, "finish_reason": "stop",
                "message": {"role": "assistant", "content": f"You asked: {asked!r}. The answer is 42."}}],
                "usage": {"prompt_tokens": 9, "completion_tokens": 8, "total_tokens": 17}}
        elif self.path == "/v1/embeddings":
            texts = body["input"] if isinstance(body["input"], list) else [body["input"]]
            reply = {"data": [{"index": i, "embedding": [b - 128.0 for b in hashlib.sha256(t.encode()).digest()[:8]]}
                              for i, t in enumerate(texts)]}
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


def inference_example():
    """A chat and an embeddings request through `inference_generate` and `inference_embed`. The
    runtime reads its keys and endpoints from the environment at each call, so the example points
    the OpenAI endpoint at its fake provider and keeps a made-up key only for its own run."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), FakeOpenAI)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    names = ["OPENAI_API_KEY", "OPENAI_BASE_URL", "MORVEX_MODELS_DIR"]
    saved = {name: os.environ.get(name) for name in names}
    db = None
    try:
        with tempfile.TemporaryDirectory(prefix="morvex-quickstart-models-") as models:
            os.environ.update({"OPENAI_API_KEY": "sk-quickstart-not-a-real-key",
                               "OPENAI_BASE_URL": f"http://127.0.0.1:{server.server_port}/v1",
                               "MORVEX_MODELS_DIR": models})
            db = _morvexdb.Handle.open_cache()
            chat = execute(db, type="inference_generate", model="openai:gpt-4o-mini", request={
                "messages": [{"role": "system", "content": "be brief"},
                             {"role": "user", "content": "What is six times seven?"}]})["data"]
            print(f"chat with {chat['model']}: {chat['choices'][0]['message']['content']} "
                  f"({chat['choices'][0]['finish_reason']}, {chat['usage']['total_tokens']} tokens)")
            texts = ["red apple", "yellow banana", "red apple"]
            embedded = execute(db, type="inference_embed", model="openai:text-embedding-3-small",
                               request={"input": texts})["data"]
            vectors = [item["embedding"] for item in embedded["data"]]
            print(f"embedded {len(vectors)} texts with {embedded['model']}, dimension {len(vectors[0])}, "
                  "lengths " + ", ".join(f"{math.sqrt(sum(x * x for x in v)):.3f}" for v in vectors))
            same = sum(a * b for a, b in zip(vectors[0], vectors[2]))
            other = sum(a * b for a, b in zip(vectors[0], vectors[1]))
            print(f"cosine {texts[0]!r}~{texts[2]!r} {same:.3f}, {texts[0]!r}~{texts[1]!r} {other:.3f}")
            db.close()
            db = None
    finally:
        if db is not None:
            db.close()
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        server.shutdown()
        server.server_close()
        thread.join()


def hub_clone_example():
    """Browses a hub on 127.0.0.1, clones its dataset with a progress callable and reads the clone."""
    from fake_hub import FakeHub, make_bundle

    with tempfile.TemporaryDirectory(prefix="morvex-quickstart-hub-") as directory:
        dataset, branch, _ = make_bundle(os.path.join(directory, "bundle"))
        with FakeHub(os.path.join(directory, "bundle")) as hub:
            scratch = _morvexdb.Handle.open_cache()
            try:
                listed = execute(scratch, type="hub_list_datasets", hub_url=hub.url)["data"]
                print("hub datasets: " + ", ".join(f"{item['name']} ({item['size_bytes']} bytes, default branch "
                                                   f"{item['default_branch']})" for item in listed["items"]))
            finally:
                scratch.close()
            stages = []

            def progress(event_text):
                event = json.loads(event_text)["data"]
                if event["stage"] != "object_fetched" or event["index"] == event["object_count"]:
                    stages.append(event["stage"] + (f" {event['index']}/{event['object_count']}"
                                                    if "index" in event else ""))

            dest = os.path.join(directory, "clone")
            result = json.loads(_morvexdb.hub_clone(dataset, dest, hub_url=hub.url, progress=progress))["data"]
        print(f"clone progress: {', '.join(stages)}")
        print(f"cloned {result['dataset']} branch {result['branch']}: {result['object_count']} objects, "
              f"{result['total_bytes']} bytes")
        clone = _morvexdb.Handle.open_durable(dest)
        try:
            got = execute(clone, type="kv_get", branch=branch, space="places", key=b64("city-3"))["data"]
            print(f"clone {branch}/places city-3: {text(got['value']['value'])}")
            origin = execute(clone, type="remote_get")["data"]["origin"]
            print(f"clone origin: {origin['dataset']} {origin['branch']} {origin['manifest_hash'][:19]}...")
        finally:
            clone.close()


if __name__ == "__main__":
    main()
