"""The examples of the command reference (docs/commands.md, built from docs/command_examples.jsonl)
run as a user runs them: in file order against one in-memory database through the Python handle.
Each answer must have the shape recorded in the reference (result kind, object members and the
kinds of their values, list lengths); each refusal the recorded code and retry flag. Values that
change from run to run (commit timestamps) are not compared. The examples run in a temporary
directory of their own, which holds the files the export and import examples name."""

import json
import pathlib

import _morvexdb

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "docs" / "command_examples.jsonl"


def shape(value):
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if value is None:
        return "null"
    if isinstance(value, list):
        return [shape(item) for item in value]
    return {key: shape(item) for key, item in value.items()}


def steps():
    for number, line in enumerate(EXAMPLES.read_text().splitlines(), start=1):
        if line and not line.startswith("#"):
            yield number, json.loads(line)


def test_every_reference_example_answers_as_recorded(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    handle = _morvexdb.Handle.open_cache()
    ran = 0
    try:
        for number, step in steps():
            request = json.dumps(step["request"], separators=(",", ":"))
            where = f"line {number}: {request}"
            try:
                answer = json.loads(handle.execute(request))
            except _morvexdb.MorvexNativeError as refusal:
                assert "error" in step, f"{where} failed, the reference shows an answer: {refusal}"
                status = json.loads(refusal.args[0])
                recorded = step["error"]
                assert (status["code"], status["retryable"]) == (recorded["code"], recorded["retryable"]), where
            else:
                assert "answer" in step, f"{where} answered, the reference shows an error: {answer}"
                assert answer["type"] == step["answer"]["type"], where
                assert shape(answer.get("data")) == shape(step["answer"].get("data")), where
            ran += 1
    finally:
        handle.close()
    commands = {step["request"]["type"] for _, step in steps()}
    assert ran > 0 and len(commands) >= 138, f"only {len(commands)} commands have an example"
