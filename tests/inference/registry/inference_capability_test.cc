/*
 * Checks how an InferenceCapability is written as JSON and which inputs its reader accepts or
 * refuses, with exact messages. One sample record feeds the tests: it is written to text, or
 * turned into a value tree whose members are then removed or replaced. Most inputs go through a
 * helper that parses the text twice, as buffered content and as a value tree, reads both and
 * insists on the same outcome. Successful reads are written back, so a row compares whole records
 * as text. The last test reads an availability kind by itself.
 */
#include "inference/registry/inference_capability.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "inference/registry/availability.h"

namespace morvex::inference::registry {
namespace inference_capability_test {

namespace json = core::json;

// The flags not set here are expected to be false by default, as kNotDownloadedText spells out. A
// value changed here has to change there as well.
InferenceCapability not_downloaded_capability() {
  InferenceCapability cap;
  cap.provider = settings::ProviderKind::local;
  cap.model = "bge-small";
  cap.availability = AvailabilityKind::not_downloaded;
  cap.pull_spec = "bge-small:Q8_0";
  cap.size_bytes = 36000000;
  cap.can_embed = true;
  cap.embedding_dim = 384;
  return cap;
}

// Expected record for input whose pull_spec is missing; size_bytes stays set, showing that the two
// optional members are independent.
InferenceCapability without_pull_spec() {
  InferenceCapability cap = not_downloaded_capability();
  cap.pull_spec.reset();
  return cap;
}

// Lists all 18 members in the order they are written, which is also the order of places in the
// array form: pull_spec and size_bytes sit at indexes 3 and 4, can_generate at 5 and embedding_dim
// at 13.
constexpr std::string_view kNotDownloadedText =
    R"({"provider":"local","model":"bge-small","availability":"not_downloaded","pull_spec":"bge-small:Q8_0",)"
    R"("size_bytes":36000000,"can_generate":false,"can_tokenize":false,"can_embed":true,"can_rank":false,)"
    R"("requires_network":false,"requires_api_key":false,"provider_feature_enabled":false,)"
    R"("network_enabled":false,"embedding_dim":384,"supports_tools":false,"supports_json_object":false,)"
    R"("supports_json_schema":false,"supports_logprobs":false})";

std::string capability_text(const InferenceCapability& cap) {
  std::string text;
  json::JsonWriter writer(text);
  cap.serialize(writer);
  return text;
}

// "ok: <written back>" or the refusal, from buffered content and a value tree;
// "forms differ: ..." where they do not agree.
std::string read_capability_both_ways(std::string_view text) {
  auto content = json::parse_content(text);
  auto tree = json::parse_value_tree(text);
  // A distinct text for malformed JSON, so that a typing mistake in a test row can't pass as a
  // refusal by the reader.
  if (!content || !tree) return "parse failed";
  auto buffered = InferenceCapability::deserialize(*content);
  auto from_tree = InferenceCapability::deserialize(*tree);
  // Reducing each result to a string lets records and refusals be compared in the same way, and a
  // mismatch shows both in the failure output.
  const std::string a = buffered ? "ok: " + capability_text(*buffered) : buffered.error().message();
  const std::string b = from_tree ? "ok: " + capability_text(*from_tree) : from_tree.error().message();
  if (a != b) return "forms differ: " + a + " | " + b;
  return a;
}

TEST(InferenceCapabilityJson, WritesInOrderLeavesOutAbsentPullFactsAndReadsBack) {
  const InferenceCapability cap = not_downloaded_capability();
  EXPECT_EQ(capability_text(cap), kNotDownloadedText);
  EXPECT_EQ(read_capability_both_ways(kNotDownloadedText), "ok: " + std::string(kNotDownloadedText));
  // This tree comes straight from the record without passing through text, a route the helper
  // above doesn't cover.
  auto back = InferenceCapability::deserialize(cap.to_value_tree());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, cap);

  InferenceCapability ready = cap;
  ready.availability = AvailabilityKind::ready;
  ready.pull_spec.reset();
  ready.size_bytes.reset();
  // Absent pull facts must leave out the key itself; writing null would still put the name in the
  // text and fail these searches.
  const std::string ready_text = capability_text(ready);
  EXPECT_EQ(ready_text.find("pull_spec"), std::string::npos);
  EXPECT_EQ(ready_text.find("size_bytes"), std::string::npos);
  EXPECT_EQ(ready.to_value_tree().count("pull_spec"), 0u);
}

TEST(InferenceCapabilityJson, ReadingTable) {
  nlohmann::json tree = not_downloaded_capability().to_value_tree();
  // Works on a copy, so rows don't affect one another. The dump has its keys sorted, which puts
  // model ahead of provider, yet the row that removes both expects provider to be named: the
  // missing member reported follows declaration order, not input order.
  const auto without = [&](std::initializer_list<const char*> keys) {
    nlohmann::json copy = tree;
    for (const char* key : keys) copy.erase(key);
    return copy.dump();
  };
  const auto with = [&](const char* key, const nlohmann::json& value) {
    nlohmann::json copy = tree;
    copy[key] = value;
    return copy.dump();
  };
  // The members other than pull_spec and size_bytes, in order. Array places have no names, so
  // these two can't be left out of the middle; null has to hold their place.
  const std::string all16 =
      R"("local","m","ready",false,false,false,false,false,false,false,false,0,false,false,false,false)";
  struct ReadCase {
    std::string text;
    std::string expected;
  };
  // In the undeclared-member row, substr(1) cuts the opening brace so that "foo" can be put in
  // front. The three-element array reports length 5, not 3: the missing pull_spec and size_bytes
  // at indexes 3 and 4 read as absent, and reading stops at can_generate, index 5.
  const std::vector<ReadCase> cases = {
      {without({"embedding_dim"}), "missing field `embedding_dim`"},
      {without({"provider", "model"}), "missing field `provider`"},
      // An undeclared member is skipped; a missing `pull_spec` reads as absent.
      {R"({"foo":1,)" + without({"pull_spec"}).substr(1), "ok: " + capability_text(without_pull_spec())},
      {"[" + all16 + "]", "invalid length 16, expected struct InferenceCapability with 18 elements"},
      {R"(["local","m","ready",null,null,false,false,false,false,false,false,false,false,0,false,false,false])",
       "invalid length 17, expected struct InferenceCapability with 18 elements"},
      // Position 5 (`can_generate`) is the first that may not be left off.
      {R"(["local","m","ready"])", "invalid length 5, expected struct InferenceCapability with 18 elements"},
      {"17", "invalid type: integer `17`, expected struct InferenceCapability"},
      {with("provider", "Local"), "unknown variant `Local`, expected one of `local`, `anthropic`, `openai`, `google`"},
      {with("availability", nlohmann::json{{"ready", nullptr}, {"path_missing", nullptr}}),
       "invalid value: map, expected map with a single key"},
      {with("availability", 3), "invalid type: integer `3`, expected string or map"},
      {with("availability", nlohmann::json{{"key_missing", nullptr}}), "ok: " + capability_text([] {
         InferenceCapability cap = not_downloaded_capability();
         cap.availability = AvailabilityKind::key_missing;
         return cap;
       }())},
      {with("embedding_dim", -1), "invalid value: integer `-1`, expected u64"},
      {with("can_rank", "yes"), "invalid type: string \"yes\", expected a boolean"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read_capability_both_ways(c.text), c.expected) << c.text;
}

TEST(InferenceCapabilityJson, ArrayFormMayStopBeforePullFactsAndFailsPastEighteen) {
  // A full row of eighteen values, with null standing for both pull facts.
  const std::string short_form =
      R"(["openai","gpt-4o","ready",null,null,true,false,false,false,true,true,true,true,0,true,true,true,true])";
  const std::string text = read_capability_both_ways(short_form);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("ok: ", 0), 0u) << text;
  auto content = json::parse_content(
      R"(["openai","gpt-4o","ready",null,null,true,false,false,false,true,true,true,true,0,true,true,true,true,1])");
  ASSERT_TRUE(content.has_value());
  // Reads the buffered form alone, so the wording for a nineteenth element is fixed for that form.
  auto long_form = InferenceCapability::deserialize(*content);
  ASSERT_FALSE(long_form.has_value());
  EXPECT_EQ(long_form.error().message(), "invalid length 19, expected 18 elements in sequence");
}

// A kind may be given as a plain string or as an object with one key whose value is null. Names
// are case-sensitive, so "Ready" is refused with the full list of accepted names.
TEST(ModelTaskAndAvailabilityKind, UnitVariantForms) {
  struct KindCase {
    std::string_view text;
    std::string expected;
  };
  const std::vector<KindCase> cases = {
      {R"("key_missing")", "key_missing"},
      {R"({"not_downloaded":null})", "not_downloaded"},
      {R"("Ready")",
       "unknown variant `Ready`, expected one of `ready`, `not_in_catalog`, `path_missing`, `task_not_supported`, "
       "`local_execution_not_built`, `provider_not_built`, `network_disabled`, `key_missing`, `not_downloaded`"},
  };
  for (const KindCase& c : cases) {
    auto content = json::parse_content(c.text);
    ASSERT_TRUE(content.has_value());
    auto kind = read_availability_kind(*content);
    EXPECT_EQ(kind ? std::string(name(*kind)) : kind.error().message(), c.expected) << c.text;
  }
}

}  // namespace inference_capability_test
}  // namespace morvex::inference::registry
