/*
 * Reads single refs and ref lists from JSON, writes a list back and compares the result with the
 * first reading. The fixtures mix object and array forms, unknown keys and several spellings of a
 * time, so equality is tested on values and not on text. The refusal tables mostly damage one spot
 * of a good body and expect the message for that spot, whether it lies at the top or inside a list
 * entry.
 */
#include "hub/protocol/ref.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/protocol/hub_read_cases.h"

namespace morvex::hub::protocol {
namespace ref_test {

// These constants are built at run time from one another, so `kHash` must stay above the two
// bodies that use it.
const std::string kHash = "blake3:" + std::string(64, 'c');
const std::string kRef = R"({"dataset": "trips", "branch": "main", "manifest_hash": ")" + kHash +
                         R"(", "last_updated": "2024-05-01T10:00:00.000+00:00", "note": [1, {"x": null}]})";
// The two entries share the branch `main`, one as an object and one as an array, and the default
// branch `release` is not listed.
const std::string kRefList = R"({"dataset": "trips", "default_branch": "release", "refs": [
  {"branch": "main", "manifest_hash": ")" + kHash + R"(", "last_updated": "2024-05-01T10:00:00.000+00:00"},
  ["main", ")" + kHash + R"(", "2024-05-01T12:00:00.25+02:00"]]})";

}  // namespace ref_test

TEST(RefTest, ReadsRefsAndWritesTheListBackEqual) {
  namespace t = ref_test;
  auto ref = Ref::read(t::kRef);
  ASSERT_TRUE(ref.has_value()) << ref.error().message();
  EXPECT_EQ(ref->manifest_hash.text(), t::kHash);
  auto array_ref = Ref::read(R"(["trips", "main", ")" + t::kHash + R"(", "2024-05-01T10:00:00Z"])");
  ASSERT_TRUE(array_ref.has_value()) << array_ref.error().message();
  // The bodies differ in form, in the extra `note` and in how the time is spelled:
  // `10:00:00.000+00:00` and `10:00:00Z` are the same value.
  EXPECT_EQ(*array_ref, *ref);

  // The default branch need not be among the entries, and a branch may repeat.
  auto list = RefList::read(t::kRefList);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->refs.size(), 2u);
  auto value = list->to_json_value();
  ASSERT_TRUE(value.has_value());
  // Writing drops a zero fraction and turns a zero offset into `Z`, while the next entry keeps its
  // `.25` and its `+02:00`.
  EXPECT_EQ((*value)["refs"][0]["last_updated"], "2024-05-01T10:00:00Z");
  EXPECT_EQ((*value)["refs"][1]["last_updated"], "2024-05-01T12:00:00.25+02:00");
  // The written value is read again and compared with the parsed list, because the rewritten times
  // no longer match the original text.
  auto again = RefList::deserialize(*value);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *list);
  auto empty = RefList::read(R"({"dataset": "trips", "default_branch": "main", "refs": []})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->refs.empty());
}

TEST(RefTest, RefusesBadRefsWithTheirMessages) {
  namespace t = ref_test;
  using hub_read_cases::with;
  // The offset of a bad hash character counts from the start of the digest, after `blake3:`. Where
  // the hash becomes `5` or `null`, the replaced text includes its quotes, so the new value is a
  // bare JSON token and not a string.
  hub_read_cases::expect_refusals(
      {
          {with(t::kRef, "blake3:cccc", "blake3:CCCC"), "hash digest contains non-lowercase-hex character at byte offset 0"},
          {with(t::kRef, "blake3:", "sha256:"), "unsupported hash algorithm: `sha256` (V1 only supports `blake3`)"},
          {with(t::kRef, "\"trips\"", "\"Trips\""), "dataset name contains invalid character `T` at byte offset 0"},
          {with(t::kRef, "\"main\"", "\"a//b\""), "branch name must not contain `//` (empty segment)"},
          {with(t::kRef, "\"branch\"", "\"dataset\": \"x\", \"branch\""), "duplicate field `dataset`"},
          {R"(["trips", "main", ")" + t::kHash + "\"]", "invalid length 3, expected struct Ref with 4 elements"},
          {"null", "invalid type: null, expected struct Ref"},
          {with(t::kRef, "\"" + t::kHash + "\"", "5"), "invalid type: integer `5`, expected a string"},
          {with(t::kRef, "\"" + t::kHash + "\"", "null"), "invalid type: null, expected a string"},
      },
      [](const std::string& body) { return Ref::read(body); });
  // The first two rows cut out a time together with its leading comma, which keeps the JSON well
  // formed: the object entry then lacks a field, and the array entry has two elements. One bad
  // entry refuses the whole list.
  hub_read_cases::expect_refusals(
      {
          {with(t::kRefList, ", \"last_updated\": \"2024-05-01T10:00:00.000+00:00\"", ""),
           "missing field `last_updated`"},
          {with(t::kRefList, ", \"2024-05-01T12:00:00.25+02:00\"", ""),
           "invalid length 2, expected struct RefEntry with 3 elements"},
          {R"(["trips", "main"])", "invalid length 2, expected struct RefList with 3 elements"},
          {R"({"dataset": "trips", "default_branch": "main", "refs": [true]})",
           "invalid type: boolean `true`, expected struct RefEntry"},
      },
      [](const std::string& body) { return RefList::read(body); });
}

}  // namespace morvex::hub::protocol
