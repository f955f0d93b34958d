"""arrow_import brokered to a second process over the owner's socket: the client receives the
owner's result text byte for byte (keys in declaration order after the value-tree round trip
through the client's reader), and refusals agree but for their reference."""

import json

from morvex_test_support import command
from test_ipc_client import runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)
from test_ipc_graph_vector import assert_client_reads_the_owners_texts, owner_and_client_on_twin_spaces


def import_commands(space, tmp_path):
    rows = tmp_path / "rows.csv"
    rows.write_text("key,value\n" + "".join(f"k{i},v{i}\n" for i in range(1100)))
    events = tmp_path / "events.jsonl"
    events.write_text("".join(json.dumps({"event_type": "t", "payload": json.dumps({"i": i})}) + "\n"
                              for i in range(5)))
    def cmd(**fields):
        return command("arrow_import", space=space, **fields)
    return [
        cmd(file_path=str(rows), target="kv"),
        cmd(file_path=str(rows), target="json"),
        cmd(file_path=str(events), target="event"),
        cmd(file_path=str(tmp_path / "missing.csv"), target="kv"),
        cmd(file_path=str(rows), target="kv", collection="c"),
    ]


def test_brokered_imports_are_the_owners_texts(tmp_path):
    with owner_and_client_on_twin_spaces(tmp_path) as (owner, child):
        assert_client_reads_the_owners_texts(
            owner, child, [("write", text) for text in import_commands("remote", tmp_path)],
            [("write", text) for text in import_commands("local", tmp_path)])
