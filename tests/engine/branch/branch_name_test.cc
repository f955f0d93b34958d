/*
 * Pins down which texts BranchName::create accepts, which rule wins when a text breaks several,
 * and how the JSON readers pass the same rules on. The table fixes the code and message of each
 * refusal, while the JSON test expects plain error strings that join the two.
 */
#include "engine/branch/branch_name.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvex::engine::branch {
namespace {

TEST(BranchNameTest, RulesInOrder) {
  constexpr std::string_view kCode = "invalid_argument.engine.branch_name";
  struct Case {
    std::string text;
    std::string_view code;  // empty: accepted
    std::string_view message;
  };
  // Some rows fix the order of the rules: "_" plus 300 letters is 301 bytes, over the limit, yet
  // must be reported as reserved, so the underscore is checked before the length. 255 bytes pass
  // and 256 fail. Blank text is judged by character, not by ASCII byte, since E3 80 80 is U+3000,
  // a space in UTF-8. A byte that is not valid UTF-8, such as FF, gets the control-byte message.
  const Case cases[] = {
      {"default", {}, {}},
      {" lead and trail ", {}, {}},
      {"feature/x.y", {}, {}},
      {std::string(255, 'b'), {}, {}},
      {"00000000-0000-0000-0000-000000000002", {}, {}},
      {"URN:UUID:01010101-0101-0101-0101-010101010101", {}, {}},
      {"", kCode, "branch name must not be empty"},
      {"   ", kCode, "branch name must not be whitespace-only"},
      {"\xE3\x80\x80", kCode, "branch name must not be whitespace-only"},
      {"_system_", "invalid_argument.engine.branch_name_reserved", "branch name is reserved for engine control data"},
      {"_" + std::string(300, 'a'), "invalid_argument.engine.branch_name_reserved",
       "branch name is reserved for engine control data"},
      {std::string(256, 'b'), kCode, "branch name is too long"},
      {"a\tb", kCode, "branch name contains an unsupported control byte"},
      {"a\xC2\x85" "b", kCode, "branch name contains an unsupported control byte"},
      {"a\xFF" "b", kCode, "branch name contains an unsupported control byte"},
      {"00000000-0000-0000-0000-000000000000", kCode, "branch name aliases a reserved branch identity"},
      {"01010101010101010101010101010101", kCode, "branch name aliases a reserved branch identity"},
      {"{F0F0F0F0-F0F0-F0F0-F0F0-F0F0F0F0F0F0}", kCode, "branch name aliases a reserved branch identity"},
      {"urn:uuid:01010101-0101-0101-0101-010101010101", kCode, "branch name aliases a reserved branch identity"},
  };
  for (const Case& c : cases) {
    auto name = BranchName::create(c.text);
    if (c.code.empty()) {
      // The streamed error() runs only when the assertion fails, so it is not read from an
      // accepted name.
      ASSERT_TRUE(name.has_value()) << c.text << ": " << name.error().to_string();
      // The text is kept as given: " lead and trail " keeps its outer spaces.
      EXPECT_EQ(name->as_str(), c.text);
    } else {
      ASSERT_FALSE(name.has_value()) << c.text;
      EXPECT_EQ(name.error().code(), c.code) << c.text;
      EXPECT_EQ(name.error().message(), c.message) << c.text;
    }
  }
}

TEST(BranchNameTest, JsonReaders) {
  auto read = branch_name_from_json(nlohmann::json("feature"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->as_str(), "feature");
  auto number = branch_name_from_json(nlohmann::json(42));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error(), "invalid type: integer `42`, expected a string");
  auto empty = branch_name_from_json(nlohmann::json(""));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "invalid_argument.engine.branch_name: branch name must not be empty");
  auto absent = optional_branch_name_from_json(nlohmann::json(nullptr));
  ASSERT_TRUE(absent.has_value());
  // There are two levels here: the outer result says the read succeeded, the inner optional that
  // no name was given.
  EXPECT_FALSE(absent->has_value());
  auto present = optional_branch_name_from_json(nlohmann::json("x"));
  // The left operand guards the right one, which looks inside the result.
  ASSERT_TRUE(present.has_value() && present->has_value());
  // A present but refused name has to fail the read; it must not turn into an absent one.
  EXPECT_FALSE(optional_branch_name_from_json(nlohmann::json("_x")).has_value());
}

}  // namespace
}  // namespace morvex::engine::branch
