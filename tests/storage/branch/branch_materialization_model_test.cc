// Materialization against a model, on seeded random workloads: a parent
// branch takes commits (values, tombstones, expiries), rotates, flushes and
// compacts, and is forked copy-on-write at random versions; each child takes
// commits of its own and has its inherited layer materialized, either inline
// or prepared on a copy and installed later while parent and child kept
// writing (sometimes installed twice). Every child must read exactly its
// parent as of the fork version, plus only its own commits, before, during
// and after materialization; the parent is never disturbed.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "branch_read_model.h"
#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_materialization_builder.h"
#include "storage/branch/branch_materializer.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_scan.h"

namespace morvex::storage::branch {
namespace branch_materialization_model_test {
namespace {

constexpr std::string_view kSpace = "api";
// Two storage spaces under the same user keys, so a read that mixed them up would return a row the
// model doesn't have.
constexpr uint8_t kStorageSpaces[] = {0x20, 0x21};
constexpr uint8_t kParentFill = 0x10;

// Everything an install needs, kept from the build until a later step. It was made from a copy, so
// the live child may have committed, rotated or flushed since.
struct Pending {
  BranchMaterializationRequest request;
  BranchMaterializationPreparedOutput prepared;
  std::vector<BranchOwnedTable> tables;
};

// Pairs the state under test with the plain list of rows it must agree with. A commit has to reach
// both, while a rotation, flush, compaction or materialization changes the state alone.
struct Branch {
  uint8_t fill = 0;
  BranchLocalState state;
  std::vector<StorageRow> rows;  // every row the branch must see, under its own id
  // Stays 0 for the parent. Versions start at 1, so for the parent a read at this bound comes
  // before the first commit.
  uint64_t fork_version = 0;
  uint64_t rows_in_parent_tables = 0;  // parent rows the layer covers at the fork
  std::optional<Pending> pending;
  bool materialized = false;
};

PhysicalKey key_of(uint8_t fill, const std::vector<uint8_t>& user_key, uint8_t storage_space) {
  return test::pkey(user_key, kSpace, storage_space, fill);
}

// Changes the branch in the key and keeps the rest, which is how a parent row is expected to look
// when read through a child.
StorageRow rekeyed(StorageRow row, uint8_t fill) {
  row.physical_key = key_of(fill, row.physical_key.user_key(), row.physical_key.storage_space().get());
  return row;
}

// Takes any container whose elements have a row member, so results of the branch and of the model
// can be compared by row.
template <class Rows>
std::vector<StorageRow> rows_of(const Rows& rows) {
  std::vector<StorageRow> out;
  for (const auto& r : rows) out.push_back(r.row);
  return out;
}

// Runs in a single thread and gets its interleavings from the order of steps. Choices of workload
// and of read bounds come from one generator, so a seed replays its whole run, checks included.
class MaterializationWorkload {
 public:
  explicit MaterializationWorkload(uint32_t seed) : seed_(seed), rng_(seed) {
    for (int i = 0; i < 8; ++i) {
      std::vector<uint8_t> k(1 + pick(3));
      // Four byte values and at most three bytes per key make shared prefixes likely, such as "a"
      // and "ab", and the values 0x01 and 0xff test that keys are ordered as unsigned bytes. The
      // cast turns a possibly negative char back into its byte.
      for (auto& b : k) b = static_cast<uint8_t>("ab\x01\xff"[pick(4)]);
      keys_.push_back(std::move(k));
    }
    // unique removes adjacent duplicates only, hence the sort first. One to eight keys remain, so
    // pick(keys_.size()) has something to choose from.
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    parent_.emplace(make_branch(kParentFill));
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      // One roll out of 100 selects the action: below 30 is a parent commit, 30 to 35 a rotation,
      // 36 to 43 a flush, 44 to 47 a compaction and 48 to 55 a fork. The rest goes to a random
      // child, with 80 and above for materialization; with no child yet, the step does nothing.
      const uint64_t roll = pick(100);
      if (roll < 30) {
        commit(*parent_);
      } else if (roll < 36) {
        parent_->state.rotate_active();
      } else if (roll < 44) {
        flush_oldest_frozen(*parent_);
      } else if (roll < 48) {
        compact(*parent_);
      } else if (roll < 56) {
        // At most four children, which keeps the checks affordable as each child is compared key
        // by key.
        if (children_.size() < 4) fork();
      } else if (!children_.empty()) {
        // The reference stays valid through the step because no action in this branch adds a
        // child; a push to children_ could move them.
        Branch& c = children_[pick(children_.size())];
        if (roll < 70) {
          commit(c);
        } else if (roll < 75) {
          c.state.rotate_active();
        } else if (roll < 80) {
          flush_oldest_frozen(c);
        } else {
          materialize_step(c);
        }
      }
      // A failed ASSERT returns from the helper it is in, not from here, so the flag has to be
      // checked before going on with a broken state.
      if (::testing::Test::HasFatalFailure()) return;
      // Checks after steps 9, 19, 29 and so on, so several changes can pile up between two
      // comparisons.
      if (step % 10 == 9) check_all();
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Brings each child to the end of its materialization, whatever stage it had reached: a
    // pending build is installed, and one not yet prepared is built first.
    for (auto& c : children_) {
      if (!c.materialized) {
        if (!c.pending) prepare_off_lock(c);
        // If preparing failed, nothing is pending and install would read an empty optional.
        if (::testing::Test::HasFatalFailure()) return;
        install(c);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    check_all();
  }

  size_t deferred_installs() const { return deferred_installs_; }
  size_t inline_materializations() const { return inline_materializations_; }
  size_t materialized_children() const {
    size_t n = 0;
    for (const auto& c : children_) n += c.materialized;
    return n;
  }

 private:
  // Returns a value from 0 to n - 1. n must not be 0, since n - 1 would wrap around to the largest
  // uint64_t.
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool chance(uint32_t percent) { return pick(100) < percent; }
  std::string context() const { return "seed " + std::to_string(seed_) + " version " + std::to_string(version_); }

  Branch make_branch(uint8_t fill) {
    auto state = BranchLocalState::create(test::branch(fill), test::branch_config(3, 3, 1 << 20));
    MORVEX_CHECK(state.has_value(), "test branch refused");
    return Branch{fill, std::move(*state), {}, 0, 0, std::nullopt, false};
  }

  void commit(Branch& b) {
    // Parent and children draw versions from one counter. A fork version never exceeds the
    // counter, so whatever a child commits later lies above its fork and can't be mistaken for
    // inherited data.
    const uint64_t v = ++version_;
    // Commits are ten units apart, so version 3 is stamped 1030 and version 4 is stamped 1040,
    // which leaves room for rows to expire between commits.
    const uint64_t ts = 1000 + 10 * v;
    std::vector<StorageRow> rows;
    std::set<std::pair<std::vector<uint8_t>, uint8_t>> written;
    for (uint64_t n = 1 + pick(3); n > 0; --n) {
      const auto& uk = keys_[pick(keys_.size())];
      const uint8_t space = kStorageSpaces[chance(20) ? 1 : 0];
      // A key is written once per commit, because two rows for it would share a version. The first
      // draw always goes in, so a commit has one to three rows.
      if (!written.insert({uk, space}).second) continue;
      const PhysicalKey key = key_of(b.fill, uk, space);
      if (chance(20)) {
        rows.push_back(test::tombstone(key, v, ts));
      } else {
        // A quarter of the values expire 1 to 60 units after their commit: at 1030 that is 1031 to
        // 1090, before or after later commits.
        rows.push_back(test::row(key, v, "v" + std::to_string(v), ts, chance(25) ? ts + 1 + pick(60) : 0));
      }
    }
    auto appended = b.state.append_committed_rows_atomically(rows);
    ASSERT_TRUE(appended.has_value()) << context() << ": " << appended.error().to_string();
    // The model takes the rows only after the branch has accepted them; a refused append returns
    // above.
    b.rows.insert(b.rows.end(), rows.begin(), rows.end());
  }

  std::string next_identity() { return "model-" + std::to_string(++identities_); }

  void flush_oldest_frozen(Branch& b) {
    if (b.state.frozen().empty()) return;
    std::vector<StorageRow> rows;
    // The oldest memtable goes first, so those still frozen remain newer than every table.
    for (const auto& shared : BranchPlacements(b.state).remove_oldest_frozen().iter()) rows.push_back(shared->row());
    // Position 0 of level 0 is the front: the flushed rows are newer than the tables already
    // there.
    BranchPlacements(b.state).insert_own_table(
        0, 0, test::owned_table(test::branch(b.fill), next_identity(), std::move(rows), 0));
    BranchPlacements(b.state).refresh_observed_row_facts();
  }

  // The parent's level-0 and level-1 tables merged into one level-1 table, all versions kept.
  void compact(Branch& b) {
    if (b.state.levels()[0].empty()) return;
    // Replaces tables that children may have inherited. Their layers must go on reading the rows
    // as they were at the fork, which the next check compares.
    ASSERT_TRUE(test::merge_levels_zero_and_one(b.state, test::branch(b.fill), next_identity()));
  }

  // Copy-on-write: the parent's tables become the child's layer, the parent's
  // memtable rows at or before the fork its first own table.
  void fork() {
    // Gives 0x20, 0x31, 0x42 and 0x53 for the four children, distinct from each other and from the
    // parent's 0x10.
    const uint8_t fill = static_cast<uint8_t>(0x20 + 0x11 * children_.size());
    // Picks from 1 up to the newest version. Before the first commit it yields 1, and the fork is
    // then turned down for want of a table.
    const uint64_t f = 1 + pick(std::max<uint64_t>(1, version_));
    auto outcome =
        BranchForkSource(parent_->state).fork_into_empty_child_at_version(test::branch(fill), core::CommitVersion(f));
    if (!outcome) return;  // no parent table holds a row at or before the fork
    Branch child{fill, std::move(outcome->child), {}, f, 0, std::nullopt, false};
    // The rows are asked for under the child's id, because they go straight into a table the child
    // owns rather than into the layer.
    auto unsealed =
        BranchForkSource(parent_->state).fork_unsealed_snapshot_rows(core::CommitVersion(f), test::branch(fill));
    ASSERT_TRUE(unsealed.has_value()) << context();
    // Counted before the rows are moved into the table, since the number is needed further down.
    const uint64_t unsealed_count = unsealed->size();
    if (!unsealed->empty()) {
      BranchPlacements(child.state)
          .append_own_table(0, test::owned_table(test::branch(fill), next_identity(), std::move(*unsealed), 0));
      BranchPlacements(child.state).refresh_observed_row_facts();
    }
    for (const auto& row : parent_->rows) {
      // With a fork at 5, the commits 1 to 5 are inherited and 6 is not, even if both sit in the
      // same parent table.
      if (row.commit_version.get() <= f) child.rows.push_back(rekeyed(row, fill));
    }
    // What remains are the rows the layer must supply. If the child sees 12 rows and 3 came from
    // memtables, a materialization has to account for 9.
    child.rows_in_parent_tables = child.rows.size() - unsealed_count;
    children_.push_back(std::move(child));
    // Checked at once, while neither side has written since the fork. The element in the vector is
    // used because the local child has been moved from.
    check_child(children_.back());
  }

  BranchMaterializationRequest mark(Branch& c) {
    // Index 0 is the child's only layer, as the parent it was forked from has none of its own.
    auto marked = BranchMaterializer(c.state).mark_inherited_layer_materializing(0);
    MORVEX_CHECK(marked.has_value(), "mark refused");
    EXPECT_EQ(c.state.inherited()[0].status(), BranchInheritedLayerStatus::Materializing) << context();
    return BranchMaterializationRequest::from_handle(marked->handle, "mz").value();
  }

  // The build step: on a copy of the child, as a background build would.
  void prepare_off_lock(Branch& c) {
    BranchMaterializationRequest request = mark(c);
    // Cloned after the mark, so the copy shows the layer as Materializing too. The output and
    // tables are kept beyond the copy's lifetime; later writes to the child don't reach the build.
    const BranchLocalState copy = c.state.clone();
    auto prepared = BranchMaterializationBuilder(copy).prepare_materialization_output(request);
    ASSERT_TRUE(prepared.has_value()) << context() << ": " << prepared.error().to_string();
    ASSERT_TRUE(prepared->has_value()) << context();
    auto tables = BranchMaterializationBuilder(copy).materialization_tables_from_artifacts(
        0, (*prepared)->expected_source_identity, (*prepared)->artifacts);
    ASSERT_TRUE(tables.has_value()) << context() << ": " << tables.error().to_string();
    c.pending = Pending{request, std::move(**prepared), std::move(*tables)};
  }

  void install(Branch& c) {
    // Taken out and cleared before anything can fail, so a child never counts as pending once its
    // install was tried.
    Pending pending = std::move(*c.pending);
    c.pending.reset();
    // The first install consumes this copy; the original is kept for a possible second one.
    auto tables = pending.tables;
    auto outcome = BranchMaterializer(c.state).install_materialization_prepared_output(
        pending.request, pending.prepared, std::move(tables));
    ASSERT_TRUE(outcome.has_value()) << context() << ": " << outcome.error().to_string();
    // The result must be Installed however much the child wrote or flushed since the build,
    // because those commits lie above the fork and leave the inherited rows as they were.
    ASSERT_EQ(outcome->kind, BranchMaterializationOutcomeKind::Installed) << context();
    settle(c, *outcome);
    if (chance(40)) {
      // Index 0 is empty by now, so the tagged tables in the child have to answer, with the same
      // counts as the first time.
      auto again = BranchMaterializer(c.state).install_materialization_prepared_output(
          pending.request, pending.prepared, std::move(pending.tables));
      ASSERT_TRUE(again.has_value()) << context() << ": " << again.error().to_string();
      EXPECT_EQ(again->kind, BranchMaterializationOutcomeKind::AlreadyMaterialized) << context();
      EXPECT_EQ(again->rows_materialized, outcome->rows_materialized) << context();
      EXPECT_EQ(again->replacement_table_count, outcome->replacement_table_count) << context();
    }
  }

  void settle(Branch& c, const BranchMaterializationOutcome& outcome) {
    // Each row the layer covered at the fork was either copied or already held by the child. A
    // lost row, or one copied from beyond the fork, would break the sum.
    EXPECT_EQ(outcome.rows_materialized + outcome.duplicate_rows, c.rows_in_parent_tables) << context();
    EXPECT_EQ(outcome.remaining_inherited_layers, 0u) << context();
    EXPECT_TRUE(c.state.inherited().empty()) << context();
    c.materialized = true;
    // No table of the parent is reachable from the child any more.
    const auto snapshot = c.state.reachability_snapshot();
    ASSERT_TRUE(snapshot.has_value()) << context();
    for (const auto& ref : snapshot->references()) {
      EXPECT_EQ(ref.table_branch_id, test::branch(c.fill)) << context();
    }
  }

  void materialize_step(Branch& c) {
    if (c.materialized) return;
    // A child moves from untouched to pending to materialized, or there directly by the inline
    // path. Since a pending child waits until this step picks it again, other steps can come in
    // between.
    if (c.pending) {
      ++deferred_installs_;
      install(c);
    } else if (chance(50)) {
      prepare_off_lock(c);
    } else {
      ++inline_materializations_;
      auto outcome = BranchMaterializer(c.state).materialize_inherited_layer(mark(c));
      ASSERT_TRUE(outcome.has_value()) << context() << ": " << outcome.error().to_string();
      ASSERT_EQ(outcome->kind, BranchMaterializationOutcomeKind::Installed) << context();
      settle(c, *outcome);
    }
  }

  void check_all() {
    // The parent is compared too, since neither a fork nor a child's materialization may change
    // what it reads.
    check_model(*parent_);
    for (const auto& c : children_) {
      if (::testing::Test::HasFatalFailure()) return;
      check_child(c);
    }
  }

  // The child at the fork version reads its parent at the fork version,
  // every version of every key, then the model at other bounds.
  void check_child(const Branch& c) {
    auto parent_view = parent_->state.capture_read_view().value();
    auto child_view = c.state.capture_read_view();
    ASSERT_TRUE(child_view.has_value()) << context() << ": " << child_view.error().to_string();
    const core::CommitVersion fork(c.fork_version);
    const std::string where = context() + " child " + std::to_string(c.fill) + " fork " + std::to_string(c.fork_version);
    for (uint8_t space : kStorageSpaces) {
      for (const auto& uk : keys_) {
        // The cap hides what the parent committed after the fork. Its older versions are still
        // there to compare, because compaction keeps them.
        auto ph = collect_history(parent_view, key_of(kParentFill, uk, space), {}, fork);
        auto ch = collect_history(*child_view, key_of(c.fill, uk, space), {}, fork);
        ASSERT_TRUE(ph.has_value() && ch.has_value()) << where;
        std::vector<StorageRow> want = rows_of(*ph);
        for (auto& r : want) r = rekeyed(std::move(r), c.fill);
        ASSERT_EQ(rows_of(*ch), want) << where;
      }
    }
    check_model(c);
  }

  void check_model(const Branch& b) {
    test::BranchReadModel model;
    model.branch = test::branch(b.fill);
    // The model gets one source label for each row: it knows what must be visible, not whether a
    // row sits in a memtable, a table or a layer.
    for (const auto& row : b.rows) model.rows.push_back({row, {test::ModelSource::Active}});
    auto view = b.state.capture_read_view();
    ASSERT_TRUE(view.has_value()) << context() << ": " << view.error().to_string();
    const std::string where = context() + " branch " + std::to_string(b.fill);
    // The bounds are latest, the fork version, a random version from 0 to one past the newest, and
    // a random timestamp. At version 3 the timestamp runs from 995, before any commit, to 1104,
    // after the last possible expiry at 1090. These picks advance the shared generator, so
    // altering them changes the steps that follow.
    std::vector<test::ModelBound> bounds{{}, {b.fork_version, std::nullopt}, {pick(version_ + 2), std::nullopt},
                                         {std::nullopt, 995 + pick(10 * version_ + 80)}};
    for (const auto& mb : bounds) {
      const BranchReadBound bound = mb.version     ? BranchReadBound::at_version(core::CommitVersion(*mb.version))
                                    : mb.timestamp ? BranchReadBound::at_timestamp(core::Timestamp(*mb.timestamp))
                                                   : BranchReadBound::latest();
      const std::string at = where + " bound " + debug_string(bound);
      for (uint8_t space : kStorageSpaces) {
        for (const auto& uk : keys_) {
          const PhysicalKey key = key_of(b.fill, uk, space);
          auto got = read_point_or_tombstone(*view, key, bound);
          ASSERT_TRUE(got.has_value()) << at;
          auto want = model.read_point(key, mb, true);
          // Compared as optionals, so finding nothing is right only if the model finds nothing
          // either.
          ASSERT_EQ(*got ? std::optional((*got)->row) : std::nullopt, want ? std::optional(want->row) : std::nullopt)
              << at << " key " << debug_string(key);
          // History is capped by version alone; for the latest and timestamp bounds the full
          // history is compared.
          std::optional<core::CommitVersion> cap;
          if (mb.version) cap = core::CommitVersion(*mb.version);
          auto history = collect_history(*view, key, {}, cap);
          ASSERT_TRUE(history.has_value()) << at;
          ASSERT_EQ(rows_of(*history), rows_of(model.history(key, mb.version, std::nullopt, std::nullopt, true)))
              << at << " history of " << debug_string(key);
        }
        auto range = BranchScanBounds::range(model.branch, kSpace, StorageSpaceId(space),
                                             table::TableKeyBound::unbounded(), table::TableKeyBound::unbounded())
                         .value();
        auto scanned = scan_including_tombstones(*view, range, bound, std::nullopt);
        ASSERT_TRUE(scanned.has_value()) << at;
        // The filter accepts every key, so a row that the scan adds, drops or puts in the wrong
        // order shows up, including keys no point read asks for.
        ASSERT_EQ(rows_of(*scanned), rows_of(model.scan(kSpace, StorageSpaceId(space), [](const auto&) { return true; },
                                                         mb, std::nullopt, std::nullopt)))
            << at << " scan";
      }
    }
  }

  uint32_t seed_;
  std::mt19937_64 rng_;
  std::vector<std::vector<uint8_t>> keys_;
  std::optional<Branch> parent_;
  std::vector<Branch> children_;
  uint64_t version_ = 0;
  // One counter serves parent and children, so a child's own table never shares a name with a
  // parent table it inherits.
  int identities_ = 0;
  size_t deferred_installs_ = 0;  // prepared on a copy, installed steps later
  size_t inline_materializations_ = 0;
};

class BranchMaterializationModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BranchMaterializationModelTest, ChildrenReadTheirParentAtTheForkBeforeDuringAndAfterMaterialization) {
  MaterializationWorkload workload(GetParam());
  workload.run(160);
  // The run finishes each child it forked, so this fails for a seed that never got a fork and
  // would otherwise pass without testing anything.
  EXPECT_GE(workload.materialized_children(), 1u) << "seed " << GetParam();
  // Reported rather than asserted, because a seed may happen to use just one of the two paths.
  RecordProperty("deferred_installs", std::to_string(workload.deferred_installs()));
  RecordProperty("inline_materializations", std::to_string(workload.inline_materializations()));
}

// The end of the range is exclusive, so the seeds are 1 to 16.
INSTANTIATE_TEST_SUITE_P(Seeds, BranchMaterializationModelTest, ::testing::Range(1u, 17u));

}  // namespace
}  // namespace branch_materialization_model_test
}  // namespace morvex::storage::branch
