"""The examples of the command reference (docs/commands.md, built from docs/command_examples.jsonl)
run as a user runs them: each on its own, through the Python handle, in a new in-memory database and
a new working directory, its given requests first (a `"$N.path"` text standing for that member of
given request N's answer), with the fake hub and the fake cloud provider the generator uses. Each
answer must have the shape recorded in the reference (result kind, object members and the kinds of
their values, list lengths); each refusal the recorded code and retry flag. Values are compared by
the reference generator's own check (`command_reference_fresh`); this test holds that the module's
handle answers the printed examples as the executor does."""

import json
import os
import pathlib
import re

import pytest

import _morvexdb
from reference_world import ReferenceWorld

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "docs" / "command_examples.jsonl"
REFERENCE = re.compile(r"^\$([1-9][0-9]*)\.(.+)$")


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


def examples():
    for number, line in enumerate(EXAMPLES.read_text().splitlines(), start=1):
        if line and not line.startswith("#"):
            yield number, json.loads(line)


def resolved(value, answers):
    """The request with each reference to an earlier given request's answer put in its place."""
    if isinstance(value, str):
        found = REFERENCE.match(value)
        if not found:
            return value
        target = answers[int(found.group(1)) - 1]
        for part in found.group(2).split("."):
            target = target[int(part)] if isinstance(target, list) else target[part]
        return target
    if isinstance(value, list):
        return [resolved(item, answers) for item in value]
    if isinstance(value, dict):
        return {key: resolved(item, answers) for key, item in value.items()}
    return value


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    world = ReferenceWorld(str(tmp_path_factory.mktemp("world")))
    yield world
    world.close()


def test_every_reference_example_answers_as_recorded_on_its_own(world, tmp_path, monkeypatch):
    for name, value in world.environment().items():
        monkeypatch.setenv(name, value)
    monkeypatch.delenv("MORVEX_HUB_TIMEOUT_SECONDS", raising=False)
    ran = 0
    for number, example in examples():
        directory = tmp_path / f"line-{number}"
        directory.mkdir()
        os.chdir(directory)
        handle = _morvexdb.Handle.open_cache()
        try:
            answers = []
            for given in example.get("given", []):
                answers.append(json.loads(handle.execute(json.dumps(resolved(given, answers)))))
            request = json.dumps(resolved(example["request"], answers), separators=(",", ":"))
            where = f"line {number}: {request}"
            try:
                answer = json.loads(handle.execute(request))
            except _morvexdb.MorvexNativeError as refused:
                assert "error" in example, f"{where} failed, the reference shows an answer: {refused}"
                status = json.loads(refused.args[0])
                recorded = example["error"]
                assert (status["code"], status["retryable"]) == (recorded["code"], recorded["retryable"]), where
            else:
                assert "answer" in example, f"{where} answered, the reference shows an error: {answer}"
                assert answer["type"] == example["answer"]["type"], where
                assert shape(answer.get("data")) == shape(example["answer"].get("data")), where
        finally:
            handle.close()
        ran += 1
    commands = {example["request"]["type"] for _, example in examples()}
    assert ran > 0 and len(commands) >= 138, f"only {len(commands)} commands have an example"
