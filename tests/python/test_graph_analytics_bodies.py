"""Bodies of the six graph analytics commands that their readers refuse, in object and array form and
inside the nested analytics budget: each reaches the host as ValueError("invalid command: <message>")
and runs nothing."""

import pytest

import _morvexdb
from morvex_test_support import length, surplus

BFS = ("one of `branch`, `space`, `graph`, `start`, `max_depth`, `max_nodes`, `edge_types`, `direction`, `budget`, "
       "`as_of`, `as_of_time`")
SSSP = ("one of `branch`, `space`, `graph`, `source`, `direction`, `edge_types`, `budget`, `as_of`, `as_of_time`")
PAGERANK = ("one of `branch`, `space`, `graph`, `damping`, `max_iterations`, `tolerance`, `personalization`, "
            "`budget`, `as_of`, `as_of_time`")
WHOLE = "one of `branch`, `space`, `graph`, `budget`, `as_of`, `as_of_time`"
CDLP = "one of `branch`, `space`, `graph`, `max_iterations`, `direction`, `budget`, `as_of`, `as_of_time`"
DIRECTIONS = "one of `outgoing`, `incoming`, `both`"


def with_budget(budget):
    return '{"type":"graph_wcc","graph":"g","budget":' + budget + "}"


# (command text, the reader's message)
BAD_BODIES = [
    # graph_bfs
    ('{"type":"graph_bfs","start":"a"}', "missing field `graph`"),
    ('{"type":"graph_bfs","graph":"g","start":"a","depth":1}', "unknown field `depth`, expected " + BFS),
    ('{"type":"graph_bfs","graph":"g","start":"a","start":"b"}', "duplicate field `start`"),
    ('{"type":"graph_bfs","graph":"g","start":null}', "invalid type: null, expected a string"),
    ('{"type":"graph_bfs","graph":"g","start":"a","max_depth":1.5}',
     "invalid type: floating point `1.5`, expected u64"),
    ('{"type":"graph_bfs","graph":"g","start":"a","edge_types":[1]}', "invalid type: integer `1`, expected a string"),
    ('{"type":"graph_bfs","graph":"g","start":"a","direction":"up"}', "unknown variant `up`, expected " + DIRECTIONS),
    ('["graph_bfs",null,"g"]', length(2, "GraphBfs", 11)),
    ('["graph_bfs",null,null,"g","a",1,2,"knows"]', 'invalid type: string "knows", expected a sequence'),
    ('["graph_bfs",null,null,"g","a",null,null,null,null,null,null,null,1]', surplus(12, 11)),
    # graph_sssp
    ('{"type":"graph_sssp","graph":"g"}', "missing field `source`"),
    ('{"type":"graph_sssp","graph":"g","source":"a","max_depth":3}', "unknown field `max_depth`, expected " + SSSP),
    ('{"type":"graph_sssp","graph":"g","source":"a","direction":null,"direction":"both"}',
     "duplicate field `direction`"),
    ('{"type":"graph_sssp","graph":"g","source":"a","as_of":-1}', "invalid value: integer `-1`, expected u64"),
    ('["graph_sssp",null,null,"g","a",["knows"]]', "invalid type: sequence, expected string or map"),
    ('["graph_sssp",null,null]', length(2, "GraphSssp", 9)),
    # graph_wcc, graph_lcc
    ('{"type":"graph_wcc","graph":"g","direction":"both"}', "unknown field `direction`, expected " + WHOLE),
    ('{"type":"graph_lcc","graph":"g","as_of_time":"now"}', 'invalid type: string "now", expected u64'),
    ('["graph_lcc",null,null,"g",null,null,null,null]', surplus(7, 6)),
    ('["graph_wcc",null,null]', length(2, "GraphWcc", 6)),
    # graph_cdlp
    ('{"type":"graph_cdlp","graph":"g","iterations":3}', "unknown field `iterations`, expected " + CDLP),
    ('{"type":"graph_cdlp","graph":"g","max_iterations":true}', "invalid type: boolean `true`, expected u64"),
    ('["graph_cdlp",null,null,"g",3,"sideways"]', "unknown variant `sideways`, expected " + DIRECTIONS),
    ('["graph_cdlp",null,null,"g",3,null,null,null,null,null]', surplus(9, 8)),
    # graph_pagerank
    ('{"type":"graph_pagerank","graph":"g","alpha":0.85}', "unknown field `alpha`, expected " + PAGERANK),
    ('{"type":"graph_pagerank","graph":"g","tolerance":null,"tolerance":1}', "duplicate field `tolerance`"),
    ('{"type":"graph_pagerank","graph":"g","damping":true}', "invalid type: boolean `true`, expected f64"),
    ('{"type":"graph_pagerank","graph":"g","personalization":{"a":"1"}}', 'invalid type: string "1", expected f64'),
    ('{"type":"graph_pagerank","graph":"g","personalization":"a"}', 'invalid type: string "a", expected a map'),
    ('["graph_pagerank",null,null,"g",0.85,20,1e-6,[["a",1]]]', "invalid type: sequence, expected a map"),
    ('["graph_pagerank",null,null,"g",0.85,-20]', "invalid value: integer `-20`, expected u64"),
    # The nested budget, as an object and as an array.
    (with_budget('{"max_nodes":1,"max_nodes":2}'), "duplicate field `max_nodes`"),
    (with_budget('{"max_nodes":1,"nodes":2}'), "unknown field `nodes`, expected `max_nodes` or `max_edges`"),
    (with_budget('{"max_edges":-3}'), "invalid value: integer `-3`, expected u64"),
    (with_budget('{"max_edges":2.0}'), "invalid type: floating point `2.0`, expected u64"),
    (with_budget('[1,2,3]'), "invalid length 3, expected 2 elements in sequence"),
    (with_budget('["1"]'), 'invalid type: string "1", expected u64'),
    (with_budget('"big"'), 'invalid type: string "big", expected struct GraphAnalyticsBudget'),
    ('["graph_bfs",null,null,"g","a",null,null,null,null,{"max_edges":1,"x":0}]',
     "unknown field `x`, expected `max_nodes` or `max_edges`"),
    ('["graph_pagerank",null,null,"g",null,null,null,null,true]',
     "invalid type: boolean `true`, expected struct GraphAnalyticsBudget"),
]


@pytest.fixture(scope="module")
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_analytics_bodies_raise_value_error_with_the_reader_message(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert str(excinfo.value) == "invalid command: " + message
