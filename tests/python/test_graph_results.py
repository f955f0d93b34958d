"""Graph command results compared with their whole text as _morvexdb.Handle returns it: members in
declared order, maps keyed by node id or property name in byte order, floats in their shortest
text form, absent optional members left out or written null as each record says."""

import json

import pytest

import _morvexdb
from morvex_test_support import commit_text, native_status

CREATED = '{"applied":true,"kind":"created","matched":false,"affected_count":1}'
UPDATED = '{"applied":true,"kind":"updated","matched":true,"affected_count":1}'
DELETED = '{"applied":true,"kind":"deleted","matched":true,"affected_count":1}'
NOT_FOUND = '{"applied":false,"kind":"not_found","matched":false,"affected_count":0}'
TARGET = '{"primitive":"kv","branch":"default","space":"default","key":"k"}'
# Given in text order z, a, é, B; kept in byte order B, a, z, é.
PROPERTIES_IN = '{"z":1,"a":[1.0,1e16,5e-324,0.00001,-0.0,1000000000000000.0],"é":null,"B":{"y":true,"x":"s"}}'
PROPERTIES_OUT = '{"B":{"x":"s","y":true},"a":[1.0,1e+16,5e-324,0.00001,-0.0,1000000000000000.0],"z":1,"é":null}'


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


class Session:
    """Runs command texts and keeps the receipts, so that expected texts can name them."""

    def __init__(self, handle):
        self.handle = handle
        self.commits = {}

    def run(self, text, name=None):
        out = self.handle.execute(text)
        if name is not None:
            self.commits[name] = json.loads(out)["data"]["commit"]
        return out

    def receipt(self, name):
        return commit_text(self.commits[name])

    def stamp(self, name):
        return f'"version":{self.commits[name]["version"]},"timestamp":{self.commits[name]["timestamp"]}'


def node_a(s):
    return '{"graph":"g","node_id":"a",' + s.stamp("a") + "}"


def node_b(s):
    return ('{"graph":"g","node_id":"b","properties":' + PROPERTIES_OUT + ',"binding":{"target":' + TARGET
            + '},"object_type":"Person",' + s.stamp("b2") + "}")


def edge_ab(s):
    return ('{"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":1e+16,"properties":{"w":0.1},'
            + s.stamp("e2") + "}")


def test_every_result_kind_has_its_exact_text(handle):
    s = Session(handle)
    created = s.run('{"type":"graph_create","graph":"g"}', "g")
    c = s.commits["g"]
    info = (f'"graph":"g","node_count":0,"edge_count":0,"created_version":{c["version"]},"created_timestamp":'
            f'{c["timestamp"]},"updated_version":{c["version"]},"updated_timestamp":{c["timestamp"]},'
            '"import_pending":false')
    assert created == ('{"type":"graph_create_result","data":{"info":{' + info + '},"effect":' + CREATED
                       + ',"commit":' + s.receipt("g") + "}}")

    node = ('{"type":"graph_add_node","graph":"g","node_id":"b","properties":' + PROPERTIES_IN
            + ',"binding":{"target":' + TARGET + '},"object_type":"Person"}')
    assert s.run(node, "b1") == ('{"type":"graph_node_write_result","data":{"graph":"g","node_id":"b","effect":'
                                 + CREATED + ',"commit":' + s.receipt("b1") + "}}")
    assert s.run(node, "b2") == ('{"type":"graph_node_write_result","data":{"graph":"g","node_id":"b","effect":'
                                 + UPDATED + ',"commit":' + s.receipt("b2") + "}}")
    s.run('["graph_add_node",null,null,"g","a"]', "a")

    edge = '{"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"}'
    assert s.run(edge, "e1") == ('{"type":"graph_edge_write_result","data":{"graph":"g","src":"a","edge_type":'
                                 '"knows","dst":"b","effect":' + CREATED + ',"commit":' + s.receipt("e1") + "}}")
    assert json.loads(s.handle.execute(
        '{"type":"graph_get_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"}'))["data"]["value"][
        "weight"] == 1.0
    assert s.run(edge[:-1] + ',"weight":1e16,"properties":{"w":0.1}}', "e2") == (
        '{"type":"graph_edge_write_result","data":{"graph":"g","src":"a","edge_type":"knows","dst":"b","effect":'
        + UPDATED + ',"commit":' + s.receipt("e2") + "}}")

    page_end = ',"has_more":false,"cursor":null}}'
    neighbor_b = ('{"graph":"g","node_id":"b","src":"a","edge_type":"knows","dst":"b","direction":"outgoing",'
                  '"node":' + node_b(s) + ',"edge":' + edge_ab(s) + ',"target_status":"missing"}')
    neighbor_a = ('{"graph":"g","node_id":"a","src":"a","edge_type":"knows","dst":"b","direction":"incoming",'
                  '"node":' + node_a(s) + ',"edge":' + edge_ab(s) + "}")
    cases = [
        ('{"type":"graph_get_node","graph":"g","node_id":"b"}',
         '{"type":"graph_node_result","data":{"found":true,"value":' + node_b(s) + "}}"),
        ('["graph_get_node",null,null,"g","b"]',
         '{"type":"graph_node_result","data":{"found":true,"value":' + node_b(s) + "}}"),
        ('{"type":"graph_get_node","graph":"g","node_id":"zz"}',
         '{"type":"graph_node_result","data":{"found":false,"value":null}}'),
        ('{"type":"graph_get_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"}',
         '{"type":"graph_edge_result","data":{"found":true,"value":' + edge_ab(s) + "}}"),
        ('{"type":"graph_get_edge","graph":"g","src":"b","edge_type":"knows","dst":"a"}',
         '{"type":"graph_edge_result","data":{"found":false,"value":null}}'),
        ('{"type":"graph_list_nodes","graph":"g"}',
         '{"type":"graph_node_page","data":{"items":[' + node_a(s) + "," + node_b(s) + "]" + page_end),
        ('{"type":"graph_list_nodes","graph":"g","limit":1}',
         '{"type":"graph_node_page","data":{"items":[' + node_a(s) + '],"has_more":true,"cursor":"a"}}'),
        ('{"type":"graph_list_nodes","graph":"g","cursor":"a"}',
         '{"type":"graph_node_page","data":{"items":[' + node_b(s) + "]" + page_end),
        ('{"type":"graph_sample","graph":"g"}',
         '{"type":"graph_sample_result","data":{"total_count":2,"items":[' + node_a(s) + "," + node_b(s) + "]"
         + page_end),
        ('{"type":"graph_sample","graph":"g","count":0}',
         '{"type":"graph_sample_result","data":{"total_count":2,"items":[]' + page_end),
        ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":"outgoing"}',
         '{"type":"graph_neighbor_page","data":{"items":[' + neighbor_b + "]" + page_end),
        ('["graph_neighbors",null,null,"g","b","both"]',
         '{"type":"graph_neighbor_page","data":{"items":[' + neighbor_a + "]" + page_end),
        ('{"type":"graph_neighbors","graph":"g","node_id":"a","direction":"incoming"}',
         '{"type":"graph_neighbor_page","data":{"items":[]' + page_end),
        ('{"type":"graph_bindings_for_entity","target":' + TARGET + "}",
         '{"type":"graph_binding_page","data":{"items":[{"graph":"g","node_id":"b","binding":{"target":' + TARGET
         + "}," + s.stamp("b2") + "}]" + page_end),
        ('{"type":"graph_list"}', '{"type":"graph_name_page","data":{"items":["g"]' + page_end),
        ('{"type":"graph_get_meta","graph":"g"}',
         '{"type":"graph_info_result","data":{"graph":"g","node_count":2,"edge_count":1,"created_version":'
         f'{c["version"]},"created_timestamp":{c["timestamp"]},"updated_version":{s.commits["e2"]["version"]},'
         f'"updated_timestamp":{s.commits["e2"]["timestamp"]},"import_pending":false}}}}'),
    ]
    for text, expected in cases:
        assert handle.execute(text) == expected, text

    batch = s.run('{"type":"graph_batch_write","graph":"g","operations":['
                  '{"type":"upsert_node","node_id":"c","data":{}},'
                  '{"type":"upsert_edge","src":"c","edge_type":"knows","dst":"a","data":{"weight":0.5}},'
                  '{"type":"delete_node","node_id":"zz"},'
                  '["delete_edge","a","knows","b"],'
                  '{"node_id":"a","data":[{"v":1}],"type":0}]}', "batch")

    def item(index, operation, effect, flag):
        applied = effect != NOT_FOUND
        return (f'{{"index":{index},"status":"ok","applied":{json.dumps(applied)},"effect":{effect},"commit":'
                + (s.receipt("batch") if applied else "null") + f',"result":{{"operation_index":{index},'
                f'"operation":"{operation}",{flag}}},"error":null}}')

    assert batch == ('{"type":"graph_batch_write_result","data":{"graph":"g","mode":"atomic","status":"partial",'
                     '"applied":true,"commit":' + s.receipt("batch") + ',"items":['
                     + item(0, "upsert_node", CREATED, '"created":true') + ","
                     + item(1, "upsert_edge", CREATED, '"created":true') + ","
                     + item(2, "delete_node", NOT_FOUND, '"deleted":false') + ","
                     + item(3, "delete_edge", DELETED, '"deleted":true') + ","
                     + item(4, "upsert_node", UPDATED, '"created":false') + "]}}")
    assert json.loads(handle.execute('{"type":"graph_get_node","graph":"g","node_id":"a"}'))["data"]["value"] == {
        "graph": "g", "node_id": "a", "properties": {"v": 1}, "version": s.commits["batch"]["version"],
        "timestamp": s.commits["batch"]["timestamp"]}

    deletes = [
        ('{"type":"graph_remove_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"}',
         '{"graph":"g","src":"a","edge_type":"knows","dst":"b","effect":' + NOT_FOUND + "}"),
        ('{"type":"graph_remove_node","graph":"g","node_id":"zz"}',
         '{"graph":"g","node_id":"zz","effect":' + NOT_FOUND + "}"),
        ('{"type":"graph_delete","graph":"never"}', '{"graph":"never","effect":' + NOT_FOUND + "}"),
    ]
    for text, expected in deletes:
        assert handle.execute(text) == '{"type":"graph_delete_result","data":' + expected + "}", text
    assert s.run('{"type":"graph_remove_edge","graph":"g","src":"c","edge_type":"knows","dst":"a"}', "re") == (
        '{"type":"graph_delete_result","data":{"graph":"g","src":"c","edge_type":"knows","dst":"a","effect":'
        + DELETED + ',"commit":' + s.receipt("re") + "}}")
    assert s.run('{"type":"graph_remove_node","graph":"g","node_id":"c"}', "rn") == (
        '{"type":"graph_delete_result","data":{"graph":"g","node_id":"c","effect":' + DELETED + ',"commit":'
        + s.receipt("rn") + "}}")

    with pytest.raises(_morvexdb.MorvexNativeError) as excinfo:
        handle.execute('{"type":"graph_delete","graph":"g"}')
    status = native_status(excinfo)
    assert (status["code"], status["message"]) == (
        "failed_precondition.engine.graph_not_empty",
        "graph `g` contains visible data; retry with force=true to delete it")
    assert s.run('["graph_delete",null,null,"g",true]', "gd") == (
        '{"type":"graph_delete_result","data":{"graph":"g","effect":' + DELETED + ',"commit":' + s.receipt("gd")
        + "}}")
    assert handle.execute('{"type":"graph_list"}') == '{"type":"graph_name_page","data":{"items":[]' + page_end


def test_batches_of_deletes_only_and_of_nothing(handle):
    handle.execute('{"type":"graph_create","graph":"g"}')
    empty = handle.execute('{"type":"graph_batch_write","graph":"g","operations":[]}')
    assert empty == ('{"type":"graph_batch_write_result","data":{"graph":"g","mode":"atomic","status":"ok",'
                     '"applied":false,"commit":null,"items":[]}}')
    misses = json.loads(handle.execute('{"type":"graph_batch_write","graph":"g","operations":['
                                       '["delete_node","x"],["delete_edge","x","k","y"]]}'))["data"]
    assert (misses["status"], misses["applied"], misses["commit"]) == ("ok", False, None)
    assert [i["result"] for i in misses["items"]] == [
        {"operation_index": 0, "operation": "delete_node", "deleted": False},
        {"operation_index": 1, "operation": "delete_edge", "deleted": False}]
