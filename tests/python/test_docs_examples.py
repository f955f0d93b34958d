"""Every Python example of README.md and docs/python.md runs as written: each code block is a whole
program, run in a fresh namespace and a new working directory, with the surroundings the pages
describe (MORVEX_HUB_URL naming the fake hub with the dataset `trips`, the OpenAI key and base URL
naming the fake provider). A block that fails, or prints nothing where the page shows output, is a
page that tells the reader something untrue."""

import contextlib
import io
import os
import pathlib
import re

import pytest

from reference_world import ReferenceWorld

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", ROOT / "docs" / "python.md"]
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def blocks():
    for page in PAGES:
        text = page.read_text()
        for found in BLOCK.finditer(text):
            line = text.count("\n", 0, found.start()) + 1
            yield pytest.param(found.group(1), id=f"{page.name}:{line}")


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    world = ReferenceWorld(str(tmp_path_factory.mktemp("world")))
    yield world
    world.close()


def test_the_pages_have_python_examples():
    assert len(list(blocks())) >= 12


@pytest.mark.parametrize("code", blocks())
def test_the_example_runs(code, world, tmp_path, monkeypatch):
    for name, value in world.environment().items():
        monkeypatch.setenv(name, value)
    monkeypatch.chdir(tmp_path)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "<example>", "exec"), {"__name__": "__example__"})
    if "print(" in code:
        assert printed.getvalue().strip(), "the example printed nothing"
