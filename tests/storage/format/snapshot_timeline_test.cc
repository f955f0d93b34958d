/*
 * Tests the timeline section of a snapshot: a u32 group count, then for each group a 16-byte
 * branch id, a u32 entry count and fixed-size entries. Encoding writes kind 3 with 24 bytes per
 * entry, while decoding also takes kind 2, whose 16-byte entries have no committed_at. Within a
 * group the commit versions must rise strictly and may not be zero. The payload has no checksum,
 * so edited bytes are decoded directly.
 */
#include "storage/format/snapshot_timeline.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"

namespace morvex::storage::format::snapshot_timeline {
namespace {

core::BranchId branch(uint8_t tag) {
  core::BranchId::Bytes b{};
  b[3] = tag;
  return core::BranchId(b);
}

SnapshotTimelineEntry entry(uint64_t version, uint64_t ts, std::optional<uint64_t> committed_at = std::nullopt) {
  SnapshotTimelineEntry e;
  e.commit_version = core::CommitVersion(version);
  e.timestamp = core::Timestamp(ts);
  if (committed_at) e.committed_at = core::Timestamp(*committed_at);
  return e;
}

// The second entry has a lower timestamp than the first and no committed_at, so the round trip
// also shows that timestamps need no order and that dated and undated entries may mix.
std::vector<SnapshotTimelineBranchGroup> sample() {
  return {{branch(2), {entry(1, 100, 5000), entry(2, 90), entry(9, 300, 7000)}},
          {branch(1), {}},
          {branch(2), {entry(4, 1)}}};  // neither ordered by branch nor unique: the codec does not care
}

TEST(SnapshotTimelineTest, RoundTripsAsKindThree) {
  auto section = encode_snapshot_timeline_section(sample());
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->kind, 3);
  // Three group heads of 20 bytes and four entries of 24, dated or not, make 160 with the count.
  EXPECT_EQ(section->payload.size(), 4u + 3 * 20 + 4 * 24);
  auto back = decode_snapshot_timeline_payload(section->payload, 3);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(encode_snapshot_timeline_section(*back)->payload, section->payload);
}

TEST(SnapshotTimelineTest, KindTwoReadsUndatedAndReencodesAsKindThree) {
  // Written by hand, as the encoder emits kind 3. The payload is 4 + 20 + 2 * 16 = 56 bytes; read
  // as kind 3 it would need 72, so that decode must fail.
  Bytes v2;
  ByteWriter w(v2);
  w.u32(1);
  w.bytes(branch(7).bytes());
  w.u32(2);
  w.u64(3);
  w.u64(30);
  w.u64(8);
  w.u64(80);
  auto groups = decode_snapshot_timeline_payload(v2, 2);
  ASSERT_TRUE(groups.has_value()) << groups.error().to_string();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].entries, (std::vector{entry(3, 30), entry(8, 80)}));
  auto again = encode_snapshot_timeline_section(*groups);
  EXPECT_EQ(again->kind, 3);
  EXPECT_EQ(again->payload.size(), 4u + 20 + 2 * 24);
  EXPECT_EQ(*decode_snapshot_timeline_payload(again->payload, 3), *groups);
  // The same bytes are not a kind-3 payload.
  EXPECT_FALSE(decode_snapshot_timeline_payload(v2, 3).has_value());
}

TEST(SnapshotTimelineTest, EncoderRules) {
  auto order = encode_snapshot_timeline_section({{branch(1), {entry(5, 1), entry(5, 2)}}});
  EXPECT_EQ(order.error().to_string(), "timeline_entry_order value is invalid");
  // Ordering is checked over the whole group before zero versions.
  auto zero = encode_snapshot_timeline_section({{branch(1), {entry(0, 1), entry(1, 2)}}});
  EXPECT_EQ(zero.error().to_string(), "timeline_commit_version value is invalid");
  auto both = encode_snapshot_timeline_section({{branch(1), {entry(0, 1), entry(2, 2), entry(1, 3)}}});
  EXPECT_EQ(both.error().to_string(), "timeline_entry_order value is invalid");
  // Zero is refused as a date, so it cannot be confused with an undated entry, which takes the
  // same 24 bytes.
  auto dated_zero = encode_snapshot_timeline_section({{branch(1), {entry(1, 1, 0)}}});
  EXPECT_EQ(dated_zero.error().to_string(), "timeline_committed_at value is invalid");
  auto empty = encode_snapshot_timeline_section({});
  EXPECT_EQ(empty->payload, (Bytes{0, 0, 0, 0}));
}

TEST(SnapshotTimelineTest, DecoderRules) {
  Bytes good = encode_snapshot_timeline_section(sample())->payload;
  EXPECT_EQ(decode_snapshot_timeline_payload(good, 1).error().to_string(),
            "snapshot_timeline_section_kind value is invalid");
  EXPECT_EQ(decode_snapshot_timeline_payload(good, 4).error().to_string(),
            "snapshot_timeline_section_kind value is invalid");
  EXPECT_TRUE(decode_snapshot_timeline_payload(Bytes{0, 0, 0, 0}, 3)->empty());
  EXPECT_EQ(decode_snapshot_timeline_payload(Bytes{0, 0, 0, 0, 0}, 3).error().to_string(),
            "timeline_section_trailing_bytes length is invalid");
  EXPECT_EQ(decode_snapshot_timeline_payload(Bytes{0, 0}, 3).error(),
            FormatError::insufficient_bytes("snapshot_timeline_section", 4, 2));

  Bytes b = good;
  // Offset 48 lies past the count, the group head and one entry. With 1 after 1 the versions no
  // longer rise.
  b[4 + 20 + 24] = 1;  // second entry's version 2 -> 1
  EXPECT_EQ(decode_snapshot_timeline_payload(b, 3).error().to_string(), "timeline_entry_order value is invalid");
  b = good;
  // 0 before 2 still rises, so the order check passes and the zero check reports it.
  b[4 + 20] = 0;  // first entry's version 1 -> 0
  EXPECT_EQ(decode_snapshot_timeline_payload(b, 3).error().to_string(), "timeline_commit_version value is invalid");

  // An entry count beyond the total limit is refused before the entries are looked for.
  Bytes huge;
  ByteWriter w(huge);
  w.u32(2);
  w.bytes(branch(1).bytes());
  // One below the limit of 0x10000000, so the count passes and the missing entries are reported.
  // The needed size exceeds 32 bits, hence the ull in the expected value.
  w.u32(0x0FFFFFFF);
  w.bytes(branch(2).bytes());
  w.u32(2);
  EXPECT_EQ(decode_snapshot_timeline_payload(huge, 3).error(),
            FormatError::insufficient_bytes("snapshot_timeline_section", 24 + 0x0FFFFFFFull * 24, huge.size()));
  // Offsets 20 to 23 hold the first count, lowest byte first. Bytes 21 and 22 stay 0xFF, so it now
  // reads 0x10FFFF01, above the limit.
  huge[20] = 0x01;
  huge[23] = 0x10;  // 0x10000001 > 268,435,456
  EXPECT_EQ(decode_snapshot_timeline_payload(huge, 3).error().to_string(), "timeline_entry_count length is invalid");

  // Truncation at every length.
  std::vector<size_t> ends = {4, 24, 48, 72, 96, 116, 136, 160};
  ASSERT_EQ(ends.back(), good.size());
  for (size_t cut = 0; cut < good.size(); ++cut) {
    auto r = decode_snapshot_timeline_payload(ByteSpan(good).first(cut), 3);
    ASSERT_FALSE(r.has_value());
    // Entries of one group are read as one run.
    size_t needed = *std::upper_bound(ends.begin(), ends.end(), cut);
    // A cut at 30 asks for 96, the end of all three entries, and not for 48. A cut at 4 asks only
    // for the first group head, up to 24.
    if (cut >= 24 && cut < 96) needed = 96;
    if (cut >= 136) needed = 160;
    EXPECT_EQ(r.error(), FormatError::insufficient_bytes("snapshot_timeline_section", needed, cut)) << cut;
  }
}

TEST(SnapshotTimelineTest, MutatedPayloadsNeverDecodeToSomethingElse) {
  Bytes good = encode_snapshot_timeline_section(sample())->payload;
  // Kind 3 is fixed here because the encoder writes no other kind.
  auto decode = [](ByteSpan b) { return decode_snapshot_timeline_payload(b, 3); };
  auto encode = [](const std::vector<SnapshotTimelineBranchGroup>& g) -> Result<Bytes, FormatError> {
    MORVEX_ASSIGN_OR_RETURN(auto section, encode_snapshot_timeline_section(g));
    return section.payload;
  };
  EXPECT_GT(morvex::testing::fuzz_decoder(good, decode, encode, false, 0x71E), 0);
}

}  // namespace
}  // namespace morvex::storage::format::snapshot_timeline
