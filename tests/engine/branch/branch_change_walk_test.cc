// The changed-key path of compare, preview and promotion against the full
// scans of both branches, over random histories: forks, forks of forks and
// siblings, deletes of branches, puts and deletes of KV entries, documents, events, vectors and
// graph nodes and edges on every side, promotions back and forth under both
// strategies, flushes, compactions and materializations in between, and
// reopens that replay the log. Every comparison, preview and promotion plan
// of every pair of live branches must come out the same both ways, so a
// changed key the walk misses fails it.
#include "engine/branch/branch_workflow_paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/branch/branch_service.h"
#include "engine/branch/branch_workflow_fixture.h"
#include "engine/control/control_bootstrap.h"
#include "engine/data/event/event_service.h"
#include "engine/data/graph/graph_service_test_support.h"
#include "engine/data/json/json_service.h"
#include "engine/data/kv/kv_service.h"
#include "engine/data/vector/vector_artifact_store.h"
#include "engine/data/vector/vector_service.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/vector_service_values.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::branch {
namespace branch_change_walk_test {

// Named one by one: a unity batch may also see another fixture's `name`.
using branch::testing::bytes;
using branch::testing::KvKey;
using branch::testing::name;
using branch::testing::space;
using storage::api::StorageMaintenanceKind;

template <class T>
void expect_same_outcome(const EngineResult<T>& walked, const EngineResult<T>& scanned, const std::string& context) {
  ASSERT_EQ(walked.has_value(), scanned.has_value()) << context << ": "
                                                      << (walked ? scanned.error().to_string()
                                                                 : walked.error().to_string());
  if (!walked) {
    EXPECT_EQ(walked.error().to_string(), scanned.error().to_string()) << context;
  }
}

void expect_same_plans(const EngineResult<PromotionPlan>& walked, const EngineResult<PromotionPlan>& scanned,
                       const std::string& context) {
  expect_same_outcome(walked, scanned, context);
  if (!walked || !scanned) return;
  EXPECT_EQ(walked->branch_point, scanned->branch_point) << context;
  EXPECT_EQ(walked->mutations, scanned->mutations) << context;
  EXPECT_EQ(walked->applied, scanned->applied) << context;
  EXPECT_EQ(walked->deleted, scanned->deleted) << context;
  EXPECT_EQ(walked->conflicts, scanned->conflicts) << context;
}

// One database directory with a random history written into it.
class RandomHistory {
 public:
  RandomHistory(std::string path, uint32_t seed)
      : path_(std::move(path)),
        random_(seed),
        artifacts_(data::vector::VectorArtifactStore::durable_local(std::filesystem::path(path_) / "vector")) {
    open();
  }
  ~RandomHistory() { close(); }

  void open() {
    persistence::PersistenceOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{64} << 20;
    auto opened =
        persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::directory(path_), settings);
    ASSERT_OK(opened);
    store_ = std::move(opened).value();
    ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store_, store_->open_report().created, std::nullopt));
    plane_ = std::make_unique<control::ControlPlane>(std::move(plane));
    service_ = std::make_unique<BranchService>(*store_, *plane_);
  }

  void close() {
    service_.reset();
    plane_.reset();
    store_.reset();
  }

  uint32_t pick(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(random_); }
  const std::string& some_branch() { return branches_[pick(static_cast<uint32_t>(branches_.size()))]; }
  data::DataServiceView view(const std::string& branch, const std::string& in) {
    return data::DataServiceView(*store_, *plane_, name(branch), space(in));
  }

  // A vector upsert or delete in collection "c" (made first where missing);
  // refusals (a key already gone) are part of the history too.
  void vector_step(const std::string& on, const std::string& in, bool remove) {
    data::vector::VectorService vectors(view(on, in), artifacts_);
    const auto collection = test::vector_collection("c");
    ASSERT_OK_AND_ASSIGN(auto info, vectors.collections().collection_info(collection));
    if (!info) ASSERT_OK(vectors.collections().create_collection(collection, test::vector_config(2)));
    const auto key = test::vector_key("v" + std::to_string(pick(6)));
    if (remove) {
      (void)vectors.writes().remove(collection, key);
    } else {
      ASSERT_OK(vectors.writes().upsert(
          collection, key, test::vector_embedding({static_cast<float>(pick(3)) + 1.0f, static_cast<float>(pick(3))}),
          std::nullopt));
    }
  }

  // A node upsert, an edge upsert or a node delete in graph "g" (made first
  // where missing).
  void graph_step(const std::string& on, const std::string& in) {
    namespace gt = data::graph::graph_test;
    data::graph::GraphService graph(view(on, in));
    const auto g = gt::graph_name("g");
    ASSERT_OK_AND_ASSIGN(auto known, graph.catalog().graph_info(g));
    if (!known) ASSERT_OK(graph.catalog().create_graph(g));
    const auto node = gt::node_id("n" + std::to_string(pick(5)));
    const uint32_t what = pick(3);
    if (what == 0) {
      ASSERT_OK(graph.nodes().upsert_node(g, node, gt::node_data(pick(2) == 0 ? R"({"x":1})" : R"({"x":2})")));
    } else if (what == 1) {
      // Edges need both ends.
      const auto other = gt::node_id("n" + std::to_string(pick(5)));
      for (const auto& end : {node, other}) {
        ASSERT_OK_AND_ASSIGN(auto present, graph.nodes().get_node(g, end));
        if (!present) ASSERT_OK(graph.nodes().upsert_node(g, end, gt::node_data()));
      }
      ASSERT_OK(graph.edges().upsert_edge(g, node, gt::edge_type("t"), other, gt::edge_data(static_cast<double>(pick(3)))));
    } else {
      (void)graph.nodes().delete_node(g, node);
    }
  }

  // One random write, fork, promotion, maintenance run or reopen.
  void step() {
    const std::string& on = some_branch();
    const std::string in = pick(3) == 0 ? "s2" : "default";
    const uint32_t roll = pick(100);
    if (roll < 27) {
      data::kv::KvService kv(view(on, in));
      ASSERT_OK(kv.put(KvKey::from_text("k" + std::to_string(pick(30))).value(),
                       bytes("v" + std::to_string(pick(4)))));
    } else if (roll < 37) {
      data::kv::KvService kv(view(on, in));
      ASSERT_OK(kv.remove(KvKey::from_text("k" + std::to_string(pick(30))).value()));
    } else if (roll < 44) {
      data::json::JsonService docs(view(on, in));
      ASSERT_OK(docs.writes().set_or_create(data::json::JsonDocumentId::create("d" + std::to_string(pick(10))).value(),
                                            data::json::JsonPath::root(), nlohmann::json{{"v", pick(3)}}));
    } else if (roll < 48) {
      data::json::JsonService docs(view(on, in));
      ASSERT_OK(
          docs.writes().delete_document(data::json::JsonDocumentId::create("d" + std::to_string(pick(10))).value()));
    } else if (roll < 51) {
      data::event::EventService events(view(on, in));
      ASSERT_OK(events.append(data::event::EventType::create("tick").value(),
                              data::event::EventPayload::create(nlohmann::json{{"v", pick(3)}}).value()));
    } else if (roll < 56) {
      vector_step(on, in, pick(3) == 0);
    } else if (roll < 63) {
      graph_step(on, in);
    } else if (roll < 68) {
      if (branches_.size() >= 6) return;
      const std::string child = "b" + std::to_string(++forks_);
      ASSERT_OK(service_->fork_current(name(on), name(child)));
      branches_.push_back(child);
    } else if (roll < 78) {
      const std::string target = some_branch();
      const auto strategy = pick(2) == 0 ? PromotionStrategy::Strict : PromotionStrategy::SourceWins;
      check_pair(on, target);
      // Refusals (no branch point, strict conflicts) are part of the history too.
      (void)service_->promote(name(on), name(target), strategy);
    } else if (roll < 80) {
      // A branch that forks still depend on is refused; a deleted one
      // leaves its record in the catalog.
      if (on == "default") return;
      const std::string doomed = on;
      if (service_->remove(name(doomed))) std::erase(branches_, doomed);
    } else if (roll < 95) {
      static constexpr std::array<StorageMaintenanceKind, 3> kKinds = {
          StorageMaintenanceKind::Flush, StorageMaintenanceKind::Compaction, StorageMaintenanceKind::Materialization};
      const auto record = plane_->active_record(name(on)).value();
      // Nothing to do is an answer too; only the comparisons after it matter.
      (void)store_->runtime().maintenance(
          storage::api::StorageMaintenanceRequest{record.storage_branch_id, kKinds[pick(3)]});
    } else {
      close();
      open();
    }
  }

  // Compare, both previews and both promotion plans of (a, b) the two ways.
  void check_pair(const std::string& a, const std::string& b) {
    const auto first = plane_->active_record(name(a)).value();
    const auto second = plane_->active_record(name(b)).value();
    const std::string context = a + " vs " + b + " after " + std::to_string(steps_) + " steps";
    const BranchCatalog& catalog = plane_->catalog();
    if (shared_state_version(catalog, first, second)) {
      ++walkable_pairs_;
      // Forks of forks and siblings: walked though neither is the other's fork.
      if (!direct_fork_version(first, second)) ++walkable_distant_pairs_;
    }
    auto walked =
        compare_branches_along(*store_, catalog, first, second, std::nullopt, ComparisonPath::ChangedKeys);
    auto scanned = compare_branches_along(*store_, catalog, first, second, std::nullopt, ComparisonPath::FullScan);
    expect_same_outcome(walked, scanned, "compare " + context);
    if (walked && scanned) {
      EXPECT_EQ(*walked, *scanned) << "compare " + context;
      for (const auto& entry : walked->spaces) compared_.insert(entry.capability);
    }
    for (auto strategy : {PromotionStrategy::Strict, PromotionStrategy::SourceWins}) {
      auto previewed = preview_branches_along(*store_, first, second, strategy, ComparisonPath::ChangedKeys);
      auto previewed_whole = preview_branches_along(*store_, first, second, strategy, ComparisonPath::FullScan);
      expect_same_outcome(previewed, previewed_whole, "preview " + context);
      if (previewed && previewed_whole) {
        EXPECT_EQ(*previewed, *previewed_whole) << "preview " + context;
      }
      expect_same_plans(plan_promotion_along(*store_, first, second, strategy, ComparisonPath::ChangedKeys),
                        plan_promotion_along(*store_, first, second, strategy, ComparisonPath::FullScan),
                        "promotion plan " + context);
    }
  }

  void run(int steps) {
    for (steps_ = 0; steps_ < steps; ++steps_) {
      step();
      if (::testing::Test::HasFatalFailure()) return;
      if (steps_ % 10 != 9) continue;
      for (const auto& a : branches_) {
        for (const auto& b : branches_) {
          check_pair(a, b);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }

  uint64_t walkable_pairs() const { return walkable_pairs_; }
  uint64_t walkable_distant_pairs() const { return walkable_distant_pairs_; }
  bool compared(ComparedCapability capability) const { return compared_.contains(capability); }

 private:
  std::string path_;
  std::mt19937 random_;
  data::vector::VectorArtifactStore artifacts_;
  std::unique_ptr<persistence::StoragePersistence> store_;
  std::unique_ptr<control::ControlPlane> plane_;
  std::unique_ptr<BranchService> service_;
  std::vector<std::string> branches_{"default"};
  int forks_ = 0;
  int steps_ = 0;
  uint64_t walkable_pairs_ = 0;
  uint64_t walkable_distant_pairs_ = 0;
  std::set<ComparedCapability> compared_;
};

class BranchChangeWalkModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BranchChangeWalkModelTest, WalkedWorkflowsEqualFullScans) {
  morvex::testing::ScopedTempDir dir;
  RandomHistory history((dir.path() / "db").string(), GetParam());
  history.run(160);
  // The walk must have been taken, not only the fallback.
  EXPECT_GT(history.walkable_pairs(), 20u);
  EXPECT_GT(history.walkable_distant_pairs(), 5u);
  // Every model the history writes showed up in some difference.
  for (auto capability : {ComparedCapability::Kv, ComparedCapability::Json, ComparedCapability::Event,
                          ComparedCapability::Vector, ComparedCapability::GraphNode, ComparedCapability::GraphEdge}) {
    EXPECT_TRUE(history.compared(capability)) << name(capability);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BranchChangeWalkModelTest, ::testing::Values(7u, 1234u, 99991u));

}  // namespace branch_change_walk_test
}  // namespace morvex::engine::branch
