// Seeded random sequences of branch catalog operations (create, delete,
// clear, fork, writes, take and check-in) checked step by step against a
// small model of the catalog: descriptors, registry records, checked-out ids,
// the exact refusal of every failing step, and the rows every branch reads.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "branch_catalog_fixture.h"

namespace morvex::storage::lifecycle {
namespace branch_lifecycle_model_test {
namespace {

using branch::BranchLocalState;
using test::catalog::expected_visible;
using test::catalog::id;
using test::catalog::v;
using test::catalog::visible;

// Five ids are few enough that steps often meet a branch that is active, deleted or checked out,
// which is what the refusals need.
const std::vector<uint8_t> kIds = {0x10, 0x20, 0x30, 0x40, 0x50};
const std::vector<std::string> kKeys = {"a", "b", "c", "d"};

// What the model knows of one branch id. The entry stays after a delete, because the old
// generation still decides which generations a later create or fork may use.
struct ModelBranch {
  LifecycleBranchDescriptor descriptor;
  std::vector<StorageRow> rows;  // every version the branch reads, any owner
  // Holds the state while it is checked out, and having a value is the model's only mark for that.
  std::optional<BranchLocalState> taken;
};

// Every operation follows the same pattern: draw arguments, call the catalog, then work out from
// the model, not yet updated, what should have happened. A predicted refusal ends the step.
// Otherwise the model takes over the change, and run compares both sides. The refusal checks must
// keep the catalog's order, since a step can break several rules at once.
class CatalogModel {
 public:
  explicit CatalogModel(uint32_t seed) : rng_(seed) {}

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      // A failed ASSERT leaves only the method it is in, and run carries on with the next step.
      // The first failure reported is therefore the one to read; later ones may just follow from
      // it.
      SCOPED_TRACE("step " + std::to_string(step));
      // Creation and taking get one chance in ten each; removal, writing, check-in and forking get
      // two each. Check-in being drawn more often than take keeps branches from staying checked
      // out for long.
      switch (pick(10)) {
        case 0: create(); break;
        case 1:
        case 2: remove(/*clear=*/pick(2) == 0); break;
        case 3:
        case 4: write(); break;
        case 5: take(); break;
        case 6:
        case 7: check_in(); break;
        default: fork(); break;
      }
      compare_descriptors();
      if (step % 10 == 0) compare_rows();
    }
    // Rows are compared at steps 0, 10, 20 and so on, so this last call covers the steps after the
    // final multiple of ten.
    compare_rows();
  }

  // Successful steps by kind, so that a run proves it exercised each one.
  std::map<std::string, int> successes;

 private:
  // Gives 0 to n - 1, so n must not be 0: n - 1 would wrap to the largest value. Every draw moves
  // the one shared generator, and adding or removing a call therefore changes all the steps after
  // it for a given seed.
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  uint8_t any_id() { return kIds[pick(kIds.size())]; }
  ModelBranch* find(uint8_t branch) {
    auto it = model_.find(branch);
    return it == model_.end() ? nullptr : &it->second;
  }
  // A generation near the current one, so that most guesses are right.
  uint64_t guess_generation(uint8_t branch) {
    const ModelBranch* b = find(branch);
    const uint64_t current = b ? b->descriptor.generation : 0;
    // Six of the eight values give the current generation. With the current one at 3, a 0 gives 2,
    // a 7 gives 4 and 1 to 6 give 3. At 0 nothing is subtracted, as that would wrap.
    const uint64_t delta = pick(8);
    return delta == 0 && current > 0 ? current - 1 : current + (delta == 7 ? 1 : 0);
  }
  static std::string text(uint8_t branch) { return core::to_string(id(branch)); }
  // Mostly an id without an active branch (absent or deleted), else any.
  uint8_t mostly_free_id() {
    std::vector<uint8_t> free;
    for (uint8_t candidate : kIds) {
      const ModelBranch* b = find(candidate);
      if (!b || b->descriptor.status == LifecycleBranchStatus::Deleted) free.push_back(candidate);
    }
    // Takes a free id four times in five if there is one. The remaining draws go over all ids and
    // supply the "already exists" refusals.
    return !free.empty() && pick(5) != 0 ? free[pick(free.size())] : any_id();
  }
  // Mostly the next generation of an id, sometimes one that is not larger.
  uint64_t next_generation(uint8_t branch) {
    const ModelBranch* b = find(branch);
    if (!b) return pick(6);  // 0 is refused
    // One time in five the old generation is reused, which a deleted id must refuse. For an active
    // id the value does not matter, since "already exists" is checked first.
    return b->descriptor.generation + (pick(5) == 0 ? 0 : 1);
  }

  // Returns nothing, so a step can end with "return expect_failure(...)" as soon as a refusal is
  // predicted.
  template <class T>
  void expect_failure(const LifecycleResult<T>& result, const std::string& message) {
    ASSERT_FALSE(result.has_value()) << "expected " << message;
    EXPECT_EQ(result.error().to_string(), message);
  }

  // The refusals shared by writes, takes, clear and delete, in their order;
  // none when the generation check passes.
  std::optional<std::string> generation_refusal(uint8_t branch, uint64_t generation) {
    // A deleted branch is reported as deleted even if the generation is wrong too. Being checked
    // out is left to the callers, because clear and delete word that refusal differently from
    // writes and takes.
    ModelBranch* b = find(branch);
    if (!b) return "branch not found: " + text(branch);
    if (b->descriptor.status == LifecycleBranchStatus::Deleted) return "branch " + text(branch) + " is not writable: deleted";
    if (b->descriptor.generation != generation) {
      return "branch generation mismatch for " + text(branch) + ": expected " +
             std::to_string(b->descriptor.generation) + ", actual " + std::to_string(generation);
    }
    return std::nullopt;
  }

  void create() {
    const uint8_t branch = mostly_free_id();
    const uint64_t generation = next_generation(branch);
    const auto created_at = v(next_version_);
    auto result = catalog_.create_branch(id(branch), generation, created_at);
    // Looked up before the model changes, so b describes the id as the catalog found it: null for
    // an unknown id, otherwise an active or deleted branch.
    ModelBranch* b = find(branch);
    if (b && b->descriptor.status == LifecycleBranchStatus::Active) {
      return expect_failure(result, "branch already exists: " + text(branch));
    }
    // The message names the smallest acceptable generation, not the current one: for an id deleted
    // at generation 3 it expects 4.
    const uint64_t floor = b ? b->descriptor.generation + 1 : 1;
    if (generation < floor) {
      return expect_failure(result, "branch generation mismatch for " + text(branch) + ": expected " +
                                        std::to_string(floor) + ", actual " + std::to_string(generation));
    }
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    // The revision is 1 when a deleted id is created again and 0 for a new id, whatever the old
    // revision was. The old rows do not come back. The pointer b stays valid, since assigning to a
    // std::map entry does not move it, and still tells the two cases apart when the success is
    // counted.
    model_[branch] = ModelBranch{{id(branch), generation, LifecycleBranchStatus::Active, std::nullopt, created_at,
                                  std::nullopt, b ? 1u : 0u},
                                 {},
                                 std::nullopt};
    EXPECT_EQ(result->descriptor, model_[branch].descriptor);
    ++successes[b ? "recreate" : "create"];
  }

  void remove(bool clear) {
    const uint8_t branch = any_id();
    const uint64_t generation = guess_generation(branch);
    const auto deleted_at = v(next_version_);
    auto result = clear ? catalog_.clear_branch(id(branch), generation)
                        : catalog_.delete_branch(id(branch), generation, deleted_at);
    if (auto refusal = generation_refusal(branch, generation)) return expect_failure(result, *refusal);
    // The refusal check above has ruled out an unknown id, so the lookup with [] cannot add an
    // entry by accident.
    ModelBranch& b = model_[branch];
    // Refused here, the revision stays as it was, unlike in write and take, where it has already
    // gone up.
    if (b.taken) {
      return expect_failure(
          result, "invalid lifecycle state: branch state must be checked in to clear or delete a branch");
    }
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    b.rows.clear();
    ++b.descriptor.revision;
    // A clear drops the rows and raises the revision, but the branch stays active under the same
    // generation.
    if (!clear) {
      b.descriptor.status = LifecycleBranchStatus::Deleted;
      b.descriptor.deleted_at = deleted_at;
    }
    EXPECT_EQ(result->descriptor, b.descriptor);
    ++successes[clear ? "clear" : "delete"];
  }

  void write() {
    const uint8_t branch = any_id();
    const uint64_t generation = guess_generation(branch);
    auto state = catalog_.branch_state_mut(id(branch), generation);
    if (auto refusal = generation_refusal(branch, generation)) return expect_failure(state, *refusal);
    ModelBranch& b = model_[branch];
    // Counted before the checked-out test on purpose: once the generation is accepted, the
    // revision goes up even if the request is then refused. Swapping these two lines would make
    // the next descriptor comparison fail.
    ++b.descriptor.revision;
    if (b.taken) return expect_failure(state, "branch " + text(branch) + " is not writable: checked out");
    ASSERT_TRUE(state.has_value()) << state.error().to_string();
    std::vector<StorageRow> rows;
    for (uint64_t n = 1 + pick(2); n > 0; --n) {
      const std::string& key = kKeys[pick(kKeys.size())];
      rows.push_back(pick(5) == 0 ? test::catalog::gone(branch, key, next_version_)
                                  : test::catalog::r(branch, key, next_version_, "x" + std::to_string(next_version_)));
      // Each row gets a version of its own, so a fork can fall between two rows of the same write.
      ++next_version_;
    }
    // Two writes in three go into a level-0 table and the rest into the memtable, so later forks
    // meet sources with unsealed rows and sources without.
    if (pick(3) != 0) {
      tables_.add(**state, 0, rows);  // as if flushed
    } else {
      test::catalog::append(**state, rows);
    }
    b.rows.insert(b.rows.end(), rows.begin(), rows.end());
    ++successes["write"];
  }

  void take() {
    const uint8_t branch = any_id();
    const uint64_t generation = guess_generation(branch);
    auto taken = catalog_.take_branch_state(id(branch), generation);
    if (auto refusal = generation_refusal(branch, generation)) return expect_failure(taken, *refusal);
    ModelBranch& b = model_[branch];
    ++b.descriptor.revision;
    if (b.taken) return expect_failure(taken, "branch " + text(branch) + " is not writable: checked out");
    ASSERT_TRUE(taken.has_value()) << taken.error().to_string();
    // The model now owns the state. The branch stays active and its rows stay in b.rows, so
    // compare_rows can go on checking it through this copy.
    b.taken.emplace(std::move(*taken));
    ++successes["take"];
  }

  void check_in() {
    // Checks in one branch per step, the first in id order. Only when none is checked out does the
    // loop fall through to the stray state below.
    for (auto& [branch, b] : model_) {
      if (!b.taken) continue;
      auto result = catalog_.check_in_branch_state(std::move(*b.taken));
      // Moving out of the state does not empty the optional, so without the reset the branch would
      // still count as checked out.
      b.taken.reset();
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      return;
    }
    auto stray = BranchLocalState::create(id(any_id()), test::branch_config()).value();
    expect_failure(catalog_.check_in_branch_state(std::move(stray)),
                   "invalid lifecycle state: checked-in branch state was not checked out");
  }

  void fork() {
    const uint8_t source = any_id();
    const uint8_t child = mostly_free_id();
    ModelBranch* s = find(source);
    ModelBranch* c = find(child);
    // An unknown child gets 1 or 2 and never 0, so the generation check below applies only to ids
    // the model already knows.
    const uint64_t generation = c ? next_generation(child) : 1 + pick(2);
    // A version the source holds (or 0), and now and then a floor above it.
    uint64_t version = 0;
    // A version taken from the source's own rows cannot be newer than the source, so the refusals
    // for that and for a source without rows need no prediction here.
    if (s && !s->rows.empty() && pick(4) != 0) version = s->rows[pick(s->rows.size())].commit_version.get();
    const uint64_t floor = pick(6) == 0 ? version + 1 : 0;
    const auto created_at = v(next_version_);
    // Most forks may turn the source's memtable rows into a table of the
    // child, as the durable runtime does, which lets them share tables.
    LifecycleUnsealedForkBuilder builder;
    if (pick(4) != 0) {
      builder = [this](const core::BranchId& child_id, core::CommitVersion, std::vector<StorageRow> rows)
          -> LifecycleResult<std::optional<branch::BranchOwnedTable>> {
        return test::owned_table(child_id, tables_.next_identity(), std::move(rows));
      };
    }
    auto result = catalog_.fork_at_retained_version_with_unsealed_builder(
        id(source), id(child), generation, v(version), v(floor), created_at, std::move(builder), nullptr);
    // The child is checked first, then the floor, and the source last. A fork from an unknown
    // source with a version below the floor must therefore report the floor.
    if (c && c->descriptor.status == LifecycleBranchStatus::Active) {
      return expect_failure(result, "branch already exists: " + text(child));
    }
    if (c && generation <= c->descriptor.generation) {
      return expect_failure(result, "branch generation mismatch for " + text(child) + ": expected " +
                                        std::to_string(c->descriptor.generation + 1) + ", actual " +
                                        std::to_string(generation));
    }
    if (version < floor) {
      return expect_failure(result, "branch retained history unavailable for " + text(source) +
                                        ": requested fork version is below retained history");
    }
    if (!s) return expect_failure(result, "branch not found: " + text(source));
    if (s->descriptor.status == LifecycleBranchStatus::Deleted) {
      return expect_failure(result, "branch " + text(source) + " is not writable: deleted");
    }
    if (s->taken) return expect_failure(result, "branch " + text(source) + " is not writable: checked out");
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ModelBranch next{{id(child), generation, LifecycleBranchStatus::Active, LifecycleForkOrigin{id(source), v(version)},
                      created_at, std::nullopt, 0},
                     {},
                     std::nullopt};
    // The source's list already includes what it inherited, so cutting it at the fork version is
    // enough for forks of forks too. A source forked at 2 that wrote at 7 passes on rows up to 2
    // and its own.
    for (const auto& row : s->rows) {
      if (row.commit_version.get() <= version) next.rows.push_back(row);
    }
    EXPECT_EQ(result->descriptor, next.descriptor);
    const BranchLocalState* forked = catalog_.branch_state(id(child)).value();
    // The model does not predict whether tables are shared. It only counts which way the fork
    // went, as descriptor and rows must match in both cases.
    ++successes[forked->inherited().empty() ? "fork materialized" : "fork copy-on-write"];
    model_[child] = std::move(next);
  }

  void compare_descriptors() {
    std::vector<LifecycleBranchDescriptor> expected;
    std::vector<core::BranchId> out;
    for (const auto& [branch, b] : model_) {
      // Deleted branches are included, matching list_branches(true), and must keep a registry
      // record with their last generation.
      expected.push_back(b.descriptor);
      if (b.taken) out.push_back(id(branch));
      const auto* record = catalog_.registry().find(id(branch));
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->generation, b.descriptor.generation);
      EXPECT_EQ(record->state, b.descriptor.status == LifecycleBranchStatus::Active ? commit::CommitBranchState::Active
                                                                                    : commit::CommitBranchState::Deleted);
    }
    EXPECT_EQ(catalog_.list_branches(true), expected);
    auto checked_out = catalog_.checked_out();
    // The model's list is already in id order from the map, so only the catalog's list is sorted.
    std::ranges::sort(checked_out);
    EXPECT_EQ(checked_out, out);
  }

  void compare_rows() {
    for (const auto& [branch, b] : model_) {
      if (b.descriptor.status == LifecycleBranchStatus::Deleted) continue;
      // The state of a checked-out branch is held by the model, so it is read from there and not
      // from the catalog.
      const BranchLocalState* state = b.taken ? &*b.taken : catalog_.branch_state(id(branch)).value();
      EXPECT_EQ(visible(*state, kKeys), expected_visible(b.rows, std::numeric_limits<uint64_t>::max()))
          << "branch " << text(branch);
    }
  }

  std::mt19937 rng_;
  LifecycleBranchCatalog catalog_{test::branch_config()};
  test::catalog::TableMaker tables_;
  std::map<uint8_t, ModelBranch> model_;
  // Shared by all branches and only ever raised, so no two rows have the same version and a
  // child's writes are newer than its fork. It starts at 1, which leaves 0 as the fork point
  // before every row. Creations and deletions use the value without raising it.
  uint64_t next_version_ = 1;
};

TEST(BranchLifecycleModelTest, RandomSequencesMatchTheModel) {
  for (uint32_t seed : {1u, 7u, 42u, 2024u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CatalogModel model(seed);
    model.run(400);
    for (const char* kind : {"create", "recreate", "clear", "delete", "write", "take", "fork materialized",
                             "fork copy-on-write"}) {
      // Checked for each seed on its own. A kind that never succeeded reads as 0 and fails, so a
      // change to the weights or draws cannot quietly drop an operation from the test.
      EXPECT_GT(model.successes[kind], 0) << kind;
    }
  }
}

}  // namespace
}  // namespace branch_lifecycle_model_test
}  // namespace morvex::storage::lifecycle
