"""Inference command bodies from Python: good bodies in object and array form are read and reach the
inference runtime, which answers or refuses with an `inference.*` code (no key is configured and every
provider URL points at a closed loopback port, so nothing leaves the machine); bad ones raise
ValueError("invalid command: <message>"). Sent through a client process, every good body is written again
by the client's command writer and read by the owner, which answers it as it answers the same text in
process."""

import json
import os

import pytest

import _morvexdb
from morvex_test_support import length, surplus
from test_ipc_client import Child, runtime_dir  # noqa: F401  (the fixture keeps each test's socket apart)
from test_ipc_graph_vector import answer_of_child, answer_of_owner, comparable

GENERATE_REQUEST = ('{"messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"}],'
                    '"temperature":0.7,"logit_bias":{"50256":-100,"7":2.5},"seed":18446744073709551615,'
                    '"tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object"}}}],'
                    '"tool_choice":"auto","response_format":{"type":"json_object"},'
                    '"mirostat":{"mode":2,"tau":5,"eta":0.1},"model_config":{"n_gpu_layers":-1,"pooling":"cls"},'
                    '"extra":{"skipped":[1,2]}}')

GOOD_BODIES = [
    '{"type":"inference_models_list"}',
    '["inference_models_list"]',
    '{"type":"inference_models_local"}',
    '["inference_models_local"]',
    '{"type":"inference_models_pull","model":"bge-small"}',
    '["inference_models_pull","bge-small"]',
    '{"model":"openai:gpt-4o","type":"inference_model_capability"}',
    '["inference_model_capability","openai:gpt-4o"]',
    '{"type":"inference_generate","model":"openai:gpt-4o","request":' + GENERATE_REQUEST + "}",
    '{"type":"inference_generate","request":{"prompt":"hi"},"model":"m"}',
    '["inference_generate","m",[null,"hi",5]]',
    '{"type":"inference_tokenize","model":"m","text":"hi"}',
    '["inference_tokenize","m","hi",true]',
    '{"type":"inference_detokenize","model":"m","ids":[0,4294967295]}',
    '["inference_detokenize","m",[]]',
    '{"type":"inference_embed","model":"m","request":{"input":["a","b"],"dimensions":8}}',
    '["inference_embed","m",["one text"]]',
    '{"type":"inference_rank","model":"m","request":{"query":"q","passages":["a"],"top_n":3}}',
    '["inference_rank","m",["q",["a","b"]]]',
    '{"type":"inference_unload","model":null}',
    '{"type":"inference_unload","model":"m"}',
    '{"type":"inference_unload"}',
    '["inference_unload"]',
    '["inference_unload","m"]',
    '{"type":"inference_cache_status"}',
    '["inference_cache_status"]',
    '{"type":"inference_status"}',
    '["inference_status"]',
]

GEN = "`model` or `request`"
BAD_BODIES = [
    # model commands
    ('{"type":"inference_status","model":"m"}', "unknown field `model`, there are no fields"),
    ('["inference_status",null]', surplus(1, 0)),
    ('{"type":"inference_models_list","cursor":"c"}', "unknown field `cursor`, there are no fields"),
    ('["inference_models_local",1]', surplus(1, 0)),
    ('{"type":"inference_cache_status","model":null}', "unknown field `model`, there are no fields"),
    ('{"type":"inference_embed","model":"m","request":{"input":"a"},"normalize":true}',
     "unknown field `normalize`, expected " + GEN),
    ('["inference_embed","m"]', length(1, "InferenceEmbed", 2)),
    ('["inference_rank"]', length(0, "InferenceRank", 2)),
    ('{"type":"inference_embed","model":"m","request":{"input":"a","input_type":"passage"}}',
     "unknown variant `passage`, expected `query` or `document`"),
    ('{"type":"inference_embed","model":"m","request":["a",null,null,null,null,null]}', surplus(6, 5)),
    ('{"type":"inference_models_pull"}', "missing field `model`"),
    ('{"type":"inference_models_pull","x":1,"model":"m"}', "unknown field `x`, expected `model`"),
    ('{"type":"inference_models_pull","model":5,"x":1}', "invalid type: integer `5`, expected a string"),
    ('{"type":"inference_model_capability","Model":"m"}', "unknown field `Model`, expected `model`"),
    ('{"type":"inference_model_capability","model":null}', "invalid type: null, expected a string"),
    ('["inference_models_pull"]',
     "invalid length 0, expected struct variant Command::InferenceModelsPull with 1 element"),
    ('["inference_model_capability"]',
     "invalid length 0, expected struct variant Command::InferenceModelCapability with 1 element"),
    ('["inference_models_pull","a","b"]', "invalid length 2, expected 1 element in sequence"),
    ('["inference_models_pull",3,"b"]', "invalid type: integer `3`, expected a string"),
    ('{"type":"inference_unload","model":null,"model":"m"}', "duplicate field `model`"),
    ('{"type":"inference_unload","model":true}', "invalid type: boolean `true`, expected a string"),
    ('["inference_unload","a","b"]', "invalid length 2, expected 1 element in sequence"),
    # generation commands
    ('{"type":"inference_generate"}', "missing field `model`"),
    ('{"type":"inference_generate","model":"m"}', "missing field `request`"),
    ('{"type":"inference_generate","model":"m","temperature":0.5}',
     "unknown field `temperature`, expected " + GEN),
    ('{"type":"inference_generate","model":"m","model":"n"}', "duplicate field `model`"),
    ('["inference_generate","m"]', length(1, "InferenceGenerate", 2)),
    ('["inference_generate","m",{},1]', surplus(3, 2)),
    ('{"type":"inference_generate","model":"m","request":"hi"}',
     'invalid type: string "hi", expected struct ChatRequest'),
    ('{"type":"inference_generate","model":"m","request":{"seed":1,"seed":2}}', "duplicate field `seed`"),
    ('{"type":"inference_generate","model":"m","request":{"max_tokens":-1}}',
     "invalid value: integer `-1`, expected u32"),
    ('{"type":"inference_generate","model":"m","request":{"max_tokens":1.5}}',
     "invalid type: floating point `1.5`, expected u32"),
    ('{"type":"inference_generate","model":"m","request":{"stop":"END"}}',
     'invalid type: string "END", expected a sequence'),
    ('{"type":"inference_generate","model":"m","request":{"logit_bias":{"x":1}}}',
     'invalid type: string "x", expected u32'),
    ('{"type":"inference_generate","model":"m","request":{"messages":[{"role":"User"}]}}',
     "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"),
    ('{"type":"inference_generate","model":"m","request":{"messages":[{"role":"user","content":null}]}}',
     "invalid type: null, expected a string"),
    ('{"type":"inference_generate","model":"m","request":{"tool_choice":"any"}}',
     "data did not match any variant of untagged enum ToolChoice"),
    ('{"type":"inference_generate","model":"m","request":{"tools":[{"type":1,"function":{"name":"f"}}]}}',
     "invalid value: integer `1`, expected variant index 0 <= i < 1"),
    ('{"type":"inference_generate","model":"m","request":{"response_format":{"type":"json"}}}',
     "unknown variant `json`, expected one of `text`, `json_object`, `json_schema`"),
    ('{"type":"inference_generate","model":"m","request":{"mirostat":{"mode":2,"tau":5}}}', "missing field `eta`"),
    ('{"type":"inference_generate","model":"m","request":' + "[" + ",".join(["null"] * 26) + "]}", surplus(26, 25)),
    ('{"type":"inference_tokenize","model":"m","text":"hi","Model":"x"}',
     "unknown field `Model`, expected one of `model`, `text`, `add_special`"),
    ('{"type":"inference_tokenize","model":"m","text":"hi","add_special":null}',
     "invalid type: null, expected a boolean"),
    ('["inference_tokenize","m"]', length(1, "InferenceTokenize", 3)),
    ('["inference_tokenize","m","hi",true,1]', surplus(4, 3)),
    ('{"type":"inference_detokenize","model":"m","ids":[-1]}', "invalid value: integer `-1`, expected u32"),
    ('{"type":"inference_detokenize","model":"m","ids":[4294967296]}',
     "invalid value: integer `4294967296`, expected u32"),
    ('{"type":"inference_detokenize","model":"m","ids":null}', "invalid type: null, expected a sequence"),
    ('{"type":"inference_detokenize","model":"m","text":"x"}', "unknown field `text`, expected `model` or `ids`"),
    ('["inference_detokenize"]', length(0, "InferenceDetokenize", 2)),
    ('{"type":"inference_embed","model":"m","request":{"input":5}}',
     "data did not match any variant of untagged enum EmbedInput"),
    ('{"type":"inference_embed","model":"m","request":{}}', "missing field `input`"),
    ('{"type":"inference_rank","model":"m","request":{"query":"q"}}', "missing field `passages`"),
    ('{"type":"inference_rank","model":"m","top_n":1,"request":{"query":"q","passages":[]}}',
     "unknown field `top_n`, expected " + GEN),
    ('{"type":"inference_rank","model":"m","request":["q"]}',
     "invalid length 1, expected struct RankRequest with 2 elements"),
]


@pytest.fixture(scope="module", autouse=True)
def no_provider_reachable(tmp_path_factory):
    """No key, providers at a closed port, and the test's own models and configuration directories."""
    home = tmp_path_factory.mktemp("home")
    settings = {"MORVEX_MODELS_DIR": str(tmp_path_factory.mktemp("models")), "HOME": str(home),
                "XDG_CONFIG_HOME": str(home), "OPENAI_BASE_URL": "http://127.0.0.1:9/v1",
                "ANTHROPIC_BASE_URL": "http://127.0.0.1:9", "GOOGLE_GEMINI_BASE_URL": "http://127.0.0.1:9"}
    cleared = ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY"]
    saved = {name: os.environ.get(name) for name in list(settings) + cleared}
    os.environ.update(settings)
    for name in cleared:
        os.environ.pop(name, None)
    yield
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


@pytest.fixture(scope="module")
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


def reached_the_runtime(answer):
    """An answer of the runtime: a result, or a refusal with an inference code."""
    outcome, body = answer
    return outcome == "ok" or body["code"].startswith("inference.")


@pytest.mark.parametrize("text", GOOD_BODIES)
def test_good_bodies_are_read_and_reach_the_inference_runtime(handle, text):
    try:
        handle.execute(text)
    except _morvexdb.MorvexNativeError as error:
        assert json.loads(error.args[0])["code"].startswith("inference."), text


@pytest.mark.parametrize("text,message", BAD_BODIES)
def test_bad_bodies_raise_value_error_with_the_reader_message(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert str(excinfo.value) == "invalid command: " + message


def test_every_good_body_survives_the_client_writer(tmp_path):
    owner = _morvexdb.Handle.open_durable(str(tmp_path / "db"))
    try:
        child = Child(tmp_path / "db", mode="client")
        assert child.first == {"ready": True}
        try:
            for text in GOOD_BODIES:
                theirs = answer_of_child(child, text)
                assert reached_the_runtime(theirs), (text, theirs)
                assert comparable(theirs, False) == comparable(answer_of_owner(owner, text), False), text
        finally:
            child.close()
    finally:
        owner.close()
