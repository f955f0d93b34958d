"""Errors a user meets first, each naming its cause in the message: a directory the user may not
write, a path that is a file, a missing parent, an invalid budget, a key or value no row can hold,
a batch and an index backfill over the commit bound. Nothing stored changes."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

import _morvexdb
from morvex_test_support import b64, native_status, run

MODULE_DIR = os.path.dirname(_morvexdb.__file__)
NOBODY = 65534


def open_refusal(path, **options):
    with pytest.raises(_morvexdb.MorvexNativeError) as info:
        _morvexdb.Handle.open_durable(path, **options)
    status = native_status(info)
    return status["code"], status["retryable"], status["message"]


def command_refusal(handle, kind, **fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as info:
        run(handle, kind, **fields)
    status = native_status(info)
    return status["code"], status["retryable"], status["message"]


def test_opens_refused_for_a_bad_path_or_budget_name_the_cause(tmp_path):
    (tmp_path / "a_file").write_text("")
    cases = [
        ("a path that is a file", str(tmp_path / "a_file"), {},
         ("invalid_argument.engine.persistence", False,
          "persistence request was invalid: database path is not a directory")),
        ("a missing parent", str(tmp_path / "no" / "such" / "db"), {},
         ("invalid_argument.engine.persistence", False,
          "persistence request was invalid: database path or a parent directory does not exist")),
        ("a budget of one byte", str(tmp_path / "budget"), {"memory_budget": 1},
         ("invalid_argument.engine.persistence", False,
          "persistence request was invalid: memory budget of 1 bytes is below the minimum of 1048576 bytes")),
    ]
    for name, path, options, expected in cases:
        assert open_refusal(path, **options) == expected, name
    # Nothing was made: the file is still empty, no directory was created.
    assert (tmp_path / "a_file").read_text() == ""
    assert sorted(os.listdir(tmp_path)) == ["a_file"]


READ_ONLY_OPEN = textwrap.dedent("""
    import json, sys
    import _morvexdb
    try:
        _morvexdb.Handle.open_durable(sys.argv[1])
    except _morvexdb.MorvexNativeError as error:
        print(error.args[0])
    else:
        print("{}")
""")


def test_a_directory_the_user_may_not_write_is_refused_as_final_with_the_os_reason(request):
    # Run as an unprivileged user, since root writes any directory: the test drops to `nobody` in
    # a child when it runs as root.
    if os.geteuid() == 0:
        user = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
    else:
        user = {}
    # Outside pytest's private temporary tree, which that user cannot enter: the directory itself
    # is what it may read but not write.
    base = pathlib.Path(tempfile.mkdtemp(prefix="morvex-user-errors-"))
    request.addfinalizer(lambda: shutil.rmtree(base, ignore_errors=True))
    base.chmod(0o755)
    locked = base / "locked"
    locked.mkdir()
    locked.chmod(0o555)
    # The module must be readable by that user too.
    probe = subprocess.run([sys.executable, "-c", "import _morvexdb"], env={"PYTHONPATH": MODULE_DIR},
                           capture_output=True, **user)
    if probe.returncode != 0:
        pytest.skip("the module is not readable by an unprivileged user here")
    for target in (locked, locked / "db"):
        child = subprocess.run([sys.executable, "-c", READ_ONLY_OPEN, str(target)], env={"PYTHONPATH": MODULE_DIR},
                               capture_output=True, text=True, timeout=60, **user)
        assert child.returncode == 0, child.stderr
        status = json.loads(child.stdout)
        assert status["code"] == "access_denied.engine.persistence", (target, status)
        assert status["retryable"] is False
        assert status["message"].startswith("persistence was denied access: "), status["message"]
        assert status["message"].endswith("Permission denied (os error 13)"), status["message"]
        # The refusal is the caller's to handle: nothing reaches standard error.
        assert child.stderr == ""
    assert os.listdir(locked) == []


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def reset_peak_rss():
    # The process peak already holds the test's own 256 MiB texts and their
    # concatenations, so a decode of 192 MiB on top of the current size could
    # stay below it unseen; restarting the peak at the current size makes the
    # measured growth the call's own.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def peak_rss_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM line in /proc/self/status")


def test_an_oversized_key_or_value_is_refused_before_its_text_is_decoded(handle):
    run(handle, "kv_put", key=b64("kept"), value=b64("v1"))
    big = "A" * (256 << 20)  # base64 of 192 MiB, far past one row's 16 MiB
    for name in ("value", "key"):
        fields = {"key": b64("k"), "value": b64("v")}
        fields[name] = big
        text = '{"type":"kv_put","key":"' + fields["key"] + '","value":"' + fields["value"] + '"}'
        reset_peak_rss()
        before = peak_rss_bytes()
        started = time.monotonic()
        with pytest.raises(_morvexdb.MorvexNativeError) as info:
            handle.execute(text)
        elapsed = time.monotonic() - started
        status = native_status(info)
        assert status["code"] == "invalid_argument.executor.json_string_too_large", name
        assert status["retryable"] is False
        assert status["message"] == ("a JSON string standing for at least 201326592 bytes exceeds the 16777216 "
                                     "bytes one stored row holds"), name
        # Neither the text nor its decoded bytes were copied.
        assert peak_rss_bytes() - before < (64 << 20), name
        if elapsed >= 0.5:
            # A loaded machine slows every step alike (measured 0.1 s idle, up to
            # 0.4 s sharing one core): the refusal must still take a small part of
            # what decoding the same text takes in this process.
            started = time.monotonic()
            json.loads(text)
            decoding = time.monotonic() - started
            assert elapsed < decoding / 3, (name, elapsed, decoding)
        del text
    assert json.loads(run(handle, "kv_count"))["data"] == 1


KV_GET_FIELDS = "expected one of `branch`, `space`, `key`, `as_of`, `as_of_time`"


def test_a_refused_member_of_a_huge_command_is_never_built(handle):
    # About 100 MB of small numbers: built as buffered content, they would take
    # over a hundred bytes of memory for each byte of text.
    numbers = "1," * 49_999_999 + "1"
    cases = [
        ('{"type":"kv_get","key":"YQ==","zzz":[' + numbers + "]}", "unknown field `zzz`, " + KV_GET_FIELDS),
        ('{"zzz":[' + numbers + '],"key":"YQ==","type":"kv_get"}', "unknown field `zzz`, " + KV_GET_FIELDS),
        ('{"type":"kv_get","key":"YQ==","key":[' + numbers + "]}", "duplicate field `key`"),
        # A number too small for a double in a refused member is no reason to read the text again.
        ('{"type":"kv_get","key":"YQ==","zzz":[1e-400,' + numbers + "]}", "unknown field `zzz`, " + KV_GET_FIELDS),
        ('["kv_get",null,null,"YQ==",null,null,' + numbers + "]",
         "invalid length 50000005, expected 5 elements in sequence"),
        # A container for a field that takes a string or a number, in a body read as met and in one that judges
        # its names first.
        ('{"type":"describe","branch":[' + numbers + "]}", "invalid type: sequence, expected a string"),
        ('{"type":"kv_get","key":"YQ==","as_of":[' + numbers + "]}", "invalid type: sequence, expected u64"),
        ('{"as_of":{"a":[' + numbers + ']},"key":"YQ==","type":"kv_get"}', "invalid type: map, expected u64"),
    ]
    del numbers
    for text, message in cases:
        reset_peak_rss()
        before = peak_rss_bytes()
        started = time.monotonic()
        with pytest.raises(ValueError) as info:
            handle.execute(text)
        elapsed = time.monotonic() - started
        assert str(info.value) == "invalid command: " + message
        assert peak_rss_bytes() - before < (32 << 20), message
        if elapsed >= 1.0:
            # As above: on a loaded machine the refusal must still take a small
            # part of what reading the same text takes in this process.
            started = time.monotonic()
            json.loads(text)
            reading = time.monotonic() - started
            assert elapsed < reading / 3, (message, elapsed, reading)
    run(handle, "kv_put", key=b64("k"), value=b64("v"))
    assert json.loads(run(handle, "kv_get", key=b64("k")))["data"]["value"]["value"] == b64("v")


@pytest.mark.parametrize("what, key, value, message", [
    # The README's limits: a key of 65,493 bytes and a value of 16,777,142 bytes (with a one-byte key)
    # in the default space are the largest one stored row takes; one byte more is refused whole.
    ("key", 65493, 1, None),
    ("key", 65494, 1, "persistence request was invalid: a committed key exceeds the maximum encodable size"),
    ("value", 1, 16777142, None),
    ("value", 1, 16777143,
     "persistence request was invalid: a single committed row exceeds the maximum encodable size"),
])
def test_the_largest_key_and_value_the_readme_names_are_kept_and_one_byte_more_is_refused(
        handle, what, key, value, message):
    run(handle, "kv_put", key=b64("kept"), value=b64("v1"))
    fields = {"key": b64("k" * key), "value": b64("x" * value)}
    if message is None:
        run(handle, "kv_put", **fields)
        answer = json.loads(run(handle, "kv_get", key=fields["key"]))["data"]
        assert answer["value"]["value"] == fields["value"], what
        assert json.loads(run(handle, "kv_count"))["data"] == 2
    else:
        assert command_refusal(handle, "kv_put", **fields) == ("invalid_argument.engine.persistence", False, message)
        assert json.loads(run(handle, "kv_count"))["data"] == 1


def test_a_batch_and_an_index_backfill_over_the_commit_bound_name_the_count_and_the_bound(handle):
    entries = [[f"d{i:05}", "$", {"i": i}] for i in range(4097)]
    bound = "persistence request was invalid: a commit of {} row mutations exceeds the bound of 4096"
    assert command_refusal(handle, "kv_batch_put", entries=[{"key": b64(f"k{i:05}"), "value": b64("v")}
                                                            for i in range(4097)]) == (
        "invalid_argument.engine.persistence", False, bound.format(4097))
    assert json.loads(run(handle, "kv_count"))["data"] == 0
    assert command_refusal(handle, "json_batch_set", entries=entries) == (
        "invalid_argument.engine.persistence", False, bound.format(4097))
    run(handle, "json_batch_set", entries=entries[:4096])
    # The backfill writes one index entry per document, and the index definition with them.
    assert command_refusal(handle, "json_create_index", name="by_i", field_path="$.i", index_type="numeric") == (
        "invalid_argument.engine.persistence", False, bound.format(4097))
    assert json.loads(run(handle, "json_list_indexes"))["data"]["items"] == []
    assert json.loads(run(handle, "json_count"))["data"] == 4096
