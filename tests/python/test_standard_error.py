"""Standard error stays quiet at the default level: a refused command is the caller's to handle, and a
clean close followed by a reopen is no event an operator must see. Each case runs in a fresh
interpreter so that its standard error is exactly what the module wrote."""

import os
import subprocess
import sys
import textwrap

import _morvexdb

MODULE_DIR = os.path.dirname(_morvexdb.__file__)

PRELUDE = textwrap.dedent("""
    import base64, json, sys
    import _morvexdb

    def b64(text):
        return base64.b64encode(text.encode()).decode()

    def refused(call):
        try:
            call()
        except _morvexdb.MorvexNativeError as error:
            return json.loads(error.args[0])["code"]
        raise AssertionError("not refused")
""")

REFUSALS = PRELUDE + textwrap.dedent("""
    codes = []
    handle = _morvexdb.Handle.open_cache()
    codes.append(refused(lambda: handle.execute(json.dumps({"type": "kv_batch_put", "entries": [
        {"key": b64("k%05d" % i), "value": b64("v")} for i in range(4097)]}))))
    codes.append(refused(lambda: handle.execute(json.dumps({"type": "kv_get", "key": b64("k"), "branch": "absent"}))))
    codes.append(refused(lambda: handle.execute('{"type":"kv_get","key":"' + "A" * (32 << 20) + '"}')))
    codes.append(refused(lambda: _morvexdb.Handle.open_durable(sys.argv[1] + "/no/parent")))
    codes.append(refused(lambda: _morvexdb.Handle.open_durable(sys.argv[1], memory_budget=1)))
    handle.close()
    print(json.dumps(codes))
""")

CLOSE_AND_REOPEN = PRELUDE + textwrap.dedent("""
    path = sys.argv[1]
    value = b64("x" * 4096)
    handle = _morvexdb.Handle.open_durable(path, ipc="off")
    # Past one 64 MiB WAL segment, so the reopen resumes the writer in a later segment than the
    # manifest names.
    for batch in range(5):
        handle.execute(json.dumps({"type": "kv_batch_put", "entries": [
            {"key": b64("b%d-%05d" % (batch, i)), "value": value} for i in range(4096)]}))
    handle.close()
    for _ in range(2):
        handle = _morvexdb.Handle.open_durable(path, ipc="off")
        count = json.loads(handle.execute(json.dumps({"type": "kv_count"})))["data"]
        assert count == 5 * 4096, count
        handle.close()
    print("reopened")
""")


def run_child(script, *args):
    return subprocess.run([sys.executable, "-c", script, *args], env={"PYTHONPATH": MODULE_DIR},
                          capture_output=True, text=True, timeout=300)


def test_refused_commands_and_opens_write_nothing_to_standard_error(tmp_path):
    child = run_child(REFUSALS, str(tmp_path))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == ('["invalid_argument.engine.persistence", "not_found.engine.branch", '
                                    '"invalid_argument.executor.json_string_too_large", '
                                    '"invalid_argument.engine.persistence", "invalid_argument.engine.persistence"]')
    assert child.stderr == ""


def test_a_clean_close_and_reopen_print_nothing(tmp_path):
    child = run_child(CLOSE_AND_REOPEN, str(tmp_path / "db"))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "reopened"
    assert child.stderr == ""
