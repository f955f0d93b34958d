// Dataset cards with their summary keys inline, and the schema and sample
// preview they carry: read from a hub answer, written to a JSON value that
// reads back equal.
#include "hub/protocol/dataset_card.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/protocol/hub_read_cases.h"

namespace morvex::hub::protocol {
namespace dataset_card_test {

// Structs stand here both as objects and as lists in field order: `["user:", "json", 3]` is a
// namespace's prefix, value type and entry count. Lists may stop early where the rest is optional,
// as `morvex_features` does with three of its four elements. The tests below edit this text by
// exact pieces, so a changed space or key order here can break their edits.
const std::string kCard = R"({"name": "trips", "description": "d", "size_bytes": 10, "downloads": 0,
  "primitives": ["kv"], "tasks": [], "tags": [], "license": "mit", "default_branch": "main",
  "last_updated": "2024-05-01T10:00:00Z",
  "owner": "ana", "summary_excerpt": "s", "created": "2024-04-01T08:00:00.000+00:00",
  "manifest_hash": "blake3:eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
  "engine_version_required": ">=0.3", "format_version": "1", "capability_registry_version": 4294967295,
  "clone_command": "morvex clone trips", "readme": "# trips", "unknown_top": {"deep": [1]},
  "quick_start_snippets": {"py": "first", "py": "second"},
  "morvex_features": [[], [], []],
  "provenance": ["src", "cur"],
  "schema": {"kv": {"namespaces": [["user:", "json", 3]]}, "json": {"fields": {"b": "int", "a": "text"}},
    "vectors": {"collections": [{"name": "emb", "dimension": 4294967295, "count": 2, "metric": {"l2": null}}]},
    "events": {"streams": [{"name": "clicks", "event_shape": null}]}, "graph": {"nodes": 1}},
  "sample_preview": {"kv": [{"key": "a", "value_summary": "b", "note": 1}], "json": [{"path": "$.a", "example_value": null}],
    "vectors": [{"collection": "emb", "dimension": 2, "example_metadata": {"z": 1, "a": [true]}, "vector_preview": [1, 2.5]}],
    "events": [{"stream": "clicks", "timestamp": "2024-05-01T14:30:00.500+02:00", "event_summary": "e"}],
    "branches": [{"name": "team/main", "created": "2024-05-01T00:00:00Z", "is_default": true}], "graph": [1, 2]}})";

}  // namespace dataset_card_test

TEST(DatasetCardTest, ReadsEveryPartAndWritesBackEqual) {
  namespace t = dataset_card_test;
  auto card = DatasetCard::read(t::kCard);
  ASSERT_TRUE(card.has_value()) << card.error().message();
  EXPECT_EQ(card->summary.name.text(), "trips");
  EXPECT_EQ(card->summary.default_branch.text(), "main");
  // The largest value the field takes; one more is refused in the test of bad cards.
  EXPECT_EQ(card->capability_registry_version, UINT32_MAX);
  // In a map a repeated key keeps its last value, whereas a repeated struct field is refused.
  EXPECT_EQ(card->quick_start_snippets.at("py"), "second");
  // The key is absent from the text and reads as an empty map. An explicit null is refused.
  EXPECT_TRUE(card->frontmatter_extras.empty());
  ASSERT_TRUE(card->morvex_features.has_value());
  // The fourth element, left out of the list.
  EXPECT_EQ(card->morvex_features->example_notebook, std::nullopt);
  EXPECT_EQ(card->provenance->license_text_url, std::nullopt);
  // The text has `{"l2": null}`; the plain string is what gets written back.
  EXPECT_EQ(card->schema->vectors->collections[0].metric, VectorMetric::l2);

  auto value = card->to_json_value();
  ASSERT_TRUE(value.has_value());
  const nlohmann::json& v = *value;
  // Unknown keys are skipped on reading, so they cannot come back. The same goes for `graph` and
  // `note` further in, as the dumps below show.
  EXPECT_FALSE(v.contains("unknown_top"));
  EXPECT_EQ(v["name"], "trips");
  // Times are written in a shorter form: a zero fraction goes and `+00:00` becomes `Z`. In the
  // preview `.500+02:00` turns into `.5+02:00`, keeping its offset.
  EXPECT_EQ(v["created"], "2024-04-01T08:00:00Z");
  // An empty map is written out, while an optional field with no value, such as `citation`, is
  // left out.
  EXPECT_EQ(v["frontmatter_extras"], nlohmann::json::object());
  EXPECT_FALSE(v.contains("citation"));
  EXPECT_FALSE(v["morvex_features"].contains("example_notebook"));
  // The default `nlohmann::json` object sorts its keys, so the expected text is alphabetical
  // whatever order the card had. `event_shape` stays as null: it is a required field whose value
  // may be null, so dropping it would make the result unreadable.
  EXPECT_EQ(v["schema"].dump(),
            R"({"events":{"streams":[{"event_shape":null,"name":"clicks"}]},"json":{"fields":{"a":"text","b":"int"}},)"
            R"("kv":{"namespaces":[{"entry_count":3,"prefix":"user:","value_type":"json"}]},)"
            R"("vectors":{"collections":[{"count":2,"dimension":4294967295,"metric":"l2","name":"emb"}]}})");
  // The `1` in `vector_preview` comes back as `1.0` because the elements are read as floating
  // point. Free values such as `example_metadata` keep their numbers as they were, so `z` remains
  // `1`.
  EXPECT_EQ(v["sample_preview"].dump(),
            R"({"branches":[{"created":"2024-05-01T00:00:00Z","is_default":true,"name":"team/main"}],)"
            R"("events":[{"event_summary":"e","stream":"clicks","timestamp":"2024-05-01T14:30:00.5+02:00"}],)"
            R"("json":[{"example_value":null,"path":"$.a"}],"kv":[{"key":"a","value_summary":"b"}],)"
            R"("vectors":[{"collection":"emb","dimension":2,"example_metadata":{"a":[true],"z":1},"vector_preview":[1.0,2.5]}]})");

  auto again = DatasetCard::read(v.dump());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // Compares with the first card, not with the text: unknown keys and the spelling of times are
  // already gone by then.
  EXPECT_EQ(*again, *card);
}

TEST(DatasetCardTest, ShortFormsOfSchemaAndPreview) {
  namespace t = dataset_card_test;
  using hub_read_cases::with;
  // The two keys are the last in the card, so cutting at the first `"schema"` removes both, and
  // the new tail closes the object again. A key added after them would be lost here.
  const size_t schema_at = t::kCard.find("\"schema\"");
  const std::string bare = t::kCard.substr(0, schema_at) + "\"schema\": SCHEMA, \"sample_preview\": PREVIEW}";
  struct Forms {
    std::string schema, preview, schema_written, preview_written;
  };
  // A null part is the same as an absent one and is not written, but an empty list is kept:
  // `[null, []]` has no `kv` and an empty `json`, giving `{"json":[]}`. Lists may end early, down
  // to `[]`, and come back as objects.
  const Forms cases[] = {
      {"{}", "{}", "{}", "{}"},
      {"{\"kv\": null, \"json\": null}", "{\"kv\": null, \"json\": []}", "{}", "{\"json\":[]}"},
      {"[]", "[null, []]", "{}", "{\"json\":[]}"},
      {"[null, {\"fields\": {}}]", "[]", "{\"json\":{\"fields\":{}}}", "{}"},
      {"{\"kv\": {\"namespaces\": []}}", "{\"branches\": []}", "{\"kv\":{\"namespaces\":[]}}", "{\"branches\":[]}"},
  };
  for (const Forms& c : cases) {
    auto card = DatasetCard::read(with(with(bare, "SCHEMA", c.schema), "PREVIEW", c.preview));
    ASSERT_TRUE(card.has_value()) << c.schema << " " << c.preview << ": " << card.error().message();
    auto value = card->to_json_value();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["schema"].dump(), c.schema_written);
    EXPECT_EQ((*value)["sample_preview"].dump(), c.preview_written);
  }
  // Null for the whole value drops the key, unlike `{}`, which is written back as `{}`.
  auto none = DatasetCard::read(with(with(bare, "SCHEMA", "null"), "PREVIEW", "null"));
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_FALSE(none->to_json_value()->contains("schema"));
  EXPECT_FALSE(none->to_json_value()->contains("sample_preview"));
}

TEST(DatasetCardTest, RefusesBadCardsWithTheirMessages) {
  namespace t = dataset_card_test;
  using hub_read_cases::with;
  // Apart from the bare list, the rows are the good card with a small edit, so the refusal stems
  // from that edit. The second row removes both `owner` and `name` and expects `owner` to be
  // reported, which fixes the order in which missing fields are looked for: the card's own before
  // those of the inline summary.
  const std::string& card = t::kCard;
  // Some refusals are easy to loosen by accident. `1e3` is a whole number but is written as
  // floating point, so it is no u32. `Cosine` fails because variants match by case. A date without
  // a time is an early end of input. In the last row six nulls exceed the five parts of a preview,
  // and the old object moves under an unknown key `x` to keep the text well formed.
  hub_read_cases::expect_refusals(
      {
          {"[1]", "invalid type: sequence, expected struct DatasetCard"},
          {with(with(card, "\"owner\": \"ana\",", ""), "\"name\": \"trips\",", ""), "missing field `owner`"},
          {with(card, "\"license\": \"mit\",", ""), "missing field `license`"},
          {with(card, "\"description\": \"d\",", "\"description\": \"d\", \"name\": \"x\","), "duplicate field `name`"},
          {with(card, "\"owner\": \"ana\",", "\"owner\": \"ana\", \"owner\": \"bo\","), "duplicate field `owner`"},
          {with(card, "\"quick_start_snippets\"", "\"frontmatter_extras\": null, \"quick_start_snippets\""),
           "invalid type: null, expected a map"},
          {with(card, "4294967295,", "4294967296,"), "invalid value: integer `4294967296`, expected u32"},
          {with(card, "\"2024-04-01T08:00:00.000+00:00\"", "\"2024-04-01\""), "premature end of input"},
          {with(card, "[[], [], []]", "[[], []]"), "invalid length 2, expected struct MorvexFeatures with 4 elements"},
          {with(card, "[\"src\", \"cur\"]", "[\"src\"]"), "invalid length 1, expected struct Provenance with 3 elements"},
          {with(card, "[[], [], []]", "[[{\"name\": \"Main\", \"is_default\": true}], [], []]"),
           "invalid segment `Main`: dataset name contains invalid character `M` at byte offset 0"},
          {with(card, "{\"kv\": {\"namespaces\"", "{\"kv\": \"x\", \"k2\": {\"namespaces\""),
           "invalid type: string \"x\", expected struct KvSchema"},
          {with(card, "[\"user:\", \"json\", 3]", "[\"user:\", \"json\"]"),
           "invalid length 2, expected struct KvNamespace with 3 elements"},
          {with(card, "{\"b\": \"int\"", "{\"b\": 5"), "invalid type: integer `5`, expected a string"},
          {with(card, "{\"l2\": null}", "\"Cosine\""), "unknown variant `Cosine`, expected one of `cosine`, `l2`, `dot`"},
          {with(card, "\"dimension\": 4294967295", "\"dimension\": 1e3"),
           "invalid type: floating point `1000.0`, expected u32"},
          {with(card, ", \"event_shape\": null", ""), "missing field `event_shape`"},
          {with(card, "\"name\": \"emb\",", "\"name\": \"emb\", \"name\": \"x\","), "duplicate field `name`"},
          {with(card, ", \"value_summary\": \"b\"", ""), "missing field `value_summary`"},
          {with(card, ", \"example_value\": null", ""), "missing field `example_value`"},
          {with(card, "{\"z\": 1, \"a\": [true]}", "null"), "invalid type: null, expected a map"},
          {with(card, "[1, 2.5]", "[\"1\"]"), "invalid type: string \"1\", expected f64"},
          {with(card, "\"is_default\": true}], \"graph\"", "\"is_default\": 1}], \"graph\""),
           "invalid type: integer `1`, expected a boolean"},
          {with(card, "\"sample_preview\": {\"kv\"", "\"sample_preview\": {\"kv\": null, \"kv\""),
           "duplicate field `kv`"},
          {with(card, "\"2024-05-01T14:30:00.500+02:00\"", "\"2024-05-01\""), "premature end of input"},
          {with(card, "\"sample_preview\": {", "\"sample_preview\": [null, null, null, null, null, null], \"x\": {"),
           "invalid length 6, expected 5 elements in sequence"},
      },
      [](const std::string& body) { return DatasetCard::read(body); });
}

TEST(DatasetCardTest, FreeValuesCountTowardsTheNestingLimit) {
  namespace t = dataset_card_test;
  using hub_read_cases::with;
  // The card, the preview, the list and the entry take four levels.
  auto nested = [&](size_t levels) {
    // Opens and closes the same number of lists: 2 levels give `[[]]`.
    return with(t::kCard, "\"example_value\": null",
                "\"example_value\": " + std::string(levels, '[') + std::string(levels, ']'));
  };
  // 4 levels around the value and 123 inside make 127, the deepest that is read.
  EXPECT_TRUE(DatasetCard::read(nested(123)).has_value());
  // One more makes 128 and is refused, so free values share the limit with the card around them
  // instead of starting a count of their own.
  auto too_deep = DatasetCard::read(nested(124));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_NE(too_deep.error().message().find("recursion limit exceeded"), std::string::npos);
}

}  // namespace morvex::hub::protocol
