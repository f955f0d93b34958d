// A graph service over a raw persistence bridge and control plane (in memory
// or in a temporary directory), so graph tests can read and change stored
// rows behind the service's back, plus builders of node and edge data and a
// census of every live row a graph owns.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/control/control_bootstrap.h"
#include "engine/data/graph/graph_service.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"
#include "graph_record_test_support.h"

namespace morvex::engine::data::graph::graph_test {

using persistence::RowClass;

// The database under a test: a bridge and its control plane.
class GraphStore {
 public:
  explicit GraphStore(bool durable) {
    if (durable) dir_.emplace();
    open();
  }

  // Closes and opens the same directory again (durable stores only).
  void reopen() {
    plane_.reset();
    store_.reset();
    open();
  }

  void open() {
    persistence::PersistenceOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{256} << 20;
    auto target = dir_ ? persistence::PersistenceTarget::directory(dir_->path().string())
                       : persistence::PersistenceTarget::cache();
    auto opened = persistence::StoragePersistence::open_with_budget(target, settings);
    EXPECT_TRUE(opened.has_value()) << opened.error().debug_string();
    store_ = std::move(opened).value();
    auto plane = control::bootstrap_or_load(*store_, store_->open_report().created, std::nullopt);
    EXPECT_TRUE(plane.has_value()) << plane.error().debug_string();
    plane_ = std::make_unique<control::ControlPlane>(std::move(plane).value());
  }

  GraphService service(std::string branch_name = "default", std::string space_name = "default") const {
    return GraphService(
        DataServiceView(*store_, *plane_, test::name(std::move(branch_name)), test::space(std::move(space_name))));
  }
  // The default branch and space, with the database's indexes in `cache`.
  GraphService service_with(GraphAdjacencyCache& cache) const {
    return GraphService(DataServiceView(*store_, *plane_, test::name("default"), test::space("default")), &cache);
  }
  persistence::StoragePersistence& persistence() const { return *store_; }
  control::ControlPlane& plane() const { return *plane_; }
  branch::BranchCatalogRecord record() const { return service().store().branch_record().value(); }

  // One raw commit of `mutations` (no generation check).
  uint64_t commit_raw(std::vector<persistence::RowMutation> mutations) const {
    auto committed =
        store_->commit(persistence::CommitPlan{std::nullopt, std::move(mutations), record().storage_branch_id});
    EXPECT_TRUE(committed.has_value()) << committed.error().debug_string();
    return committed.has_value() ? committed->version.get() : 0;
  }
  persistence::RowAddress address(RowBytes key, RowClass row_class) const {
    return persistence::RowAddress{std::move(key), record().storage_branch_id, row_class};
  }
  void put_raw(RowBytes key, RowClass row_class, RowBytes value) const {
    commit_raw({persistence::RowPut{address(std::move(key), row_class), std::move(value)}});
  }

  // Every graph-family row of the space, deletions included: equal before and
  // after a refused write when nothing was written.
  std::vector<PersistenceReadRow> graph_rows(std::string_view space_name = "default") const {
    std::vector<PersistenceReadRow> out;
    for (auto tag : {persistence::RowTag::GraphMetadata, persistence::RowTag::GraphNode, persistence::RowTag::GraphEdge,
                     persistence::RowTag::GraphReverseEdge, persistence::RowTag::GraphBinding,
                     persistence::RowTag::GraphOntology, persistence::RowTag::GraphTypeIndex}) {
      auto rows = store_->scan_prefix_inner(record().storage_branch_id, persistence::row_class(tag),
                                            persistence::encode_user_key(tag, space_name, {}), std::nullopt,
                                            std::nullopt, std::nullopt);
      EXPECT_TRUE(rows.has_value());
      for (auto& row : rows.value_or(std::vector<PersistenceReadRow>{})) out.push_back(std::move(row));
    }
    return out;
  }

  // Rows (key, deleted, value) of every graph family but the metadata and
  // ontology rows, as of the newest version: what two ways of writing the
  // same items must agree on, since the metadata row also carries each
  // writer's own commit history.
  std::vector<std::tuple<RowBytes, bool, RowBytes>> item_rows() const {
    std::vector<std::tuple<RowBytes, bool, RowBytes>> out;
    for (auto tag : {persistence::RowTag::GraphNode, persistence::RowTag::GraphEdge,
                     persistence::RowTag::GraphReverseEdge, persistence::RowTag::GraphBinding,
                     persistence::RowTag::GraphTypeIndex}) {
      auto rows = store_->scan_prefix_inner(record().storage_branch_id, persistence::row_class(tag),
                                            persistence::encode_user_key(tag, "default", {}), std::nullopt,
                                            std::nullopt, std::nullopt);
      EXPECT_TRUE(rows.has_value());
      for (auto& row : rows.value_or(std::vector<PersistenceReadRow>{})) {
        out.emplace_back(row.key, row.tombstone, row.value.value_or(RowBytes{}));
      }
    }
    return out;
  }
  // The live ones among them, as (key, value).
  std::vector<std::pair<RowBytes, RowBytes>> live_item_rows() const {
    std::vector<std::pair<RowBytes, RowBytes>> out;
    for (auto& [key, deleted, value] : item_rows()) {
      if (!deleted) out.emplace_back(std::move(key), std::move(value));
    }
    return out;
  }

  // Live rows of every graph family under the space, and those of `graph`
  // among them (binding keys are decoded to find their graph).
  size_t live_rows_of(const GraphName& graph, std::string_view space_name = "default") const {
    auto space = test::space(std::string(space_name));
    size_t live = 0;
    for (auto tag : {persistence::RowTag::GraphMetadata, persistence::RowTag::GraphNode, persistence::RowTag::GraphEdge,
                     persistence::RowTag::GraphReverseEdge, persistence::RowTag::GraphBinding,
                     persistence::RowTag::GraphOntology, persistence::RowTag::GraphTypeIndex}) {
      auto rows = store_->scan_prefix_inner(record().storage_branch_id, persistence::row_class(tag),
                                            persistence::encode_user_key(tag, space.as_str(), {}), std::nullopt,
                                            std::nullopt, std::nullopt);
      EXPECT_TRUE(rows.has_value());
      for (const auto& row : rows.value_or(std::vector<PersistenceReadRow>{})) {
        if (row.tombstone) continue;
        if (tag == persistence::RowTag::GraphBinding) {
          auto key = persistence::decode_graph_binding_key(space, row.key);
          EXPECT_TRUE(key.has_value());
          if (key && key->graph == graph) ++live;
          continue;
        }
        // Every other family leads with lp(graph) after the frame.
        auto frame = persistence::encode_user_key(tag, space.as_str(), {});
        RowBytes graph_prefix = frame;
        persistence::append_length_prefixed(graph_prefix, graph.as_str(), "graph");
        if (row.key.size() >= graph_prefix.size() &&
            std::equal(graph_prefix.begin(), graph_prefix.end(), row.key.begin()))
          ++live;
      }
    }
    return live;
  }

 private:
  std::optional<testing::ScopedTempDir> dir_;
  std::unique_ptr<persistence::StoragePersistence> store_;
  std::unique_ptr<control::ControlPlane> plane_;
};

inline GraphNodeData node_data(std::optional<std::string_view> properties_json = std::nullopt,
                               std::optional<std::string> object_type = std::nullopt) {
  GraphNodeData data;
  if (properties_json) data.properties = properties_of(*properties_json);
  if (object_type) data.object_type = type_name(std::move(*object_type));
  return data;
}

inline GraphEdgeData edge_data(double weight = 1.0, std::optional<std::string_view> properties_json = std::nullopt) {
  std::optional<GraphProperties> properties;
  if (properties_json) properties = properties_of(*properties_json);
  return GraphEdgeData::create(weight, std::move(properties)).value();
}

inline GraphEntityBinding binding_to(GraphBindingPrimitive primitive, std::string key,
                                     std::optional<std::string> branch_name = std::nullopt,
                                     std::string space_name = "default") {
  std::optional<branch::BranchName> branch;
  if (branch_name) branch = test::name(std::move(*branch_name));
  return GraphEntityBinding{
      GraphBindingTarget::create(primitive, std::move(branch), test::space(std::move(space_name)), std::move(key))
          .value()};
}

}  // namespace morvex::engine::data::graph::graph_test
