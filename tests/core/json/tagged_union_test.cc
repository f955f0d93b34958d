// A union of described records tagged internally: read in object form (the
// tag anywhere) and array form (the tag first, by name or position), every
// refusal with its message, written tag first in both writers, and read back.
#include "core/json/tagged_union.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "core/json/json_parser.h"

namespace morvex::core::json {
namespace tagged_union_test {
namespace {

// Has one required and one optional field, so a missing step is refused while a missing note is
// not.
struct Move {
  uint64_t step = 0;
  std::optional<std::string> note;
  friend bool operator==(const Move&, const Move&) = default;
};

// With a single field, its length messages use the singular "1 element", where Move's say "2
// elements".
struct Stop {
  std::string why;
  friend bool operator==(const Stop&, const Stop&) = default;
};

// optional_member lets note be absent when read and drops it when written empty; step has no such
// mark and gives "missing field `step`".
constexpr auto kMove = as_met_body(describe<Move>("variant Drive::Move", field("step", &Move::step),
                                                  field("note", &Move::note, optional_member)));
constexpr auto kStop = as_met_body(describe<Stop>("variant Drive::Stop", field("why", &Stop::why)));
// The order of the names is also their index, so a tag of 0 means move and 1 means stop. It must
// match the order of kMove and kStop in DriveKind, or a tag would select the other record.
constexpr UnionTags<2> kDriveTags{"Drive", {"move", "stop"}};
using DriveKind = InternallyTaggedKind<kDriveTags, kMove, kStop>;
using Drive = DriveKind::Value;

std::string text_of(const Drive& drive) {
  std::string text;
  JsonWriter writer(text);
  DriveKind::write(writer, drive);
  return text;
}

// The read value written again, or the refusal.
std::string reading(std::string_view text, ContentSource source = ContentSource::buffered) {
  auto content = parse_content(text);
  // The prefix keeps a text that is not valid JSON from passing as one of the union's own
  // refusals.
  if (!content) return "parse: " + content.error().message();
  // For a value tree the parsed content is first turned into a tree and back, so that the reader
  // gets content that really came from one.
  auto read = source == ContentSource::buffered ? DriveKind::read(*content, source)
                                                : DriveKind::read(from_value_tree(to_value_tree(*content)), source);
  return read ? "ok " + text_of(*read) : read.error().message();
}

TEST(InternallyTaggedUnion, WritesTheTagFirstInBothWritersAndReadsBack) {
  const Drive move = Move{2, "n"};
  EXPECT_EQ(text_of(move), R"({"type":"move","step":2,"note":"n"})");
  EXPECT_EQ(text_of(Drive(Move{3, std::nullopt})), R"({"type":"move","step":3})");
  EXPECT_EQ(DriveKind::tree(Drive(Stop{"w"})).dump(), R"({"type":"stop","why":"w"})");
  for (uint64_t seed = 0; seed < 4; ++seed) {
    const Drive sample = DriveKind::sample(seed);
    // Samples alternate by seed: 0 and 2 give Move, 1 and 3 give Stop, so four seeds send both
    // alternatives through both round trips.
    EXPECT_EQ(sample.index(), seed % 2);
    auto content = parse_content(text_of(sample));
    ASSERT_TRUE(content.has_value());
    // The ASSERT after each read stops the test before a failed result is dereferenced.
    auto from_text = DriveKind::read(*content, ContentSource::buffered);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
    EXPECT_EQ(*from_text, sample);
    auto from_tree = DriveKind::read(from_value_tree(DriveKind::tree(sample)), ContentSource::value_tree);
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
    EXPECT_EQ(*from_tree, sample);
  }
}

TEST(InternallyTaggedUnion, ReadsEitherFormWithTheExactMessages) {
  // An accepted text is expected as "ok " and the value written anew, which shows what was
  // understood: a null note vanishes, and [0,2] becomes a move with step 2. In array form the
  // lengths in the messages leave out the tag, so ["stop"] has length 0 and ["stop","a","b"]
  // length 2.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"type":"move","step":2})", R"(ok {"type":"move","step":2})"},
      {R"({"step":2,"note":null,"type":"move"})", R"(ok {"type":"move","step":2})"},
      {R"({"why":"w","type":1})", R"(ok {"type":"stop","why":"w"})"},
      {R"([0,2])", R"(ok {"type":"move","step":2})"},
      {R"(["move",2,"n"])", R"(ok {"type":"move","step":2,"note":"n"})"},
      {R"({"type":"jump"})", "unknown variant `jump`, expected `move` or `stop`"},
      {R"({"type":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"step":2})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"move","type":"move"})", "duplicate field `type`"},
      // The tag is judged before any field, the fields as they are met.
      {R"({"step":"x","type":"jump"})", "unknown variant `jump`, expected `move` or `stop`"},
      {R"({"type":"move","step":"x","bogus":1})", "invalid type: string \"x\", expected u64"},
      {R"({"type":"move","bogus":1})", "unknown field `bogus`, expected `step` or `note`"},
      {R"({"type":"move","step":1,"step":2})", "duplicate field `step`"},
      {R"({"type":"move"})", "missing field `step`"},
      {R"(["stop"])", "invalid length 0, expected struct variant Drive::Stop with 1 element"},
      {R"(["stop","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["move",2,"n",3])", "invalid length 3, expected 2 elements in sequence"},
      {R"("move")", "invalid type: string \"move\", expected internally tagged enum Drive"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading(c.text), c.expected) << c.text;
  // A value tree names its alternative only by name.
  EXPECT_EQ(reading(R"({"type":"stop","why":"w"})", ContentSource::value_tree), R"(ok {"type":"stop","why":"w"})");
  // The buffered source takes a numeric tag, as the table shows; the same kind of tag is refused
  // here as the wrong type, before step is looked at.
  EXPECT_EQ(reading(R"({"type":0,"step":1})", ContentSource::value_tree),
            "invalid type: integer `0`, expected variant identifier");
}

}  // namespace
}  // namespace tagged_union_test
}  // namespace morvex::core::json
