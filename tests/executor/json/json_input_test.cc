/*
 * Checks the input rules for JSON document ids, prefixes, cursors and paths, before any store is
 * involved. Each helper turns raw text into a checked value or an error with a stable code, and
 * the entry helper combines an id check with a path check, in that order.
 */
#include "executor/json/json_input.h"

#include <gtest/gtest.h>

#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

TEST(InputCommon, DocumentIdsCountBytesAndRefuseOnlyNulAndLineFeed) {
  ASSERT_OK(json_document_id(std::string(65535, 'k')));
  // 21,845 three-byte characters: 65,535 bytes.
  std::string wide;
  // The limit counts bytes and not characters: `wide` just fits at 65,535 bytes, and one more
  // letter takes it over although it has just 21,846 characters.
  for (int i = 0; i < 21845; ++i) wide += "\xE2\x82\xAC";
  ASSERT_OK(json_document_id(wide));
  struct Case {
    std::string text;
    const char* message;
  } refused[] = {
      {"", "JSON document id must not be empty"},
      {std::string(65536, 'k'), "JSON document id is too long"},
      {wide + "a", "JSON document id is too long"},
      {std::string("a\0b", 3), "JSON document id contains an unsupported control byte"},
      {"a\nb", "JSON document id contains an unsupported control byte"},
  };
  for (const auto& c : refused) {
    auto id = json_document_id(c.text);
    EXPECT_ERROR_CODE(id, "invalid_argument.engine.json_document_id");
    // The code check above does not end the test on failure, so the error is read just when there
    // is one.
    if (!id) {
      EXPECT_EQ(id.error().message(), c.message);
    }
  }
  for (const char* text : {"a\tb", "a\rb", "a\x7f"}) ASSERT_OK(json_document_id(text));
}

TEST(InputCommon, PrefixesCursorsAndEntries) {
  // An empty prefix means no prefix, the same as an absent one. An empty cursor, further down, is
  // an error instead, because a cursor has to be a valid document id.
  ASSERT_OK_AND_ASSIGN(auto none, optional_json_prefix(std::string()));
  EXPECT_FALSE(none.has_value());
  ASSERT_OK_AND_ASSIGN(auto absent, optional_json_prefix(std::nullopt));
  EXPECT_FALSE(absent.has_value());
  ASSERT_OK_AND_ASSIGN(auto prefix, optional_json_prefix(std::string("user:")));
  EXPECT_EQ(prefix, std::optional<std::string>("user:"));
  // A prefix falls under the same length limit as an id and fails with the id's code and message.
  auto long_prefix = optional_json_prefix(std::string(65536, 'p'));
  EXPECT_ERROR_CODE(long_prefix, "invalid_argument.engine.json_document_id");
  EXPECT_EQ(long_prefix.error().message(), "JSON document id is too long");
  auto empty_cursor = optional_json_document_id(std::string());
  EXPECT_ERROR_CODE(empty_cursor, "invalid_argument.engine.json_document_id");
  ASSERT_OK_AND_ASSIGN(auto no_cursor, optional_json_document_id(std::nullopt));
  EXPECT_FALSE(no_cursor.has_value());
  // A bad key hides a bad path.
  EXPECT_ERROR_CODE(json_get_entry("", "$..x"), "invalid_argument.engine.json_document_id");
  EXPECT_ERROR_CODE(json_get_entry("k", "$..x"), "invalid_argument.engine.json_path");
  // The path has two segments, the member a and the index 2; the leading $ is not counted.
  ASSERT_OK_AND_ASSIGN(auto entry, json_get_entry("k", "$.a[2]"));
  EXPECT_EQ(entry.id.as_str(), "k");
  EXPECT_EQ(entry.path.segments().size(), 2u);
}

}  // namespace
}  // namespace morvex::executor::executor
