// Replay over real WAL segment files: every record read back from the log is
// replayed into a fresh branch state, as recovery does after a crash. A log
// cut anywhere inside its last record recovers exactly the commits that were
// whole; a damaged or malformed record in the middle stops recovery with an
// error and is never stepped over.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/commit/commit_replay.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::commit {
namespace commit_replay_wal_test {
namespace {

using format::wal::WalRecord;
using service::WalService;
using service::WalServiceError;
using service::WalVisitControl;
using V = core::CommitVersion;
using T = core::Timestamp;

const core::BranchId kBranch = test::branch(0x11);

PhysicalKey key_of(std::string_view k) { return test::pkey(k, "api", 0x20, 0x11); }

// Commit v writes its own key, overwrites "shared" and deletes the key of
// commit v - 1, so that a missing or extra commit changes what is stored.
WalRecord commit_record(uint64_t v) {
  std::vector<StorageRow> rows{test::row(key_of("k" + std::to_string(v)), v, std::string(v * 3, 'x'), 1000 + v),
                               test::row(key_of("shared"), v, "s" + std::to_string(v), 1000 + v)};
  if (v > 1) rows.push_back(test::tombstone(key_of("k" + std::to_string(v - 1)), v, 1000 + v));
  auto record =
      WalRecord::create(V(v), kBranch, T(1000 + v), format::wal::WalCommitPayload::create(std::move(rows)).value())
          .value();
  record.set_committed_at(T(50000 + v));
  return record;
}

// The parts recovery hands to replay, fresh for each reopen.
struct Recovered {
  CommitRuntimeConfig config;
  CommitFactAllocator allocator;
  branch::BranchLocalState state = branch::BranchLocalState::create(kBranch, {4, 4, 4, 1 << 20}).value();
  VisibleVersionTracker tracker;
  std::shared_ptr<CommitUnresolvedDurableGate> gate = CommitUnresolvedDurableGate::create();

  std::vector<uint64_t> replayed;
  std::optional<CommitRuntimeError> replay_error;
  // The walk's result: a torn tail, none, or the WAL's error.
  Result<std::optional<service::WalTruncationFact>, WalServiceError> walk{std::nullopt};

  // Every row the branch holds, in internal-key order.
  std::vector<StorageRow> rows() const {
    std::vector<StorageRow> out;
    for (const auto& row : state.active().iter()) out.push_back(row->row());
    return out;
  }
};

// The rows of commits 1..n as the branch must hold them.
std::vector<StorageRow> rows_of_commits(uint64_t n) {
  std::vector<StorageRow> out;
  for (uint64_t v = 1; v <= n; ++v) {
    const WalRecord record = commit_record(v);
    for (const auto& row : record.payload().rows()) out.push_back(row);
  }
  sort_rows_in_table_order(out);
  return out;
}

class CommitReplayWalTest : public ::testing::Test {
 protected:
  Result<WalService, WalServiceError> open_wal() {
    service::WalServiceConfig config;
    config.segment_size = 1 << 20;
    config.append_buffer_bytes = 0;
    return WalService::open(backend::BackendHandle::borrowed(fs_), morvex::testing::kWalDatabaseId, 1,
                            service::WalDurabilityPolicy::Standard, config);
  }

  std::filesystem::path segment_file(uint64_t id) const {
    return morvex::testing::object_file(root_.path(), morvex::testing::wal_segment_name(id));
  }

  // One segment per list; the last list's segment stays active.
  void write_log(const std::vector<std::vector<WalRecord>>& segments) {
    auto wal = open_wal().value();
    for (size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(wal.rotate_segment().has_value());
      }
      for (const auto& record : segments[i]) ASSERT_TRUE(wal.append_commit_record(record).has_value());
    }
    ASSERT_TRUE(wal.close().has_value());
  }

  // Reopens the log and replays every record into fresh parts, against one
  // read view captured before the walk (as recovery does per branch); the
  // first replay error stops the walk.
  std::unique_ptr<Recovered> recover() {
    auto out = std::make_unique<Recovered>();
    auto wal = open_wal();
    if (!wal.has_value()) {
      out->walk = std::unexpected(std::move(wal).error());
      return out;
    }
    const branch::BranchReadView view = out->state.capture_read_view().value();
    CommitReplayRuntime runtime{out->config, out->allocator, out->state, out->tracker, out->gate};
    out->walk = wal->visit_records_after(0, [&](WalRecord&& record) {
      const uint64_t version = record.commit_version().get();
      auto replayed = runtime.replay_with_view(CommitReplayRequest::from_wal_record(std::move(record), CommitDurability::Standard), view);
      if (!replayed.has_value()) {
        out->replay_error = std::move(replayed).error();
        return WalVisitControl::Stop;
      }
      out->replayed.push_back(version);
      return WalVisitControl::Continue;
    });
    return out;
  }

  static std::vector<uint64_t> range(uint64_t first, uint64_t last) {
    std::vector<uint64_t> out;
    for (uint64_t v = first; v <= last; ++v) out.push_back(v);
    return out;
  }
  static std::vector<WalRecord> records(uint64_t first, uint64_t last) {
    std::vector<WalRecord> out;
    for (uint64_t v = first; v <= last; ++v) out.push_back(commit_record(v));
    return out;
  }

  morvex::testing::ScopedTempDir root_;
  backend::LocalFsBackend fs_{root_.path().string()};
};

// A crash in the middle of the last append leaves the log cut at any byte of
// its last frame. Whatever the cut, recovery replays exactly the whole
// commits: the branch holds their rows and nothing else, and the allocator and
// visible version stand at the last whole one.
TEST_F(CommitReplayWalTest, CutAtEveryOffsetOfTheLastRecordRecoversExactlyTheWholeCommits) {
  write_log({records(1, 3), records(4, 6)});
  const std::filesystem::path file = segment_file(2);
  const uint64_t full = std::filesystem::file_size(file);
  const uint64_t last_start = full - morvex::testing::wal_frame_size(commit_record(6));

  // Shrinking one byte at a time visits every cut from the whole log down to
  // the log without its last frame.
  for (uint64_t cut = full + 1; cut-- > last_start;) {
    std::filesystem::resize_file(file, cut);
    const uint64_t whole = cut == full ? 6 : 5;
    const auto recovered = recover();
    ASSERT_TRUE(recovered->walk.has_value()) << cut << ": " << recovered->walk.error().to_string();
    ASSERT_FALSE(recovered->replay_error.has_value()) << cut << ": " << recovered->replay_error->to_string();
    if (cut == full || cut == last_start) {
      EXPECT_EQ(*recovered->walk, std::nullopt) << cut;
    } else {
      EXPECT_EQ(*recovered->walk, (service::WalTruncationFact{2, last_start, cut, std::nullopt})) << cut;
    }
    EXPECT_EQ(recovered->replayed, range(1, whole)) << cut;
    EXPECT_EQ(recovered->rows(), rows_of_commits(whole)) << cut;
    EXPECT_EQ(recovered->tracker.visible(), V(whole)) << cut;
    EXPECT_EQ(recovered->allocator.last_allocated(), V(whole)) << cut;
    EXPECT_EQ(recovered->allocator.timestamp_floor(), T(1000 + whole)) << cut;
    EXPECT_EQ(recovered->gate->unresolved().value(), std::nullopt) << cut;
    if (HasFailure()) return;  // one cut's report is enough
  }
}

// A flipped byte inside the second record (its frame length, its length
// checksum, its body) fails recovery with the WAL's format error: the
// records behind it are not replayed, and the damage is not taken for a
// torn tail that could be cut away.
TEST_F(CommitReplayWalTest, CorruptedRecordInTheMiddleIsReportedNotSkipped) {
  write_log({records(1, 3), records(4, 6)});
  const auto frame_one = static_cast<std::streamoff>(morvex::testing::wal_frame_size(commit_record(1)));
  for (const uint64_t segment : {uint64_t{1}, uint64_t{2}}) {
    for (const std::streamoff in_frame : {0, 5, 60}) {
      const std::streamoff position = 36 + frame_one + in_frame;
      std::fstream io(segment_file(segment), std::ios::binary | std::ios::in | std::ios::out);
      io.seekg(position);
      const char original = static_cast<char>(io.get());
      io.seekp(position);
      io.put(static_cast<char>(~original));
      io.close();

      const auto recovered = recover();
      const std::string where = "segment " + std::to_string(segment) + " byte " + std::to_string(in_frame);
      EXPECT_FALSE(recovered->replay_error.has_value()) << where;
      uint64_t whole = 1;
      if (segment == 1) {
        ASSERT_FALSE(recovered->walk.has_value()) << where;
        EXPECT_EQ(recovered->walk.error().kind(), WalServiceError::Kind::Format) << where;
      } else {
        // The newest segment ends at the damage, which the walk reports for
        // recovery to judge against the watermark.
        ASSERT_TRUE(recovered->walk.has_value()) << where;
        ASSERT_TRUE(recovered->walk->has_value()) << where;
        EXPECT_TRUE((*recovered->walk)->damage.has_value()) << where;
        // Segment 2's first record (commit 4) is larger than commit 1's, so the
        // byte may fall in it rather than in the second.
        const auto frame_four = static_cast<std::streamoff>(morvex::testing::wal_frame_size(commit_record(4)));
        const bool in_first = position < 36 + frame_four;
        EXPECT_EQ((*recovered->walk)->valid_end_offset, static_cast<uint64_t>(in_first ? 36 : 36 + frame_four))
            << where;
        whole = in_first ? 3 : 4;
      }
      EXPECT_EQ(recovered->replayed, range(1, whole)) << where;
      EXPECT_EQ(recovered->rows(), rows_of_commits(whole)) << where;
      EXPECT_EQ(recovered->tracker.visible(), V(whole)) << where;

      std::fstream fix(segment_file(segment), std::ios::binary | std::ios::in | std::ios::out);
      fix.seekp(position);
      fix.put(original);
    }
  }
  const auto repaired = recover();
  ASSERT_TRUE(repaired->walk.has_value());
  EXPECT_EQ(repaired->replayed, range(1, 6));
  EXPECT_EQ(repaired->rows(), rows_of_commits(6));
}

// A record whose frame is sound but whose commit is malformed (the same
// internal key twice) stops recovery with replay's error; later records stay
// unreplayed.
TEST_F(CommitReplayWalTest, MalformedCommitInTheMiddleStopsRecovery) {
  std::vector<StorageRow> twice{test::row(key_of("d"), 2, "one", 1002), test::row(key_of("d"), 2, "two", 1002)};
  auto bad = WalRecord::create(V(2), kBranch, T(1002), format::wal::WalCommitPayload::create(twice).value()).value();
  std::vector<WalRecord> log = records(1, 1);
  log.push_back(bad);
  for (auto& r : records(3, 4)) log.push_back(std::move(r));
  write_log({log});

  const auto recovered = recover();
  ASSERT_TRUE(recovered->walk.has_value());
  ASSERT_TRUE(recovered->replay_error.has_value());
  EXPECT_EQ(recovered->replay_error->to_string(),
            "commit state is invalid: replay payload contains duplicate internal rows");
  EXPECT_EQ(recovered->replayed, range(1, 1));
  EXPECT_EQ(recovered->rows(), rows_of_commits(1));
  EXPECT_EQ(recovered->tracker.visible(), V(1));
}

// Recovery run twice over the same log into the same state: the second pass
// finds every commit installed and writes nothing.
TEST_F(CommitReplayWalTest, SecondRecoveryPassFindsEveryCommitInstalled) {
  write_log({records(1, 4)});
  auto recovered = recover();
  ASSERT_EQ(recovered->replayed, range(1, 4));
  auto wal = open_wal().value();
  const branch::BranchReadView view = recovered->state.capture_read_view().value();
  CommitReplayRuntime runtime{recovered->config, recovered->allocator, recovered->state, recovered->tracker,
                              recovered->gate};
  std::vector<CommitReplayDisposition> dispositions;
  const auto walk = wal.visit_records_after(0, [&](WalRecord&& record) {
    auto replayed = runtime.replay_with_view(CommitReplayRequest::from_wal_record(std::move(record), CommitDurability::Standard), view);
    EXPECT_TRUE(replayed.has_value()) << replayed.error().to_string();
    if (!replayed.has_value()) return WalVisitControl::Stop;
    dispositions.push_back(replayed->disposition);
    EXPECT_EQ(replayed->applied_row_count, 0u);
    return WalVisitControl::Continue;
  });
  ASSERT_TRUE(walk.has_value());
  EXPECT_EQ(dispositions, std::vector<CommitReplayDisposition>(4, CommitReplayDisposition::AlreadyInstalled));
  EXPECT_EQ(recovered->rows(), rows_of_commits(4));
  EXPECT_EQ(recovered->tracker.visible(), V(4));
}

}  // namespace
}  // namespace commit_replay_wal_test
}  // namespace morvex::storage::commit
