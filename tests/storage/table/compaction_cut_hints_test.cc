/*
 * Tests the hints that say where a compaction output should end, and the tracker that applies
 * them. A tracker is built over hints and fed output keys in ascending order, each with the key
 * before it. It adds up the bytes of the boundaries reached, and reports a cut when that sum is
 * above the limit and a boundary was crossed inside the current output. After a cut,
 * restart_output must run before the next key.
 */
#include "storage/table/compaction_cut_hints.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/format/byte_codec.h"

namespace morvex::storage::table {
namespace {

TablePhysicalKeyBytes key(std::string_view text) { return TablePhysicalKeyBytes(test::bytes_of(text)); }

TEST(CompactionOutputCutHintsTest, ZeroOverlapLimitIsRefused) {
  auto hints = CompactionOutputCutHints::create({{key("b"), 1}}, 0);
  ASSERT_FALSE(hints.has_value());
  EXPECT_EQ(hints.error().to_string(), "table configuration field max_overlap_bytes is invalid: must be nonzero");
}

TEST(CompactionOutputCutHintsTest, BoundariesAreStablySortedByKeyAlone) {
  auto hints = CompactionOutputCutHints::create(
      {{key("d"), 1}, {key("b"), 2}, {key("ba"), 3}, {key("b"), 4}, {key("a"), 5}}, 7);
  ASSERT_TRUE(hints.has_value());
  // The two "b" entries stay in the order given, 2 before 4, and "b" sorts before its extension
  // "ba".
  EXPECT_EQ(hints->boundaries(), (std::vector<CompactionCutBoundary>{
                                     {key("a"), 5}, {key("b"), 2}, {key("b"), 4}, {key("ba"), 3}, {key("d"), 1}}));
  EXPECT_EQ(hints->max_overlap_bytes(), 7u);
}

TEST(GrandparentCutTrackerTest, CutsAfterPassingBoundariesAboveTheLimit) {
  auto hints = CompactionOutputCutHints::create({{key("b"), 100}, {key("d"), 100}, {key("f"), 100}}, 150).value();
  GrandparentCutTracker tracker(hints);
  auto span = [](std::string_view s) { return format::as_bytes(s); };
  // First row of the output at "a": nothing covered yet.
  EXPECT_FALSE(tracker.should_cut_before(span("a"), false, std::nullopt));
  EXPECT_EQ(tracker.overlap(), 0u);
  EXPECT_FALSE(tracker.should_cut_before(span("b"), true, span("a")));
  EXPECT_EQ(tracker.overlap(), 100u);
  EXPECT_FALSE(tracker.should_cut_before(span("c"), true, span("b")));
  // Reaching "d" adds 100 to the 100 of "b", and 200 is above 150, so the output ends before "d".
  EXPECT_TRUE(tracker.should_cut_before(span("d"), true, span("c")));
  EXPECT_EQ(tracker.overlap(), 200u);
  EXPECT_EQ(tracker.crossed(), 2u);
  // The next output starts inside the table beginning at "d".
  tracker.restart_output();
  // The restart keeps the 100 bytes of "d" and drops those of "b"; it does not go back to zero.
  EXPECT_EQ(tracker.overlap(), 100u);
  EXPECT_EQ(tracker.crossed(), 0u);
  EXPECT_FALSE(tracker.should_cut_before(span("e"), true, span("d")));
}

TEST(GrandparentCutTrackerTest, NeverCutsWithinOnePhysicalKeyOrWithoutCrossing) {
  auto hints = CompactionOutputCutHints::create({{key("b"), 500}}, 10).value();
  GrandparentCutTracker tracker(hints);
  auto span = [](std::string_view s) { return format::as_bytes(s); };
  EXPECT_FALSE(tracker.should_cut_before(span("c"), false, std::nullopt));
  EXPECT_EQ(tracker.overlap(), 500u);  // starts inside the table at "b"
  // Covering 500 > 10 bytes but crossing no boundary: no cut.
  EXPECT_FALSE(tracker.should_cut_before(span("d"), true, span("c")));
  auto tracker2 = GrandparentCutTracker(hints);
  EXPECT_FALSE(tracker2.should_cut_before(span("a"), false, std::nullopt));
  // Reaching "b" covers 500 bytes against a limit of 10, so it is the equal previous key that
  // holds the cut back.
  EXPECT_FALSE(tracker2.should_cut_before(span("b"), true, span("b")));  // same physical key
}

}  // namespace
}  // namespace morvex::storage::table
