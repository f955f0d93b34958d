"""Where a hub command finds its hub, decided in the process that runs it: the command's `hub_url` over
MORVEX_HUB_URL over the nearest project `.morvex/config.toml` (the walk up stops at a directory holding `.git`)
over the global `morvex/config.toml` under XDG_CONFIG_HOME over the built-in default. Each layer points at a
fake hub of its own, so the hub that is asked shows the layer that decided; a layer with a bad value ends the
resolution with its exact text."""

import pytest

import _morvexdb
from fake_hub import FakeHub
from morvex_test_support import command, native_status

LAYERS = ["flag", "env", "project", "upper", "global"]


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """tree/.git, tree/a/b as the working directory, the global configuration under tree/xdg."""
    root = tmp_path / "tree"
    (root / ".git").mkdir(parents=True)
    (root / "a" / "b").mkdir(parents=True)
    monkeypatch.chdir(root / "a" / "b")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(root / "xdg"))
    monkeypatch.delenv("MORVEX_HUB_URL", raising=False)
    monkeypatch.delenv("MORVEX_HUB_TIMEOUT_SECONDS", raising=False)
    return root


def config(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def hub_section(url):
    return f'[hub]\nurl = "{url}"\n'


@pytest.fixture
def hubs():
    started = {name: FakeHub().start() for name in LAYERS}
    yield started
    for hub in started.values():
        hub.stop()


def hub_info(handle, flag):
    fields = {} if flag is None else {"hub_url": flag}
    return handle.execute(command("hub_info", **fields))


@pytest.mark.parametrize("given, asked", [
    (["flag", "env", "project", "upper", "global"], "flag"),
    (["env", "project", "upper", "global"], "env"),
    (["project", "upper", "global"], "project"),
    (["upper", "global"], "upper"),
    (["global"], "global"),
    (["upper", "global", "git-in-b"], "global"),
    (["project", "upper", "git-in-b"], "project"),
    (["upper", "git-in-b"], None),
    (["project-without-hub", "upper", "global"], "global"),
    (["empty-env", "global"], "global"),
])
def test_the_first_layer_that_names_a_hub_decides(tree, hubs, monkeypatch, given, asked):
    flag = hubs["flag"].url if "flag" in given else None
    if "env" in given:
        monkeypatch.setenv("MORVEX_HUB_URL", "  " + hubs["env"].url + "  ")
    if "empty-env" in given:
        monkeypatch.setenv("MORVEX_HUB_URL", "")
    if "project" in given:
        config(tree / "a" / "b" / ".morvex" / "config.toml", hub_section(hubs["project"].url))
    if "project-without-hub" in given:
        config(tree / "a" / "b" / ".morvex" / "config.toml", "[other]\nx = 1\n")
    if "upper" in given:
        config(tree / "a" / ".morvex" / "config.toml", hub_section(hubs["upper"].url))
    if "global" in given:
        config(tree / "xdg" / "morvex" / "config.toml", hub_section(hubs["global"].url))
    if "git-in-b" in given:
        (tree / "a" / "b" / ".git").mkdir()
    if asked is None:
        # The built-in default is never reached: a time-out of no seconds fails its request at once.
        monkeypatch.setenv("MORVEX_HUB_TIMEOUT_SECONDS", "0")
    handle = _morvexdb.Handle.open_cache()
    try:
        if asked is None:
            # Nothing names a hub: the built-in default is used, and its request fails at once.
            with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
                hub_info(handle, flag)
            assert native_status(excinfo)["code"] == "unavailable.executor.hub_transport"
        else:
            assert '"type":"hub_info"' in hub_info(handle, flag)
    finally:
        handle.close()
    for name, hub in hubs.items():
        assert hub.requests == (["/v1/info"] if name == asked else []), name


def test_a_bad_layer_ends_the_resolution_with_its_text(tree, hubs, monkeypatch):
    project = tree / "a" / "b" / ".morvex" / "config.toml"
    global_file = tree / "xdg" / "morvex" / "config.toml"
    good_global = hub_section(hubs["global"].url)
    cases = [
        ({"flag": ""}, "--hub: not a valid URL: relative URL without a base"),
        ({"flag": "http://[::1"}, "--hub: not a valid URL: invalid IPv6 address"),
        ({"env": "   "}, "MORVEX_HUB_URL: value is whitespace-only"),
        ({"env": "\t\u3000\u00a0"}, "MORVEX_HUB_URL: value is whitespace-only"),
        ({"env": "no-scheme"}, "MORVEX_HUB_URL: not a valid URL: relative URL without a base"),
        ({"project": '[hub]\nurl = "http://b.example:99999/"\n', "global": good_global},
         f"{project}: [hub].url is not a valid URL: invalid port number"),
        ({"project": "[hub]\nurl = 42\n", "global": good_global}, f"{project}: [hub].url is not a string"),
        ({"global": "[hub]\nurl = [1]\n"}, f"{global_file}: [hub].url is not a string"),
        ({"project": "[hub]\nurl = = 1\n", "global": good_global},
         f"{project}: malformed TOML at line 2, column 7: "),
    ]
    handle = _morvexdb.Handle.open_cache()
    try:
        for layers, text in cases:
            monkeypatch.delenv("MORVEX_HUB_URL", raising=False)
            for path in [project, global_file]:
                if path.exists():
                    path.unlink()
            if "env" in layers:
                monkeypatch.setenv("MORVEX_HUB_URL", layers["env"])
            if "project" in layers:
                config(project, layers["project"])
            if "global" in layers:
                config(global_file, layers["global"])
            for kind, fields in [("hub_info", {}), ("hub_clone", {"dataset": "-abc", "dest": "never"})]:
                if "flag" in layers:
                    fields = {**fields, "hub_url": layers["flag"]}
                with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
                    handle.execute(command(kind, **fields))
                status = native_status(excinfo)
                assert status["code"] == "invalid_argument.executor.hub_url", (layers, kind)
                assert status["retryable"] is False
                if text.endswith(": "):
                    assert status["message"].startswith(text) and len(status["message"]) > len(text), status
                else:
                    assert status["message"] == text, (layers, kind)
    finally:
        handle.close()
    assert not (tree / "a" / "b" / "never").exists()
    for hub in hubs.values():
        assert hub.requests == []
