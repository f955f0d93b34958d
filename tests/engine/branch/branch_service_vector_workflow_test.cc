/*
 * Checks how branch comparison, preview and promotion treat vectors and the collections that hold
 * them. Each test builds a starting state on `default`, forks it to `f`, changes one or both sides
 * and then calls the branch service, so what stood at the fork is the base of the three-way
 * decisions. Expected identities and values are built as bytes by the free helpers, and the
 * fixture's readers look at the target through its own vector service. Shared history must be
 * written before the fork, since a later write counts as a change of one side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/branch/branch_service.h"
#include "engine/branch/branch_workflow_fixture.h"
#include "engine/data/vector/vector_collection_record.h"
#include "engine/data/vector/vector_record.h"
#include "fixtures/engine_values.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::branch {
namespace branch_service_vector_workflow_test {
namespace {

using namespace branch::testing;
// Other test files of a batch may bring the shared fixtures' helpers of the same names.
using branch::testing::name;
using branch::testing::space;
using data::vector::VectorDistanceMetric;
using data::vector::VectorService;
using test::vector_collection;
using test::vector_config;
using test::vector_embedding;
using test::vector_key;

// The identity of a vector (collection, key) or, with no key, of a collection.
EntityBytes identity(const std::string& collection, const std::string& key = "") {
  // The length byte keeps pairs apart that would otherwise run together: ("ab", "c") gives 00 02
  // 61 62 63 and ("a", "bc") gives 00 01 61 62 63. With no key the result is the bare prefix of
  // the collection's vectors, so identity("c") is 00 01 63. The length has one byte, so collection
  // names here must stay within 255 bytes.
  EntityBytes out = {0x00, static_cast<uint8_t>(collection.size())};
  out.insert(out.end(), collection.begin(), collection.end());
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

// What a preview or promotion reports for a vector: its embedding and metadata.
EntityBytes payload(std::vector<float> values) {
  // Goes through the real record encoding and takes the payload out of it, so the expectation
  // follows the stored format. Collection, key and revision are fixed fillers: the tests compare
  // this payload with vectors such as `x` in `n`, which holds only if those three fields do not
  // show in it.
  auto stored = data::vector::encode_vector_record(data::vector::VectorRecord{.collection = vector_collection("c"),
                                                                              .key = vector_key("k"),
                                                                              .vector_revision = 1,
                                                                              .embedding = vector_embedding(values),
                                                                              .metadata = std::nullopt});
  return data::vector::stored_record_payload(stored.value()).value();
}

// The bytes a collection conflict carries as its source or target value. The name is part of the
// encoding call, so it must be the name of the collection under test.
EntityBytes stored_config(const std::string& collection, uint64_t dimension, VectorDistanceMetric metric) {
  return data::vector::encode_collection_config(vector_collection(collection), vector_config(dimension, metric))
      .value();
}

// Gives each test a new database and a branch service on it. The helpers take a branch name first
// and use the space `default` unless told otherwise, which keeps writes to the two sides of a fork
// next to each other in a test.
class VectorWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(db_, Database::open_cache(small_settings()));
    ASSERT_OK_AND_ASSIGN(auto branches, db_->branches());
    branches_ = std::make_unique<BranchService>(std::move(branches));
  }

  // Opens a service for each call instead of keeping one, so a helper can switch branch and space
  // freely and does not hold a handle across a promotion.
  VectorService vectors(const std::string& branch, const std::string& in = "default") {
    return db_->vector(name(branch), space(in)).value();
  }
  void create(const std::string& branch, const std::string& collection, uint64_t dimension,
              VectorDistanceMetric metric = VectorDistanceMetric::Cosine, const std::string& in = "default") {
    ASSERT_OK(vectors(branch, in)
                  .collections()
                  .create_collection(vector_collection(collection), vector_config(dimension, metric)));
  }
  // The collection may still hold vectors; `old` in the comparison test does when it is dropped.
  // Only the space `default` is reached.
  void drop(const std::string& branch, const std::string& collection) {
    ASSERT_OK(vectors(branch).collections().delete_collection(vector_collection(collection), true));
  }
  // Returns the version of the commit that wrote the vector, which the comparison test expects to
  // see again as the entity's version.
  uint64_t upsert(const std::string& branch, const std::string& collection, const std::string& key,
                  std::vector<float> values, const std::string& in = "default") {
    auto written =
        vectors(branch, in)
            .writes()
            .upsert(vector_collection(collection), vector_key(key), vector_embedding(std::move(values)), std::nullopt);
    // A fatal gtest assertion can only stand in a function returning void, so the helpers with a
    // result record a failure and go on with a fallback, here version 0.
    EXPECT_TRUE(written.has_value());
    return written ? written->commit.version.get() : 0;
  }
  std::optional<std::vector<float>> embedding_on(const std::string& branch, const std::string& collection,
                                                 const std::string& key, const std::string& in = "default") {
    auto found = vectors(branch, in).reads().get_versioned(vector_collection(collection), vector_key(key));
    EXPECT_TRUE(found.has_value());
    // Two layers: the outer one says whether the read worked, the inner one whether the vector
    // exists. Both give nullopt, but only a failed read also marks the test as failed, so a test
    // can expect nullopt for an absent vector.
    if (!found || !found->has_value()) return std::nullopt;
    return (*found)->entry.embedding;
  }
  // A collection that does not exist comes back as nullopt without failing the test; only a read
  // error does that.
  std::optional<data::vector::VectorCollectionInfo> collection_on(const std::string& branch,
                                                                  const std::string& collection,
                                                                  const std::string& in = "default") {
    auto info = vectors(branch, in).collections().collection_info(vector_collection(collection));
    EXPECT_TRUE(info.has_value());
    if (!info) return std::nullopt;
    return *info;
  }
  // Fixes the base: everything on `default` up to here is common to both branches.
  void fork() { ASSERT_OK(branches_->fork_current(name("default"), name("f"))); }

  // Declared before branches_ so that it is destroyed after it, as members go in reverse order of
  // declaration.
  std::unique_ptr<Database> db_;
  std::unique_ptr<BranchService> branches_;
};

// Vectors are compared by stored bytes (a re-write with equal values is a
// change), collections as one entity each.
TEST_F(VectorWorkflowTest, CompareReportsVectorsAndCollections) {
  create("default", "c", 2);
  upsert("default", "c", "a", {1, 0});
  upsert("default", "c", "b", {0, 1});
  create("default", "old", 2);
  upsert("default", "old", "o", {1, 1});
  fork();
  const uint64_t changed = upsert("f", "c", "a", {2, 0});
  // Same values as before the fork, so only the write itself can make `b` show up as modified.
  const uint64_t rewritten = upsert("f", "c", "b", {0, 1});
  create("f", "n", 3);
  const uint64_t added = upsert("f", "n", "x", {1, 2, 3});
  drop("f", "old");

  // `default` is side A and `f` side B, so "added" means present only on `f` and "removed" present
  // only on `default`.
  ASSERT_OK_AND_ASSIGN(auto comparison, branches_->compare(name("default"), name("f"), std::nullopt));
  ASSERT_EQ(comparison.spaces.size(), 2u);
  const auto& vectors_entry = comparison.spaces[0];
  EXPECT_EQ(vectors_entry.capability, ComparedCapability::Vector);
  EXPECT_EQ(vectors_entry.added, (std::vector<ComparedEntity>{{identity("n", "x"), added}}));
  // The size is asserted first because the next line indexes the list. Only the identity is
  // checked here, not the version of the removed row.
  ASSERT_EQ(vectors_entry.removed.size(), 1u);
  EXPECT_EQ(vectors_entry.removed[0].identity, identity("old", "o"));
  EXPECT_EQ(vectors_entry.modified,
            (std::vector<ComparedEntity>{{identity("c", "a"), changed}, {identity("c", "b"), rewritten}}));
  // Collections form an entry of their own after the vectors of the same space, with identities
  // that carry no key.
  const auto& collections_entry = comparison.spaces[1];
  EXPECT_EQ(collections_entry.capability, ComparedCapability::VectorCollection);
  ASSERT_EQ(collections_entry.added.size(), 1u);
  EXPECT_EQ(collections_entry.added[0].identity, identity("n"));
  ASSERT_EQ(collections_entry.removed.size(), 1u);
  EXPECT_EQ(collections_entry.removed[0].identity, identity("old"));
  // New vectors in `c` do not count as a change of `c` itself; its configuration is the same on
  // both branches.
  EXPECT_TRUE(collections_entry.modified.empty());
}

// Vector conflicts come from the three-way comparison and report payloads;
// collection conflicts follow them and stay refused under "source_wins".
TEST_F(VectorWorkflowTest, PreviewReportsVectorAndCollectionConflicts) {
  create("default", "c", 2);
  upsert("default", "c", "a", {1, 0});
  create("default", "e", 2);
  fork();
  upsert("f", "c", "a", {2, 0});
  upsert("default", "c", "a", {3, 0});
  // Each side drops and recreates `e` with the same dimension but its own metric. It stays empty
  // throughout, so the conflict on it can only come from the configurations.
  drop("f", "e");
  create("f", "e", 2, VectorDistanceMetric::Euclidean);
  drop("default", "e");
  create("default", "e", 2, VectorDistanceMetric::DotProduct);

  // A preview leaves both branches as they are, so the second strategy sees the same state as the
  // first.
  for (auto strategy : {PromotionStrategy::Strict, PromotionStrategy::SourceWins}) {
    ASSERT_OK_AND_ASSIGN(auto preview, branches_->preview(name("f"), name("default"), strategy));
    // Only the vector conflict's result follows the strategy; the entry for `e` below is Refused
    // in both rounds.
    const auto follows = strategy == PromotionStrategy::Strict ? ConflictStrategyResult::Refused
                                                               : ConflictStrategyResult::SourceWins;
    // In each entry the source's value comes before the target's: {2, 0} was written on `f`, {3,
    // 0} on `default`. The collection conflict is reported under Vector too, unlike in a
    // comparison, and is told apart by its identity without a key.
    const std::vector<PreviewConflict> expected = {
        {ComparedCapability::Vector, "default", identity("c", "a"), payload({2, 0}), payload({3, 0}),
         ConflictKind::ValueDivergence, follows},
        {ComparedCapability::Vector, "default", identity("e"),
         stored_config("e", 2, VectorDistanceMetric::Euclidean),
         stored_config("e", 2, VectorDistanceMetric::DotProduct), ConflictKind::IncompatibleCollection,
         ConflictStrategyResult::Refused},
    };
    EXPECT_EQ(preview.conflicts, expected) << name(strategy);
    EXPECT_EQ(preview.coverage.derived_state,
              (std::vector<DerivedStateReport>{{ComparedCapability::Vector, DerivedStateDisposition::Current}}));
    EXPECT_EQ(preview.coverage.capabilities_covered,
              (std::vector<ComparedCapability>{ComparedCapability::Kv, ComparedCapability::Json,
                                               ComparedCapability::Vector}));
  }
}

// A promotion writes the source's vectors and its collection changes in one
// commit, and the target's vector service reads and searches them.
TEST_F(VectorWorkflowTest, PromoteCarriesVectorsAndCollections) {
  create("default", "c", 2);
  upsert("default", "c", "a", {1, 0});
  fork();
  upsert("f", "c", "a", {2, 0});
  // Changes the configuration of `c` on the source only. No vector is touched by it, so it does
  // not appear in the applied list and is checked through collection_on.
  ASSERT_OK(vectors("f").collections().declare_embedding_model(vector_collection("c"),
                                                               data::vector::EmbeddingModelId::create("m-1").value()));
  create("f", "n", 3);
  upsert("f", "n", "x", {1, 0, 0});
  upsert("f", "n", "y", {0, 1, 0});
  // A change of the target alone, on a key the source never wrote. It is no conflict and has to
  // survive the promotion.
  upsert("default", "c", "b", {0, 1});

  ASSERT_OK_AND_ASSIGN(auto outcome, branches_->promote(name("f"), name("default"), PromotionStrategy::Strict));
  EXPECT_TRUE(outcome.conflicts.empty());
  // Lists vectors only, by identity: neither the new collection `n` nor the model declared on `c`
  // has an entry. `c` sorts before `n` because both have the length byte 01 and then differ in the
  // name.
  EXPECT_EQ(outcome.applied, (std::vector<PromotedEntity>{
                                 {ComparedCapability::Vector, "default", identity("c", "a"), payload({2, 0})},
                                 {ComparedCapability::Vector, "default", identity("n", "x"), payload({1, 0, 0})},
                                 {ComparedCapability::Vector, "default", identity("n", "y"), payload({0, 1, 0})},
                             }));
  EXPECT_EQ(outcome.coverage.derived_state,
            (std::vector<DerivedStateReport>{{ComparedCapability::Vector, DerivedStateDisposition::Current}}));
  // Must be fatal, since the version is dereferenced further down.
  ASSERT_TRUE(outcome.target_version.has_value());

  auto c = collection_on("default", "c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->embedding_model, data::vector::EmbeddingModelId::create("m-1").value());
  // `a` from the source plus `b`, which the target added after the fork.
  EXPECT_EQ(c->count, 2u);
  // The collection's own record was rewritten by the promotion commit, so it carries that commit's
  // version.
  EXPECT_EQ(c->version, *outcome.target_version);
  auto n = collection_on("default", "n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->dimension, 3u);
  EXPECT_EQ(embedding_on("default", "c", "a"), (std::vector<float>{2, 0}));
  EXPECT_EQ(embedding_on("default", "c", "b"), (std::vector<float>{0, 1}));
  // `n` uses the cosine metric, under which {0, 1, 0} matches `y` exactly and is orthogonal to
  // `x`. With a limit of 1 only `y` may come back.
  ASSERT_OK_AND_ASSIGN(auto found, vectors("default").queries().query(vector_collection("n"),
                                                                      vector_embedding({0, 1, 0}), 1, std::nullopt));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key, "y");

  // The next round starts from the promoted state: nothing left to carry.
  ASSERT_OK_AND_ASSIGN(auto again, branches_->promote(name("f"), name("default"), PromotionStrategy::Strict));
  // No target version means that no commit was made.
  EXPECT_FALSE(again.target_version.has_value());
  EXPECT_TRUE(again.applied.empty());
}

// A metric change the target's own vectors would not survive refuses the
// promotion under both strategies, and nothing is written.
TEST_F(VectorWorkflowTest, IncompatibleCollectionRefusesUnderBothStrategies) {
  create("default", "c", 2);
  upsert("default", "c", "a", {1, 0});
  fork();
  // Dropping `c` also takes `a` away on the source. The target has not changed `a` since the fork,
  // so this deletion is no conflict of its own.
  drop("f", "c");
  create("f", "c", 2, VectorDistanceMetric::Euclidean);
  upsert("f", "c", "z", {5, 5});
  // Leaves the target with vectors written under the cosine configuration, `a` and `b`, when the
  // source's Euclidean one arrives.
  upsert("default", "c", "b", {0, 1});
  // Taken as a copy, so it can be compared with the branch record after both refusals.
  const auto before = db_->control_plane().active_record(name("default")).value();

  for (auto strategy : {PromotionStrategy::Strict, PromotionStrategy::SourceWins}) {
    auto refused = branches_->promote(name("f"), name("default"), strategy);
    ASSERT_FALSE(refused.has_value()) << name(strategy);
    EXPECT_EQ(refused.error().code(), "conflict.engine.promotion");
    // The one conflict is the collection. `z` exists only on the source and `b` only on the
    // target, so neither vector collides.
    EXPECT_EQ(refused.error().message(), "promotion of `f` into `default` refused: 1 conflict(s)");
  }
  EXPECT_EQ(db_->control_plane().active_record(name("default")).value(), before);
  auto c = collection_on("default", "c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->metric, VectorDistanceMetric::Cosine);
  // `a` and `b` are both still there: the source's deletion of `a` was held back along with the
  // rest.
  EXPECT_EQ(c->count, 2u);
  EXPECT_EQ(embedding_on("default", "c", "z"), std::nullopt);
}

// Source modified, target deleted: "strict" refuses both the vector's and
// the collection's modify-delete conflicts; "source_wins" writes the
// source's collection and vectors back and reports both.
TEST_F(VectorWorkflowTest, ModifyDeleteIsCarriedOverUnderSourceWins) {
  create("default", "c", 2);
  upsert("default", "c", "a", {1, 0});
  fork();
  upsert("f", "c", "a", {2, 0});
  drop("f", "c");
  create("f", "c", 2, VectorDistanceMetric::Euclidean);
  upsert("f", "c", "a", {4, 0});
  // With `c` gone, the target keeps no vectors that a change of metric could clash with. The
  // conflict is therefore a modify-delete one, which "source_wins" may override, and not an
  // incompatible collection.
  drop("default", "c");

  auto refused = branches_->promote(name("f"), name("default"), PromotionStrategy::Strict);
  ASSERT_FALSE(refused.has_value());
  // One conflict for the vector `a` and one for the collection `c`.
  EXPECT_EQ(refused.error().message(), "promotion of `f` into `default` refused: 2 conflict(s)");

  ASSERT_OK_AND_ASSIGN(auto outcome, branches_->promote(name("f"), name("default"), PromotionStrategy::SourceWins));
  ASSERT_EQ(outcome.conflicts.size(), 2u);
  EXPECT_EQ(outcome.conflicts[0].identity, identity("c", "a"));
  EXPECT_EQ(outcome.conflicts[0].kind, ConflictKind::ModifyDeleteDivergence);
  // The target value is empty because the target dropped the collection, while the source value is
  // its recreated configuration.
  EXPECT_EQ(outcome.conflicts[1],
            (PreviewConflict{ComparedCapability::Vector, "default", identity("c"),
                             stored_config("c", 2, VectorDistanceMetric::Euclidean), std::nullopt,
                             ConflictKind::ModifyDeleteDivergence, ConflictStrategyResult::SourceWins}));
  auto c = collection_on("default", "c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->metric, VectorDistanceMetric::Euclidean);
  // The value written after the collection was recreated, not the {2, 0} from before the drop.
  EXPECT_EQ(embedding_on("default", "c", "a"), (std::vector<float>{4, 0}));
}

// A space the source deleted goes from the target with its collections and vectors.
TEST_F(VectorWorkflowTest, DeletedSpaceTakesItsCollectionsAlong) {
  create("default", "x", 2, VectorDistanceMetric::Cosine, "s1");
  upsert("default", "x", "v", {1, 0}, "s1");
  fork();
  ASSERT_OK_AND_ASSIGN(auto spaces, db_->spaces(name("f")));
  // Removes the space while it still holds collection `x` and its vector.
  ASSERT_OK(spaces.remove(space("s1"), true));

  ASSERT_OK_AND_ASSIGN(auto outcome, branches_->promote(name("f"), name("default"), PromotionStrategy::Strict));
  // Only the vector is listed, without a value. The collection goes as well but has no entry, so
  // it is checked separately below.
  EXPECT_EQ(outcome.deleted, (std::vector<PromotedEntity>{
                                 {ComparedCapability::Vector, "s1", identity("x", "v"), std::nullopt}}));
  ASSERT_OK_AND_ASSIGN(auto on_target, db_->spaces(name("default")));
  ASSERT_OK_AND_ASSIGN(auto exists, on_target.exists(space("s1")));
  EXPECT_FALSE(exists);
  // Reading through the removed space must still succeed and find nothing, because collection_on
  // fails the test on an error.
  EXPECT_EQ(collection_on("default", "x", "s1"), std::nullopt);
}

}  // namespace
}  // namespace branch_service_vector_workflow_test
}  // namespace morvex::engine::branch
