// The survey of what follows the point where a walk of the newest segment
// stopped: how many whole frames lie past a damaged or unfinished frame, and
// whether the damage reads as writes a power cut lost (zeros from a frame's
// start or a sector boundary to a sector's end) or as altered bytes.
#include "storage/service/wal_tail_survey.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/format/wal_frame.h"
#include "storage/service/wal_segment_reader.h"

namespace morvex::storage::service {
namespace wal_tail_survey_test {

using backend::Bytes;
using morvex::testing::kWalDatabaseId;
using morvex::testing::object_name;
using morvex::testing::wal_record;

constexpr uint64_t kFrames = 80;

// A segment of kFrames frames, versions 1.., of uneven sizes (so frame starts
// fall anywhere against sector boundaries); `starts` receives each frame's offset.
Bytes survey_segment(std::vector<uint64_t>& starts) {
  Bytes bytes = wal_segment_header_bytes(1, kWalDatabaseId);
  for (uint64_t version = 1; version <= kFrames; ++version) {
    Bytes frame;
    EXPECT_TRUE(format::wal::encode_wal_frame_into(wal_record(version, 150 + (version * 37) % 200), frame));
    starts.push_back(bytes.size());
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

void zero(Bytes& bytes, uint64_t from, uint64_t to) {
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
}

// The index of the frame holding `offset`.
uint64_t frame_holding(const std::vector<uint64_t>& starts, uint64_t offset) {
  uint64_t index = 0;
  while (index + 1 < starts.size() && starts[index + 1] <= offset) ++index;
  return index;
}

struct Surveyed {
  std::optional<WalTruncationFact> fact;
  WalTailSurvey survey;
};

class WalTailSurveyTest : public ::testing::Test {
 protected:
  // Writes the segment, walks it tolerating a torn tail and surveys past the stop.
  Surveyed survey(const Bytes& bytes) {
    const ObjectName name = object_name(morvex::testing::wal_segment_name(1));
    EXPECT_TRUE(local_.write_object(name, bytes).has_value());
    auto fact = visit_segment_records(local_, kWalDatabaseId, 1, name, true, kWalIdentityCodec,
                                      [](WalRecord&&) { return WalVisitControl::Continue; });
    EXPECT_TRUE(fact.has_value()) << fact.error().to_string();
    if (!fact || !*fact) return Surveyed{};
    auto surveyed = survey_wal_tail(local_, name, **fact, kWalIdentityCodec);
    EXPECT_TRUE(surveyed.has_value()) << surveyed.error().to_string();
    return Surveyed{*fact, surveyed.value_or(WalTailSurvey{})};
  }

  morvex::testing::ScopedTempDir root_;
  backend::LocalFsBackend local_{root_.path().string()};
};

// Damage of every shape, with the walk's stop, the whole frames after it and
// the first damage that is no lost write.
TEST_F(WalTailSurveyTest, DamageIsCountedPastAndJudgedByItsShape) {
  std::vector<uint64_t> starts;
  const Bytes clean = survey_segment(starts);
  const uint64_t mid = kFrames / 2;
  // A page boundary a quarter into the segment, with more than a page of frames after it.
  const uint64_t page = (starts[kFrames / 4] / 4096 + 1) * 4096;
  ASSERT_LT(page + 4096, starts[kFrames - 20]);
  const uint64_t page_first = frame_holding(starts, page);
  const uint64_t page_last = frame_holding(starts, page + 4096);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    uint64_t stop;                                 // where the walk stopped
    uint64_t whole_after;                          // whole frames the survey finds past it
    std::optional<uint64_t> unexplained;           // the first damage that is no lost write
    uint64_t after_unexplained;
  } cases[] = {
      {"a byte flipped in the middle of a frame mid-segment",
       [&](Bytes& b) { b[(starts[mid] + starts[mid + 1]) / 2] ^= 0xff; }, starts[mid], kFrames - mid - 1, starts[mid],
       kFrames - mid - 1},
      {"a byte flipped in the last frame", [&](Bytes& b) { b[b.size() - 30] ^= 0x01; }, starts[kFrames - 1], 0,
       starts[kFrames - 1], 0},
      {"a frame's length checksum flipped mid-segment", [&](Bytes& b) { b[starts[mid] + 5] ^= 0x10; }, starts[mid],
       kFrames - mid - 1, starts[mid], kFrames - mid - 1},
      {"zeros inside a frame that end short of a sector boundary",
       [&](Bytes& b) { zero(b, starts[mid] + 20, starts[mid] + 60); }, starts[mid], kFrames - mid - 1, starts[mid],
       kFrames - mid - 1},
      {"a page lost mid-segment, later pages kept", [&](Bytes& b) { zero(b, page, page + 4096); }, starts[page_first],
       kFrames - page_last - 1, std::nullopt, 0},
      {"a sector lost mid-segment", [&](Bytes& b) { zero(b, page, page + 512); }, starts[page_first],
       kFrames - frame_holding(starts, page + 512) - 1, std::nullopt, 0},
      {"a page kept only up to a frame's start, later pages kept",
       [&](Bytes& b) { zero(b, starts[page_first + 1], page + 4096); }, starts[page_first + 1],
       kFrames - page_last - 1, std::nullopt, 0},
      {"the last frames zeroed", [&](Bytes& b) { zero(b, starts[kFrames - 3], b.size()); }, starts[kFrames - 3], 0,
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes = clean;
    c.damage(bytes);
    const Surveyed got = survey(bytes);
    ASSERT_TRUE(got.fact.has_value()) << c.what;
    EXPECT_TRUE(got.fact->damage.has_value()) << c.what;
    EXPECT_EQ(got.fact->valid_end_offset, c.stop) << c.what;
    EXPECT_EQ(got.survey.whole_frames, c.whole_after) << c.what;
    EXPECT_EQ(got.survey.unexplained_offset, c.unexplained) << c.what;
    EXPECT_EQ(got.survey.frames_after_unexplained, c.after_unexplained) << c.what;
    EXPECT_EQ(got.survey.unexplained_damage.has_value(), c.unexplained.has_value()) << c.what;
    if (c.whole_after > 0) {
      EXPECT_EQ(got.survey.highest_version, kFrames) << c.what;
      EXPECT_EQ(got.survey.lowest_version, kFrames - c.whole_after + 1) << c.what;
    }
  }
}

// A last frame cut short anywhere (inside its length, its checksum or its
// body) leaves nothing whole after it and no damage to judge.
TEST_F(WalTailSurveyTest, UnfinishedLastFrameHasNothingAfterIt) {
  std::vector<uint64_t> starts;
  const Bytes clean = survey_segment(starts);
  const uint64_t last = starts.back();
  for (const uint64_t kept : {1u, 3u, 4u, 7u, 8u, 9u, 60u, 150u}) {
    Bytes bytes(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(last + kept));
    const Surveyed got = survey(bytes);
    ASSERT_TRUE(got.fact.has_value()) << kept;
    EXPECT_EQ(got.fact->valid_end_offset, last) << kept;
    EXPECT_EQ(got.survey, WalTailSurvey{}) << kept;
  }
}

}  // namespace wal_tail_survey_test
}  // namespace morvex::storage::service
