// The branch head version read from live state must be exactly what a read
// view captured at the same moment reports, errors included, through commits,
// forks, deletes, as-of reads, a closed runtime and a concurrent writer.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/branch/branch_read_view.h"

namespace morvex::storage::api {
namespace storage_runtime_head_version_test {
namespace {

using testing::branch_request;
using testing::seeded_branch;

// What the read view says the head version is, with the accessor's own
// refusal for a branch without commits.
ApiResult<uint64_t> head_from_view(const StorageRuntime& runtime, const core::BranchId& branch_id) {
  // An error from the view is passed on unchanged, so that expect_same_head can compare its kind
  // and text with the accessor's.
  auto view = runtime.read_view_for_branch(branch_id);
  if (!view) return std::unexpected(view.error());
  if (!view->facts().max_commit_version) {
    return std::unexpected(
        StorageApiError::retained_history_unavailable(branch_id, "branch has no retained commit history"));
  }
  return view->facts().max_commit_version->get();
}

void expect_same_head(const StorageRuntime& runtime, const core::BranchId& branch_id, const std::string& label) {
  // The two reads happen one after the other, not under one lock, so no commit may run between
  // them. The threaded test therefore calls this helper only after joining its writer.
  const auto expected = head_from_view(runtime, branch_id);
  const auto actual = runtime.current_branch_version(branch_id);
  // Fatal, because the branches below dereference either the value or the error of both results.
  ASSERT_EQ(actual.has_value(), expected.has_value()) << label;
  if (expected) {
    EXPECT_EQ(*actual, *expected) << label;
  } else {
    EXPECT_EQ(actual.error().kind(), expected.error().kind()) << label;
    EXPECT_EQ(actual.error().to_string(), expected.error().to_string()) << label;
  }
}

TEST(StorageRuntimeHeadVersionTest, MatchesTheReadViewThroughBranchHistory) {
  StorageRuntime runtime = testing::open_cache();
  const core::BranchId child = test::branch(0x41);
  const core::BranchId empty_child = test::branch(0x42);
  const core::BranchId other = test::branch(0x43);
  const core::BranchId unknown = test::branch(0x77);

  // The cases share one runtime and run in order, each step building on the state the earlier ones
  // left. Moving a row changes what later rows test.
  struct Case {
    const char* label;
    // A plain function pointer takes only lambdas without captures, which is why the steps spell
    // out ids such as test::branch(0x41) again instead of using child.
    void (*step)(const StorageRuntime&);
    core::BranchId branch;
    // Stated separately because two matching errors would satisfy the comparison even where a head
    // is expected.
    bool has_head;
  };
  const Case cases[] = {
      {"seeded branch before any commit", [](const StorageRuntime&) {}, seeded_branch(), false},
      {"unknown branch", [](const StorageRuntime&) {}, unknown, false},
      {"fork of a branch without commits",
       [](const StorageRuntime& r) { ASSERT_TRUE(r.branch(branch_request(StorageBranchAction::fork(seeded_branch()),
                                                                         test::branch(0x42))));
       },
       empty_child, false},
      {"after one commit", [](const StorageRuntime& r) { testing::put(r, seeded_branch(), "k", "one", 10); },
       seeded_branch(), true},
      {"after a delete commit",
       [](const StorageRuntime& r) {
         // A delete is a commit like a put, so the branch still has a head although its only key
         // is gone.
         testing::commit(r, seeded_branch(), testing::CommitSpec{{testing::Del{"k"}}, 20});
       },
       seeded_branch(), true},
      {"fork keeps the source head",
       [](const StorageRuntime& r) {
         ASSERT_TRUE(r.branch(branch_request(StorageBranchAction::fork(seeded_branch()), test::branch(0x41))));
       },
       child, true},
      {"fork at an older version",
       [](const StorageRuntime& r) {
         // Version 1 lies behind the source's head by now, as the delete was committed after the
         // put.
         ASSERT_TRUE(r.branch(branch_request(StorageBranchAction::fork_at_version(1, seeded_branch()),
                                             test::branch(0x43))));
       },
       other, true},
      {"child commit moves only the child", [](const StorageRuntime& r) { testing::put(r, test::branch(0x41), "c", "x"); },
       child, true},
      {"source after the child moved", [](const StorageRuntime&) {}, seeded_branch(), true},
      {"as-of read leaves the head alone",
       [](const StorageRuntime& r) {
         auto read = r.read_point(PointReadRequest{StorageReadBound::version(core::CommitVersion(1)),
                                                   {testing::kSpace}, test::bytes_of("k"), seeded_branch()});
         ASSERT_TRUE(read.has_value()) << read.error().to_string();
       },
       seeded_branch(), true},
      {"deleted branch",
       [](const StorageRuntime& r) {
         // Removes the branch made by the fork at version 1, which had a head until this step.
         ASSERT_TRUE(r.branch(branch_request(StorageBranchAction::remove(), test::branch(0x43))));
       },
       other, false},
  };
  for (const Case& c : cases) {
    c.step(runtime);
    expect_same_head(runtime, c.branch, c.label);
    EXPECT_EQ(runtime.current_branch_version(c.branch).has_value(), c.has_head) << c.label;
  }

  // A runtime whose slot moved away is closed: both refuse alike.
  StorageRuntime moved = std::move(runtime);
  expect_same_head(runtime, seeded_branch(), "closed runtime");
  // The comparison above only shows that both sides agree; this pins the kind they agree on.
  EXPECT_EQ(runtime.current_branch_version(seeded_branch()).error().kind(), StorageApiError::Kind::InvalidRuntimeState);
  expect_same_head(moved, seeded_branch(), "the runtime it moved to");
}

TEST(StorageRuntimeHeadVersionTest, StaysBetweenTheViewsAroundItWhileAnotherThreadCommits) {
  StorageRuntime runtime = testing::open_cache();
  // Gives the branch a head before the writer starts, so the first round cannot meet the error for
  // a branch without commits.
  testing::put(runtime, seeded_branch(), "k", "0");
  constexpr int kCommits = 300;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kCommits; ++i) testing::put(runtime, seeded_branch(), "k" + std::to_string(i % 7), "v");
    done.store(true);
  });
  uint64_t last = 0;
  // The loop ends when the writer is done or after 100000 rounds, whichever comes first.
  for (int round = 0; round < 100000 && !done.load(); ++round) {
    // The order of these three reads is the test. The head only grows, so the middle read must lie
    // between the outer two: if before is 5 and two commits follow, head is 7 and after is at
    // least 7.
    const auto before = head_from_view(runtime, seeded_branch());
    const auto head = runtime.current_branch_version(seeded_branch());
    const auto after = head_from_view(runtime, seeded_branch());
    ASSERT_TRUE(before && head && after);
    ASSERT_LE(*before, *head);
    ASSERT_LE(*head, *after);
    // Carries the head over from the previous round, so a step backwards between rounds is caught
    // too.
    ASSERT_LE(last, *head);
    last = *head;
  }
  // With the writer joined the head stands still, and exact equality can be asked for instead of
  // bounds.
  writer.join();
  expect_same_head(runtime, seeded_branch(), "after the writer finished");
  // Each commit takes one version, starting at 1: the put before the thread plus 300 from the
  // writer make 301.
  EXPECT_EQ(*runtime.current_branch_version(seeded_branch()), static_cast<uint64_t>(kCommits + 1));
}

}  // namespace
}  // namespace storage_runtime_head_version_test
}  // namespace morvex::storage::api
