// The command surface's hub records: each written as compact text (keys in
// declaration order, optional members left out) and as a value tree (keys in
// byte order), and read back equal from buffered content and from a value
// tree; bad input refused on both paths with the same standard messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "executor/types/hub/hub_clone_records.h"
#include "executor/types/hub/hub_dataset_card.h"
#include "executor/types/hub/hub_dataset_page.h"
#include "executor/types/hub/hub_info.h"
#include "executor/types/hub/hub_ref_lists.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::hub {
namespace {

using morvex::test::from_text;
using morvex::test::from_tree;
using morvex::test::text_of;

// `text` is the record's compact form: it reads on both paths, is written
// back byte for byte, and its value tree is the same text with sorted keys.
template <class Record>
void expect_round_trip(const std::string& text) {
  // The ASSERT lines below leave only this helper, so the caller goes on to its next record. The
  // trace puts the record's text beside each failure, which tells one of many calls apart.
  SCOPED_TRACE(text);
  auto read = from_text<Record>(text);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Byte equality puts a rule on the input: no spaces, keys in declaration order and no key for an
  // absent optional member, or the written text differs from it.
  EXPECT_EQ(text_of(*read), text);
  // nlohmann::json sorts object keys by default, so parsing the same text and dumping it gives the
  // expected sorted form without a second literal.
  EXPECT_EQ(read->to_value_tree().dump(), nlohmann::json::parse(text).dump());
  auto from_value = from_tree<Record>(text);
  ASSERT_TRUE(from_value.has_value()) << from_value.error().message();
  EXPECT_TRUE(*from_value == *read);
  // This tree comes from the record's own writer and not from the parsed text, so a key that is
  // written but cannot be taken back fails here.
  auto again = Record::deserialize(read->to_value_tree());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(*again == *read);
}

const std::string kHash = "blake3:" + std::string(64, 'a');
// The members stand without braces so that a test can close them as a summary or go on with a
// badge or a card's own members. 18446744073709551615 is 2^64 - 1, the largest u64. The doubled
// tag and the primitive "newer" must come back as given, neither merged nor checked against known
// names.
const std::string kSummary =
    R"("name":"demo","description":"a demo","size_bytes":18446744073709551615,"downloads":3,)"
    R"("primitives":["kv","graph","newer"],"tasks":[],"tags":["t","t"],"license":"mit",)"
    R"("default_branch":"main","last_updated":"2026-01-02T03:04:05Z")";

TEST(HubRecords, EachRecordRoundTripsThroughTextAndValueTree) {
  // The hash algorithm is free text to this record, and the content types stay in the order b/x,
  // a/y: sorting applies to object keys, not to array elements.
  expect_round_trip<HubInfo>(
      R"({"protocol_version":"1","server_implementation":"hubd","server_version":"0.9","hash_algorithm":"sha9",)"
      R"("max_object_size_bytes":1,"max_manifest_size_bytes":2,"max_dataset_size_bytes":18446744073709551615,)"
      R"("supported_object_content_types":["b/x","a/y"],"telemetry_endpoint_enabled":false})");
  expect_round_trip<HubDatasetSummary>("{" + kSummary + "}");
  // badge is the last summary key, so it can simply be appended; "sparkly" shows that its text is
  // not limited to a fixed set.
  expect_round_trip<HubDatasetSummary>("{" + kSummary + R"(,"badge":"sparkly"})");
  // A total of 9 with two items reads, since the record does not compare total, offset or limit
  // with the number of items.
  expect_round_trip<HubDatasetPage>(R"({"total":9,"offset":4,"limit":2,"items":[{)" + kSummary +
                                    R"(,"badge":"official"},{)" + kSummary + "}]}");
  expect_round_trip<HubDatasetPage>(R"({"total":0,"offset":0,"limit":0,"items":[]})");
  // Two refs on the same branch both survive, and neither the hash nor the time is checked, so
  // "not-a-hash" and "yesterday" go through as plain text.
  expect_round_trip<HubRefList>(R"({"dataset":"demo","default_branch":"trunk","refs":[{"branch":"main",)"
                                R"("manifest_hash":"not-a-hash","last_updated":"yesterday"},{"branch":"main",)"
                                R"("manifest_hash":")" + kHash + R"(","last_updated":"2026-01-02T03:04:05Z"}]})");
  expect_round_trip<HubRefList>(R"({"dataset":"demo","default_branch":"main","refs":[]})");
  expect_round_trip<HubYankedList>(R"({"generated_at":"2026-01-02T03:04:05Z","total":5,"items":[{"dataset":"d",)"
                                   R"("branch":"b","manifest_hash":"h","yanked_at":"t","reason":"dmca"},)"
                                   R"({"dataset":"d","branch":"b","manifest_hash":"h","yanked_at":"t","reason":"aliens"}]})");
  expect_round_trip<HubCloneResult>(R"({"dataset":"demo","branch":"main","dest":"rel/dir","manifest_hash":")" +
                                    kHash + R"(","object_count":3,"total_bytes":18446744073709551615})");
  // A braced list in a for loop needs one element type. The first event is already a std::string
  // through the + with kHash, so the plain literals are wrapped to match it.
  for (const std::string& event :
       {R"({"stage":"resolved","dataset":"demo","branch":"main","manifest_hash":")" + kHash + "\"}",
        std::string(R"({"stage":"manifest_fetched","dataset":"demo","object_count":3,"total_bytes":40})"),
        std::string(R"({"stage":"object_fetched","dataset":"demo","object_count":3,"index":1,"bytes":12})"),
        std::string(R"({"stage":"importing","dataset":"demo"})"), std::string(R"({"stage":"done","dataset":"demo"})"),
        std::string(R"({"stage":"unknown","dataset":"demo"})")})
    expect_round_trip<HubCloneProgress>(event);
  // A card: summary keys first, then its own; empty maps and absent optional
  // members left out; free values kept in value-tree order.
  const std::string own =
      R"("owner":"o","summary_excerpt":"s","created":"2026-01-01T00:00:00Z","manifest_hash":")" + kHash +
      R"(","engine_version_required":">=0.1","format_version":"1","capability_registry_version":4294967295,)"
      R"("clone_command":"morvex clone demo","readme":"# demo")";
  // The smallest card has no badge, maps or optional members. Its capability_registry_version of
  // 4294967295 is 2^32 - 1, the largest u32; the next number is refused in the table of bad input.
  expect_round_trip<HubDatasetCard>("{" + kSummary + "," + own + "}");
  // The badge goes between the two parts because it ends the summary keys. The free values are
  // typed with sorted keys, as they would not match byte for byte otherwise. morvex_features is a
  // record, so its keys keep declaration order, with time_travel_highlights before
  // multi_primitive_demos.
  expect_round_trip<HubDatasetCard>(
      "{" + kSummary + R"(,"badge":"community",)" + own +
      R"(,"quick_start_snippets":{"a":"x","b":"y"},"frontmatter_extras":{"k":null,"z":[1,{"a":2,"b":3}]},)"
      R"("sample_preview":{"a":[1],"b":{"c":true}},"schema":7,"morvex_features":{"branches":[{"name":"main",)"
      R"("is_default":true}],"time_travel_highlights":["v1"],"multi_primitive_demos":[],"example_notebook":"nb"},)"
      R"("citation":"cite me","provenance":{"source":"src","curator":"cur"}})");
}

TEST(HubRecords, ArrayFormsAndSkippedOrAbsentMembersRead) {
  // An array may stop early when the places left are all optional: two of eight elements are
  // enough here, while one is refused in the table below because dataset is required.
  auto progress = from_text<HubCloneProgress>(R"(["done","demo"])");
  ASSERT_TRUE(progress.has_value()) << progress.error().message();
  EXPECT_EQ(text_of(*progress), R"({"stage":"done","dataset":"demo"})");
  // A stage can also be a map with the variant as its single key and null as its value. The null
  // index counts as absent and the unknown x is skipped with its nested content.
  auto nulls = from_tree<HubCloneProgress>(R"({"stage":{"done":null},"dataset":"demo","index":null,"x":[{}]})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error().message();
  EXPECT_TRUE(*nulls == *progress);
  auto summary = from_text<HubDatasetSummary>(
      R"(["demo","a demo",1,2,["kv"],[],[],"mit","main","t"])");
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_FALSE(summary->badge.has_value());
  // The forms can mix inside one list: the first ref is an object with a surplus key, the second
  // an array read by position as branch, manifest_hash and last_updated.
  auto refs = from_tree<HubRefList>(
      R"({"dataset":"d","default_branch":"main","refs":[{"branch":"a","manifest_hash":"h","last_updated":"t",)"
      R"("extra":[1,{"x":null}]},["b","h2","t2"]]})");
  ASSERT_TRUE(refs.has_value()) << refs.error().message();
  ASSERT_EQ(refs->refs.size(), 2u);
  EXPECT_EQ(refs->refs[1].branch, "b");
  auto provenance = from_tree<HubProvenance>(R"(["src","cur",null])");
  ASSERT_TRUE(provenance.has_value()) << provenance.error().message();
  EXPECT_FALSE(provenance->license_text_url.has_value());
  // The outer array gives three of four places, leaving off the optional example_notebook, and its
  // one branch is itself an array of name and is_default.
  auto features = from_text<HubMorvexFeatures>(R"([[["main",true]],["v"],[]])");
  ASSERT_TRUE(features.has_value()) << features.error().message();
  EXPECT_TRUE(features->branches.at(0).is_default);
  // Absent maps read empty; a null preview reads as none and is not written.
  const std::string card = "{" + kSummary +
                           R"(,"owner":"o","summary_excerpt":"s","created":"c","manifest_hash":"h",)"
                           R"("engine_version_required":"e","format_version":"f","capability_registry_version":1,)"
                           R"("clone_command":"cc","readme":"r","sample_preview":null,"citation":null,"from_a_newer_hub":1})";
  auto read_card = from_tree<HubDatasetCard>(card);
  ASSERT_TRUE(read_card.has_value()) << read_card.error().message();
  EXPECT_TRUE(read_card->quick_start_snippets.empty());
  EXPECT_FALSE(read_card->sample_preview.has_value());
  EXPECT_EQ(text_of(*read_card).find("from_a_newer_hub"), std::string::npos);
  EXPECT_EQ(text_of(*read_card).find("sample_preview"), std::string::npos);
  // Each sort name must read from a bare string and from a single-key map with a null value.
  // Checking name() as well keeps two names from landing on the same value.
  for (const char* sort : {"downloads", "recent", "name", "size"}) {
    auto by_string = read_hub_dataset_sort(nlohmann::json(sort));
    ASSERT_TRUE(by_string.has_value()) << sort;
    EXPECT_EQ(name(*by_string), sort);
    auto by_map = read_hub_dataset_sort(nlohmann::json::object({{sort, nullptr}}));
    ASSERT_TRUE(by_map.has_value()) << sort;
    EXPECT_EQ(*by_map, *by_string);
  }
}

// One refused input with its reader. std::function hides the record type, so rows for different
// records fit in one vector.
struct BadInput {
  std::function<std::string(std::string_view, bool)> read;  // the error text, or "" when it read
  std::string input;
  // Expected on the value-tree path, and on the text path too while text_message is empty. Empty
  // therefore means the same message, not that the text was read.
  std::string message;
  // Read from buffered content, where it differs: a surplus element is
  // measured against the declared places.
  std::string text_message = {};
};

// Fixes Record in a function whose flag picks the path: true for the value tree, false for
// buffered content.
template <class Record>
std::function<std::string(std::string_view, bool)> reader() {
  return [](std::string_view text, bool tree) {
    auto read = tree ? from_tree<Record>(text) : from_text<Record>(text);
    // Success gives an empty string, so an input that reads by mistake shows up as a mismatch with
    // the expected message.
    return read.has_value() ? std::string() : read.error().message();
  };
}

TEST(HubRecords, BadInputIsRefusedWithTheStandardMessagesOnBothPaths) {
  const auto info = reader<HubInfo>();
  const auto summary = reader<HubDatasetSummary>();
  const auto page = reader<HubDatasetPage>();
  const auto card = reader<HubDatasetCard>();
  const auto highlight = reader<HubBranchHighlight>();
  const auto provenance = reader<HubProvenance>();
  const auto features = reader<HubMorvexFeatures>();
  const auto entry = reader<HubRefEntry>();
  const auto yanked = reader<HubYankedEntry>();
  const auto yanked_list = reader<HubYankedList>();
  const auto result = reader<HubCloneResult>();
  const auto progress = reader<HubCloneProgress>();
  // The sort is read by free functions and not by a record's deserialize, so reader cannot serve
  // it. Both parse results are dereferenced at once, so its rows have to hold valid JSON.
  const auto sort = [](std::string_view text, bool tree) {
    auto read = tree ? read_hub_dataset_sort(*core::json::parse_value_tree(text))
                     : read_hub_dataset_sort(*core::json::parse_content(text));
    return read.has_value() ? std::string() : read.error().message();
  };
  // The card's own required members except capability_registry_version, which the rows add: 1 to
  // get past it, 4294967296 to go one over the u32 range. With the value 1 the next complaint is
  // about name, so the card's own members are checked before the summary's.
  const std::string own = R"("owner":"o","summary_excerpt":"s","created":"c","manifest_hash":"h",)"
                          R"("engine_version_required":"e","format_version":"f","clone_command":"cc","readme":"r")";
  // A wrong element is reported before the length. HubInfo has nine places: eight good elements
  // give "invalid length 8", while nine with 1 in the last place give the boolean error. In an
  // object the first bad value ends the read, so the entry with branch 1 and last_updated 2 names
  // only the 1. Rows with a text_message are arrays with surplus elements.
  const std::vector<BadInput> cases = {
      {info, R"("hub")", "invalid type: string \"hub\", expected struct HubInfo"},
      {info, "7", "invalid type: integer `7`, expected struct HubInfo"},
      {info, R"({"protocol_version":"1","server_implementation":"s","server_version":"v","hash_algorithm":"b",)"
             R"("max_object_size_bytes":1,"max_manifest_size_bytes":1,"max_dataset_size_bytes":1,)"
             R"("supported_object_content_types":[],"region":"eu"})",
       "missing field `telemetry_endpoint_enabled`"},
      {info, R"(["1","s","v","b",1,1,1,[]])", "invalid length 8, expected struct HubInfo with 9 elements"},
      {info, R"(["1","s","v","b",1,1,1,[],1])", "invalid type: integer `1`, expected a boolean"},
      {info, R"(["1","s","v","b",1,1,-1,[],true])", "invalid value: integer `-1`, expected u64"},
      {info, R"(["1","s","v","b",1,1,2.5,[],true])", "invalid type: floating point `2.5`, expected u64"},
      {summary, R"(["demo","d",1,2,["kv"],[],[],"mit","main"])",
       "invalid length 9, expected struct HubDatasetSummary with 11 elements"},
      {summary, R"(["demo","d",1,2,["kv"],[],[],"mit","main","t",null,0])",
       "invalid length 12, expected fewer elements in array",
       "invalid length 12, expected 11 elements in sequence"},
      {page, R"({"total":1,"offset":0,"limit":1,"items":null})", "invalid type: null, expected a sequence"},
      {page, R"({"total":-1,"offset":0,"limit":1,"items":[]})", "invalid value: integer `-1`, expected u64"},
      {page, R"({"total":1.0,"offset":0,"limit":1,"items":[]})", "invalid type: floating point `1.0`, expected u64"},
      {page, R"([1,0,1])", "invalid length 3, expected struct HubDatasetPage with 4 elements"},
      {card, "[]", "invalid type: sequence, expected struct HubDatasetCard"},
      {card, R"({"description":"d"})", "missing field `owner`"},
      {card, "{" + own + R"(,"capability_registry_version":1})", "missing field `name`"},
      {card, "{" + own + R"(,"capability_registry_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {card, "{" + own + R"(,"capability_registry_version":1,"quick_start_snippets":null})",
       "invalid type: null, expected a map"},
      {highlight, R"({"name":"main","is_default":"true"})", "invalid type: string \"true\", expected a boolean"},
      {highlight, R"(["main"])", "invalid length 1, expected struct HubBranchHighlight with 2 elements"},
      {highlight, R"(["main",true,1])", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {highlight, "[1]", "invalid type: integer `1`, expected a string"},
      {provenance, R"(["src"])", "invalid length 1, expected struct HubProvenance with 3 elements"},
      {provenance, R"(["s","c",null,4])", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {features, R"([[],[]])", "invalid length 2, expected struct HubMorvexFeatures with 4 elements"},
      {entry, R"({"branch":1,"last_updated":2})", "invalid type: integer `1`, expected a string"},
      {entry, R"({"manifest_hash":5})", "invalid type: integer `5`, expected a string"},
      {entry, R"(["a","b"])", "invalid length 2, expected struct HubRefEntry with 3 elements"},
      {entry, R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {yanked, R"({"dataset":"d","branch":"b","manifest_hash":"h","yanked_at":"t","x":1})",
       "missing field `reason`"},
      {yanked_list, R"({"generated_at":"g","total":null,"items":[]})", "invalid type: null, expected u64"},
      {result, R"({"dataset":"d","branch":"b","manifest_hash":"h","object_count":1,"total_bytes":1})",
       "missing field `dest`"},
      {result, R"(["d","b","x","h",1])", "invalid length 5, expected struct HubCloneResult with 6 elements"},
      {progress, R"({"stage":"done"})", "missing field `dataset`"},
      {progress, "{}", "missing field `stage`"},
      {progress, R"(["done"])", "invalid length 1, expected struct HubCloneProgress with 8 elements"},
      {progress, R"(["done","d",null,null,null,null,null,null,1,2])",
       "invalid length 10, expected fewer elements in array", "invalid length 10, expected 8 elements in sequence"},
      {progress, R"({"stage":"Done","dataset":"d"})",
       "unknown variant `Done`, expected one of `resolved`, `manifest_fetched`, `object_fetched`, `importing`, "
       "`done`, `unknown`"},
      {progress, R"({"stage":"finished","dataset":"d"})",
       "unknown variant `finished`, expected one of `resolved`, `manifest_fetched`, `object_fetched`, "
       "`importing`, `done`, `unknown`"},
      {progress, R"({"stage":{},"dataset":"d"})", "invalid value: map, expected map with a single key"},
      {progress, R"({"stage":{"done":null,"importing":null},"dataset":"d"})",
       "invalid value: map, expected map with a single key"},
      {progress, R"({"stage":{"done":1},"dataset":"d"})", "invalid type: integer `1`, expected unit"},
      {progress, R"({"stage":7,"dataset":"d"})", "invalid type: integer `7`, expected string or map"},
      {sort, R"("popular")", "unknown variant `popular`, expected one of `downloads`, `recent`, `name`, `size`"},
      {sort, "null", "invalid type: null, expected string or map"},
  };
  for (const BadInput& c : cases) {
    // For the highlight with three elements, this line wants "expected 2 elements in sequence" and
    // the next one "expected fewer elements in array".
    EXPECT_EQ(c.read(c.input, false), c.text_message.empty() ? c.message : c.text_message) << "text: " << c.input;
    EXPECT_EQ(c.read(c.input, true), c.message) << "tree: " << c.input;
  }
}

}  // namespace
}  // namespace morvex::executor::types::hub
