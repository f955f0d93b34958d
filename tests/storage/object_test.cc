/*
 * Pins down which texts become an object name and which error each refused text gets, including
 * the order of the checks when a text breaks several rules. The tests go through
 * ObjectName::create for full names and call validate_object_text directly for prefixes, which
 * follow looser rules on emptiness and a trailing slash. Accepted names are then checked for
 * unchanged text, bytewise order, and equality and hashing as container keys.
 */
#include "storage/object.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>

#include "storage/layout.h"

namespace morvex::storage {
namespace {

using K = ObjectNameError::Kind;

TEST(ObjectNameTest, RefusesEveryGrammarViolationWithItsMessage) {
  // The case with an embedded zero byte passes its length, 7, because a string built from the bare
  // literal would end at that byte and never contain it. For a multi-byte character the message
  // names the first byte refused, 0xc3, and not the whole character.
  struct Case {
    std::string text;
    K kind;
    const char* message;
  } cases[] = {
      {"", K::Empty, "object name is empty"},
      {std::string(1025, 'a'), K::TooLong, "object name is 1025 bytes; maximum is 1024 bytes"},
      {"/wal/x", K::Absolute, "object name must be database-relative"},
      {"/", K::Absolute, "object name must be database-relative"},
      {"wal/", K::TrailingSlash, "object name must not end with '/'"},
      {"wal//x", K::EmptyComponent, "object name contains an empty component"},
      {"wal/./x", K::TraversalComponent, "object name contains a traversal component"},
      {"../x", K::TraversalComponent, "object name contains a traversal component"},
      {"x/..", K::TraversalComponent, "object name contains a traversal component"},
      {".", K::TraversalComponent, "object name contains a traversal component"},
      {"wal/a b", K::InvalidByte, "object name contains invalid byte 0x20"},
      {std::string("wal/a\0b", 7), K::InvalidByte, "object name contains invalid byte 0x00"},
      {"wal/\xc3\xa9", K::InvalidByte, "object name contains invalid byte 0xc3"},
      {"wal\\x", K::InvalidByte, "object name contains invalid byte 0x5c"},
      {"a:b", K::InvalidByte, "object name contains invalid byte 0x3a"},
      {"a\x7f", K::InvalidByte, "object name contains invalid byte 0x7f"},
      {"a\n", K::InvalidByte, "object name contains invalid byte 0x0a"},
      // The first failing check decides: the slash check precedes the byte
      // scan, the byte scan precedes the component walk, the length check
      // precedes everything but emptiness.
      {"/a b", K::Absolute, "object name must be database-relative"},
      {"a b//c", K::InvalidByte, "object name contains invalid byte 0x20"},
      {"a/../b c", K::InvalidByte, "object name contains invalid byte 0x20"},
      {"/" + std::string(1024, 'a'), K::TooLong, "object name is 1025 bytes; maximum is 1024 bytes"},
      {"a//b/", K::TrailingSlash, "object name must not end with '/'"},
      {"a/../b//c", K::TraversalComponent, "object name contains a traversal component"},
  };
  for (const auto& c : cases) {
    auto name = ObjectName::create(c.text);
    ASSERT_FALSE(name.has_value()) << c.text;
    EXPECT_EQ(name.error().kind(), c.kind) << c.text;
    EXPECT_EQ(name.error().to_string(), c.message) << c.text;
  }
  // The numbers are also available apart from the message, so callers need not parse the text.
  auto too_long = ObjectName::create(std::string(1025, 'a'));
  EXPECT_EQ(too_long.error().actual(), 1025u);
  EXPECT_EQ(too_long.error().max(), 1024u);
  EXPECT_EQ(too_long.error().debug_string(), "TooLong { actual: 1025, max: 1024 }");
  EXPECT_EQ(ObjectName::create("a b").error().byte(), 0x20);
}

TEST(ObjectNameTest, AcceptsTheWholeAlphabetAndStoresTextUnchanged) {
  // Only a component that is exactly "." or ".." counts as traversal, so "...", ".hidden" and
  // "a..b" pass.
  for (const char* text : {"wal/0000000000000001", "a", "...", "x/.../y", ".hidden/.x", "A-Z_a.z/09",
                           "tables/b/l0001/t", "a..b/c.", "-/_/-"}) {
    auto name = ObjectName::create(text);
    ASSERT_TRUE(name.has_value()) << text << ": " << name.error().to_string();
    EXPECT_EQ(name->text(), text);
    EXPECT_EQ(to_string(*name), text);
  }
  // 1020 letters plus the 4 bytes of "/b/c" make 1024, so the maximum itself is still accepted.
  std::string longest = std::string(1020, 'a') + "/b/c";
  ASSERT_EQ(longest.size(), 1024u);
  EXPECT_TRUE(ObjectName::create(longest).has_value());
  // Every byte outside the allowed set is refused on its own.
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '.' || c == '/';
    // The letters on both sides isolate the byte rule: "/" or "." alone would be refused for its
    // position or as traversal, while "x/x" and "x.x" are valid.
    std::string text = std::string("x") + c + "x";
    auto name = ObjectName::create(text);
    EXPECT_EQ(name.has_value(), allowed) << b;
    if (!allowed) {
      EXPECT_EQ(name.error(), ObjectNameError::invalid_byte(static_cast<uint8_t>(b)));
    }
  }
}

TEST(ObjectNameTest, DisplayDebugOrderAndHashAreBytewise) {
  auto a = *ObjectName::create("wal/0000000000000001");
  EXPECT_EQ(debug_string(a), "ObjectName(\"wal/0000000000000001\")");
  std::map<ObjectName, int> ordered;
  // Inserted out of order, so the joined text shows the map's sorting. Upper case comes before
  // lower case, and "a" before the longer names that start with it.
  for (const char* text : {"b", "a/b", "B", "a", "a-b", "a_b"}) ordered.emplace(*ObjectName::create(text), 0);
  std::string joined;
  for (const auto& [name, _] : ordered) joined += name.text() + ",";
  EXPECT_EQ(joined, "B,a,a-b,a/b,a_b,b,");  // '-' < '/' < '_' by byte value
  // Two names built separately from the same text collapse into one entry, which needs both equal
  // hashes and equality by text.
  std::unordered_set<ObjectName> set{a, *ObjectName::create("wal/0000000000000001")};
  EXPECT_EQ(set.size(), 1u);
}

// With both flags false, the empty text and one closing slash pass, though ObjectName::create
// refuses both; the other rules stay in force. "q//" shows the limit: the last slash is excused,
// but the empty component before it is not.
TEST(ObjectNameTest, PrefixModeAcceptsEmptyAndTrailingSlashOnly) {
  EXPECT_TRUE(validate_object_text("", false, false).has_value());
  EXPECT_TRUE(validate_object_text("quarantine/b/", false, false).has_value());
  EXPECT_EQ(validate_object_text("/q/", false, false).error().kind(), K::Absolute);
  EXPECT_EQ(validate_object_text("q//b/", false, false).error().kind(), K::EmptyComponent);
  EXPECT_EQ(validate_object_text("q/../", false, false).error().kind(), K::TraversalComponent);
  EXPECT_EQ(validate_object_text("q/a b/", false, false).error().kind(), K::InvalidByte);
  EXPECT_EQ(validate_object_text("q//", false, false).error().kind(), K::EmptyComponent);
}

}  // namespace
}  // namespace morvex::storage
