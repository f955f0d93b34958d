/*
 * Runs the log service on a real directory to check what a replay shows, how a torn tail is told
 * from other damage, how a repair cuts it, and which segments a deletion may remove. A typical
 * test writes a log with chosen versions per segment and closes it, then damages files or makes
 * backend calls fail, and lets a newly opened service replay, repair or delete. The service
 * reaches the disk through a counting backend with hooks for failures, while checks often look at
 * the directory directly. Several tests delete through a copy of the service, which has to respect
 * the active segment, a deletion already under way and the close.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/layout.h"
#include "storage/service/wal_service.h"
#include "storage/service/wal_watermark_object.h"

namespace morvex::storage::service {
namespace {

using backend::BackendError;
using backend::BackendErrorKind;
using backend::BackendHandle;
using backend::Bytes;
using morvex::testing::direct_wal_config;
using morvex::testing::kWalDatabaseId;
using morvex::testing::object_name;
using morvex::testing::wal_record;

// The directory is new for each test, so segment ids start at 1 and the tests can name segment
// files by number.
class WalRetentionTest : public ::testing::Test {
 protected:
  // Can be called repeatedly on the same directory, which is how the tests reopen a log. The
  // service borrows the backend, so the fixture's backend has to outlive it.
  Result<WalService, WalServiceError> open() {
    return WalService::open(BackendHandle::borrowed(counting_), kWalDatabaseId, 1, WalDurabilityPolicy::Standard,
                            direct_wal_config());
  }
  std::filesystem::path segment_file(uint64_t id) const {
    return morvex::testing::object_file(root_.path(), morvex::testing::wal_segment_name(id));
  }
  // Writes segments holding the given versions, one segment per list, and
  // closes the log; the last list's segment stays active.
  void write_log(const std::vector<std::vector<uint64_t>>& segments) {
    // A failed ASSERT in this helper leaves the helper, not the test that called it.
    auto wal = open().value();
    for (size_t i = 0; i < segments.size(); ++i) {
      // Rotating between lists, not before the first, puts list i into segment i + 1: three lists
      // give segments 1 to 3, with 3 active.
      if (i > 0) {
        ASSERT_TRUE(wal.rotate_segment());
      }
      for (const uint64_t version : segments[i]) ASSERT_TRUE(wal.append_commit_record(wal_record(version)));
    }
    ASSERT_TRUE(wal.close());
  }
  // The versions are kept next to the outcome because a replay can hand out records and still end
  // in an error; tests check both.
  struct Replay {
    std::vector<uint64_t> versions;
    Result<std::optional<WalTruncationFact>, WalServiceError> fact;
  };
  // The bound is exclusive: after = 10 shows version 11 onwards, and the default 0 shows the whole
  // log, as test versions start at 1.
  static Replay replay(WalService& wal, uint64_t after = 0) {
    // The empty success is a starting value that the visit's own outcome replaces.
    Replay result{{}, std::nullopt};
    result.fact = wal.visit_records_after(after, [&](WalRecord&& record) {
      result.versions.push_back(record.commit_version().get());
      return WalVisitControl::Continue;
    });
    return result;
  }

  // The order of these three members matters: the local backend needs the directory's path, and
  // the counting backend wraps the local one. Tests that use local_ directly bypass the hooks and
  // counters.
  morvex::testing::ScopedTempDir root_;
  backend::LocalFsBackend local_{root_.path().string()};
  morvex::testing::CountingBackend counting_{local_};
};

// Both ends are included, so range(5, 9) is 5, 6, 7, 8, 9.
std::vector<uint64_t> range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t v = first; v <= last; ++v) out.push_back(v);
  return out;
}

TEST_F(WalRetentionTest, ReplayShowsOnlyRecordsAfterTheVersion) {
  // Version 10 is the first record of segment 2, so the replay after 10 has to skip all of segment
  // 1 and also start part way into segment 2.
  write_log({range(5, 9), range(10, 14), range(15, 20)});
  auto wal = open().value();
  const Replay after = replay(wal, 10);
  EXPECT_EQ(after.versions, range(11, 20));
  EXPECT_EQ(after.fact.value(), std::nullopt);
  EXPECT_EQ(replay(wal, 0).versions, range(5, 20));
  EXPECT_TRUE(replay(wal, 20).versions.empty());
}

TEST_F(WalRetentionTest, VisitorStopEndsTheReplay) {
  write_log({range(1, 3), range(4, 6), range(7, 9)});
  std::ofstream(segment_file(3), std::ios::app) << "x";  // a torn tail that a stopped replay never reports
  auto wal = open().value();
  std::vector<uint64_t> seen;
  const auto fact = wal.visit_records_after(0, [&](WalRecord&& record) {
    seen.push_back(record.commit_version().get());
    return WalVisitControl::Stop;
  });
  // An empty fact after a stop therefore does not mean that the log's tail is whole; it was not
  // reached.
  EXPECT_EQ(fact.value(), std::nullopt);
  EXPECT_EQ(seen, std::vector<uint64_t>{1});
}

// The log cut at every byte offset inside its last frame (as a crash in the
// middle of the last append leaves it) reopens, after the reported tail is
// repaired, to exactly the records that were whole, and appending continues
// where they end. Each cut works on its own copy of the database directory;
// the cuts run on a few threads because every repair pays real syncs.
TEST_F(WalRetentionTest, CutAtEveryOffsetOfTheLastRecordRepairsToTheWholeRecords) {
  write_log({range(1, 3), range(4, 6)});
  const uint64_t full = std::filesystem::file_size(segment_file(2));
  // The frame of version 6 is the last thing in segment 2, so the cuts run from last_start, where
  // the frame is gone completely, to full - 1, where one byte is lacking.
  const uint64_t last_start = full - morvex::testing::wal_frame_size(wal_record(6));

  // An ASSERT that fails in here ends this one cut; the worker goes on with the next.
  const auto check_cut = [&](uint64_t cut) {
    morvex::testing::ScopedTempDir copy;
    std::filesystem::copy(root_.path(), copy.path(), std::filesystem::copy_options::recursive);
    const std::filesystem::path file = morvex::testing::object_file(copy.path(), "wal/0000000000000002");
    std::filesystem::resize_file(file, cut);
    backend::LocalFsBackend fs(copy.path().string());
    const auto open_copy = [&] {
      return WalService::open(BackendHandle::borrowed(fs), kWalDatabaseId, 1, WalDurabilityPolicy::Standard,
                              direct_wal_config());
    };
    auto wal = open_copy();
    ASSERT_TRUE(wal.has_value()) << cut << ": " << wal.error().to_string();
    // The service counts whole frames, not the file's length: the file has cut bytes, but the
    // active segment is reported to end at last_start.
    EXPECT_EQ(wal->active_segment().size_bytes, last_start) << cut;
    const Replay before = replay(*wal);
    EXPECT_EQ(before.versions, range(1, 5)) << cut;
    if (cut == last_start) {
      EXPECT_EQ(before.fact.value(), std::nullopt);  // the frame is wholly gone: nothing torn
    } else {
      const auto fact = before.fact.value();
      ASSERT_TRUE(fact.has_value()) << cut;
      // With a cut one byte into the frame, the fact is segment 2, valid up to last_start, object
      // size last_start + 1. The empty last field marks a frame that merely ends too soon, unlike
      // the damaged one tested further down.
      EXPECT_EQ(*fact, (WalTruncationFact{2, last_start, cut, std::nullopt}));
      const auto repaired = wal->repair_latest_tail(*fact);
      ASSERT_TRUE(repaired.has_value()) << cut << ": " << repaired.error().to_string();
      // The name of the set-aside object is derived from the segment id and the offset where the
      // valid part ends, so the test can work it out without asking the service.
      const ObjectName aside = ObjectLayout::wal_tail_aside(2, last_start).value();
      EXPECT_EQ(*repaired, (WalRepairResult{2, last_start, cut - last_start, aside}));
      // The cut bytes are kept, exactly.
      EXPECT_EQ(fs.read_object(aside).value().size(), cut - last_start);
      EXPECT_EQ(std::filesystem::file_size(file), last_start);
      // The segment's totals must follow the cut: versions 4 and 5 are left of 4, 5 and 6.
      EXPECT_EQ(wal->active_segment().record_count, 2u);
      EXPECT_EQ(wal->active_segment().max_commit_version, 5u);
    }
    // Read back after the repair: exactly the whole records, nothing torn.
    const Replay repaired = replay(*wal);
    EXPECT_EQ(repaired.versions, range(1, 5)) << cut;
    EXPECT_EQ(repaired.fact.value(), std::nullopt) << cut;
    const auto next = wal->append_commit_record(wal_record(6));
    ASSERT_TRUE(next.has_value()) << cut;
    // The new frame has to start exactly where the whole records end; a gap or leftover bytes in
    // between would make it unreadable to a later replay.
    EXPECT_EQ(next->offset, last_start) << cut;
    ASSERT_TRUE(wal->close());
    // Reopening shows that the repair and the append are in the files, not just in the state of
    // the service that made them.
    auto reopened = open_copy();
    ASSERT_TRUE(reopened.has_value()) << cut;
    const Replay after = replay(*reopened);
    EXPECT_EQ(after.versions, range(1, 6)) << cut;
    EXPECT_EQ(after.fact.value(), std::nullopt) << cut;
  };

  // The shared counter hands out the cuts: each increment yields a different value, so no offset
  // is checked twice and a slow cut does not hold up the other workers.
  std::atomic<uint64_t> next_cut{last_start};
  {
    // The threads join when this vector goes out of scope, which is why it has a block of its own:
    // the check after it must see finished workers.
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([&] {
        for (uint64_t cut = next_cut++; cut < full; cut = next_cut++) check_cut(cut);
      });
    }
  }
  // Each of the 8 workers takes one value past the end before it stops, so the counter finishes
  // above full.
  EXPECT_GE(next_cut.load(), full);
}

TEST_F(WalRetentionTest, TornFrameInAnOlderSegmentFailsTheReplay) {
  write_log({range(1, 3), range(4, 6)});
  // Five bytes less leave version 3 incomplete at the end of segment 1. The same cut in the newest
  // segment would be a tail to repair; here segment 2 follows, so it is an error.
  std::filesystem::resize_file(segment_file(1), std::filesystem::file_size(segment_file(1)) - 5);
  auto wal = open().value();
  const Replay result = replay(wal);
  ASSERT_FALSE(result.fact.has_value());
  EXPECT_EQ(result.fact.error().kind(), WalServiceError::Kind::Format);
  EXPECT_EQ(result.fact.error().format_source()->kind(), format::FormatError::Kind::InsufficientBytes);
  // Records before the torn frame have already reached the visitor when the error comes back, so a
  // caller cannot take visited records as proof of a good replay.
  EXPECT_EQ(result.versions, range(1, 2));
}

// A damaged record in the middle of the log is an error wherever it is, never
// a tail to cut: no later record is lost to a repair.
TEST_F(WalRetentionTest, CorruptedRecordInTheMiddleIsReported) {
  write_log({range(1, 4), range(5, 8)});
  // The size is taken from version 1 but used in segment 2 as well, so this relies on the frames
  // of versions 1 and 5 being equally long.
  const uint64_t frame = morvex::testing::wal_frame_size(wal_record(1));
  for (const uint64_t segment : {uint64_t{1}, uint64_t{2}}) {
    for (const uint64_t offset_in_frame : {uint64_t{0}, uint64_t{5}, uint64_t{60}}) {
      const std::filesystem::path file = segment_file(segment);
      std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
      // The first frame starts at byte 36, so 36 + frame is where the second one starts: version 2
      // in segment 1, version 6 in segment 2.
      const auto position = static_cast<std::streamoff>(36 + frame + offset_in_frame);  // inside the second record
      io.seekg(position);
      const char original = static_cast<char>(io.get());
      io.seekp(position);
      // Inverting the bits guarantees a changed byte whatever value was there.
      io.put(static_cast<char>(~original));
      // Closing writes out the buffered byte before the service opens the file.
      io.close();

      auto wal = open();
      ASSERT_TRUE(wal.has_value());
      const Replay result = replay(*wal);
      if (segment == 2) {
        // The newest segment ends at the damage; recovery judges it by the watermark.
        ASSERT_TRUE(result.fact.has_value() && result.fact->has_value()) << offset_in_frame;
        EXPECT_EQ((*result.fact)->valid_end_offset, 36 + frame) << offset_in_frame;
        // The damage field is what tells this from a torn tail. Without it, recovery could take a
        // damaged record for an unfinished append and cut off versions 7 and 8, which are still
        // whole.
        EXPECT_TRUE((*result.fact)->damage.has_value()) << offset_in_frame;
        EXPECT_EQ(result.versions, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
      } else {
        ASSERT_FALSE(result.fact.has_value()) << offset_in_frame;
        EXPECT_EQ(result.fact.error().kind(), WalServiceError::Kind::Format);
        EXPECT_EQ(result.versions, std::vector<uint64_t>{1});
      }
      // Putting the byte back keeps the rounds apart, so one round's damage cannot cause the next
      // one's result. The stream writes it out when it goes out of scope at the end of the round.
      std::fstream fix(file, std::ios::binary | std::ios::in | std::ios::out);
      fix.seekp(position);
      fix.put(original);
    }
  }
  auto wal = open().value();
  EXPECT_EQ(replay(wal).versions, range(1, 8));
}

TEST_F(WalRetentionTest, RepairRefusals) {
  write_log({range(1, 2), range(3, 4), range(5, 6), range(7, 8), range(9, 10)});
  const uint64_t size = std::filesystem::file_size(segment_file(5));
  auto wal = open().value();
  // A fact applies to the active segment only, here 5; one kept from before a rotation must not
  // cut a newer segment.
  EXPECT_EQ(wal.repair_latest_tail({4, 40, 50, std::nullopt}).error().to_string(),
            "WAL truncation fact for segment 4 does not match active segment 5");
  // A valid end equal to the object's size leaves nothing to cut, so it is refused and not treated
  // as a repair of zero bytes.
  EXPECT_EQ(wal.repair_latest_tail({5, size, size, std::nullopt}).error(), WalServiceError::invalid_truncation(5, size, size));
  // The object grew since the walk that produced the fact: nothing is published.
  const int publishes = counting_.publishes.load();
  // The fact claims size - 3 bytes while the object has size bytes. Cutting on the old claim could
  // drop records appended since then.
  EXPECT_EQ(wal.repair_latest_tail({5, size - 10, size - 3, std::nullopt}).error(),
            WalServiceError::unexpected_append_offset(object_name("wal/0000000000000005"), size - 3, size));
  // A prefix that does not end on a frame boundary is not a valid log.
  EXPECT_EQ(wal.repair_latest_tail({5, size - 10, size, std::nullopt}).error().kind(), WalServiceError::Kind::Format);
  // The count covers both refusals above, so neither of them set bytes aside or replaced the
  // segment before it was turned down.
  EXPECT_EQ(counting_.publishes.load(), publishes);
  EXPECT_EQ(std::filesystem::file_size(segment_file(5)), size);
  // A refusal changes nothing on disk and must not block appends as a failed replacement does.
  EXPECT_FALSE(wal.repair_uncertain());
}

TEST_F(WalRetentionTest, UncertainRepairHaltsAppendsUntilARepairSucceeds) {
  write_log({range(1, 3)});
  std::ofstream(segment_file(1), std::ios::app) << "torn";
  auto wal = open().value();
  // The first value() takes the outcome of the replay, the second the fact inside it; the four
  // stray bytes make sure there is one.
  const auto fact = replay(wal).fact.value().value();
  // The cut bytes are set aside first; the segment's own replacement is what fails.
  counting_.fail_publish = [](const ObjectName& name) -> std::optional<backend::PublishError> {
    // Other names pass through to the real backend, so the failure hits the replacement of the
    // segment itself.
    if (!name.text().starts_with("wal/")) return std::nullopt;
    return backend::PublishError(name, BackendError(BackendErrorKind::Unavailable, "rename lost"),
                                 backend::PublishFailureKind::VisibilityUnknown);
  };
  const auto failed = wal.repair_latest_tail(fact);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), WalServiceError::Kind::Publish);
  EXPECT_EQ(failed.error().operation(), WalOperation::Repair);
  // After a publish of unknown visibility the name may refer to the old or the cut object, so the
  // service does not know where the next record would belong.
  EXPECT_TRUE(wal.repair_uncertain());
  EXPECT_EQ(wal.append_commit_record(wal_record(4)).error().to_string(),
            "WAL segment 1 repair durability is uncertain; reopen before appending");
  counting_.fail_publish = nullptr;
  // The same fact still fits because the injected failure left the segment as it was. A repair
  // that succeeds lifts the halt without a reopen.
  ASSERT_TRUE(wal.repair_latest_tail(fact));
  EXPECT_FALSE(wal.repair_uncertain());
  ASSERT_TRUE(wal.append_commit_record(wal_record(4)));
}

TEST_F(WalRetentionTest, DeletionKeepsWhatIsNotCovered) {
  write_log({range(90, 95), range(96, 100), {101, 102}, {103}});
  for (const uint64_t id : {1, 2, 3}) {
    // Dropping the first four characters, "wal/", leaves the number, so segment 1 gets the sidecar
    // meta/wal/0000000000000001. Segment 4 gets none.
    ASSERT_TRUE(local_.write_object(object_name("meta/wal/" + morvex::testing::wal_segment_name(id).substr(4)), Bytes{1}));
  }
  auto live = open().value();
  ASSERT_EQ(live.active_segment().segment_id, 4u);
  // Asking once before the copy is made fills the live service's cache with four segments, which
  // the last checks of this test depend on.
  ASSERT_TRUE(live.growth_facts());
  WalService copy = live.clone_for_background_retention();
  EXPECT_EQ(copy.active_segment(), live.active_segment());
  // The copy is for deleting, not for writing: it has neither an append buffer nor a handle to
  // append through.
  EXPECT_EQ(copy.append_buffer_bytes(), 0u);
  EXPECT_FALSE(copy.has_append_handle());

  const WalDeleteReport report = copy.delete_covered_segments(103).value();  // even the active one is covered
  EXPECT_EQ(report.deleted_segment_ids, (std::vector<uint64_t>{1, 2, 3}));
  // Version 103 covers segment 4 too, but the active segment is where the live service appends, so
  // it is kept.
  EXPECT_EQ(report.retained_segment_ids, std::vector<uint64_t>{4});
  EXPECT_TRUE(report.failures.empty());
  ASSERT_EQ(report.deleted_outcomes.size(), 3u);
  EXPECT_EQ(report.deleted_outcomes[0], (WalSegmentDeleteOutcome{object_name("wal/0000000000000001"), false,
                                                                 backend::PublishDurability::Durable, 1}));
  ASSERT_EQ(report.sidecar_outcomes.size(), 3u);
  EXPECT_EQ(report.sidecar_outcomes[2].object, object_name("meta/wal/0000000000000003"));
  EXPECT_FALSE(local_.object_metadata(object_name("meta/wal/0000000000000003")).has_value());
  EXPECT_TRUE(local_.object_metadata(object_name("wal/0000000000000004")).has_value());
  // The live service's growth cache is its own and still counts the deleted segments.
  EXPECT_EQ(live.growth_facts().value().segment_count, 4u);
  EXPECT_EQ(copy.growth_facts().value().segment_count, 1u);
}

TEST_F(WalRetentionTest, DeletionByCoveredVersion) {
  write_log({range(80, 89), range(90, 100), {101}, {102}});
  auto wal = open().value();
  // A segment goes when its highest version is at or below the covered one: segment 2 ends at 100
  // and goes, segment 3 holds 101 and stays.
  const WalDeleteReport report = wal.delete_covered_segments(100).value();
  EXPECT_EQ(report.deleted_segment_ids, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(report.retained_segment_ids, (std::vector<uint64_t>{3, 4}));
  // Sidecars that never existed count as already absent.
  ASSERT_EQ(report.sidecar_outcomes.size(), 2u);
  EXPECT_TRUE(std::get<backend::DeleteOutcome>(report.sidecar_outcomes[0].result).already_absent);
  EXPECT_EQ(replay(wal).versions, range(101, 102));
}

TEST_F(WalRetentionTest, SegmentsTheServiceSealedAreJudgedWithoutReadingThem) {
  // The writer knows each sealed segment's highest version; a reopened
  // service does not and reads the segment back. Both delete the same ones.
  auto wal = open().value();
  // The empty second list leaves a sealed segment without a highest version, which must count as
  // covered.
  const std::vector<std::vector<uint64_t>> segments{range(1, 4), {}, range(5, 9), range(10, 12), range(13, 14)};
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(wal.rotate_segment());
    }
    for (const uint64_t version : segments[i]) ASSERT_TRUE(wal.append_commit_record(wal_record(version)));
  }
  std::vector<ObjectName> reads;
  // This hook fails nothing; it uses the call to note which objects are read.
  counting_.fail_read_object = [&](const ObjectName& name) -> std::optional<BackendError> {
    reads.push_back(name);
    return std::nullopt;
  };
  WalService copy = wal.clone_for_background_retention();
  // The highest versions are 4, none, 9 and 12 for the sealed segments, so 11 covers the first
  // three and stops short of the fourth.
  const WalDeleteReport report = copy.delete_covered_segments(11).value();
  EXPECT_EQ(report.deleted_segment_ids, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(report.retained_segment_ids, (std::vector<uint64_t>{4, 5}));
  // The copy was given the sealed segments' highest versions, so it had no need to read them.
  EXPECT_TRUE(reads.empty());
  ASSERT_TRUE(wal.close());

  auto reopened = open().value();
  // Reads made by the close and the reopening are dropped, so that just those of the deletion are
  // counted.
  reads.clear();
  EXPECT_EQ(reopened.delete_covered_segments(11).value().retained_segment_ids, (std::vector<uint64_t>{4, 5}));
  // Segment 4 is read to find its highest version, 12. Segment 5 is active and kept in either
  // case, so reading it would be wasted work.
  EXPECT_EQ(reads, std::vector<ObjectName>{object_name("wal/0000000000000004")});
  EXPECT_EQ(reopened.delete_covered_segments(12).value().deleted_segment_ids, std::vector<uint64_t>{4});
  EXPECT_EQ(replay(reopened).versions, range(13, 14));
}

TEST_F(WalRetentionTest, ReclaimRotationMakesACoveredActiveSegmentDeletable) {
  write_log({range(1, 3), range(4, 6)});
  auto wal = open().value();
  // The active segment ends at version 6, so a covered version of 5 would leave a needed record in
  // it, and no rotation takes place.
  EXPECT_FALSE(wal.rotate_active_segment_for_reclaim(5).value());
  EXPECT_EQ(wal.active_segment().segment_id, 2u);
  EXPECT_TRUE(wal.rotate_active_segment_for_reclaim(6).value());
  EXPECT_EQ(wal.active_segment().segment_id, 3u);
  EXPECT_FALSE(wal.rotate_active_segment_for_reclaim(6).value());  // the new segment is empty
  WalService copy = wal.clone_for_background_retention();
  EXPECT_EQ(copy.delete_covered_segments(6).value().deleted_segment_ids, (std::vector<uint64_t>{1, 2}));
  // The stored watermark still says 6 although no remaining segment holds that version, so the
  // log's progress outlives the records.
  EXPECT_EQ(read_wal_watermark(local_).value(), 6u);
  ASSERT_TRUE(wal.append_commit_record(wal_record(7)));
  ASSERT_TRUE(wal.close());
  auto reopened = open().value();
  EXPECT_EQ(replay(reopened).versions, std::vector<uint64_t>{7});
}

TEST_F(WalRetentionTest, DeletionFailures) {
  write_log({{1}, {2}, {3}, {4}, {5}});
  auto wal = open().value();
  const ObjectName seg1 = object_name("wal/0000000000000001");
  const ObjectName seg2 = object_name("wal/0000000000000002");
  const ObjectName seg3 = object_name("wal/0000000000000003");
  // Segment 1's delete reports success, but without durability, so the removal could be undone by
  // a crash.
  counting_.fake_delete = [&](const ObjectName& name) -> std::optional<backend::DeleteOutcome> {
    if (name == seg1) return backend::DeleteOutcome{name, false, backend::PublishDurability::NonDurable};
    return std::nullopt;
  };
  counting_.fail_delete = [&](const ObjectName& name) -> std::optional<backend::DeleteError> {
    if (name == seg2) {  // vanished between read and delete
      return backend::DeleteError(name, BackendError(BackendErrorKind::NotFound, "gone"),
                                  backend::DeleteFailureKind::FailedBeforeRemoval);
    }
    if (name == seg3) {
      return backend::DeleteError(name, BackendError(BackendErrorKind::PermissionDenied, "denied"),
                                  backend::DeleteFailureKind::FailedBeforeRemoval);
    }
    return std::nullopt;
  };
  // Version 10 covers all five segments, so what happens to the first four depends on the hooks
  // alone; segment 5 is active.
  const WalDeleteReport report = wal.delete_covered_segments(10).value();
  // A segment found missing by the delete call counts as deleted, since the goal is reached.
  // Segment 4 shows that the failure on 3 did not end the run.
  EXPECT_EQ(report.deleted_segment_ids, (std::vector<uint64_t>{2, 4}));
  EXPECT_TRUE(report.deleted_outcomes[0].already_absent);
  EXPECT_EQ(report.failed_segment_ids, (std::vector<uint64_t>{1, 3}));
  ASSERT_EQ(report.failures.size(), 2u);
  // The service turns the non-durable success into a failure of its own, so segment 1 is not
  // reported as deleted.
  EXPECT_EQ(report.failures[0].error.kind(), backend::DeleteFailureKind::RemovedDurabilityUnconfirmed);
  EXPECT_EQ(report.failures[0].error.source(), BackendError(BackendErrorKind::UnsupportedOperation,
                                                            "durable cleanup requires a durable delete outcome"));
  EXPECT_EQ(report.failures[1].error.source().message(), "denied");
  EXPECT_EQ(report.retained_segment_ids, std::vector<uint64_t>{5});
}

TEST_F(WalRetentionTest, SegmentVanishingBeforeItsReadEndsTheDeletion) {
  write_log({{1}, {2}, {3}});
  auto wal = open().value();
  const ObjectName seg2 = object_name("wal/0000000000000002");
  // The hook makes the read fail but leaves the file in place. The segments were written by an
  // earlier service, so this one has to read them to learn their versions.
  counting_.fail_read_object = [&](const ObjectName& name) -> std::optional<BackendError> {
    if (name == seg2) return BackendError(BackendErrorKind::NotFound, "object wal/0000000000000002 was not found");
    return std::nullopt;
  };
  // Unlike a delete that finds nothing, a failed read leaves the segment's highest version
  // unknown, so the whole call ends in an error.
  const auto result = wal.delete_covered_segments(10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "failed to read WAL segment at wal/0000000000000002: object wal/0000000000000002 was not found");
  // Segment 1 was deleted before the failure and stays deleted.
  EXPECT_FALSE(local_.object_metadata(object_name("wal/0000000000000001")).has_value());
  EXPECT_TRUE(local_.object_metadata(seg2).has_value());
}

TEST_F(WalRetentionTest, ACopysDeletionWaitsForTheServicesOwnInsteadOfOvertakingIt) {
  // Segments sealed before this service opened: both deletions read them back.
  write_log({range(1, 3), range(4, 6), range(7, 9), {10}});
  auto wal = open().value();
  WalService copy = wal.clone_for_background_retention();
  // As a worker's truncation that the close stopped waiting for: it starts
  // while the service's own has listed the segments and reads the first one.
  const std::thread::id owner = std::this_thread::get_id();
  std::future<Result<WalDeleteReport, WalServiceError>> background;
  counting_.fail_read_object = [&](const ObjectName&) -> std::optional<BackendError> {
    // The thread is compared first, so the copy's own reads pass through without touching the
    // future that this thread is assigning. The second test starts the background deletion once,
    // on the first read.
    if (std::this_thread::get_id() != owner || background.valid()) return std::nullopt;
    background = std::async(std::launch::async, [&] { return copy.delete_covered_segments(9); });
    // Long enough for the copy to list, read and delete three small
    // segments; it is given no chance to do so.
    (void)background.wait_for(std::chrono::milliseconds(200));
    return std::nullopt;
  };
  const auto own = wal.delete_covered_segments(9);
  ASSERT_TRUE(own.has_value()) << own.error().to_string();
  // The service's deletion finishes undisturbed: had the copy overtaken it, a segment it had
  // listed would be gone by the time it was read.
  EXPECT_EQ(own->deleted_segment_ids, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(own->failures.empty());
  ASSERT_TRUE(background.valid());
  // The result is collected after the service's own deletion has returned; the copy waits for that
  // one, so waiting without a limit inside the hook would hang.
  const auto other = background.get();
  ASSERT_TRUE(other.has_value()) << other.error().to_string();
  // The copy listed the segments after its wait, so it found just segment 4 and reports no
  // failures for the three already gone.
  EXPECT_TRUE(other->deleted_segment_ids.empty());
  EXPECT_EQ(other->retained_segment_ids, std::vector<uint64_t>{4});
  EXPECT_EQ(replay(wal).versions, std::vector<uint64_t>{10});
}

TEST_F(WalRetentionTest, NoSegmentIsDeletedThroughACopyOnceTheLogIsClosed) {
  write_log({range(1, 3), range(4, 6), {7}});
  auto wal = open().value();
  WalService copy = wal.clone_for_background_retention();
  // Version 8 joins 7 in segment 3, so the covered version 8 below reaches the end of the log.
  ASSERT_TRUE(wal.append_commit_record(wal_record(8)));
  ASSERT_TRUE(wal.close());
  // A worker outliving the close would otherwise delete segments that the
  // directory's next opener is listing and replaying.
  const auto late = copy.delete_covered_segments(8);
  // A deletion that comes too late is a success with an empty report, not an error; even the
  // retained list is empty.
  ASSERT_TRUE(late.has_value()) << late.error().to_string();
  EXPECT_TRUE(late->deleted_segment_ids.empty());
  EXPECT_TRUE(late->retained_segment_ids.empty());
  for (const uint64_t id : {1, 2, 3}) EXPECT_TRUE(std::filesystem::exists(segment_file(id))) << id;
  auto reopened = open().value();
  // The reopened log still replays from version 1, which it could not do if the late call had
  // removed a segment.
  EXPECT_EQ(replay(reopened).versions, range(1, 8));
  // The next open retires them.
  EXPECT_EQ(reopened.delete_covered_segments(8).value().deleted_segment_ids, (std::vector<uint64_t>{1, 2}));
}

}  // namespace
}  // namespace morvex::storage::service
