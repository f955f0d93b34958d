"""arrow_import through _morvexdb.Handle: Parquet files written by DuckDB and CSV and JSON
lines written by DuckDB and by Python's csv and json modules, imported into KV pairs, JSON documents and
events, hold exactly the rows DuckDB reads from the same file; the refusals with their codes
and messages; batches of 1,024 rows, each one commit; the event import as one commit; and the
imports that used to lose something in silence, each with all it says and all it leaves: UUID
cells as their text, refused cells named, partial imports said, repeated names of columns and of struct
fields refused, and text files in UTF-16 or UTF-32 refused by name in every import target."""

import base64
import csv
import json
import os
import re
import shutil
import struct
import subprocess
import uuid

import pytest

import _morvexdb
from morvex_test_support import b64, execute, native_status, run
from parquet_fixture import parquet_file

JS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "js")


def js_peers_missing():
    if shutil.which("node") is None:
        return "node is not installed"
    if not os.path.isdir(os.path.join(JS_DIR, "node_modules", "@duckdb", "node-api")):
        return "the npm packages of tests/js are not installed (run scripts/install-deps)"
    return None


def duckdb(*statements):
    subprocess.run(["node", os.path.join(JS_DIR, "duckdb_run.mjs"), *statements], check=True)


def duckdb_rows(path, tmp_path, select="*"):
    """The rows DuckDB reads from the file, as Python values via its JSON-lines writer."""
    out = tmp_path / "duckdb_view.jsonl"
    duckdb(f"COPY (SELECT {select} FROM '{path}') TO '{out}' (FORMAT json)")
    return [json.loads(line) for line in out.read_text().splitlines()]


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def arrow_import(handle, **fields):
    return execute(handle, "arrow_import", **fields)["data"]


def refused(handle, **fields):
    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        run(handle, "arrow_import", **fields)
    status = native_status(excinfo)
    return status["code"], status["message"]


def kv_value(handle, key):
    got = execute(handle, "kv_get", key=base64.b64encode(key.encode()).decode())["data"]
    return base64.b64decode(got["value"]["value"]).decode() if got["found"] else None


def test_csv_of_2500_rows_comes_in_batches_of_1024_into_kv(handle, tmp_path):
    path = tmp_path / "rows.csv"
    with open(path, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["key", "value"])
        for i in range(2500):
            writer.writerow([f"{i:05d}", "" if i == 7 else f"value,{i}"])
    result = arrow_import(handle, file_path=str(path), target="kv")
    assert result == {"target": "kv", "file_path": str(path), "rows_imported": 2499, "rows_skipped": 1,
                      "batches_processed": 3}
    assert kv_value(handle, "00003") == "value,3"
    assert kv_value(handle, "00007") is None  # a null value skips the row
    assert kv_value(handle, "02499") == "value,2499"
    assert execute(handle, "kv_count")["data"] == 2499


def test_parquet_from_duckdb_imports_as_duckdb_reads_it(handle, tmp_path):
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    rows = ("SELECT 'k' || i AS key, i::BIGINT AS n, (i * 0.25)::DOUBLE AS w, (i::UBIGINT * 4000000000000) AS big, "
            "CASE WHEN i % 5 = 0 THEN NULL ELSE 'text-' || i END AS label, i % 2 = 0 AS even, "
            "[i, NULL] AS xs, CASE WHEN i % 3 = 0 THEN NULL ELSE {'a': i, 'b': 'x'} END AS s FROM range(1500) t(i)")
    for name, options in [("v1", "COMPRESSION 'snappy'"), ("v2", "COMPRESSION 'zstd', PARQUET_VERSION 'V2'"),
                          ("gz", "COMPRESSION 'gzip'")]:
        path = tmp_path / f"{name}.parquet"
        duckdb(f"COPY ({rows}) TO '{path}' (FORMAT parquet, {options})")
        expected = duckdb_rows(path, tmp_path)
        space = f"s{name}"
        execute(handle, "space_create", space=space)
        result = arrow_import(handle, file_path=str(path), target="json", space=space)
        assert result["rows_imported"] == 1500 and result["batches_processed"] == 2
        for row in expected[::37]:
            got = execute(handle, "json_get", key=row["key"], path="$", space=space)["data"]
            document = got["value"]["value"] if isinstance(got.get("value"), dict) and "value" in got["value"] else got
            want = {k: v for k, v in row.items() if k != "key"}
            assert document == want, (name, row["key"], got)
    # A map comes as its list of entries, a list of structs as objects in an array; a list of lists is refused.
    path = tmp_path / "nested.parquet"
    duckdb(f"COPY (SELECT 'k' || i AS key, MAP {{'a': i, 'b': CASE WHEN i % 2 = 0 THEN NULL ELSE i END}} AS m, "
           f"[{{'x': i, 'y': 'v'}}, NULL] AS ls FROM range(40) t(i)) TO '{path}' (FORMAT parquet)")
    execute(handle, "space_create", space="nested")
    assert arrow_import(handle, file_path=str(path), target="json", space="nested")["rows_imported"] == 40
    for row in duckdb_rows(path, tmp_path, "key, map_entries(m) AS m, ls"):
        assert json_document(handle, row["key"], "nested") == {"m": row["m"], "ls": row["ls"]}
    path = tmp_path / "deeper.parquet"
    duckdb(f"COPY (SELECT 'k' || i AS key, [[i]] AS ll FROM range(3) t(i)) TO '{path}' (FORMAT parquet)")
    assert refused(handle, file_path=str(path), target="json") == (
        "unavailable.executor.arrow_io", "failed to open Parquet file: nested Parquet column 'll' is not supported")


def json_document(handle, key, space):
    got = execute(handle, "json_get", key=key, path="$", space=space)["data"]
    return got["value"]["value"] if isinstance(got.get("value"), dict) and "value" in got["value"] else got


def test_text_files_from_duckdb_and_python_import_as_duckdb_reads_them(handle, tmp_path):
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    rows = ("SELECT 'k' || i AS key, i::BIGINT AS n, (i * 0.25 - 100)::DOUBLE AS w, "
            "CASE WHEN i % 5 = 0 THEN NULL ELSE 'text, \"quoted\" ' || i END AS label, i % 2 = 0 AS even "
            "FROM range(1500) t(i)")
    files = []
    for name, options in [("duck.csv", "FORMAT csv, HEADER"), ("duck.jsonl", "FORMAT json")]:
        path = tmp_path / name
        duckdb(f"COPY ({rows}) TO '{path}' ({options})")
        files.append(path)
    py_csv = tmp_path / "python.csv"
    with open(py_csv, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["key", "n", "w", "label", "even"])
        for i in range(1500):
            writer.writerow([f"k{i}", i, i * 0.25 - 100, "" if i % 5 == 0 else f'text, "quoted" {i}',
                             "true" if i % 2 == 0 else "false"])
    py_json = tmp_path / "python.jsonl"
    with open(py_json, "w") as f:
        for i in range(1500):
            f.write(json.dumps({"key": f"k{i}", "n": i, "w": i * 0.25 - 100,
                                "label": None if i % 5 == 0 else f'text, "quoted" {i}', "even": i % 2 == 0}) + "\n")
    files += [py_csv, py_json]
    for index, path in enumerate(files):
        expected = duckdb_rows(path, tmp_path)
        assert len(expected) == 1500, path
        space = f"text{index}"
        execute(handle, "space_create", space=space)
        result = arrow_import(handle, file_path=str(path), target="json", space=space)
        assert (result["rows_imported"], result["batches_processed"]) == (1500, 2), path
        for row in expected[::29] + expected[-1:]:
            want = {k: v for k, v in row.items() if k != "key"}
            assert json_document(handle, row["key"], space) == want, (path.name, row)
    # The same files into KV pairs (`label` as the value; a null label skips its row) and events.
    for index, path in enumerate(files):
        expected = duckdb_rows(path, tmp_path, "key, label")
        space = f"kv{index}"
        execute(handle, "space_create", space=space)
        result = arrow_import(handle, file_path=str(path), target="kv", space=space, value_column="label")
        assert (result["rows_imported"], result["rows_skipped"]) == (1200, 300), path
        for row in expected[::31]:
            got = execute(handle, "kv_get", key=base64.b64encode(row["key"].encode()).decode(), space=space)["data"]
            assert (base64.b64decode(got["value"]["value"]).decode() if got["found"] else None) == row["label"]
    events = tmp_path / "events.jsonl"
    duckdb(f"COPY (SELECT 't' || (i % 3) AS event_type, json_object('i', i, 'w', i * 0.5)::VARCHAR AS payload "
           f"FROM range(700) t(i)) TO '{events}' (FORMAT json)")
    expected = duckdb_rows(events, tmp_path)
    execute(handle, "space_create", space="events")
    result = arrow_import(handle, file_path=str(events), target="event", space="events")
    assert result["rows_imported"] == 700
    got = execute(handle, "event_range", start_seq=0, limit=1000, direction="forward", space="events")["data"]["items"]
    assert [(e["event"]["event_type"], e["event"]["payload"]) for e in got] == [(r["event_type"], json.loads(r["payload"])) for r in expected]


def test_jsonl_events_are_one_commit_and_null_cells_skip(handle, tmp_path):
    path = tmp_path / "events.jsonl"
    with open(path, "w") as f:
        for i in range(10):
            event_type = None if i == 4 else f"t{i % 3}"
            f.write(json.dumps({"event_type": event_type, "payload": json.dumps({"i": i}), "extra": i}) + "\n")
    result = arrow_import(handle, file_path=str(path), target="event")
    assert result == {"target": "event", "file_path": str(path), "rows_imported": 9, "rows_skipped": 1,
                      "batches_processed": 1}
    assert execute(handle, "event_count")["data"]["count"] == 9


def test_event_import_over_the_storage_bound_is_refused_whole(handle, tmp_path):
    execute(handle, "event_append", event_type="first", payload={})  # the space is registered
    def write(path, count):
        with open(path, "w") as f:
            for i in range(count):
                f.write(json.dumps({"event_type": "bulk", "payload": json.dumps({"i": i})}) + "\n")
    fits, over = tmp_path / "fits.jsonl", tmp_path / "over.jsonl"
    write(fits, 2047)
    write(over, 2048)
    before = execute(handle, "event_count")["data"]["count"]
    code, _ = refused(handle, file_path=str(over), target="event")
    assert code == "invalid_argument.engine.persistence"
    assert execute(handle, "event_count")["data"]["count"] == before
    assert arrow_import(handle, file_path=str(fits), target="event")["rows_imported"] == 2047
    assert execute(handle, "event_count")["data"]["count"] == before + 2047


def test_a_json_batch_at_the_storage_bound_commits_and_one_row_over_is_refused(handle, tmp_path):
    # Four indexes: a document writes its own row and one row per indexed field it holds. The second batch's
    # 820 documents hold all four fields but `lacking` of them f0: 820 + 4 * 820 - 4 = 4,096 rows commit,
    # one lacking fewer (4,097 rows) is refused. The first batch of 1,024 plain documents fits either way.
    execute(handle, "space_create", space="edge")
    execute(handle, "json_set", key="seed", path="$", value={"i": 0}, space="edge")
    for k in range(4):
        run(handle, "json_create_index", space="edge", name=f"by_f{k}", field_path=f"$.f{k}", index_type="numeric")

    def write(tag, lacking):
        path = tmp_path / f"{tag}.jsonl"
        with open(path, "w") as f:
            for i in range(1024):
                f.write(json.dumps({"key": f"{tag}-a{i}", "plain": i}) + "\n")
            for i in range(820):
                doc = {"key": f"{tag}-b{i}", **{f"f{k}": k for k in range(4)}}
                if i < lacking:
                    del doc["f0"]
                f.write(json.dumps(doc) + "\n")
        return path

    result = arrow_import(handle, file_path=str(write("fits", 4)), target="json", space="edge")
    assert (result["rows_imported"], result["batches_processed"]) == (1844, 2)
    assert json_document(handle, "fits-b819", "edge") == {"plain": None, "f0": 0, "f1": 1, "f2": 2, "f3": 3}
    code, _ = refused(handle, file_path=str(write("over", 3)), target="json", space="edge")
    assert code == "invalid_argument.engine.persistence"
    assert json_document(handle, "over-a1023", "edge") == {"plain": 1023, "f0": None, "f1": None, "f2": None,
                                                           "f3": None}
    for key in ["over-b0", "over-b3", "over-b819"]:
        assert execute(handle, "json_get", key=key, path="$", space="edge")["data"]["found"] is False, key


def test_a_failing_batch_keeps_the_earlier_ones(handle, tmp_path):
    path = tmp_path / "dup.csv"
    with open(path, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["key", "value"])
        for i in range(1024):
            writer.writerow([f"a{i}", "x"])
        writer.writerow(["b", "1"])
        writer.writerow(["b", "2"])  # a duplicate inside the second batch
    code, message = refused(handle, file_path=str(path), target="kv")
    assert code == "invalid_argument.executor.kv_batch_duplicate_key"
    assert execute(handle, "kv_count")["data"] == 1024
    assert kv_value(handle, "b") is None


def test_refusals_name_their_cause_and_store_nothing(handle, tmp_path):
    good = tmp_path / "good.csv"
    good.write_text("id,name,age\n1,a,2\n")
    bad_json = tmp_path / "bad.jsonl"
    bad_json.write_text("".join(json.dumps({"key": str(i)}) + "\n" for i in range(4)) + "{\"key\":\n")
    short = tmp_path / "short.parquet"
    short.write_bytes(b"PAR1")
    only_key = tmp_path / "only_key.csv"
    only_key.write_text("key,key_encoding\na,utf8\n")
    b64 = tmp_path / "b64.csv"
    b64.write_text("key,key_encoding,value\nnot base64!,base64,v\n")
    hexed = tmp_path / "hex.csv"
    hexed.write_text("key,key_encoding,value\nab,hex,v\n")
    nan = tmp_path / "nan.csv"
    nan.write_text("key,w\na,nan\n")
    bad_key = tmp_path / "bad_key.csv"
    bad_key.write_bytes(b"key,key_encoding,d\n/w==,base64,1\n")
    events = tmp_path / "events.jsonl"
    events.write_text(json.dumps({"event_type": "t"}) + "\n")
    bad_payload = tmp_path / "payload.jsonl"
    bad_payload.write_text(json.dumps({"event_type": "t", "payload": "{} x"}) + "\n")
    numeric_type = tmp_path / "numeric.jsonl"
    numeric_type.write_text(json.dumps({"event_type": 1, "payload": "{}"}) + "\n")
    cases = [
        ({"file_path": str(tmp_path / "data"), "target": "kv"}, "invalid_argument.executor.arrow_format",
         "file has no extension; specify the Arrow file format"),
        ({"file_path": str(tmp_path / "table.TSV"), "target": "kv"}, "invalid_argument.executor.arrow_format",
         "unrecognized file extension '.tsv'; expected .parquet, .csv, .jsonl, or .json"),
        ({"file_path": str(tmp_path / "missing.csv"), "target": "kv"}, "invalid_argument.executor.arrow_input_missing",
         f"file not found: '{tmp_path / 'missing.csv'}'"),
        ({"file_path": str(good), "target": "kv", "collection": "c"}, "invalid_argument.executor.arrow_collection",
         "a collection is only valid for a vector import"),
        ({"file_path": str(good), "target": "json", "graph": "g"}, "invalid_argument.executor.arrow_graph",
         "a graph is only valid for a graph import"),
        ({"file_path": str(good), "target": "kv", "key_column": "nope"}, "invalid_argument.executor.arrow_key_column",
         "key column 'nope' not found; available columns: id (Int64), name (Utf8), age (Int64)"),
        ({"file_path": str(only_key), "target": "kv"}, "invalid_argument.executor.arrow_value_column",
         "no value column found; provide a `value` column, pass --value-column, or include value columns. "
         "available columns: key (Utf8), key_encoding (Utf8)"),
        ({"file_path": str(b64), "target": "kv"}, "invalid_argument.executor.arrow_base64", None),
        ({"file_path": str(hexed), "target": "kv"}, "invalid_argument.executor.arrow_encoding",
         "unsupported cell encoding 'hex'; expected 'utf8' or 'base64' (column 'key', row 1)"),
        ({"file_path": str(nan), "target": "json"}, "invalid_argument.executor.arrow_non_finite_float",
         "a float column holds a non-finite value (NaN) that JSON cannot represent (column 'w', row 1)"),
        ({"file_path": str(bad_key), "target": "json"}, "invalid_argument.executor.arrow_json_key", None),
        ({"file_path": str(bad_json), "target": "kv"}, "unavailable.executor.arrow_io", None),
        ({"file_path": str(short), "target": "kv"}, "unavailable.executor.arrow_io", None),
        ({"file_path": str(events), "target": "event"}, "invalid_argument.executor.arrow_event",
         "event import file is missing the `payload` column"),
        ({"file_path": str(bad_payload), "target": "event"}, "invalid_argument.executor.arrow_event", None),
        ({"file_path": str(numeric_type), "target": "event"}, "invalid_argument.executor.arrow_event",
         "event import expects a string column at index 0"),
    ]
    for fields, code, message in cases:
        got_code, got_message = refused(handle, **fields)
        assert got_code == code, (fields, got_message)
        if message is not None:
            assert got_message == message, fields
    _, message = refused(handle, file_path=str(bad_json), target="kv")
    assert message.startswith("failed to infer JSONL schema: line 5: ")
    _, message = refused(handle, file_path=str(short), target="kv")
    assert message.startswith("failed to open Parquet file: ")
    _, message = refused(handle, file_path=str(bad_payload), target="event")
    assert message.startswith("event import payload cell is not valid JSON: ")
    assert execute(handle, "kv_count")["data"] == 0
    assert execute(handle, "event_count")["data"]["count"] == 0


def test_bodies_in_both_forms_and_their_refusals(handle, tmp_path):
    path = tmp_path / "x.CSV"
    path.write_text("key,value\na,1\n")
    as_array = json.dumps(["arrow_import", None, None, str(path), None, "kv"])
    assert json.loads(handle.execute(as_array))["data"]["rows_imported"] == 1
    for body, message in [
        ({"target": "kv"}, "missing field `file_path`"),
        ({"file_path": "a.csv", "target": "CSV"}, "unknown variant `CSV`, expected one of `kv`, `json`, `vector`, "
                                                  "`graph`, `event`"),
        ({"file_path": "a.csv", "target": "kv", "format": "json"},
         "unknown variant `json`, expected one of `parquet`, `csv`, `jsonl`"),
        ({"file_path": "a.csv", "target": "kv", "extra": 1}, "unknown field `extra`, expected one of `branch`, "
         "`space`, `file_path`, `format`, `target`, `key_column`, `value_column`, `collection`, `graph`"),
    ]:
        with pytest.raises(ValueError) as excinfo:
            handle.execute(json.dumps({"type": "arrow_import", **body}))
        assert message in str(excinfo.value), body
    for array, message in [
        (["arrow_import", None, None, "a.csv"], "invalid length 4, expected struct variant Command::ArrowImport "
                                                "with 9 elements"),
        (["arrow_import", None, None, "a.csv", None, "kv", None, None, None, None, None, None],
         "invalid length 11, expected 9 elements in sequence"),
        (["arrow_import", 1], "invalid type: integer `1`, expected a string"),
    ]:
        with pytest.raises(ValueError) as excinfo:
            handle.execute(json.dumps(array))
        assert message in str(excinfo.value), array
    # The export runs: a limit of 0 gives a file holding only the header.
    done = execute(handle, "arrow_export", primitive="kv", format="csv", path=str(tmp_path / "out.csv"),
                   limit=0)["data"]
    assert done["row_count"] == 0
    assert (tmp_path / "out.csv").read_text() == "key,key_encoding,value,value_encoding,version,timestamp\n"


# Import sources that are no regular file, beside the kinds of file every path taker meets in
# test_hostile_paths.py: what only a reader shows, a FIFO refused at once rather than at a time
# limit and a device or /proc file in other formats. (name, how the test makes the path in its
# directory, the format, the message after "failed to open file '<path>': " or the whole message).
# A FIFO without a writer must not block the command: a watchdog opens it for writing after two
# seconds, so a reader stuck in open() would come back late, not never.
IMPORT_SOURCE_ROWS = [
    ("fifo without writer", "fifo", "csv", "open: not a regular file (a FIFO)"),
    ("/dev/urandom", "/dev/urandom", "parquet", "open: not a regular file (a character device)"),
    ("/proc/self/mem as CSV", "/proc/self/mem", "csv",
     "failed to infer CSV schema: failed to read file '/proc/self/mem': Input/output error"),
    ("/proc/self/mem as Parquet", "/proc/self/mem", "parquet",
     "failed to open Parquet file: failed to read file '/proc/self/mem': Input/output error"),
]


def test_import_sources_that_are_no_regular_file_are_refused_at_once(handle, tmp_path):
    import threading
    import time

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    stop = threading.Event()

    def watchdog():
        if stop.wait(2.0):
            return
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
        except OSError:
            pass

    run(handle, "kv_put", key=b64("kept"), value=b64("v"))
    for name, made, fmt, expected in IMPORT_SOURCE_ROWS:
        path = made if made.startswith("/") else str(tmp_path / made)
        guard = threading.Thread(target=watchdog)
        guard.start()
        started = time.monotonic()
        try:
            got = refused(handle, file_path=path, format=fmt, target="kv")
        finally:
            elapsed = time.monotonic() - started
            stop.set()
            guard.join()
            stop.clear()
        message = (f"failed to open file '{path}': " + expected[len("open: "):]
                   if expected.startswith("open: ") else expected)
        assert got == ("unavailable.executor.arrow_io", message), name
        assert elapsed < 1.5, (name, elapsed)
    assert execute(handle, "kv_count")["data"] == 1


def test_text_that_is_no_utf8_never_reaches_a_json_document(handle, tmp_path):
    # CSV text columns hold the file's bytes as they are: into KV they stay bytes, into JSON
    # documents (which hold UTF-8 only) they are refused, and the space stays readable.
    path = tmp_path / "latin1.csv"
    path.write_bytes(b"key,name\nk1,plain\nk2,caf\xe9\n")
    execute(handle, "json_set", key="kept", path="$", value={"a": 1})
    assert refused(handle, file_path=str(path), target="json") == (
        "invalid_argument.executor.arrow_encoding",
        "a text cell is not valid UTF-8 (byte 0xe9 at offset 3), and JSON holds UTF-8 text only "
        "(column 'name', row 2)")
    assert execute(handle, "json_get", key="kept", path="$")["data"]["value"]["value"] == {"a": 1}
    assert [d["key"] for d in execute(handle, "json_scan")["data"]["items"]] == ["kept"]
    assert arrow_import(handle, file_path=str(path), target="kv", value_column="name")["rows_imported"] == 2
    got = execute(handle, "kv_get", key=b64("k2"))["data"]
    assert base64.b64decode(got["value"]["value"]) == b"caf\xe9"


def test_temporal_columns_import_as_the_text_duckdb_reads(handle, tmp_path):
    # TIME, TIMETZ, DATE, the TIMESTAMP family and INTERVAL, as DuckDB writes them and as arrow-rs
    # writes them again (Time64, Timestamp with and without a zone, Date32, Interval): every cell
    # becomes the text DuckDB reads from the same file, in JSON documents and KV values alike.
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    duckdb_file = tmp_path / "temporal.parquet"
    duckdb("SET TimeZone='UTC'", f"""COPY (SELECT * FROM (VALUES
        (1, TIME '23:59:59.999999', TIMETZ '12:00:00+00', DATE '2024-02-29', TIMESTAMP '2024-02-29 23:59:59.5',
         TIMESTAMP_MS '2024-01-01 00:00:00.12', TIMESTAMP_S '1969-12-31 23:59:59',
         TIMESTAMP_NS '2024-01-01 00:00:00.123456789', TIMESTAMPTZ '2024-02-29 23:59:59.999999+00',
         INTERVAL '14 months 1 day 25 hours 0.5 seconds', DATE '-0043-03-15'),
        (2, TIME '00:00:00', TIMETZ '00:00:00.5+00', DATE '1970-01-01', TIMESTAMP '1900-01-01 00:00:00',
         TIMESTAMP_MS '2024-01-01 00:00:00', TIMESTAMP_S '2024-01-01 00:00:01',
         TIMESTAMP_NS '1969-12-31 23:59:59.999999999', TIMESTAMPTZ '1970-01-01 00:00:00+00',
         INTERVAL '0 seconds', DATE '9999-12-31'))
        t(id, t, ttz, d, ts, ts_ms, ts_s, ts_ns, tstz, iv, bc)) TO '{duckdb_file}' (FORMAT parquet)""")
    rs_file = tmp_path / "temporal_rs.parquet"
    subprocess.run(["node", os.path.join(JS_DIR, "arrow_rs_peer.mjs"), "rewrite", str(duckdb_file), str(rs_file)],
                   check=True)
    columns = ["t", "ttz", "d", "ts", "ts_ms", "ts_s", "ts_ns", "tstz", "iv", "bc"]
    for name, path in [("duckdb", duckdb_file), ("arrow_rs", rs_file)]:
        view = tmp_path / f"{name}.jsonl"
        duckdb("SET TimeZone='UTC'", f"COPY (SELECT id::VARCHAR AS id, "
               + ", ".join(f"{c}::VARCHAR AS {c}" for c in columns) + f" FROM '{path}') TO '{view}' (FORMAT json)")
        expected = [json.loads(line) for line in view.read_text().splitlines()]
        assert expected[0]["t"] == "23:59:59.999999"
        execute(handle, "space_create", space=name)
        assert arrow_import(handle, file_path=str(path), target="json", key_column="id", space=name)[
            "rows_imported"] == 2
        for row in expected:
            assert json_document(handle, row["id"], name) == {c: row[c] for c in columns}, (name, row["id"])
        kv_space = f"{name}_kv"
        execute(handle, "space_create", space=kv_space)
        arrow_import(handle, file_path=str(path), target="kv", key_column="id", value_column="t", space=kv_space)
        for row in expected:
            got = execute(handle, "kv_get", key=b64(row["id"]), space=kv_space)["data"]
            assert base64.b64decode(got["value"]["value"]).decode() == row["t"]


def test_float32_extremes_survive_export_then_import(handle, tmp_path):
    # The largest float32 and its negative, the smallest normal and subnormal and -0.0: a vector
    # exported to Parquet and JSON lines imports into a fresh collection with the same bits (CSV
    # holds no vectors; its float text is the JSON lines one).
    extremes = [struct.unpack("<f", struct.pack("<I", bits))[0]
                for bits in (0x7F7FFFFF, 0xFF7FFFFF, 0x00800000, 0x00000001, 0x80000000)]
    run(handle, "vector_create_collection", collection="x", dimension=5, metric="euclidean")
    run(handle, "vector_upsert", collection="x", key="v", vector=extremes)
    for fmt in ("parquet", "jsonl"):
        path = tmp_path / f"x.{fmt}"
        execute(handle, "arrow_export", primitive="vector", format=fmt, path=str(path), collection="x")
        fresh = _morvexdb.Handle.open_cache()
        try:
            run(fresh, "vector_create_collection", collection="x", dimension=5, metric="euclidean")
            result = arrow_import(fresh, file_path=str(path), target="vector", collection="x")
            assert (result["rows_imported"], result["rows_skipped"]) == (1, 0), fmt
            got = execute(fresh, "vector_get", collection="x", key="v")["data"]["value"]["data"]["embedding"]
            assert [struct.pack("<f", v) for v in got] == [struct.pack("<f", v) for v in extremes], fmt
        finally:
            fresh.close()


UUIDS = [uuid.UUID(text) for text in ("123e4567-e89b-12d3-a456-426614174000", "00000000-0000-0000-0000-000000000000",
                                      "ffffffff-ffff-ffff-ffff-ffffffffffff")]


def write_uuid_file(path):
    # A UUID key, a number and a UUID value (the keys reversed): FIXED_LEN_BYTE_ARRAY(16) with the UUID type.
    path.write_bytes(parquet_file([("key", "uuid", [u.bytes for u in UUIDS]), ("n", "int64", [1, 2, 3]),
                                   ("ref", "uuid", [u.bytes for u in reversed(UUIDS)])]))


def write_lines(path, header, rows):
    with open(path, "wb") as f:
        f.write(header + b"\n")
        for row in rows:
            f.write(row + b"\n")


def encoded(text, encoding):
    """`text` in UTF-16 or UTF-32 of the given byte order ("UTF-16LE" ...) after that encoding's byte-order mark."""
    return "\ufeff".encode(encoding) + text.encode(encoding)


def committed_rows(handle, target):
    return execute(handle, "kv_count" if target == "kv" else "json_count")["data"]


def stored(handle, target, key):
    """The value (KV: its text) and version of a stored key, or None."""
    if target == "kv":
        got = execute(handle, "kv_get", key=b64(key))["data"]
        return (base64.b64decode(got["value"]["value"]).decode(), got["value"]["version"]) if got["found"] else None
    got = execute(handle, "json_get", key=key, path="$")["data"]
    return (got["value"]["value"], got["value"]["version"]) if got["found"] else None


# Each import that used to lose something without a word: what it answers now (the result, or the error's
# code, commit outcome, message and details: the cell it names, the rows committed before the failing batch
# and the last committed version), what stays committed and that the space reads and writes afterwards.
# Rows are counted from 1 over the data rows of the file.
IMPORT_CASES = [
    {"name": "a key too long at row 9,001 of 10,000 into KV", "target": "kv", "file": "long.csv",
     "write": lambda p: write_lines(p, b"key,value", [(b"k" * 70000 if i == 9000 else b"k%d" % i) + b",v"
                                                      for i in range(10000)]),
     "error": ("invalid_argument.engine.persistence",
               "persistence request was invalid: a committed key exceeds the maximum encodable size"),
     "cell": None, "committed": 8192, "last_key": "k8191"},
    {"name": "a byte 0xFF in row 2,501 of 3,000 into JSON", "target": "json", "file": "ff.csv",
     "write": lambda p: write_lines(p, b"key,name", [b"k%d," % i + (b"\xff" if i == 2500 else b"n")
                                                     for i in range(3000)]),
     "error": ("invalid_argument.executor.arrow_encoding",
               "a text cell is not valid UTF-8 (byte 0xff at offset 0), and JSON holds UTF-8 text only"),
     "cell": ("name", 2501), "committed": 2048, "last_key": "k2047"},
    {"name": "NaN into JSON (first batch: nothing committed, nothing added)", "target": "json", "file": "nan.csv",
     "write": lambda p: write_lines(p, b"key,w", [b"a,1.5", b"b,nan"]),
     "error": ("invalid_argument.executor.arrow_non_finite_float",
               "a float column holds a non-finite value (NaN) that JSON cannot represent"),
     "cell": ("w", 2), "committed": 0, "last_key": None},
    {"name": "infinity into JSON", "target": "json", "file": "inf.csv",
     "write": lambda p: write_lines(p, b"key,w", [b"a,-inf"]),
     "error": ("invalid_argument.executor.arrow_non_finite_float",
               "a float column holds a non-finite value (-inf) that JSON cannot represent"),
     "cell": ("w", 1), "committed": 0, "last_key": None},
    {"name": "a CSV header naming a column twice", "target": "json", "file": "dup.csv",
     "write": lambda p: write_lines(p, b"id,a,a", [b"1,x,y"]),
     "error": ("unavailable.executor.arrow_io", "failed to infer CSV schema: the header names the column 'a' twice "
               "(columns 2 and 3); every column needs a name of its own"),
     "cell": None, "committed": 0, "last_key": None},
    {"name": "a JSON-lines object naming a key twice", "target": "json", "file": "dup.jsonl",
     "write": lambda p: write_lines(p, b'{"id":1,"a":"x"}', [b'{"id":2,"a":"x","a":"y"}']),
     "error": ("unavailable.executor.arrow_io", "failed to infer JSONL schema: line 2: the object names the column "
               "'a' twice; every column needs a name of its own"),
     "cell": None, "committed": 0, "last_key": None},
    {"name": "a Parquet schema naming a column twice", "target": "json", "file": "dup.parquet",
     "write": lambda p: p.write_bytes(parquet_file([("id", "int64", [1]), ("a", "string", [b"x"]),
                                                    ("a", "int64", [2])])),
     "error": ("unavailable.executor.arrow_io", "failed to open Parquet file: the schema names the column 'a' twice "
               "(columns 2 and 3); every column needs a name of its own"),
     "cell": None, "committed": 0, "last_key": None},
    {"name": "a Parquet struct naming a field twice", "target": "json", "file": "dup_field.parquet",
     "write": lambda p: p.write_bytes(parquet_file(
         [("key", "string", [b"a"]), ("s", "struct", [("x", "int64", [1]), ("x", "int64", [2])])])),
     "error": ("unavailable.executor.arrow_io", "failed to open Parquet file: the schema names the field 'x' twice "
               "in the struct column 's' (fields 1 and 2); every field of a struct needs a name of its own"),
     "cell": None, "committed": 0, "last_key": None},
    {"name": "a Parquet struct whose fields have names of their own", "target": "json", "file": "struct.parquet",
     "write": lambda p: p.write_bytes(parquet_file(
         [("key", "string", [b"a"]), ("s", "struct", [("x", "int64", [1]), ("y", "int64", [2])])])),
     "result": (1, 0), "stored": {"a": {"s": {"x": 1, "y": 2}}}},
    *[{"name": f"{fmt} in {encoding} with its byte-order mark into {target}", "target": target,
       "file": f"text.{fmt}", "write": lambda p, fmt=fmt, encoding=encoding: p.write_bytes(encoded(
           "key,n\na,1\n" if fmt == "csv" else '{"key":"a","n":1}\n', encoding)),
       "error": ("unavailable.executor.arrow_io", f"failed to infer {fmt.upper()} schema: {encoding[:6]} text is not "
                 "read; convert the file to UTF-8"),
       "cell": None, "committed": 0, "last_key": None}
      for fmt, encoding, target in [("csv", "UTF-16LE", "kv"), ("csv", "UTF-16BE", "json"), ("csv", "UTF-32LE", "kv"),
                                    ("csv", "UTF-32BE", "json"), ("jsonl", "UTF-16LE", "json"),
                                    ("jsonl", "UTF-16BE", "kv"), ("jsonl", "UTF-32LE", "json"),
                                    ("jsonl", "UTF-32BE", "kv")]],
    {"name": "a UUID key into KV", "target": "kv", "file": "uuid.parquet", "write": write_uuid_file,
     "result": (3, 0), "stored": {str(UUIDS[0]): f'{{"n":1,"ref":"{UUIDS[2]}"}}',
                                  str(UUIDS[1]): f'{{"n":2,"ref":"{UUIDS[1]}"}}'}},
    {"name": "a UUID key into JSON", "target": "json", "file": "uuid.parquet", "write": write_uuid_file,
     "result": (3, 0), "stored": {str(UUIDS[0]): {"n": 1, "ref": str(UUIDS[2])},
                                  str(UUIDS[2]): {"n": 3, "ref": str(UUIDS[0])}}},
    {"name": "JSON lines after a byte-order mark", "target": "json", "file": "bom.jsonl",
     "write": lambda p: write_lines(p, b'\xef\xbb\xbf{"key":"a","v":1}', [b'{"key":"b","v":2}']),
     "result": (2, 0), "stored": {"a": {"v": 1}, "b": {"v": 2}}},
]


@pytest.mark.parametrize("case", IMPORT_CASES, ids=[case["name"] for case in IMPORT_CASES])
def test_an_import_says_what_it_wrote_and_what_it_refused(case, tmp_path):
    handle = _morvexdb.Handle.open_cache()
    try:
        target, path = case["target"], tmp_path / case["file"]
        case["write"](path)
        if "result" in case:
            result = arrow_import(handle, file_path=str(path), target=target)
            assert (result["rows_imported"], result["rows_skipped"]) == case["result"]
            for key, value in case["stored"].items():
                assert stored(handle, target, key)[0] == value, key
            committed = case["result"][0]
        else:
            with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
                run(handle, "arrow_import", file_path=str(path), target=target)
            status = native_status(excinfo)
            code, message = case["error"]
            details = []
            if case["cell"]:
                column, row = case["cell"]
                message += f" (column '{column}', row {row})"
                details += [{"key": "column", "value": column}, {"key": "row", "value": str(row)}]
            if case["last_key"]:
                # The version named is the commit of the last batch that went in.
                version = stored(handle, target, case["last_key"])[1]
                message += f"; {case['committed']} rows were committed before this batch, up to version {version}"
                details += [{"key": "last_committed_version", "value": str(version)},
                            {"key": "rows_committed_before", "value": str(case["committed"])}]
            assert (status["code"], status["commit_outcome"], status["message"]) == (
                code, "not_applicable" if code.startswith("unavailable.") else "not_started", message)
            # The failing step's own details come first, the import's after them; an error the import raises
            # itself has none of its own.
            got = status.get("details", [])
            assert got[len(got) - len(details):] == details
            if ".executor." in code:
                assert got == details
            committed = case["committed"]
        assert committed_rows(handle, target) == committed
        # The space reads and takes writes as before.
        if target == "kv":
            run(handle, "kv_put", key=b64("after"), value=b64("1"))
            assert len(execute(handle, "kv_list", limit=5)["data"]["items"]) == min(committed + 1, 5)
        else:
            run(handle, "json_set", key="after", path="$", value={"i": 1})
            assert len(execute(handle, "json_scan", limit=5)["data"]["items"]) == min(committed + 1, 5)
        assert stored(handle, target, "after")[0] == ("1" if target == "kv" else {"i": 1})
        assert committed_rows(handle, target) == committed + 1
    finally:
        handle.close()


# The imports into events, vectors and graphs read their files as KV and JSON imports do: a text file in UTF-16 or
# UTF-32 and a Parquet struct naming a field twice are refused by name, and nothing is written (for a graph the
# nodes file reads, its edges file is refused, and no node goes in).
OTHER_TARGET_REFUSALS = [
    ("event", "events.csv", lambda d: (d / "events.csv").write_bytes(
        encoded("event_type,payload\nt,1\n", "UTF-16LE")),
     "failed to infer CSV schema: UTF-16 text is not read; convert the file to UTF-8"),
    ("vector", "vectors.jsonl", lambda d: (d / "vectors.jsonl").write_bytes(
        encoded('{"key":"v","embedding":[1.0,2.0]}\n', "UTF-32LE")),
     "failed to infer JSONL schema: UTF-32 text is not read; convert the file to UTF-8"),
    ("vector", "vectors.parquet", lambda d: (d / "vectors.parquet").write_bytes(parquet_file(
        [("key", "string", [b"v"]), ("embedding", "double", [1.0]),
         ("metadata", "struct", [("x", "int64", [1]), ("x", "int64", [2])])])),
     "failed to open Parquet file: the schema names the field 'x' twice in the struct column 'metadata' "
     "(fields 1 and 2); every field of a struct needs a name of its own"),
    ("graph", "g.csv", lambda d: ((d / "g_nodes.csv").write_bytes(b"node_id\na\nb\n"),
                                  (d / "g_edges.csv").write_bytes(encoded("src,edge_type,dst\na,to,b\n", "UTF-16BE"))),
     "failed to infer CSV schema: UTF-16 text is not read; convert the file to UTF-8"),
]


@pytest.mark.parametrize("target,file,write,message", OTHER_TARGET_REFUSALS,
                         ids=[case[1] for case in OTHER_TARGET_REFUSALS])
def test_every_import_target_refuses_foreign_text_and_repeated_struct_fields(handle, tmp_path, target, file, write,
                                                                              message):
    write(tmp_path)
    fields = {"file_path": str(tmp_path / file), "target": target}
    if target == "vector":
        run(handle, "vector_create_collection", collection="c", dimension=1, metric="cosine")
        fields["collection"] = "c"
    if target == "graph":
        run(handle, "graph_create", graph="g")
        fields["graph"] = "g"
    assert refused(handle, **fields) == ("unavailable.executor.arrow_io", message)
    if target == "event":
        assert execute(handle, "event_range", start_seq=0, limit=10, direction="forward")["data"]["items"] == []
    if target == "vector":
        assert execute(handle, "vector_get", collection="c", key="v")["data"]["found"] is False
    if target == "graph":
        assert execute(handle, "graph_list_nodes", graph="g")["data"]["items"] == []


def test_uuid_cells_are_their_text_in_every_target_and_round_trip_through_exports(handle, tmp_path):
    # A UUID cell is its canonical text (8-4-4-4-12, lower case) as a KV key and value, a document key and
    # member, an event type and a graph id; what an export writes of it imports back to the same rows.
    texts = [str(u) for u in UUIDS]
    path = tmp_path / "uuid.parquet"
    write_uuid_file(path)
    for target in ("kv", "json"):
        execute(handle, "space_create", space=target)
        assert arrow_import(handle, file_path=str(path), target=target, space=target)["rows_imported"] == 3
    events = tmp_path / "events.parquet"
    events.write_bytes(parquet_file([("event_type", "uuid", [UUIDS[0].bytes]), ("payload", "string", [b'{"i":1}'])]))
    assert arrow_import(handle, file_path=str(events), target="event")["rows_imported"] == 1
    got = execute(handle, "event_range", start_seq=0, limit=10, direction="forward")["data"]["items"]
    assert [(e["event"]["event_type"], e["event"]["payload"]) for e in got] == [(texts[0], {"i": 1})]
    (tmp_path / "g_nodes.parquet").write_bytes(parquet_file([("node_id", "uuid", [u.bytes for u in UUIDS])]))
    (tmp_path / "g_edges.parquet").write_bytes(parquet_file([
        ("src", "uuid", [UUIDS[0].bytes]), ("edge_type", "string", [b"to"]), ("dst", "uuid", [UUIDS[2].bytes]),
        ("weight", "double", [0.5])]))
    run(handle, "graph_create", graph="g")
    assert arrow_import(handle, file_path=str(tmp_path / "g.parquet"), target="graph", graph="g")["rows_imported"] == 4
    nodes = execute(handle, "graph_list_nodes", graph="g")["data"]["items"]
    assert sorted(n["node_id"] for n in nodes) == sorted(texts)
    edge = execute(handle, "graph_get_edge", graph="g", src=texts[0], edge_type="to", dst=texts[2])["data"]
    assert edge["found"] is True
    want = {
        "kv": {t: json.dumps({"n": i + 1, "ref": texts[2 - i]}, separators=(",", ":")) for i, t in enumerate(texts)},
        "json": {t: {"n": i + 1, "ref": texts[2 - i]} for i, t in enumerate(texts)},
    }

    def held(h, target, space):
        if target == "kv":
            keys = [base64.b64decode(k).decode() for k in execute(h, "kv_list", space=space)["data"]["items"]]
            return {k: base64.b64decode(execute(h, "kv_get", key=b64(k), space=space)["data"]["value"]["value"])
                    .decode() for k in keys}
        return {d["key"]: d["value"] for d in execute(h, "json_scan", space=space)["data"]["items"]}

    for target in ("kv", "json"):
        assert held(handle, target, target) == want[target]
        for fmt in ("parquet", "csv", "jsonl"):
            out = tmp_path / f"{target}_out.{fmt}"
            execute(handle, "arrow_export", primitive=target, format=fmt, path=str(out), space=target)
            space = f"{target}_{fmt}"
            execute(handle, "space_create", space=space)
            assert arrow_import(handle, file_path=str(out), target=target, space=space)["rows_imported"] == 3
            assert held(handle, target, space) == want[target], (target, fmt)


def test_uuid_columns_duckdb_writes_import_as_the_text_duckdb_reads(handle, tmp_path):
    if (reason := js_peers_missing()) is not None:
        pytest.skip(reason)
    path = tmp_path / "duck_uuid.parquet"
    duckdb(f"COPY (SELECT gen_random_uuid() AS key, gen_random_uuid() AS ref, [1.0, i]::FLOAT[] AS embedding "
           f"FROM range(50) t(i)) TO '{path}' (FORMAT parquet)")
    expected = duckdb_rows(path, tmp_path, "key::VARCHAR AS key, ref::VARCHAR AS ref")
    assert all(re.fullmatch(r"[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}", row["key"]) for row in expected)
    assert arrow_import(handle, file_path=str(path), target="json", value_column="ref")["rows_imported"] == 50
    run(handle, "vector_create_collection", collection="c", dimension=2, metric="cosine")
    assert arrow_import(handle, file_path=str(path), target="vector", collection="c")["rows_imported"] == 50
    for row in expected[::7]:
        assert json_document(handle, row["key"], "default") == row["ref"]
        got = execute(handle, "vector_get", collection="c", key=row["key"])["data"]["value"]["data"]
        assert got["metadata"] == {"ref": row["ref"]}


def test_mixed_integers_and_floats_are_rounded_as_documented_and_text_keeps_them(handle, tmp_path):
    # Inference makes a column holding an integer and a float Float64, so integers above 2**53 round (the
    # reader's own rule, documented); written as text (a JSON string) the value stays exact.
    mixed = tmp_path / "mixed.jsonl"
    mixed.write_text('{"key":"a","n":9007199254740993}\n{"key":"b","n":0.5}\n')
    text = tmp_path / "text.jsonl"
    text.write_text('{"key":"a","n":"9007199254740993"}\n{"key":"b","n":"0.5"}\n')
    whole = tmp_path / "whole.csv"
    whole.write_text("key,n\na,9223372036854775807\nb,1\n")
    for space, path in [("mixed", mixed), ("text", text), ("whole", whole)]:
        execute(handle, "space_create", space=space)
        arrow_import(handle, file_path=str(path), target="json", space=space)
    assert json_document(handle, "a", "mixed") == {"n": 9007199254740992.0}
    assert json_document(handle, "a", "text") == {"n": "9007199254740993"}
    assert json_document(handle, "a", "whole") == {"n": 9223372036854775807}


def test_whole_numbers_stay_exact_only_where_one_integer_type_holds_them_all(handle, tmp_path):
    # As the import's "Numbers" section says: CSV has Int64 only, JSON lines Int64 or (no value
    # negative) UInt64; a column of whole numbers that neither holds is Float64.
    cases = [
        ("csv_signed_and_big", "csv", ["-1", "9223372036854775808"], [-1.0, 9.223372036854776e+18]),
        ("csv_top_and_big", "csv", ["9223372036854775807", "9223372036854775808"],
         [9.223372036854776e+18, 9.223372036854776e+18]),
        ("csv_signed", "csv", ["-1", "9223372036854775807"], [-1, 9223372036854775807]),
        ("jsonl_signed_and_top", "jsonl", ["-1", "18446744073709551615"], [-1.0, 1.8446744073709552e+19]),
        ("jsonl_unsigned", "jsonl", ["1", "18446744073709551615"], [1, 18446744073709551615]),
    ]
    for space, kind, cells, expected in cases:
        path = tmp_path / f"{space}.{kind}"
        if kind == "csv":
            path.write_text("key,n\n" + "".join(f"k{i},{cell}\n" for i, cell in enumerate(cells)))
        else:
            path.write_text("".join(f'{{"key":"k{i}","n":{cell}}}\n' for i, cell in enumerate(cells)))
        execute(handle, "space_create", space=space)
        arrow_import(handle, file_path=str(path), target="json", space=space)
        got = [json_document(handle, f"k{i}", space)["n"] for i in range(len(cells))]
        assert got == expected and [type(v) for v in got] == [type(v) for v in expected], (space, got)
