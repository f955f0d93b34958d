// The commit timeline of a branch across a reopen whose WAL replay starts
// above the flushed tables: the versions the tables cover must still answer
// version reads, though no WAL record is left to replay for them.
#include <gtest/gtest.h>

#include "selection_fixture.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/durable/flush_watermark_coverage.h"
#include "storage/timeline_index.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_selection::DurableSelectionTest;

class DurableReopenTimelineTest : public DurableSelectionTest {
 public:
  const RetainedCommitTimeline& seed_timeline() const {
    return *runtime->branch_catalog().branch_state(seed).value()->timeline();
  }
};

TEST_F(DurableReopenTimelineTest, VersionsCoveredOnlyByTablesKeepTheirTimestampsAfterReopen) {
  std::vector<uint64_t> versions;
  for (int i = 0; i < 3; ++i) versions.push_back(commit(seed));
  flush(seed);
  std::vector<std::optional<core::Timestamp>> before;
  for (uint64_t v : versions) {
    before.push_back(seed_timeline().timestamp_for_version(core::CommitVersion(v), std::nullopt).commit_timestamp);
  }
  // The flush watermark moves over the flushed commits, so the next open
  // replays nothing below it.
  const uint64_t id = enqueue(flush_watermark(visible()));
  auto step = runtime->background().start_next_background_flush_watermark_maintenance();
  ASSERT_TRUE(step.has_value() && step->has_value());
  auto inputs = (*step)->take_flush_watermark_coverage();
  auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, inputs->prove());
  ASSERT_TRUE(applied.has_value() && applied->has_value() && (*applied)->is_completed());
  EXPECT_EQ((*applied)->task_id, id);
  ASSERT_EQ(database_manifest().flushed_through_commit_id, versions.back());

  reopen_strict();
  EXPECT_EQ(runtime->wal_replay().records_replayed, 0u);
  ASSERT_TRUE(seed_timeline().complete());
  for (size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(versions[i]);
    const TimelineVersionAnswer answer =
        seed_timeline().timestamp_for_version(core::CommitVersion(versions[i]), std::nullopt);
    EXPECT_EQ(answer.kind, TimelineVersionAnswerKind::Found);
    EXPECT_EQ(answer.commit_timestamp, before[i]);
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
