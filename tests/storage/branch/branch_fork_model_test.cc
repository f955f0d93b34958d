// Forks against a model, on seeded random workloads: branches take commits
// (values, tombstones, expiries), rotate, flush and compact, and fork one
// another at random versions (copy-on-write with the unsealed rows installed
// as the child's first table, or a full copy, so forks of forks take both
// roads). A child must read exactly its parent as of the fork version, then
// only its own later commits; every branch is checked against the model
// (point reads, range and prefix scans, key history) at several bounds.
#include <gtest/gtest.h>

#include <set>

#include "branch_read_model.h"
#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_scan.h"

namespace morvex::storage::branch {
namespace {

using table::TableKeyBound;

constexpr std::string_view kSpace = "api";
// Commits favour the first space and checks read both, so a row that showed up under the wrong
// storage space would be noticed.
constexpr uint8_t kStorageSpaces[] = {0x20, 0x21};

// Pairs the real branch state with a flat list of rows that serves as the truth. Commit and fork
// must update both sides; rotate, flush and compact touch only the state, because moving rows
// between memtables and tables must not change any read.
struct ModelBranch {
  uint8_t fill = 0;
  BranchLocalState state;
  std::vector<StorageRow> rows;  // every row the branch should see, under its own id
  // Fork ancestry: the parent, the fork version and the versions committed here since.
  std::optional<uint8_t> parent;
  // Stays 0 for the root branch, which has no parent. Checks also use it as a read bound, so the
  // root is then read at version 0.
  uint64_t fork_version = 0;
  std::set<uint64_t> own_versions;
};

PhysicalKey key_of(uint8_t fill, const std::vector<uint8_t>& user_key, uint8_t storage_space) {
  return test::pkey(user_key, kSpace, storage_space, fill);
}

// Moves a row to another branch's key and leaves value, version and timestamps alone. This lets
// rows of parent and child be compared directly, though their physical keys differ by branch.
StorageRow rekeyed(StorageRow row, uint8_t fill) {
  row.physical_key = key_of(fill, row.physical_key.user_key(), row.physical_key.storage_space().get());
  return row;
}

// Reduces real and model answers to the bare row, so comparisons ignore which memtable, table or
// layer supplied it.
std::optional<StorageRow> row_of(const std::optional<BranchVisibleRow>& r) {
  return r ? std::optional(r->row) : std::nullopt;
}
std::optional<StorageRow> row_of(const std::optional<test::ModelAnswer>& a) {
  return a ? std::optional(a->row) : std::nullopt;
}
std::vector<StorageRow> rows_of(const std::vector<BranchHistoryRow>& rows) {
  std::vector<StorageRow> out;
  for (const auto& r : rows) out.push_back(r.row);
  return out;
}
std::vector<StorageRow> rows_of(const std::vector<test::ModelAnswer>& answers) {
  std::vector<StorageRow> out;
  for (const auto& a : answers) out.push_back(a.row);
  return out;
}
std::vector<StorageRow> rekeyed(std::vector<StorageRow> rows, uint8_t fill) {
  for (auto& r : rows) r = rekeyed(std::move(r), fill);
  return rows;
}

// A version takes precedence over a timestamp, and a bound with neither means latest.
BranchReadBound to_bound(const test::ModelBound& b) {
  if (b.version) return BranchReadBound::at_version(core::CommitVersion(*b.version));
  if (b.timestamp) return BranchReadBound::at_timestamp(core::Timestamp(*b.timestamp));
  return BranchReadBound::latest();
}

// Drives one seeded sequence of random operations over up to six branches and keeps the expected
// rows beside each real state. Helpers that use ASSERT return only from themselves, so run looks
// for a fatal failure after each step and check before going on.
class ForkWorkload {
 public:
  explicit ForkWorkload(uint32_t seed) : seed_(seed), rng_(seed), check_rng_(seed ^ 0x5eed) {
    for (int i = 0; i < 9; ++i) {
      // Keys are 0 to 3 bytes long, so the empty key can occur. The small alphabet makes shared
      // prefixes likely and includes 0x00 and 0xFF, the extremes of byte ordering.
      std::vector<uint8_t> k(pick(4));
      for (auto& b : k) {
        static constexpr uint8_t kBytes[] = {0x00, 0x01, 'a', 'b', 0xFF};
        b = kBytes[pick(5)];
      }
      keys_.push_back(std::move(k));
    }
    std::sort(keys_.begin(), keys_.end());
    // Nine draws can repeat, so the list may end up shorter than nine. Sorting first is required,
    // since unique removes only adjacent duplicates.
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    branches_.push_back(make_branch(0x10));
  }

  // Returns 0 to n - 1. The argument must be at least 1, because n - 1 wraps around for 0.
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool chance(uint32_t percent) { return pick(100) < percent; }
  // The checks draw from their own generator, so the workload is the same with or without them.
  uint64_t cpick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(check_rng_); }
  bool cchance(uint32_t percent) { return cpick(100) < percent; }

  // `check` off runs the same workload without the model checks.
  void run(int steps, bool check = true) {
    check_ = check;
    for (int step = 0; step < steps; ++step) {
      // This reference points into the vector, and a successful fork appends to that vector.
      // Nothing after the fork call in the step may use it.
      ModelBranch& b = branches_[pick(branches_.size())];
      // The thresholds split 100 rolls into 55 for commit, 10 for rotate, 12 for flush, 5 for
      // compact and 18 for fork. Once six branches exist, a fork roll does nothing and the step is
      // idle.
      const uint64_t roll = pick(100);
      if (roll < 55) {
        commit(b);
      } else if (roll < 65) {
        b.state.rotate_active();
      } else if (roll < 77) {
        flush_oldest_frozen(b);
      } else if (roll < 82) {
        compact(b);
      } else if (branches_.size() < 6) {
        fork(b);
      }
      if (::testing::Test::HasFatalFailure()) return;
      // Checks fall on steps 19, 39, 59 and so on, so a 120-step run checks all its branches six
      // times on the way.
      if (check_ && step % 20 == 19) {
        for (const auto& each : branches_) {
          check_against_model(each);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
    for (const auto& each : branches_) {
      if (!check_) break;
      check_against_model(each);
      // Done only at the end, when parents have had the most time to commit past the fork points.
      check_no_later_parent_rows(each);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  size_t branch_count() const { return branches_.size(); }
  size_t copy_on_write_forks() const { return copy_on_write_forks_; }
  size_t full_copy_forks() const { return full_copy_forks_; }

 private:
  ModelBranch make_branch(uint8_t fill) {
    auto state = BranchLocalState::create(test::branch(fill), test::branch_config(3, 3, 1 << 20));
    MORVEX_CHECK(state.has_value(), "test branch refused");
    return ModelBranch{fill, std::move(*state), {}, std::nullopt, 0, {}};
  }

  std::string context() const { return "seed " + std::to_string(seed_) + " version " + std::to_string(version_); }

  void commit(ModelBranch& b) {
    // One counter serves all branches, so a version number belongs to exactly one commit on one
    // branch. The search for leaked parent rows depends on this.
    const uint64_t v = ++version_;
    // Versions lie 10 timestamp units apart and an expiry lands 1 to 60 units after its commit.
    // Version 7 gets 1070 and may expire from 1071 to 1130, the last being the timestamp of
    // version 13, so expiries interleave with later commits.
    const uint64_t ts = 1000 + 10 * v;
    std::vector<StorageRow> rows;
    std::set<std::pair<std::vector<uint8_t>, uint8_t>> written;
    for (uint64_t n = 1 + pick(3); n > 0; --n) {
      const auto& uk = keys_[pick(keys_.size() - 1)];  // the last key stays unwritten
      const uint8_t space = kStorageSpaces[chance(15) ? 1 : 0];
      // Keeps a key from being written twice in one space at the same version. The first draw
      // cannot be a duplicate, so the batch has at least one row and at most three.
      if (!written.insert({uk, space}).second) continue;
      const PhysicalKey key = key_of(b.fill, uk, space);
      if (chance(20)) {
        rows.push_back(test::tombstone(key, v, ts));
      } else {
        // The value names the version and the writing branch. Rekeying leaves it alone, so a row a
        // child got through a fork still shows where it was written.
        rows.push_back(test::row(key, v, "v" + std::to_string(v) + "@" + std::to_string(b.fill), ts,
                                 chance(25) ? ts + 1 + pick(60) : 0));
      }
    }
    auto appended = b.state.append_committed_rows_atomically(rows);
    ASSERT_TRUE(appended.has_value()) << context() << ": " << appended.error().to_string();
    // Reached only when the append succeeded, so a refused batch does not enter the model.
    b.rows.insert(b.rows.end(), rows.begin(), rows.end());
    b.own_versions.insert(v);
  }

  // Puts the table at the front of level 0 and then refreshes the observed row facts, as the rows
  // did not arrive through a commit. Flushes and forks both install through here.
  void install_l0(ModelBranch& b, std::vector<StorageRow> rows) {
    BranchPlacements(b.state).insert_own_table(
        0, 0, test::owned_table(test::branch(b.fill), next_identity(), std::move(rows), 0));
    BranchPlacements(b.state).refresh_observed_row_facts();
  }

  // The counter spans all branches of the workload, so no two tables made here share an identity.
  std::string next_identity() { return "fork-model-" + std::to_string(++identities_); }

  // The oldest frozen memtable becomes the newest level-0 table.
  void flush_oldest_frozen(ModelBranch& b) {
    if (b.state.frozen().empty()) return;
    std::vector<StorageRow> rows;
    for (const auto& shared : BranchPlacements(b.state).remove_oldest_frozen().iter()) rows.push_back(shared->row());
    install_l0(b, std::move(rows));
  }

  // Every level-0 and level-1 table merged into one level-1 table, all versions kept.
  void compact(ModelBranch& b) {
    // With nothing in level 0 the step is skipped, even if level 1 holds tables.
    if (b.state.levels()[0].empty()) return;
    ASSERT_TRUE(test::merge_levels_zero_and_one(b.state, test::branch(b.fill), next_identity()));
  }

  void fork(ModelBranch& parent) {
    const uint8_t parent_fill = parent.fill;
    // Gives 0x21 for the second branch, 0x32 for the third and 0x65 for the sixth, so fills stay
    // distinct under the six-branch limit.
    const uint8_t child_fill = static_cast<uint8_t>(0x10 + 0x11 * branches_.size());
    const core::BranchId child_id = test::branch(child_fill);
    // About one fork in twenty is at version 0, before any commit; the rest fall between 1 and the
    // newest version. Since versions are global, the chosen one may belong to another branch or
    // lie beyond the parent's last commit. Before the first commit the max keeps pick valid and
    // yields 1.
    const uint64_t f = chance(5) ? 0 : 1 + pick(std::max<uint64_t>(1, version_));
    const core::CommitVersion fork_version(f);
    // Taken before the fork and compared afterwards, to show that neither road alters the parent's
    // facts.
    const auto parent_facts = parent.state.facts().value();

    std::optional<BranchLocalState> child;
    // Only a parent without inherited layers may take the copy-on-write road, and then in 70
    // percent of cases. A child made that way is itself forked by full copy, while a fully copied
    // child can again be forked by copy-on-write.
    if (parent.state.inherited().empty() && chance(70)) {
      bool any_table = false;
      for (const auto& level : parent.state.levels())
        for (const auto& table : level) any_table |= table.facts().commit_min() <= f;
      auto outcome = BranchForkSource(parent.state).fork_into_empty_child_at_version(child_id, fork_version);
      ASSERT_EQ(outcome.has_value(), any_table) << context() << (outcome ? "" : outcome.error().to_string());
      if (outcome) {
        EXPECT_EQ(outcome->inherited_layer_count, 1u);
        child.emplace(std::move(outcome->child));
        // The inherited layer covers tables only. Rows within the fork that still sit in the
        // parent's memtables are fetched separately, already under the child's id, and would be
        // missing from the child without this step.
        auto unsealed = BranchForkSource(parent.state).fork_unsealed_snapshot_rows(fork_version, child_id);
        ASSERT_TRUE(unsealed.has_value()) << context() << ": " << unsealed.error().to_string();
        ASSERT_EQ(BranchForkSource(parent.state).has_in_fork_unsealed_rows(fork_version), !unsealed->empty())
            << context();
        if (!unsealed->empty()) {
          // A temporary wrapper, needed because install_l0 takes a ModelBranch. The state is moved
          // in, given its table and moved out again.
          ModelBranch holder{child_fill, std::move(*child), {}, std::nullopt, 0, {}};
          install_l0(holder, std::move(*unsealed));
          child.emplace(std::move(holder.state));
        }
        ++copy_on_write_forks_;
      }
    }
    if (!child) {
      // Collects the whole visible past of the parent up to the fork version, inherited rows
      // included, under the child's id. An empty result leaves the child without any table.
      auto rows = BranchForkSource(parent.state).fork_snapshot_rows(fork_version, child_id);
      ASSERT_TRUE(rows.has_value()) << context() << ": " << rows.error().to_string();
      ModelBranch holder = make_branch(child_fill);
      if (!rows->empty()) install_l0(holder, std::move(*rows));
      child.emplace(std::move(holder.state));
      ++full_copy_forks_;
    }
    ASSERT_EQ(parent.state.facts().value(), parent_facts) << context() << ": the fork changed its parent";

    ModelBranch made{child_fill, std::move(*child), {}, parent_fill, f, {}};
    // The parent's list already contains what it received from its own parent, so filtering it by
    // version hands a grandchild its full ancestry. With a fork at 12, a row of version 12 is kept
    // and one of version 13 is not.
    for (const auto& row : parent.rows)
      if (row.commit_version.get() <= f) made.rows.push_back(rekeyed(row, child_fill));
    if (check_) check_same_as_parent_at_fork(parent, made);
    branches_.push_back(std::move(made));  // `parent` may dangle from here on
  }

  // The new child at Latest reads what its parent reads at the fork version.
  void check_same_as_parent_at_fork(const ModelBranch& parent, const ModelBranch& child) {
    auto parent_view = parent.state.capture_read_view().value();
    auto child_view = child.state.capture_read_view().value();
    const auto at_fork = BranchReadBound::at_version(core::CommitVersion(child.fork_version));
    const std::string where = context() + " fork " + std::to_string(child.fork_version);
    for (uint8_t space : kStorageSpaces) {
      for (const auto& uk : keys_) {
        auto p = read_point_or_tombstone(parent_view, key_of(parent.fill, uk, space), at_fork);
        // The child has no commits of its own yet, so its latest view must equal the parent's view
        // at the fork version, tombstones included.
        auto c = read_point_or_tombstone(child_view, key_of(child.fill, uk, space), BranchReadBound::latest());
        ASSERT_TRUE(p.has_value() && c.has_value()) << where;
        std::optional<StorageRow> want = row_of(*p);
        if (want) want = rekeyed(*want, child.fill);
        ASSERT_EQ(row_of(*c), want) << where;
        // The parent's history is capped at the fork version; the child's needs no cap, since
        // nothing newer may exist there.
        auto ph = collect_history(parent_view, key_of(parent.fill, uk, space), {},
                                  core::CommitVersion(child.fork_version));
        auto ch = collect_history(child_view, key_of(child.fill, uk, space), {}, std::nullopt);
        ASSERT_TRUE(ph.has_value() && ch.has_value()) << where;
        ASSERT_EQ(rows_of(*ch), rekeyed(rows_of(*ph), child.fill)) << where;
      }
      auto whole = [&](uint8_t fill) {
        return BranchScanBounds::range(test::branch(fill), kSpace, StorageSpaceId(space), TableKeyBound::unbounded(),
                                       TableKeyBound::unbounded())
            .value();
      };
      auto ps = scan_including_tombstones(parent_view, whole(parent.fill), at_fork, std::nullopt);
      auto cs = scan_including_tombstones(child_view, whole(child.fill), BranchReadBound::latest(), std::nullopt);
      ASSERT_TRUE(ps.has_value() && cs.has_value()) << where;
      ASSERT_EQ(rows_of(*cs), rekeyed(rows_of(*ps), child.fill)) << where;
    }
  }

  void check_against_model(const ModelBranch& b) {
    test::BranchReadModel model;
    model.branch = test::branch(b.fill);
    // The Active tag is only a filler: the comparisons drop the source and look at rows alone.
    for (const auto& row : b.rows) model.rows.push_back({row, {test::ModelSource::Active}});
    auto view_result = b.state.capture_read_view();
    ASSERT_TRUE(view_result.has_value()) << context() << ": " << view_result.error().to_string();
    const BranchReadView& view = *view_result;
    const std::string where = context() + " branch " + std::to_string(b.fill);

    std::vector<test::ModelBound> bounds{{}, {b.fork_version, std::nullopt}};
    // Draws 0 up to one past the newest version, so bounds before the first commit and beyond the
    // last one both occur.
    for (int i = 0; i < 2; ++i) bounds.push_back({cpick(version_ + 2), std::nullopt});
    // With five versions committed this covers 995 to 1124, while commits lie at 1010 to 1050 and
    // the latest possible expiry is 1110. Reads thus fall before, between and after all of them.
    for (int i = 0; i < 2; ++i) bounds.push_back({std::nullopt, 995 + cpick(10 * version_ + 80)});
    for (const auto& mb : bounds) {
      const BranchReadBound bound = to_bound(mb);
      const std::string at = where + " bound " + debug_string(bound);
      for (uint8_t space : kStorageSpaces) {
        for (const auto& uk : keys_) {
          const PhysicalKey key = key_of(b.fill, uk, space);
          // Runs the same read with tombstones hidden and then kept, so a deleted key must come
          // back as nothing in one case and as its tombstone in the other.
          for (bool keep : {false, true}) {
            auto got = keep ? read_point_or_tombstone(view, key, bound) : read_point(view, key, bound);
            ASSERT_TRUE(got.has_value()) << at << ": " << got.error().to_string();
            ASSERT_EQ(row_of(*got), row_of(model.read_point(key, mb, keep))) << at << " key " << debug_string(key);
          }
          BranchHistoryOptions options;
          if (cchance(30)) options.before_version = core::CommitVersion(cpick(version_ + 2));
          // The limit can be 0 to 3, so an empty page is among the cases.
          if (cchance(30)) options.limit = cpick(4);
          options.include_tombstones = cchance(50);
          std::optional<core::CommitVersion> cap;
          // History is capped by version only; under a timestamp bound or latest it runs without a
          // cap on both sides.
          if (mb.version) cap = core::CommitVersion(*mb.version);
          auto history = collect_history(view, key, options, cap);
          ASSERT_TRUE(history.has_value()) << at << ": " << history.error().to_string();
          std::optional<uint64_t> before;
          if (options.before_version) before = options.before_version->get();
          ASSERT_EQ(rows_of(*history),
                    rows_of(model.history(key, mb.version, before, options.limit, options.include_tombstones)))
              << at << " history of " << debug_string(key);
        }
        for (int round = 0; round < 2; ++round) {
          auto random_end = [&]() {
            const auto& k = keys_[cpick(keys_.size())];
            switch (cpick(3)) {
              case 0: return TableKeyBound::unbounded();
              case 1: return TableKeyBound::included(k);
              default: return TableKeyBound::excluded(k);
            }
          };
          const TableKeyBound lower = random_end(), upper = random_end();
          auto range = BranchScanBounds::range(model.branch, kSpace, StorageSpaceId(space), lower, upper);
          // The ends are drawn independently and may come out reversed. A pair that range refuses
          // is skipped, as there is then no scan to compare.
          if (range) {
            // Restates the bounds as a plain test on one key for the model. An included end
            // rejects only keys beyond it, an excluded end rejects the end key too, and an
            // unbounded end rejects nothing.
            auto in_range = [&](const std::vector<uint8_t>& k) {
              auto c = [](const auto& a, const auto& z) { return table::compare_key_bytes(a, z); };
              using K = TableKeyBound::Kind;
              if (lower.kind == K::Included && c(k, lower.user_key) < 0) return false;
              if (lower.kind == K::Excluded && c(k, lower.user_key) <= 0) return false;
              if (upper.kind == K::Included && c(k, upper.user_key) > 0) return false;
              if (upper.kind == K::Excluded && c(k, upper.user_key) >= 0) return false;
              return true;
            };
            std::optional<uint64_t> floor;
            if (cchance(30)) floor = cpick(version_ + 1);
            auto scanned = scan_including_tombstones(
                view, *range, bound, floor ? std::optional(core::CommitVersion(*floor)) : std::nullopt);
            ASSERT_TRUE(scanned.has_value()) << at << ": " << scanned.error().to_string();
            ASSERT_EQ(rows_of(*scanned),
                      rows_of(model.scan(kSpace, StorageSpaceId(space), in_range, mb, floor, std::nullopt)))
                << at << " range " << debug_string(*range);
          }
          std::vector<uint8_t> prefix = keys_[cpick(keys_.size())];
          // Cuts the drawn key to at most two bytes. An empty prefix is possible and matches all
          // keys of the space.
          prefix.resize(std::min<size_t>(prefix.size(), cpick(3)));
          auto prefix_bounds = BranchScanBounds::prefix(key_of(b.fill, prefix, space));
          auto in_prefix = [&](const std::vector<uint8_t>& k) {
            // The length test must come first, because equal reads prefix.size() bytes from the
            // key.
            return k.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), k.begin());
          };
          std::optional<uint64_t> limit;
          if (cchance(50)) limit = cpick(4);
          auto scanned = scan_including_tombstones_visible(view, prefix_bounds, bound, limit);
          ASSERT_TRUE(scanned.has_value()) << at << ": " << scanned.error().to_string();
          ASSERT_EQ(rows_of(*scanned), rows_of(model.scan(kSpace, StorageSpaceId(space), in_prefix, mb, std::nullopt, limit)))
              << at << " prefix " << debug_string(prefix_bounds);
        }
      }
    }
  }

  // Past its fork version a child holds only its own commits: nothing its
  // parent (or any other branch) committed later ever shows.
  void check_no_later_parent_rows(const ModelBranch& b) {
    if (!b.parent) return;
    auto view = b.state.capture_read_view().value();
    for (uint8_t space : kStorageSpaces) {
      for (const auto& uk : keys_) {
        auto history = collect_history(view, key_of(b.fill, uk, space), {}, std::nullopt);
        ASSERT_TRUE(history.has_value());
        for (const auto& h : *history) {
          const uint64_t v = h.row.commit_version.get();
          // For a child forked at 12, version 16 is allowed if the child committed it, while a
          // parent's version 15 fails. This test works without the model, so it also guards
          // against an error shared by model and state.
          ASSERT_TRUE(v <= b.fork_version || b.own_versions.contains(v))
              << context() << " branch " << int(b.fill) << " sees version " << v << " of another branch";
        }
      }
    }
  }

  uint32_t seed_;
  bool check_ = true;
  std::mt19937_64 rng_;
  std::mt19937_64 check_rng_;
  // Sorted and free of duplicates after construction and not changed later. The largest key is
  // read but not written, which covers lookups of an absent key.
  std::vector<std::vector<uint8_t>> keys_;
  std::vector<ModelBranch> branches_;
  // The newest version committed on any branch; it also sets the range from which forks and checks
  // draw their bounds.
  uint64_t version_ = 0;
  int identities_ = 0;
  size_t copy_on_write_forks_ = 0;
  size_t full_copy_forks_ = 0;
};

class BranchForkModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BranchForkModelTest, ChildrenReadTheirParentAtTheForkThenDivergeIndependently) {
  ForkWorkload workload(GetParam());
  workload.run(120);
  // Guards against a run that checks nothing about forks because none took place.
  EXPECT_GE(workload.branch_count(), 2u) << "seed " << GetParam();
}

// The end of the range is excluded, so seeds 1 to 20 run, the same ones the coverage test loops
// over.
INSTANTIATE_TEST_SUITE_P(Seeds, BranchForkModelTest, ::testing::Range(1u, 21u));

// Over all seeds both roads are taken, including forks of forks.
TEST(BranchForkModelCoverageTest, SeedsExerciseBothForkKinds) {
  size_t cow = 0, full = 0, most_branches = 0;
  for (uint32_t seed = 1; seed < 21; ++seed) {
    ForkWorkload workload(seed);
    // Leaving the checks off does not alter the operations, so these counts describe the runs
    // checked above without paying for the reads again.
    workload.run(120, /*check=*/false);
    cow += workload.copy_on_write_forks();
    full += workload.full_copy_forks();
    most_branches = std::max(most_branches, workload.branch_count());
  }
  // The thresholds apply to totals over all seeds, so a single seed may take only one road. A
  // change to the roll weights or the fork condition that starves one road shows up here.
  EXPECT_GT(cow, 5u);
  EXPECT_GT(full, 5u);
  EXPECT_GE(most_branches, 4u);
}

}  // namespace
}  // namespace morvex::storage::branch
