/*
 * Tables of candidate strings go through the create functions of JsonDocumentId and JsonIndexName,
 * and the kept text or the exact error code and message is compared. Both tables share one case
 * type and one templated checker. The last test calls validate_component directly and round-trips
 * the index type names.
 */
#include "engine/data/json/json_component.h"

#include <gtest/gtest.h>

#include "engine/data/json/json_document_id.h"
#include "engine/data/json/json_index_name.h"
#include "engine/data/json/json_index_type.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::json {
namespace {

struct NameCase {
  std::string text;
  std::string_view code;  // empty: accepted
  std::string_view message;
};

// Gtest evaluates the streamed text just on failure, so error() is read when create has refused. A
// failed ASSERT returns from this helper alone, and the caller's loop goes on with the next case.
template <class Name>
void check_name(const NameCase& c) {
  auto name = Name::create(c.text);
  if (c.code.empty()) {
    ASSERT_TRUE(name.has_value()) << c.text.substr(0, 40) << ": " << name.error().to_string();
    EXPECT_EQ(name->as_str(), c.text);
  } else {
    ASSERT_FALSE(name.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(name.error().code(), c.code) << c.text.substr(0, 40);
    EXPECT_EQ(name.error().message(), c.message) << c.text.substr(0, 40);
  }
}

TEST(JsonNamesTest, DocumentIdRules) {
  constexpr std::string_view kCode = "invalid_argument.engine.json_document_id";
  // 65535 bytes pass and 65536 do not. The row of 65536 newlines breaks two rules and must report
  // the length, so length is judged before content. Newline and NUL are refused, while tab, CR,
  // 0x7F and 0x01 pass. The explicit length 3 keeps the bytes from the NUL onwards.
  const NameCase cases[] = {
      {std::string(65535, 'd'), {}, {}},
      {"a\tb\rc\x7F" "d\x01", {}, {}},
      {" Spaced Id ", {}, {}},
      {"_x", {}, {}},
      {"", kCode, "JSON document id must not be empty"},
      {std::string(65536, 'd'), kCode, "JSON document id is too long"},
      {std::string(65536, '\n'), kCode, "JSON document id is too long"},
      {"a\nb", kCode, "JSON document id contains an unsupported control byte"},
      {std::string("a\0b", 3), kCode, "JSON document id contains an unsupported control byte"},
  };
  for (const NameCase& c : cases) check_name<JsonDocumentId>(c);
  ASSERT_OK_AND_ASSIGN(auto a, JsonDocumentId::create("a"));
  ASSERT_OK_AND_ASSIGN(auto b, JsonDocumentId::create("b"));
  EXPECT_LT(a, b);
}

TEST(JsonNamesTest, IndexNameRules) {
  constexpr std::string_view kCode = "invalid_argument.engine.json_index_name";
  constexpr std::string_view kReserved = "invalid_argument.engine.json_index_name_reserved";
  // A leading underscore is reserved; one inside or at the end is not. An underscore plus 256
  // letters makes 257 bytes and must report the length, so that check precedes the reserved one.
  const NameCase cases[] = {
      {std::string(256, 'i'), {}, {}},
      {"a_b", {}, {}},
      {"ab_", {}, {}},
      {"a\x01", {}, {}},
      {"", kCode, "JSON index name must not be empty"},
      {std::string(257, 'i'), kCode, "JSON index name is too long"},
      {"_" + std::string(256, 'i'), kCode, "JSON index name is too long"},
      {"i\n", kCode, "JSON index name contains an unsupported control byte"},
      {"_", kReserved, "JSON index name is reserved for engine internals"},
      {"_price", kReserved, "JSON index name is reserved for engine internals"},
  };
  for (const NameCase& c : cases) check_name<JsonIndexName>(c);
}

TEST(JsonNamesTest, ComponentRuleOrderAndIndexTypeNames) {
  auto error = validate_component(std::string(5, '\n'), 4, "c.d", "thing");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().to_string(), "c.d: thing is too long");
  EXPECT_OK(validate_component("abcd", 4, "c.d", "thing"));
  for (JsonIndexType type : {JsonIndexType::numeric, JsonIndexType::tag, JsonIndexType::text})
    EXPECT_EQ(json_index_type_from_name(name(type)), type);
  EXPECT_EQ(name(JsonIndexType::tag), "tag");
  // The lookup is case-sensitive: "numeric" is a name, "Numeric" is not.
  EXPECT_FALSE(json_index_type_from_name("Numeric").has_value());
}

}  // namespace
}  // namespace morvex::engine::data::json
