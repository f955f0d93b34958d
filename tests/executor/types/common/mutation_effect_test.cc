/*
 * Covers the record that says what a write did: whether it applied, its kind, whether something
 * matched and how many were affected. The first test writes it and reads it back in three layouts
 * through both parsers, the second pins refusal messages, and the last covers the optional
 * wrapper. The content source is passed by hand in the refusals because it decides wording and,
 * for one shape of the kind, whether the input is accepted.
 */
#include "executor/types/common/mutation_effect.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::types::common {
namespace {

namespace json = core::json;

TEST(MutationEffectTest, WritesBothFormsAndReadsThemBack) {
  MutationEffect effect{.applied = true, .kind = MutationEffectKind::created, .matched = false, .affected_count = 1};
  std::string text;
  json::JsonWriter writer(text);
  effect.serialize(writer);
  EXPECT_EQ(text, R"({"applied":true,"kind":"created","matched":false,"affected_count":1})");
  const std::string tree_text = json::to_compact_text(effect.to_value_tree());
  EXPECT_EQ(tree_text, R"({"affected_count":1,"applied":true,"kind":"created","matched":false})");

  // The three forms are declared order, sorted order and a bare array by position. The literal is
  // wrapped in std::string because all entries of the list must share one type.
  for (const auto& form : {text, tree_text, std::string(R"([true,"created",false,1])")}) {
    ASSERT_OK_AND_ASSIGN(auto content, json::parse_content(form));
    ASSERT_OK_AND_ASSIGN(MutationEffect read, MutationEffect::deserialize(content));
    EXPECT_EQ(read, effect) << form;
    ASSERT_OK_AND_ASSIGN(auto tree, json::parse_value_tree(form));
    ASSERT_OK_AND_ASSIGN(MutationEffect from_tree, MutationEffect::deserialize(tree));
    EXPECT_EQ(from_tree, effect) << form;
  }
  // Together with the created kind above, these are the five names listed in the unknown variant
  // message. A new kind has to be added to this loop by hand.
  for (auto kind : {MutationEffectKind::updated, MutationEffectKind::deleted, MutationEffectKind::unchanged,
                    MutationEffectKind::not_found}) {
    MutationEffect other{.kind = kind};
    ASSERT_OK_AND_ASSIGN(MutationEffect back, MutationEffect::deserialize(other.to_value_tree()));
    EXPECT_EQ(back, other);
  }
}

TEST(MutationEffectTest, RefusalsHaveExactMessages) {
  // A bad kind is refused as soon as it is met, so {"kind":"made"} reports the variant and not the
  // missing fields. With a good kind the reader reaches the end and names the first missing field
  // in declared order, applied.
  struct Case {
    const char* text;
    json::ContentSource source;
    const char* message;
  } cases[] = {
      {R"({"applied":true,"kind":"created","affected_count":1})", json::ContentSource::buffered, "missing field `matched`"},
      {R"({"applied":"true","kind":"created","matched":false,"affected_count":1})", json::ContentSource::buffered,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"made"})", json::ContentSource::buffered,
       "unknown variant `made`, expected one of `created`, `updated`, `deleted`, `unchanged`, `not_found`"},
      {R"({"kind":"created"})", json::ContentSource::buffered, "missing field `applied`"},
      {R"([true,"made",false,1])", json::ContentSource::buffered,
       "unknown variant `made`, expected one of `created`, `updated`, `deleted`, `unchanged`, `not_found`"},
      {R"([true,"created"])", json::ContentSource::buffered, "invalid length 2, expected struct MutationEffect with 4 elements"},
      {R"([true,"created",false,1,0])", json::ContentSource::buffered, "invalid length 5, expected 4 elements in sequence"},
      {R"([true,"created",false,1,0])", json::ContentSource::value_tree, "invalid length 5, expected fewer elements in array"},
      {R"([true,{"created":{}},false,1])", json::ContentSource::value_tree, "invalid type: map, expected unit"},
      {R"(5)", json::ContentSource::buffered, "invalid type: integer `5`, expected struct MutationEffect"},
  };
  for (const auto& c : cases) {
    // Each row goes through the same parser; only the source handed to the reader changes, so rows
    // marked value_tree test that argument and not the tree parser.
    ASSERT_OK_AND_ASSIGN(auto content, json::parse_content(c.text));
    auto effect = MutationEffect::deserialize(content, c.source);
    ASSERT_FALSE(effect.has_value()) << c.text;
    EXPECT_EQ(effect.error().message(), c.message) << c.text;
  }
  // The same text is refused in the table above when marked as a value tree. With the default
  // source an empty map passes as the payload of a variant that carries none.
  ASSERT_OK_AND_ASSIGN(auto buffered_unit, json::parse_content(R"([true,{"created":{}},false,1])"));
  EXPECT_OK(MutationEffect::deserialize(buffered_unit));
}

TEST(MutationEffectTest, OptionalEffect) {
  EXPECT_TRUE(optional_effect_to_value_tree(std::nullopt).is_null());
  std::string text;
  json::JsonWriter writer(text);
  // Matched and the affected count are not set, so the expected text pins their defaults, false
  // and 0.
  write_optional_effect(writer, MutationEffect{.applied = false, .kind = MutationEffectKind::not_found});
  EXPECT_EQ(text, R"({"applied":false,"kind":"not_found","matched":false,"affected_count":0})");
  ASSERT_OK_AND_ASSIGN(auto absent, read_optional_effect(nullptr));
  EXPECT_FALSE(absent.has_value());
}

}  // namespace
}  // namespace morvex::executor::types::common
