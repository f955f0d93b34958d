"""The hub commands' bodies as `Handle.execute` reads them, in object and array form: every refusal is a
`ValueError` with the reader's exact text, before anything is asked of a hub, and the accepted forms (nulls for
optional fields, the array form, every form of the listing order) reach the hub as the same request."""

import json

import pytest

import _morvexdb
from fake_hub import FakeHub

SORT_NAMES = "expected one of `downloads`, `recent`, `name`, `size`"
LISTING_FIELDS = ("`hub_url`, `tasks`, `tags`, `primitives`, `license`, `size_min_bytes`, `size_max_bytes`, "
                  "`sort`, `limit`, `offset`")


@pytest.fixture
def handle():
    h = _morvexdb.Handle.open_cache()
    yield h
    h.close()


@pytest.mark.parametrize("text, message", [
    ('{"type":"hub_info","HUB_URL":"x"}', "unknown field `HUB_URL`, expected `hub_url`"),
    ('{"type":"hub_clone","x":1}', "unknown field `x`, expected one of `dataset`, `branch`, `dest`, `hub_url`"),
    ('{"type":"hub_list_datasets","x":1}', "unknown field `x`, expected one of " + LISTING_FIELDS),
    ('{"type":"hub_get_dataset","dataset":"d"}', "unknown field `dataset`, expected `name` or `hub_url`"),
    ('{"type":"hub_list_refs","x":1}', "unknown field `x`, expected `dataset` or `hub_url`"),
    ('{"type":"hub_list_yanked","x":1}', "unknown field `x`, expected `since` or `hub_url`"),
    ('{"type":"hub_clone","dataset":"d"}', "missing field `dest`"),
    ('{"type":"hub_clone"}', "missing field `dataset`"),
    ('{"type":"hub_get_dataset"}', "missing field `name`"),
    ('{"type":"hub_list_refs","hub_url":null}', "missing field `dataset`"),
    ('{"type":"hub_clone","dataset":"d","dest":"p","dest":"q"}', "duplicate field `dest`"),
    ('{"type":"hub_clone","dataset":"d","branch":null,"branch":"b","dest":"p"}', "duplicate field `branch`"),
    ('{"type":"hub_clone","dataset":null,"dest":"p"}', "invalid type: null, expected a string"),
    ('["hub_clone"]', "invalid length 0, expected struct variant Command::HubClone with 4 elements"),
    ('["hub_clone","d"]', "invalid length 2, expected struct variant Command::HubClone with 4 elements"),
    ('["hub_clone","d",null,"p",null,1]', "invalid length 5, expected 4 elements in sequence"),
    ('["hub_get_dataset"]', "invalid length 0, expected struct variant Command::HubGetDataset with 2 elements"),
    ('["hub_list_refs"]', "invalid length 0, expected struct variant Command::HubListRefs with 2 elements"),
    ('["hub_info",null,1]', "invalid length 2, expected 1 element in sequence"),
    ('["hub_list_yanked",null,null,1]', "invalid length 3, expected 2 elements in sequence"),
    ('{"type":"hub_list_datasets","tasks":null}', "invalid type: null, expected a sequence"),
    ('["hub_list_datasets",null,null]', "invalid type: null, expected a sequence"),
    ('{"type":"hub_list_datasets","tags":["a",1]}', "invalid type: integer `1`, expected a string"),
    ('{"type":"hub_list_datasets","limit":4294967296}', "invalid value: integer `4294967296`, expected u32"),
    ('{"type":"hub_list_datasets","offset":-1}', "invalid value: integer `-1`, expected u32"),
    ('{"type":"hub_list_datasets","size_min_bytes":1.5}', "invalid type: floating point `1.5`, expected u64"),
    ('{"type":"hub_list_datasets","license":7}', "invalid type: integer `7`, expected a string"),
    ('{"type":"hub_list_datasets","sort":"Size"}', "unknown variant `Size`, " + SORT_NAMES),
    ('{"type":"hub_list_datasets","sort":{}}', "invalid value: map, expected map with a single key"),
    ('{"type":"hub_list_datasets","sort":{"size":null,"name":null}}',
     "invalid value: map, expected map with a single key"),
    ('{"type":"hub_list_datasets","sort":{"size":1}}', "invalid type: integer `1`, expected unit"),
    ('{"type":"hub_list_datasets","sort":3}', "invalid type: integer `3`, expected string or map"),
    ('{"type":"hub_list_datasets","sort":["size"]}', "invalid type: sequence, expected string or map"),
])
def test_a_malformed_body_is_a_value_error_with_the_readers_text(handle, text, message):
    with pytest.raises(ValueError) as excinfo:
        handle.execute(text)
    assert str(excinfo.value) == "invalid command: " + message


def test_accepted_forms_reach_the_hub_alike(handle):
    with FakeHub() as hub:
        url = json.dumps(hub.url)
        forms = [
            ('{"type":"hub_info","hub_url":' + url + '}', '["hub_info",' + url + ']', "/v1/info"),
            ('{"type":"hub_list_datasets","hub_url":' + url + ',"license":null,"sort":null,"limit":null}',
             '["hub_list_datasets",' + url + ']', "/v1/datasets"),
            ('{"type":"hub_list_datasets","hub_url":' + url + ',"sort":{"size":{}},"limit":200}',
             '["hub_list_datasets",' + url + ',[],[],[],null,null,null,"size",200,null]',
             "/v1/datasets?sort=size&limit=200"),
            ('{"type":"hub_list_datasets","hub_url":' + url + ',"size_max_bytes":18446744073709551615}',
             '["hub_list_datasets",' + url + ',[],[],[],null,null,18446744073709551615]',
             "/v1/datasets?size_max_bytes=18446744073709551615"),
            ('{"type":"hub_list_yanked","since":null,"hub_url":' + url + '}', '["hub_list_yanked",null,' + url + ']',
             "/v1/yanked"),
        ]
        for object_form, array_form, target in forms:
            hub.clear()
            assert handle.execute(object_form) == handle.execute(array_form), object_form
            assert hub.requests == [target, target], object_form
