#include "engine/api/admin_service.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/api/database.h"
#include "engine/branch/branch_identity.h"
#include "engine/branch/branch_service.h"
#include "engine/control/control_bootstrap.h"
#include "engine/data/data_service_view.h"
#include "engine/persistence/row_key.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::engine::api {
namespace {

using control::ControlComponentStatus;
using control::ControlHealthLevel;
using data::kv::ProductSpace;
using persistence::RowAddress;
using persistence::RowClass;

using test::expect_error;
using test::name;
using test::space;

constexpr uint64_t kBudget = uint64_t{64} << 20;

template <class T>
T must(diagnostics::EngineResult<T> result) {
  EXPECT_TRUE(result.has_value());
  return std::move(result).value();
}

TEST(AdminServiceTest, MemoryBudgetKinds) {
  using storage::api::StorageBudgetSource;
  struct Case {
    StorageBudgetSource source;
    AdminMemoryBudget expected;
  };
  const Case cases[] = {
      {StorageBudgetSource::Explicit, {kBudget, AdminMemoryBudgetSource::Explicit, std::nullopt}},
      {StorageBudgetSource::HostDerived, {kBudget, AdminMemoryBudgetSource::DerivedFromHost, 4 * kBudget}},
      {StorageBudgetSource::Default, {kBudget, AdminMemoryBudgetSource::FixedDefault, std::nullopt}},
  };
  for (const auto& c : cases) {
    storage::api::StorageOpenReport report;
    report.budget_source = c.source;
    report.budget_total_bytes = kBudget;
    report.usable_host_bytes = 4 * kBudget;
    EXPECT_EQ(memory_budget_of(report), c.expected) << name(c.expected.source);
  }
}

TEST(AdminServiceTest, CacheDatabaseInfoConfigAndValues) {
  DatabaseOpenSettings settings;
  settings.memory_budget_bytes = kBudget;
  settings.default_branch = name("main");
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(settings));
  ASSERT_OK_AND_ASSIGN(auto admin, db->admin());
  EXPECT_EQ(admin.ping(), "1.2.5");

  ASSERT_OK_AND_ASSIGN(auto info, admin.info(std::nullopt));
  EXPECT_EQ(info, (AdminDatabaseInfo{.memory_budget = {kBudget, AdminMemoryBudgetSource::Explicit, std::nullopt},
                                     .version = "1.2.5",
                                     .default_branch = name("main"),
                                     .branch_count = 1,
                                     .space_count = 1,
                                     .target = DatabaseOpenKind::Cache,
                                     .created = true,
                                     .durable = false,
                                     .open = true,
                                     .wal_set_aside = std::nullopt}));
  EXPECT_EQ(admin.config(), (AdminConfigSummary{name("main"), DatabaseOpenKind::Cache, true, false}));
  expect_error(admin.info(name("nope")), "not_found.engine.branch", "branch `nope` does not exist");

  const std::vector<std::pair<std::string, std::optional<std::string>>> values = {
      {"default_branch", "main"}, {"\u3000Default_Branch\t", "main"}, {"created", "true"},
      {"DURABLE", "false"},       {"  TARGET ", "cache"},             {"targets", std::nullopt},
      {"tärget", std::nullopt},   {"", std::nullopt}};
  for (const auto& [key, expected] : values) {
    auto value = admin.config_value(key);
    if (key.empty()) {
      expect_error(value, "invalid_argument.engine.config_key", "config key must not be empty");
      continue;
    }
    ASSERT_OK(value);
    EXPECT_EQ(*value, expected) << key;
  }
  expect_error(admin.config_value(" \n\u00a0"), "invalid_argument.engine.config_key", "config key must not be empty");

  // With no budget given the report says where the storage's budget came from.
  ASSERT_OK_AND_ASSIGN(auto derived_db, Database::open_cache(DatabaseOpenSettings{}));
  ASSERT_OK_AND_ASSIGN(auto derived, must(derived_db->admin()).info(std::nullopt));
  EXPECT_EQ(derived.memory_budget, memory_budget_of(derived_db->open_report().storage));
  EXPECT_NE(derived.memory_budget.source, AdminMemoryBudgetSource::Explicit);
  EXPECT_GT(derived.memory_budget.total_bytes, 0u);
  EXPECT_EQ(derived.memory_budget.usable_host_bytes.has_value(),
            derived.memory_budget.source == AdminMemoryBudgetSource::DerivedFromHost);

  ASSERT_OK(db->close());
  expect_error(db->admin(), "failed_precondition.engine.runtime_closed",
               "database handle is closed and cannot accept operations");
}

TEST(AdminServiceTest, DurableDatabaseInfoAcrossReopen) {
  morvex::testing::ScopedTempDir dir;
  const auto path = (dir.path() / "db").string();
  DatabaseOpenSettings settings;
  settings.memory_budget_bytes = kBudget;
  for (const bool created : {true, false}) {
    ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path, settings));
    ASSERT_OK_AND_ASSIGN(auto admin, db->admin());
    ASSERT_OK_AND_ASSIGN(auto info, admin.info(name("default")));
    EXPECT_EQ(info.target, DatabaseOpenKind::DurableLocal);
    EXPECT_EQ(info.created, created);
    EXPECT_TRUE(info.durable);
    EXPECT_TRUE(info.open);
    EXPECT_EQ(info.memory_budget.source, AdminMemoryBudgetSource::Explicit);
    EXPECT_EQ(admin.config_value(" Target").value(), "durable_local");
    EXPECT_EQ(admin.config_value("created").value(), created ? "true" : "false");
    EXPECT_EQ(admin.config_value("durable").value(), "true");
    ASSERT_OK_AND_ASSIGN(auto metrics, admin.metrics(std::nullopt));
    EXPECT_EQ(metrics, (AdminMetricsSummary{1, 1, ControlHealthLevel::Healthy, DatabaseOpenKind::DurableLocal, true,
                                            true}));
    ASSERT_OK(db->close());
  }
}

// The admin view over a bridge and control plane of its own, so tests can
// write through the data services, damage control rows and check that the
// admin calls leave every row as it was.
class AdminStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    persistence::PersistenceOpenSettings settings;
    settings.memory_budget_bytes = kBudget;
    auto opened = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), settings);
    ASSERT_OK(opened);
    store_ = std::move(opened).value();
    ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store_, true, std::nullopt));
    plane_ = std::make_unique<control::ControlPlane>(std::move(plane));
  }

  AdminService admin() {
    return AdminService(*store_, *plane_, artifacts_,
                        AdminOpenFacts{.memory_budget = memory_budget_of(store_->open_report().storage),
                                       .wal_set_aside = std::nullopt,
                                       .target = DatabaseOpenKind::Cache,
                                       .created = true,
                                       .durable = false,
                                       .open = true});
  }

  data::DataServiceView view(const std::string& branch, const std::string& in_space) {
    return data::DataServiceView(*store_, *plane_, name(branch), space(in_space));
  }

  core::BranchId storage_branch(const std::string& branch) {
    return plane_->active_record(name(branch)).value().storage_branch_id;
  }

  // Every row version of the given storage branches, all classes.
  using Rows = std::map<std::tuple<size_t, int, std::vector<uint8_t>>,
                        std::tuple<std::optional<std::vector<uint8_t>>, uint64_t, bool>>;
  Rows all_rows(const std::vector<core::BranchId>& branches) {
    Rows rows;
    for (size_t b = 0; b < branches.size(); ++b) {
      const auto& branch = branches[b];
      for (size_t c = 0; c < persistence::kRowClassCount; ++c) {
        auto scanned = store_->scan_range(branch, static_cast<RowClass>(c), std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt);
        EXPECT_TRUE(scanned.has_value());
        if (!scanned) continue;
        for (auto& row : *scanned) {
          rows.emplace(std::tuple{b, static_cast<int>(c), row.key},
                       std::tuple{row.value, row.commit_version, row.tombstone});
        }
      }
    }
    return rows;
  }

  std::unique_ptr<persistence::StoragePersistence> store_;
  std::unique_ptr<control::ControlPlane> plane_;
  data::vector::VectorArtifactStore artifacts_ = data::vector::VectorArtifactStore::in_memory();
};

TEST_F(AdminStoreTest, DescribeCountsEveryModelPerBranchAndSpace) {
  ASSERT_OK(branch::BranchService(*store_, *plane_).create(name("feature")));
  struct Fill {
    std::string branch;
    std::string in_space;
    int kv, json, events, vectors, nodes;
  };
  const Fill fills[] = {{"default", "default", 3, 2, 4, 2, 3}, {"default", "s2", 1, 0, 0, 0, 2},
                        {"feature", "default", 0, 5, 1, 1, 0}};
  for (const auto& f : fills) {
    data::kv::KvService kv(view(f.branch, f.in_space));
    for (int i = 0; i < f.kv; ++i) ASSERT_OK(kv.put(test::key("k" + std::to_string(i)), {1}));
    data::json::JsonService json(view(f.branch, f.in_space));
    for (int i = 0; i < f.json; ++i) {
      ASSERT_OK(
          json.writes().set_or_create(test::id("d" + std::to_string(i)), test::path("$"), nlohmann::json{{"i", i}}));
    }
    data::event::EventService events(view(f.branch, f.in_space));
    for (int i = 0; i < f.events; ++i) {
      ASSERT_OK(events.append(data::event::EventType::create("tick").value(),
                              data::event::EventPayload::create(nlohmann::json{{"i", i}}).value()));
    }
    data::vector::VectorService vectors(view(f.branch, f.in_space), artifacts_);
    if (f.vectors > 0) {
      for (const std::string collection : {"b_vectors", "a_vectors"}) {
        auto named = data::vector::VectorCollectionName::create(collection).value();
        ASSERT_OK(vectors.collections().create_collection(
            named, data::vector::VectorConfig::create(2, data::vector::VectorDistanceMetric::Euclidean).value()));
        // The second collection gets one vector more, so the counts differ.
        const int count = f.vectors + (collection == "a_vectors" ? 1 : 0);
        for (int i = 0; i < count; ++i) {
          ASSERT_OK(vectors.writes().upsert(named, data::vector::VectorKey::create("v" + std::to_string(i)).value(),
                                            data::vector::VectorEmbedding::create({1.0f, float(i)}).value(),
                                            std::nullopt));
        }
      }
    }
    data::graph::GraphService graphs(view(f.branch, f.in_space));
    if (f.nodes > 0) {
      for (const std::string graph : {"g2", "g1"}) {
        auto named = data::graph::GraphName::create(graph).value();
        ASSERT_OK(graphs.catalog().create_graph(named));
        const int nodes = f.nodes + (graph == "g1" ? 1 : 0);
        for (int i = 0; i < nodes; ++i) {
          ASSERT_OK(graphs.nodes().upsert_node(named, data::graph::GraphNodeId::create("n" + std::to_string(i)).value(), {}));
        }
        // A chain: one edge fewer than nodes.
        for (int i = 1; i < nodes; ++i) {
          ASSERT_OK(graphs.edges().upsert_edge(named, data::graph::GraphNodeId::create("n" + std::to_string(i - 1)).value(),
                                       data::graph::GraphEdgeType::create("next").value(),
                                       data::graph::GraphNodeId::create("n" + std::to_string(i)).value(),
                                       data::graph::GraphEdgeData::create(1.0, std::nullopt).value()));
        }
      }
    }
  }
  // A deleted document and a rewritten key are not counted twice.
  ASSERT_OK(data::json::JsonService(view("default", "default")).writes().delete_document(test::id("d0")));
  ASSERT_OK(data::kv::KvService(view("default", "default")).put(test::key("k0"), {2}));

  const auto before = all_rows({storage_branch("default"), storage_branch("feature"),
                                branch::control_storage_branch_id()});
  auto service = admin();

  ASSERT_OK_AND_ASSIGN(auto described, service.describe(std::nullopt, std::nullopt));
  EXPECT_EQ(described.version, "1.2.5");
  EXPECT_EQ(described.default_branch, name("default"));
  EXPECT_EQ(described.branch, name("default"));
  EXPECT_EQ(described.branches, (std::vector{name("default"), name("feature")}));
  EXPECT_EQ(described.spaces, (std::vector{space("default"), space("s2")}));
  EXPECT_EQ(described.config, service.config());
  EXPECT_EQ(described.capabilities, (AdminCapabilities{true, true, true, true, true, true, false, false}));
  EXPECT_EQ(described.target, DatabaseOpenKind::Cache);
  const auto& counted = described.primitives;
  EXPECT_EQ(counted.kv_count, 3u);
  EXPECT_EQ(counted.json_count, 1u);
  EXPECT_EQ(counted.event_count, 4u);
  auto collection = [](const char* text, uint64_t count) {
    return AdminVectorCollectionSummary{data::vector::VectorCollectionName::create(text).value(), 2,
                                        data::vector::VectorDistanceMetric::Euclidean, count};
  };
  EXPECT_EQ(counted.vector_collections, (std::vector{collection("a_vectors", 3), collection("b_vectors", 2)}));
  auto graph = [](const char* text, uint64_t nodes) {
    return AdminGraphSummary{data::graph::GraphName::create(text).value(), nodes, nodes - 1};
  };
  EXPECT_EQ(counted.graphs, (std::vector{graph("g1", 4), graph("g2", 3)}));

  ASSERT_OK_AND_ASSIGN(auto second_space, service.describe(name("default"), space("s2")));
  EXPECT_EQ(second_space.primitives.kv_count, 1u);
  EXPECT_EQ(second_space.primitives.json_count + second_space.primitives.event_count, 0u);
  EXPECT_TRUE(second_space.primitives.vector_collections.empty());
  EXPECT_EQ(second_space.primitives.graphs, (std::vector{graph("g1", 3), graph("g2", 2)}));

  ASSERT_OK_AND_ASSIGN(auto feature, service.describe(name("feature"), std::nullopt));
  EXPECT_EQ(feature.branch, name("feature"));
  EXPECT_EQ(feature.spaces, (std::vector{space("default")}));
  EXPECT_EQ(feature.primitives.kv_count, 0u);
  EXPECT_EQ(feature.primitives.json_count, 5u);
  EXPECT_EQ(feature.primitives.event_count, 1u);
  EXPECT_EQ(feature.primitives.vector_collections, (std::vector{collection("a_vectors", 2), collection("b_vectors", 1)}));
  EXPECT_TRUE(feature.primitives.graphs.empty());

  // A space nobody registered describes as empty rather than failing.
  ASSERT_OK_AND_ASSIGN(auto untouched, service.describe(name("feature"), space("never")));
  EXPECT_EQ(untouched.primitives, AdminPrimitiveSummary{});

  expect_error(service.describe(name("nope"), std::nullopt), "not_found.engine.branch", "branch `nope` does not exist");
  ASSERT_OK_AND_ASSIGN(auto info, service.info(name("default")));
  EXPECT_EQ(info.branch_count, 2u);
  EXPECT_EQ(info.space_count, 2u);
  ASSERT_OK_AND_ASSIGN(auto metrics, service.metrics(name("feature")));
  EXPECT_EQ(metrics, (AdminMetricsSummary{2, 1, ControlHealthLevel::Healthy, DatabaseOpenKind::Cache, false, true}));
  EXPECT_EQ(service.health(name("default")).status, ControlHealthLevel::Healthy);
  EXPECT_OK(service.config_value("target"));

  EXPECT_EQ(all_rows({storage_branch("default"), storage_branch("feature"), branch::control_storage_branch_id()}),
            before);
}

// A tail the open cut from the log: every component still healthy, yet the
// database is degraded, and health, info and metrics say so.
TEST_F(AdminStoreTest, ATailSetAsideAtTheOpenLeavesTheHealthDegradedAndIsNamed) {
  const AdminWalSetAside cut{1, 115735, 115920, 496, "meta/wal-tail/0000000000000001-000000000001c417"};
  AdminService service(*store_, *plane_, artifacts_,
                       AdminOpenFacts{.memory_budget = memory_budget_of(store_->open_report().storage),
                                      .wal_set_aside = cut,
                                      .target = DatabaseOpenKind::Cache,
                                      .created = true,
                                      .durable = false,
                                      .open = true});
  const auto health = service.health(name("default"));
  EXPECT_EQ(health.status, ControlHealthLevel::Degraded);
  EXPECT_EQ(health.identity, ControlComponentStatus::Healthy);
  EXPECT_EQ(health.wal_set_aside, cut);
  ASSERT_OK_AND_ASSIGN(auto info, service.info(std::nullopt));
  EXPECT_EQ(info.wal_set_aside, cut);
  ASSERT_OK_AND_ASSIGN(auto metrics, service.metrics(std::nullopt));
  EXPECT_EQ(metrics.status, ControlHealthLevel::Degraded);
  // Without it nothing is named.
  EXPECT_EQ(admin().health(name("default")).wal_set_aside, std::nullopt);
  ASSERT_OK_AND_ASSIGN(auto plain, admin().info(std::nullopt));
  EXPECT_EQ(plain.wal_set_aside, std::nullopt);
}

TEST_F(AdminStoreTest, HealthHealthyMissingCorruptAndDegraded) {
  ASSERT_OK(branch::BranchService(*store_, *plane_).create(name("feature")));
  auto service = admin();

  auto overall = service.health(std::nullopt);
  EXPECT_EQ(overall, (AdminHealthSummary{name("default"), 2, ControlHealthLevel::Healthy,
                                         ControlComponentStatus::Healthy, ControlComponentStatus::Healthy,
                                         ControlComponentStatus::Healthy, std::nullopt, std::nullopt}));
  EXPECT_EQ(service.health(name("feature")).space_catalog, ControlComponentStatus::Healthy);

  // A name the catalog does not hold: health reports it, the counts refuse it.
  auto missing = service.health(name("nope"));
  EXPECT_EQ(missing.status, ControlHealthLevel::Unhealthy);
  EXPECT_EQ(missing.space_catalog, ControlComponentStatus::Missing);
  EXPECT_EQ(missing.identity, ControlComponentStatus::Healthy);
  expect_error(service.metrics(name("nope")), "not_found.engine.branch", "branch `nope` does not exist");

  // A branch deleted from the catalog answers like a missing one.
  ASSERT_OK(branch::BranchService(*store_, *plane_).remove(name("feature")));
  EXPECT_EQ(service.health(name("feature")).space_catalog, ControlComponentStatus::Missing);
  EXPECT_EQ(service.health(std::nullopt).branch_count, 1u);
  expect_error(service.info(name("feature")), "not_found.engine.branch", "branch `feature` does not exist");
  expect_error(AdminService::space_count(*store_, *plane_, name("feature")), "not_found.engine.branch",
               "branch `feature` does not exist");

  // The default space's catalog row removed behind the catalog's back.
  persistence::CommitPlan damage{std::nullopt,
                                 {persistence::RowDelete{RowAddress{persistence::space_catalog_key("default"),
                                                                    storage_branch("default"), RowClass::SpaceControl}}},
                                 storage_branch("default")};
  ASSERT_OK(store_->commit(damage));
  auto corrupt = service.health(name("default"));
  EXPECT_EQ(corrupt.space_catalog, ControlComponentStatus::Corrupt);
  EXPECT_EQ(corrupt.status, ControlHealthLevel::Unhealthy);
  EXPECT_EQ(service.health(std::nullopt).status, ControlHealthLevel::Healthy);

  // A recorded control-plane error: health still answers; describe returns the error.
  constexpr std::string_view kCode = "unavailable.engine.control_plane";
  const std::string message = "engine control plane is unavailable after branch operation catalog update failed: boom";
  plane_->record_error(diagnostics::EngineError::build(kCode, message));
  auto degraded = service.health(name("default"));
  EXPECT_EQ(degraded, (AdminHealthSummary{name("default"), 1, ControlHealthLevel::Degraded,
                                          ControlComponentStatus::Unavailable, ControlComponentStatus::Unavailable,
                                          ControlComponentStatus::Unavailable, ControlComponentStatus::Unavailable,
                                          std::nullopt}));
  EXPECT_EQ(service.health(std::nullopt).status, ControlHealthLevel::Degraded);
  expect_error(service.describe(std::nullopt, std::nullopt), kCode, message);
  EXPECT_EQ(service.config().default_branch, name("default"));
  EXPECT_EQ(service.config_value("default_branch").value(), "default");
}

TEST(AdminServiceTest, DatabaseAdminStaysAvailableWhileDegraded) {
  DatabaseOpenSettings settings;
  settings.memory_budget_bytes = kBudget;
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(settings));
  db->record_control_plane_error(diagnostics::EngineError::build("unavailable.engine.control_plane", "x"));
  ASSERT_OK_AND_ASSIGN(auto admin, db->admin());
  EXPECT_EQ(admin.health(name("default")).status, ControlHealthLevel::Degraded);
  ASSERT_OK_AND_ASSIGN(auto metrics, admin.metrics(std::nullopt));
  EXPECT_EQ(metrics.status, ControlHealthLevel::Degraded);
  expect_error(admin.describe(std::nullopt, std::nullopt), "unavailable.engine.control_plane", "x");
}

}  // namespace
}  // namespace morvex::engine::api
