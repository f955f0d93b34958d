// Dataset names, hub branch names and object paths: each accepted text kept
// as given, each refused one with the message of its first fault.
#include <gtest/gtest.h>

#include <string>

#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"
#include "hub/protocol/object_path.h"

namespace morvex::hub::protocol {
namespace names_test {

// One row of a table: `text` goes to the parser and `message` is the whole error text expected
// back. An empty `message` marks acceptance, so a row cannot express a refusal whose own message
// is empty.
struct NameCase {
  std::string text;
  std::string message;  // empty: accepted
};

// `parse` must return an expected-like result whose value has `text()` and whose error has
// `to_string()`. The ASSERT macros return from this helper alone, so the first row with the wrong
// outcome ends the table, while a mere mismatch of text or message lets the later rows run.
template <class Parse>
void expect_cases(const std::vector<NameCase>& cases, Parse parse) {
  for (const NameCase& c : cases) {
    auto parsed = parse(c.text);
    if (c.message.empty()) {
      // The streamed part is evaluated only when the assertion fails, so `error()` is not called
      // on a result that holds a value.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
      EXPECT_EQ(parsed->text(), c.text);
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().to_string(), c.message) << c.text;
    }
  }
}

// Segments of 64 bytes joined by `/`, the last one cut to reach `length`.
std::string branch_of(size_t length) {
  std::string text;
  // For 255 the text grows to 64, 129, 194 and then 255 bytes: three segments of 64, one of 60 and
  // three slashes. Avoid a multiple of 65: at 65 the slash fills the last byte, the next segment
  // has length 0 and the name ends in `/`.
  while (text.size() < length) {
    if (!text.empty()) text += '/';
    text += std::string(std::min<size_t>(64, length - text.size()), 'b');
  }
  return text;
}

}  // namespace names_test

// The rows with two faults fix the order of checks. 65 `X` report the length, not the capital, and
// `A--b` reports the `A`, not the double hyphen. Offsets count bytes, while the message quotes the
// whole UTF-8 character. The euro sign's literal is split before `c` because a hex escape would
// otherwise take `c` as one more digit.
TEST(HubNamesTest, DatasetNames) {
  names_test::expect_cases(
      {
          {"a", ""},
          {"a-b", ""},
          {"data-2024", ""},
          {std::string(64, 'x'), ""},
          {"", "dataset name is empty"},
          {std::string(65, 'x'), "dataset name is 65 characters; max is 64"},
          {std::string(65, 'X'), "dataset name is 65 characters; max is 64"},
          {"-", "dataset name must not start with `-`"},
          {"-abc", "dataset name must not start with `-`"},
          {"abc-", "dataset name must not end with `-`"},
          {"a--b", "dataset name must not contain `--`"},
          {"My-data", "dataset name contains invalid character `M` at byte offset 0"},
          {"data_set", "dataset name contains invalid character `_` at byte offset 4"},
          {"d\xc3\xa9", "dataset name contains invalid character `\xc3\xa9` at byte offset 1"},
          {"ab\xe2\x82\xac" "c", "dataset name contains invalid character `\xe2\x82\xac` at byte offset 2"},
          {"A--b", "dataset name contains invalid character `A` at byte offset 0"},
          {"a/b", "dataset name contains invalid character `/` at byte offset 1"},
      },
      [](const std::string& text) { return DatasetName::parse(text); });
}

// The total length comes first: a slash before 255 bytes reports 256 bytes, not the leading slash.
// Segments are then judged left to right, so `Main//x` reports `Main` but `x//Main` reports the
// empty segment. Each segment follows the dataset name rules, hence that wording inside the branch
// messages.
TEST(HubNamesTest, BranchNamesCheckSegmentsFromTheLeft) {
  names_test::expect_cases(
      {
          {"main", ""},
          {"team/main", ""},
          {names_test::branch_of(255), ""},
          {"", "branch name is empty"},
          {"/" + names_test::branch_of(255), "branch name is 256 bytes; max is 255"},
          {"/main", "branch name must not start with `/`"},
          {"main/", "branch name must not end with `/`"},
          {"a//b", "branch name must not contain `//` (empty segment)"},
          {"team/Main", "invalid segment `Main`: dataset name contains invalid character `M` at byte offset 0"},
          {"Main//x", "invalid segment `Main`: dataset name contains invalid character `M` at byte offset 0"},
          {"x//Main", "branch name must not contain `//` (empty segment)"},
          {"a/-b", "invalid segment `-b`: dataset name must not start with `-`"},
          {"a/" + std::string(65, 'c'), "invalid segment `" + std::string(65, 'c') +
                                            "`: dataset name is 65 characters; max is 64"},
      },
      [](const std::string& text) { return name::BranchName::parse(text); });
}

// Only a segment that is exactly `..` counts as traversal; `...` and `..b` are ordinary names. NUL
// and backslash are reported ahead of segment faults: `ab//c\0d` gives the NUL at offset 5, not
// the empty segment before it. The strings with a NUL carry an explicit length, since a plain
// literal would be cut at that byte.
TEST(HubNamesTest, ObjectPathsRefuseEveryWayOut) {
  names_test::expect_cases(
      {
          {"data/part-0.bin", ""},
          {"./a", ""},
          {"a/./b", ""},
          {"...", ""},
          {"a/..b/c", ""},
          {"A B/\xc3\xa9t\xc3\xa9", ""},
          {std::string(4096, 'p'), ""},
          {"", "object path is empty"},
          {std::string(4097, 'p'), "object path is 4097 bytes; max is 4096"},
          {"/etc/passwd", "object path must not start with `/`"},
          {"a/../b", "object path must not contain `..` segment (directory traversal)"},
          {"..", "object path must not contain `..` segment (directory traversal)"},
          {"a/..", "object path must not contain `..` segment (directory traversal)"},
          {"a\\b", "object path must not contain backslash (use forward slash)"},
          {"..\\..\\x", "object path must not contain backslash (use forward slash)"},
          {"a/", "object path contains empty segment (`//`)"},
          {"a//b", "object path contains empty segment (`//`)"},
          {"a//b/..", "object path contains empty segment (`//`)"},
          {std::string("ab//c\0d", 7), "object path contains NUL byte at offset 5"},
          {std::string("\0", 1), "object path contains NUL byte at offset 0"},
      },
      [](const std::string& text) { return ObjectPath::parse(text); });
}

}  // namespace morvex::hub::protocol
