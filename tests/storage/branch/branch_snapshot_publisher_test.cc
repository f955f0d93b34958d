#include "storage/branch/branch_snapshot_publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {
namespace branch_snapshot_publisher_test {
namespace {

using test::pkey;
using test::row;

constexpr uint8_t kB = 0x11;

SharedBranchReadView view_of(const BranchLocalState& state) {
  return std::make_shared<const BranchReadView>(state.capture_read_view().value());
}

TEST(BranchSnapshotPublisherTest, PublishLoadRemove) {
  BranchSnapshotPublisher publisher;
  auto state = BranchLocalState::create(test::branch(kB), test::branch_config()).value();
  const auto& registry = *publisher.registry();
  EXPECT_EQ(load_from_registry(registry, test::branch(kB)), nullptr);

  auto first = view_of(state);
  EXPECT_EQ(publisher.publish_view(test::branch(kB), first), nullptr);  // nothing replaced
  EXPECT_EQ(load_from_registry(registry, test::branch(kB)), first);
  EXPECT_TRUE(publisher.retired().empty());  // a first publication retires nothing

  publisher.remove(test::branch(0x99));  // never published: nothing happens
  EXPECT_TRUE(publisher.retired().empty());
  EXPECT_EQ(load_from_registry(registry, test::branch(kB)), first);

  publisher.remove(test::branch(kB));
  EXPECT_EQ(load_from_registry(registry, test::branch(kB)), nullptr);
  ASSERT_EQ(publisher.retired().size(), 1u);
  EXPECT_EQ(publisher.retired()[0].lock(), first);
}

TEST(BranchSnapshotPublisherTest, HeldViewsStayWholeAndDeadEntriesArePruned) {
  BranchSnapshotPublisher publisher;
  auto state = BranchLocalState::create(test::branch(kB), test::branch_config()).value();
  ASSERT_TRUE(state.append_committed_row(row(pkey("a"), 1)).has_value());
  publisher.publish_view(test::branch(kB), view_of(state));

  SharedBranchReadView held = load_from_registry(*publisher.registry(), test::branch(kB));
  ASSERT_TRUE(state.append_committed_row(row(pkey("b"), 2)).has_value());
  // The replaced view comes back to the publisher's caller.
  EXPECT_EQ(publisher.publish_view(test::branch(kB), view_of(state)), held);
  // The reader's view is intact and still the old one.
  EXPECT_EQ(held->facts().max_commit_version, core::CommitVersion(1));
  EXPECT_EQ(held->active().iter().size(), 1u);
  EXPECT_TRUE(publisher.any_retired_alive());
  held.reset();

  // Nobody holds the replaced views now: one dead entry after the next publish.
  ASSERT_TRUE(state.append_committed_row(row(pkey("c"), 3)).has_value());
  publisher.publish_view(test::branch(kB), view_of(state));
  ASSERT_EQ(publisher.retired().size(), 1u);
  EXPECT_TRUE(publisher.retired()[0].expired());
  publisher.publish_view(test::branch(kB), view_of(state));
  ASSERT_EQ(publisher.retired().size(), 1u);  // pruned the dead one, added one
  EXPECT_FALSE(publisher.any_retired_alive());
}

TEST(BranchSnapshotPublisherTest, OldMapsStillReachSlotsOfExistingBranches) {
  BranchSnapshotPublisher publisher;
  auto a = BranchLocalState::create(test::branch(kB), test::branch_config()).value();
  auto b = BranchLocalState::create(test::branch(0x22), test::branch_config()).value();
  publisher.publish_view(test::branch(kB), view_of(a));
  auto old_map = publisher.registry()->load();
  publisher.publish_view(test::branch(0x22), view_of(b));
  EXPECT_EQ(old_map->count(test::branch(0x22)), 0u);
  ASSERT_TRUE(a.append_committed_row(row(pkey("a"), 1)).has_value());
  auto newer = view_of(a);
  publisher.publish_view(test::branch(kB), newer);
  EXPECT_EQ(old_map->at(test::branch(kB))->load(), newer);
}

// One writer appends to two branches and publishes a fresh view after every
// append while readers load views: every loaded view must be internally
// consistent (its rows match its facts) and, per branch, never older than a
// view the same reader loaded before.
TEST(BranchSnapshotPublisherTest, ReadersSeeConsistentViewsUnderConcurrentPublication) {
  BranchSnapshotPublisher publisher;
  const std::vector<core::BranchId> branches = {test::branch(kB), test::branch(0x22)};
  std::vector<BranchLocalState> states;
  for (const auto& id : branches) {
    states.push_back(BranchLocalState::create(id, test::branch_config(4, 64, 4000)).value());
    publisher.publish_view(id, view_of(states.back()));
  }
  SharedBranchReadRegistry registry = publisher.registry();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> loads{0};
  std::atomic<int> failures{0};
  // Readers that have finished their first pass. The writer waits for all of
  // them, so on a loaded machine it cannot publish everything before any
  // reader runs.
  constexpr int kReaders = 4;
  std::atomic<int> readers_started{0};

  std::vector<std::jthread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      std::vector<uint64_t> last(branches.size(), 0);
      bool first_pass = true;
      while (!done.load(std::memory_order_acquire)) {
        for (size_t i = 0; i < branches.size(); ++i) {
          SharedBranchReadView view = load_from_registry(*registry, branches[i]);
          if (!view || view->branch_id() != branches[i]) {
            ++failures;
            continue;
          }
          const auto& facts = view->facts();
          uint64_t rows = view->active().iter().size();
          for (const auto& f : view->frozen()) rows += f.iter().size();
          const uint64_t version = facts.max_commit_version ? facts.max_commit_version->get() : 0;
          // Version v wrote exactly one row, so a consistent view holds v rows.
          if (rows != version || facts.frozen_table_count != view->frozen().size() ||
              view->active().facts().row_count != facts.active_row_count || version < last[i]) {
            ++failures;
          }
          last[i] = version;
          loads.fetch_add(1, std::memory_order_relaxed);
        }
        if (first_pass) {
          first_pass = false;
          readers_started.fetch_add(1, std::memory_order_release);
        }
      }
    });
  }
  while (readers_started.load(std::memory_order_acquire) < kReaders) std::this_thread::yield();
  for (uint64_t v = 1; v <= 400; ++v) {
    for (size_t i = 0; i < branches.size(); ++i) {
      ASSERT_TRUE(states[i].append_committed_row(row(pkey("k" + std::to_string(v), "default", 0x20,
                                                          branches[i].bytes()[0]),
                                                     v))
                      .has_value());
      publisher.publish_view(branches[i], view_of(states[i]));
    }
  }
  done.store(true, std::memory_order_release);
  readers.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(loads.load(), 0u);
  EXPECT_GT(states[0].frozen().size(), 0u);  // rotations happened along the way
  auto last = load_from_registry(*registry, branches[1]);
  EXPECT_EQ(last->facts().max_commit_version, core::CommitVersion(400));
}

}  // namespace
}  // namespace branch_snapshot_publisher_test
}  // namespace morvex::storage::branch
