/*
 * Tests the plan that decides which collection rows a promotion writes to, or deletes from, the
 * target branch and which conflicts it reports. A bench builds a small in-memory database, forks
 * "f" from "default", lets each case change either side, and asks for a plan; the fork state
 * serves as the base of a three-way comparison. Expected mutations and conflicts are built from
 * the configurations actually stored on the two branches. The vectors on each side matter too,
 * since a configuration may only be promoted over vectors that can live under it. Further tests
 * cover spaces, unrelated branches and reading live keys at a past version.
 */
#include "engine/data/vector/vector_collection_promotion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/branch/branch_service.h"
#include "engine/control/control_bootstrap.h"
#include "engine/control/space_catalog.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_record.h"
#include "engine/persistence/data_model_keys.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace vector_collection_promotion_test {
namespace {

using branch::ConflictKind;
using branch::ConflictStrategyResult;
using branch::PreviewConflict;
using branch::PromotionStrategy;
using persistence::RowAddress;
using persistence::RowClass;
using persistence::RowMutation;
using test::name;
using test::space;
using test::vector_collection;
using test::vector_config;
using test::vector_embedding;
using test::vector_key;
using Metric = VectorDistanceMetric;

// A cache database at the bridge level, so the planner can be called with the
// catalog records and the stored rows read back. "default" is the target; "f",
// forked from it, the source.
class Bench {
 public:
  Bench() {
    persistence::PersistenceOpenSettings settings;
    // 64 << 20 is 67108864 bytes, a budget of 64 MiB.
    settings.memory_budget_bytes = uint64_t{64} << 20;
    store_ =
        persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), settings).value();
    plane_ = std::make_unique<control::ControlPlane>(control::bootstrap_or_load(*store_, true, std::nullopt).value());
  }

  // Builds a service over the branch's view on each call, while the artifact store is shared by
  // all of them.
  VectorService vectors(const std::string& branch, const std::string& in = "default") {
    return VectorService(DataServiceView(*store_, *plane_, name(branch), space(in)), artifacts_);
  }
  void fork(const std::string& from = "default", const std::string& to = "f") {
    ASSERT_OK(branch::BranchService(*store_, *plane_).fork_current(name(from), name(to)));
  }
  void create_branch(const std::string& branch) {
    ASSERT_OK(branch::BranchService(*store_, *plane_).create(name(branch)));
  }
  void create(const std::string& branch, const std::string& collection, uint64_t dimension,
              Metric metric = Metric::Cosine, const std::string& in = "default") {
    ASSERT_OK(vectors(branch, in)
                  .collections()
                  .create_collection(vector_collection(collection), vector_config(dimension, metric)));
  }
  void drop(const std::string& branch, const std::string& collection) {
    ASSERT_OK(vectors(branch).collections().delete_collection(vector_collection(collection), true));
  }
  // A new shape under the same name; the collection's vectors go with the old one.
  void recreate(const std::string& branch, const std::string& collection, uint64_t dimension, Metric metric) {
    // These are two separate changes, but a plan compares only the base and the two heads, so it
    // sees one modified collection, not a deletion and a creation. The deletion does matter for
    // vectors: those present at the fork are gone from this branch afterwards.
    drop(branch, collection);
    create(branch, collection, dimension, metric);
  }
  // The default values suit collections of three dimensions such as "c"; a collection of another
  // size needs its own, as "n" does with {1, 2}.
  void upsert(const std::string& branch, const std::string& collection, const std::string& key,
              std::vector<float> values = {1, 2, 3}) {
    ASSERT_OK(vectors(branch).writes().upsert(vector_collection(collection), vector_key(key),
                                              vector_embedding(std::move(values)), std::nullopt));
  }
  // A vector row written under the collection's name without the service's checks.
  void raw_vector(const std::string& branch, const std::string& collection, const std::string& key) {
    // The commit is addressed by hand with the branch's generation and storage branch id. It can
    // leave a vector row under a collection whose own row has been deleted, a state that one of
    // the cases needs.
    const auto record = plane_->active_record(name(branch)).value();
    auto value = encode_vector_record(VectorRecord{.collection = vector_collection(collection),
                                                   .key = vector_key(key),
                                                   .vector_revision = 1,
                                                   .embedding = vector_embedding({1, 2, 3}),
                                                   .metadata = std::nullopt});
    ASSERT_OK(value);
    ASSERT_OK(store_->commit(persistence::CommitPlan{
        record.generation,
        {persistence::RowPut{
            RowAddress{persistence::encode_vector_key(space("default"), vector_collection(collection), vector_key(key)),
                       record.storage_branch_id, RowClass::Vector},
            *value}},
        record.storage_branch_id}));
  }

  branch::BranchCatalogRecord record(const std::string& branch) { return plane_->active_record(name(branch)).value(); }

  // Plans over the spaces registered on "f" at the time of the call; `deleted` names the spaces
  // that the promotion is to remove.
  diagnostics::EngineResult<CollectionPromotionPlan> plan(PromotionStrategy strategy,
                                                          std::vector<kv::ProductSpace> deleted = {}) {
    auto spaces = control::registered_spaces(*store_, record("f"));
    if (!spaces) return std::unexpected(spaces.error());
    return plan_with(*spaces, std::move(deleted), strategy);
  }
  diagnostics::EngineResult<CollectionPromotionPlan> plan_with(std::vector<kv::ProductSpace> spaces,
                                                               std::vector<kv::ProductSpace> deleted,
                                                               PromotionStrategy strategy,
                                                               const std::string& source = "f",
                                                               const std::string& target = "default") {
    // Both branch records are fetched here on each call, so the plan is made against the current
    // heads.
    return plan_collection_promotion(*store_, record(source), record(target), spaces, deleted, strategy);
  }

  persistence::Bytes key_of(const std::string& collection, const std::string& in = "default") {
    return persistence::encode_vector_collection_key(space(in), vector_collection(collection));
  }
  // Empty when the branch has no such collection row, which is also how a conflict shows a side
  // that deleted it.
  std::optional<persistence::Bytes> config_on(const std::string& branch, const std::string& collection,
                                              const std::string& in = "default") {
    return store_
        ->read(RowAddress{key_of(collection, in), record(branch).storage_branch_id, RowClass::VectorCollection},
               std::nullopt)
        .value();
  }

  // What the planner must produce, from the heads' stored configurations.
  RowMutation put(const std::string& collection, const std::string& in = "default") {
    // The address is on the target's storage branch while the value comes from the source. If "f"
    // has no such collection, value() throws, so this suits only rows that the source still has.
    return persistence::RowPut{
        RowAddress{key_of(collection, in), record("default").storage_branch_id, RowClass::VectorCollection},
        config_on("f", collection, in).value()};
  }
  // Needs no value, only the target's address, so it can be built even when the source has no such
  // collection.
  RowMutation remove(const std::string& collection, const std::string& in = "default") {
    return persistence::RowDelete{
        RowAddress{key_of(collection, in), record("default").storage_branch_id, RowClass::VectorCollection}};
  }
  // A collection conflict is reported under the Vector capability, with the framed collection name
  // as its identity and no vector key behind it. The space is fixed, so this helper serves
  // conflicts in "default" alone.
  PreviewConflict conflict(const std::string& collection, ConflictKind kind, ConflictStrategyResult result) {
    branch::EntityBytes identity = {0x00, static_cast<uint8_t>(collection.size())};
    identity.insert(identity.end(), collection.begin(), collection.end());
    return PreviewConflict{.capability = branch::ComparedCapability::Vector,
                           .space = "default",
                           .identity = identity,
                           .source_value = config_on("f", collection),
                           .target_value = config_on("default", collection),
                           .kind = kind,
                           .strategy_result = result};
  }

  persistence::StoragePersistence& store() { return *store_; }

 private:
  // Members are destroyed in reverse order, so the control plane goes away before the store it was
  // loaded from.
  std::unique_ptr<persistence::StoragePersistence> store_;
  std::unique_ptr<control::ControlPlane> plane_;
  VectorArtifactStore artifacts_ = VectorArtifactStore::in_memory();
};

// Both lists are compared whole and in order, so an empty one asserts that the planner produced
// nothing of that kind.
struct Expected {
  std::vector<RowMutation> mutations;
  std::vector<PreviewConflict> conflicts;
};

// Takes no strategy, because this kind is refused under SourceWins just as under Strict.
PreviewConflict incompatible(Bench& bench, const std::string& collection) {
  return bench.conflict(collection, ConflictKind::IncompatibleCollection, ConflictStrategyResult::Refused);
}
// The kind stays the same under both strategies and only the recorded result differs: refused
// under Strict, settled for the source otherwise.
PreviewConflict modify_delete(Bench& bench, const std::string& collection, PromotionStrategy strategy) {
  return bench.conflict(collection, ConflictKind::ModifyDeleteDivergence,
                        strategy == PromotionStrategy::Strict ? ConflictStrategyResult::Refused
                                                              : ConflictStrategyResult::SourceWins);
}

struct PlanCase {
  std::string name;
  // Runs after the fork: the base has "c" (3 dimensions, vector "a") and the empty "e".
  std::function<void(Bench&)> change;
  // Called after the change has been made, once for each strategy, because it reads the stored
  // configurations of both branches.
  std::function<Expected(Bench&, PromotionStrategy)> expected;
};

// Every row of the decision table, with the vector checks on each side, under both strategies.
TEST(CollectionPromotionTest, PlansEachCaseUnderBothStrategies) {
  const std::vector<PlanCase> cases = {
      {"both unchanged", [](Bench&) {}, [](Bench&, PromotionStrategy) { return Expected{}; }},
      {"created by the source, vectors and all",
       [](Bench& b) {
         b.create("f", "n", 2);
         b.upsert("f", "n", "x", {1, 2});
       },
       [](Bench& b, PromotionStrategy) {
         // Only the collection row is planned; the vector "x" written to it does not appear among
         // these mutations.
         return Expected{{b.put("n")}, {}};
       }},
      {"metric changed by the source, no vectors anywhere",
       [](Bench& b) { b.recreate("f", "e", 3, Metric::Euclidean); },
       [](Bench& b, PromotionStrategy) {
         // With no vector on either side, nothing was measured under the old metric, and the new
         // configuration can go across.
         return Expected{{b.put("e")}, {}};
       }},
      {"metric changed by the source, the target holds only vectors the source deleted",
       [](Bench& b) { b.recreate("f", "c", 3, Metric::Euclidean); },
       [](Bench& b, PromotionStrategy) {
         // Recreating "c" removed "a" from the source, and the target's "a" has not changed since
         // the fork. No vector of the target's own stands in the way of the new metric.
         return Expected{{b.put("c")}, {}};
       }},
      {"metric changed by the source, the target added a vector",
       [](Bench& b) {
         b.recreate("f", "c", 3, Metric::Euclidean);
         // "b" exists on the target alone, so the deletions made by the source do not cover it.
         b.upsert("default", "c", "b");
       },
       [](Bench& b, PromotionStrategy) {
         // The new metric would take effect over "b", so the put is withheld and the conflict
         // refused under both strategies.
         return Expected{{}, {incompatible(b, "c")}};
       }},
      {"embedding model recorded by the source, the target added a vector",
       [](Bench& b) {
         // Changes the stored configuration but neither dimension nor metric, so the vector the
         // target added still fits and the put goes ahead.
         ASSERT_OK(b.vectors("f").collections().declare_embedding_model(vector_collection("c"),
                                                                        EmbeddingModelId::create("m-1").value()));
         b.upsert("default", "c", "b");
       },
       [](Bench& b, PromotionStrategy) {
         return Expected{{b.put("c")}, {}};
       }},
      {"deleted by the source, the target added a vector",
       [](Bench& b) {
         b.drop("f", "c");
         // The new vector keeps the collection alive on the target: no removal is planned, and no
         // conflict is reported either.
         b.upsert("default", "c", "b");
       },
       [](Bench&, PromotionStrategy) { return Expected{}; }},
      {"deleted by the source, the target holds only vectors the source deleted", [](Bench& b) { b.drop("f", "c"); },
       [](Bench& b, PromotionStrategy) {
         // The only vector on the target is "a", which went with the source's collection, so the
         // collection row can be removed.
         return Expected{{b.remove("c")}, {}};
       }},
      {"dimension changed by the target, the source wrote no vector",
       [](Bench& b) { b.recreate("default", "c", 4, Metric::Cosine); },
       [](Bench&, PromotionStrategy) { return Expected{}; }},
      {"dimension changed by the target, the source re-wrote a vector",
       [](Bench& b) {
         b.recreate("default", "c", 4, Metric::Cosine);
         // Writing "a" again makes it a change of the source's own. Its three values cannot go
         // into a collection that now has four dimensions, whereas without this write the target's
         // new shape simply stands.
         b.upsert("f", "c", "a");
       },
       [](Bench& b, PromotionStrategy) {
         return Expected{{}, {incompatible(b, "c")}};
       }},
      {"deleted by the target, the source wrote no vector", [](Bench& b) { b.drop("default", "c"); },
       [](Bench&, PromotionStrategy) { return Expected{}; }},
      {"deleted by the target, the source re-wrote a vector",
       [](Bench& b) {
         b.drop("default", "c");
         // The re-written vector has no collection to go to on the target. Had the source written
         // nothing, the target's deletion would stand without a conflict, as in the case before.
         b.upsert("f", "c", "a");
       },
       [](Bench& b, PromotionStrategy) {
         return Expected{{}, {incompatible(b, "c")}};
       }},
      {"modified by the source, deleted by the target",
       [](Bench& b) {
         b.recreate("f", "c", 3, Metric::Euclidean);
         b.drop("default", "c");
       },
       [](Bench& b, PromotionStrategy strategy) {
         // Strict reports the divergence and plans no change.
         if (strategy == PromotionStrategy::Strict) return Expected{{}, {modify_delete(b, "c", strategy)}};
         // SourceWins restores the collection with the source's configuration and still lists the
         // conflict, so the caller can see what was overridden.
         return Expected{{b.put("c")}, {modify_delete(b, "c", strategy)}};
       }},
      {"modified by the source, deleted by the target that still holds a vector row",
       [](Bench& b) {
         b.recreate("f", "c", 3, Metric::Euclidean);
         b.drop("default", "c");
         // Leaves a row under "c" on the target after the collection is dropped, so restoring the
         // collection would bring "z" under a metric it was not written for.
         b.raw_vector("default", "c", "z");
       },
       [](Bench& b, PromotionStrategy strategy) {
         if (strategy == PromotionStrategy::Strict) return Expected{{}, {modify_delete(b, "c", strategy)}};
         // The strategy settles the first conflict for the source, but the vector check that
         // follows refuses the put. Both conflicts are listed in that order and no mutation is
         // planned.
         return Expected{{}, {modify_delete(b, "c", strategy), incompatible(b, "c")}};
       }},
      {"deleted by the source, changed by the target",
       [](Bench& b) {
         b.drop("f", "c");
         b.recreate("default", "c", 4, Metric::Cosine);
       },
       [](Bench& b, PromotionStrategy strategy) {
         if (strategy == PromotionStrategy::Strict) return Expected{{}, {modify_delete(b, "c", strategy)}};
         // The source's deletion prevails although the target had given the collection a new
         // dimension. The target holds no vectors after the recreation, so nothing blocks the
         // removal.
         return Expected{{b.remove("c")}, {modify_delete(b, "c", strategy)}};
       }},
      {"changed differently on both sides",
       [](Bench& b) {
         b.recreate("f", "c", 3, Metric::Euclidean);
         b.recreate("default", "c", 3, Metric::DotProduct);
       },
       [](Bench& b, PromotionStrategy) {
         // Two different metrics over one base cannot be merged, and SourceWins does not choose
         // between them.
         return Expected{{}, {incompatible(b, "c")}};
       }},
      {"created on both sides differently",
       [](Bench& b) {
         b.create("f", "n", 2);
         b.create("default", "n", 5);
       },
       [](Bench& b, PromotionStrategy) {
         // "n" is absent from the base, so neither side counts as unchanged; dimensions 2 and 5
         // exclude each other.
         return Expected{{}, {incompatible(b, "n")}};
       }},
      {"changed to the same bytes on both sides",
       [](Bench& b) {
         // Both heads differ from the base but agree with each other, which leaves nothing to
         // write and nothing to report.
         b.recreate("f", "c", 3, Metric::Euclidean);
         b.recreate("default", "c", 3, Metric::Euclidean);
       },
       [](Bench&, PromotionStrategy) { return Expected{}; }},
  };
  for (const auto& c : cases) {
    // Each case has its own database, so no change leaks into the next one.
    Bench bench;
    bench.create("default", "c", 3);
    bench.upsert("default", "c", "a");
    bench.create("default", "e", 3);
    // The fork fixes the base, so it has to come after the shared content and before the case's
    // change. Moved earlier, "c" and "e" would look like additions by the target.
    bench.fork();
    c.change(bench);
    // Both strategies run on the same bench, which relies on planning to leave the branches as
    // they were.
    for (auto strategy : {PromotionStrategy::Strict, PromotionStrategy::SourceWins}) {
      ASSERT_OK_AND_ASSIGN(auto plan, bench.plan(strategy));
      const Expected expected = c.expected(bench, strategy);
      EXPECT_EQ(plan.mutations, expected.mutations) << c.name << " / " << branch::name(strategy);
      EXPECT_EQ(plan.conflicts, expected.conflicts) << c.name << " / " << branch::name(strategy);
    }
  }
}

// A space the promotion removes loses every collection row of the target,
// whatever the base or the source hold there; the base's spaces are planned
// after the given ones, in index order, even when not given.
TEST(CollectionPromotionTest, SpacesBeingDeletedAndSpacesOnlyTheBaseIndexLists) {
  // In "s1" the base has x and y; the source adds z and gives x another metric, while y stays as
  // it was. "c" in "default" is changed as well, to show that an ordinary space is still planned
  // next to a deleted one.
  Bench bench;
  bench.create("default", "x", 2, Metric::Cosine, "s1");
  bench.create("default", "y", 2, Metric::Cosine, "s1");
  bench.create("default", "c", 3);
  bench.fork();
  bench.create("f", "z", 2, Metric::Cosine, "s1");
  // Written out because the bench's drop and recreate helpers work only in the "default" space.
  ASSERT_OK(bench.vectors("f", "s1").collections().delete_collection(vector_collection("x"), true));
  ASSERT_OK(bench.vectors("f", "s1").collections().create_collection(vector_collection("x"),
                                                                     vector_config(2, Metric::Euclidean)));
  bench.recreate("f", "c", 3, Metric::Euclidean);

  ASSERT_OK_AND_ASSIGN(auto plan, bench.plan(PromotionStrategy::Strict, {space("s1")}));
  // In the deleted space the source's changes are ignored: x is removed despite its new metric,
  // unchanged y is removed too, and z, which only the source has, is not put.
  EXPECT_EQ(plan.mutations,
            (std::vector<RowMutation>{bench.put("c"), bench.remove("x", "s1"), bench.remove("y", "s1")}));
  EXPECT_TRUE(plan.conflicts.empty());

  // Given only "s1", "default" still comes from the base's index, after it.
  ASSERT_OK_AND_ASSIGN(auto given, bench.plan_with({space("s1")}, {}, PromotionStrategy::Strict));
  // Without the deletion, x and z are puts and y is left out as unchanged. "s1" comes first here
  // because it was given explicitly.
  EXPECT_EQ(given.mutations,
            (std::vector<RowMutation>{bench.put("x", "s1"), bench.put("z", "s1"), bench.put("c")}));
  // With no spaces given, both come from the base's index, "default" before "s1", so the same
  // three puts appear in another order.
  ASSERT_OK_AND_ASSIGN(auto none_given, bench.plan_with({}, {}, PromotionStrategy::Strict));
  EXPECT_EQ(none_given.mutations,
            (std::vector<RowMutation>{bench.put("c"), bench.put("x", "s1"), bench.put("z", "s1")}));
}

TEST(CollectionPromotionTest, BranchesWithoutAForkLineageHaveNoPlan) {
  Bench bench;
  bench.create("default", "c", 3);
  // Created on its own and not forked, so it shares no branch point with "default", even though
  // both have a collection called "c".
  bench.create_branch("other");
  bench.create("other", "c", 4);
  // SourceWins does not help here: without a base there is no telling which side changed, so the
  // call fails instead of returning conflicts.
  auto refused = bench.plan_with({space("default")}, {}, PromotionStrategy::SourceWins, "other", "default");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.branch_point");
  EXPECT_EQ(refused.error().message(), "no branch point: the two branches are not in a direct fork lineage");
}

// The live keys at a read point: rows deleted before it are gone, rows
// deleted after it are still there.
TEST(CollectionPromotionTest, LiveVectorKeysAtAReadPoint) {
  Bench bench;
  bench.create("default", "c", 3);
  bench.create("default", "e", 3);
  bench.upsert("default", "c", "a");
  // Keeps the result of this write, because its commit version is the point at which both "a" and
  // "b" are live.
  ASSERT_OK_AND_ASSIGN(auto both, bench.vectors("default").writes().upsert(vector_collection("c"), vector_key("b"),
                                                                           vector_embedding({1, 1, 1}), std::nullopt));
  bench.drop("default", "c");
  ASSERT_OK_AND_ASSIGN(
      auto again, bench.vectors("default").collections().create_collection(vector_collection("c"), vector_config(3)));
  // Only "a" is written again, so "b" must stay absent from the latest read even though the
  // collection exists once more.
  bench.upsert("default", "c", "a");

  const auto storage_branch = bench.record("default").storage_branch_id;
  const auto prefix = persistence::encode_vector_collection_entry_prefix(space("default"), vector_collection("c"));
  auto key = [](const std::string& k) {
    return persistence::encode_vector_key(space("default"), vector_collection("c"), vector_key(k));
  };
  // The second read point is one version before the recreation, hence after the drop, and finds no
  // keys. The first lies before the drop and finds both keys, and the latest finds only the "a"
  // written last.
  const struct {
    persistence::ReadSelector read_point;
    std::set<persistence::Bytes> keys;
  } cases[] = {
      {read_at_version(both.commit.version), {key("a"), key("b")}},
      {read_at_version(core::CommitVersion(again.version.get() - 1)), {}},
      {read_latest(), {key("a")}},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(auto keys, live_vector_keys(bench.store(), storage_branch, prefix, c.read_point));
    EXPECT_EQ(keys, c.keys);
  }
  // "e" exists but never had a vector: the scan returns an empty set, not an error.
  const auto empty = persistence::encode_vector_collection_entry_prefix(space("default"), vector_collection("e"));
  ASSERT_OK_AND_ASSIGN(auto none, live_vector_keys(bench.store(), storage_branch, empty, read_latest()));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vector_collection_promotion_test
}  // namespace morvex::engine::data::vector
