// Batch write: random batches agree row for row with the same operations made
// one call at a time on a second database, in one commit; a failing
// operation leaves every stored row as it was; the endpoint rules, the
// ontology seen through the batch and the storage bound at its edge.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/data/graph/graph_stored_ontology.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

constexpr std::string_view kGraphBatchOrderMessage =
    "graph edge endpoints must be upserted before the edge within the same batch; a node upserted later in the "
    "batch is not yet visible \u2014 sort nodes before edges";
constexpr std::string_view kGraphBatchMissingMessage = "graph edge endpoints must exist before an edge can be written";

uint64_t graph_batch_newest_version(const GraphStore& store) {
  uint64_t newest = 0;
  for (const auto& row : store.graph_rows()) newest = std::max(newest, row.commit_version);
  return newest;
}

GraphBatchOperation upsert_node_op(std::string id, GraphNodeData data = {}) {
  return GraphBatchUpsertNode{node_id(std::move(id)), std::move(data)};
}
GraphBatchOperation delete_node_op(std::string id) { return GraphBatchDeleteNode{node_id(std::move(id))}; }
GraphBatchOperation upsert_edge_op(std::string source, std::string type, std::string destination) {
  return GraphBatchUpsertEdge{node_id(std::move(source)), edge_type(std::move(type)), node_id(std::move(destination)),
                              edge_data()};
}
GraphBatchOperation delete_edge_op(std::string source, std::string type, std::string destination) {
  return GraphBatchDeleteEdge{node_id(std::move(source)), edge_type(std::move(type)), node_id(std::move(destination))};
}

class GraphServiceBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(service_.catalog().create_graph(g_)); }

  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

TEST_F(GraphServiceBatchTest, RandomBatchesMatchSingleWritesInOneCommit) {
  // The mirror applies each operation as its own write.
  GraphStore mirror_store(false);
  auto mirror = mirror_store.service();
  ASSERT_OK(mirror.catalog().create_graph(g_));
  std::mt19937_64 rng(3206);
  auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[rng() % items.size()]);
  };
  std::set<std::string> live_nodes;
  int succeeded = 0;
  int refused = 0;
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    GraphBatchWrite batch;
    const size_t length = 1 + rng() % 10;
    for (size_t i = 0; i < length; ++i) {
      const int kind = static_cast<int>(rng() % 100);
      if (kind < 35) {
        GraphNodeData data;
        if (rng() % 2) data.object_type = type_name(pick({"A", "B"}));
        if (rng() % 3 == 0) data.binding = binding_to(GraphBindingPrimitive::Kv, pick({"k1", "k2"}));
        if (rng() % 2) data.properties = properties_of(R"({"v":)" + std::to_string(rng() % 5) + "}");
        batch.push_back(GraphBatchUpsertNode{node_id(pick({"a", "b", "c", "d"})), std::move(data)});
      } else if (kind < 47) {
        batch.push_back(delete_node_op(pick({"a", "b", "c", "d"})));
      } else if (kind < 85) {
        batch.push_back(upsert_edge_op(pick({"a", "b", "c", "d"}), pick({"t", "u"}), pick({"a", "b", "c", "d"})));
      } else {
        batch.push_back(delete_edge_op(pick({"a", "b", "c", "d"}), pick({"t", "u"}), pick({"a", "b", "c", "d"})));
      }
    }
    // Which refusal, if any, the batch must give: the first edge whose
    // endpoint is missing in the batch's view at its position.
    std::optional<std::string_view> refusal;
    std::set<std::string> nodes = live_nodes;
    for (size_t i = 0; i < batch.size() && !refusal; ++i) {
      auto later = [&](const std::string& id) {
        for (size_t j = i + 1; j < batch.size(); ++j) {
          const auto* up = std::get_if<GraphBatchUpsertNode>(&batch[j]);
          if (up && up->node_id.as_str() == id) return true;
        }
        return false;
      };
      if (const auto* up = std::get_if<GraphBatchUpsertNode>(&batch[i])) nodes.insert(up->node_id.as_str());
      if (const auto* del = std::get_if<GraphBatchDeleteNode>(&batch[i])) nodes.erase(del->node_id.as_str());
      if (const auto* edge = std::get_if<GraphBatchUpsertEdge>(&batch[i])) {
        const bool source = nodes.contains(edge->source.as_str());
        const bool destination = nodes.contains(edge->destination.as_str());
        if (!source && later(edge->source.as_str())) {
          refusal = kGraphBatchOrderMessage;
        } else if (!source && destination) {
          refusal = kGraphBatchMissingMessage;
        } else if (!destination) {
          refusal = later(edge->destination.as_str()) ? kGraphBatchOrderMessage : kGraphBatchMissingMessage;
        }
      }
    }

    const auto rows_before = store_.graph_rows();
    const uint64_t newest_before = graph_batch_newest_version(store_);
    auto written = service_.writes().batch_write(g_, batch);
    if (refusal) {
      ++refused;
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().code(), "invalid_argument.engine.graph_edge_endpoint");
      EXPECT_EQ(written.error().message(), *refusal);
      EXPECT_EQ(store_.graph_rows(), rows_before);
      continue;
    }
    ++succeeded;
    ASSERT_TRUE(written.has_value()) << written.error().debug_string();
    live_nodes = nodes;
    ASSERT_EQ(written->items.size(), batch.size());
    bool mirror_committed = false;
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto& item = written->items[i];
      EXPECT_EQ(item.operation_index, i);
      if (const auto* up = std::get_if<GraphBatchUpsertNode>(&batch[i])) {
        ASSERT_OK_AND_ASSIGN(auto single, mirror.nodes().upsert_node(g_, up->node_id, up->data));
        EXPECT_EQ(item, (GraphBatchOpOutcome{i, single.created, std::nullopt})) << i;
        mirror_committed = true;
      } else if (const auto* del = std::get_if<GraphBatchDeleteNode>(&batch[i])) {
        ASSERT_OK_AND_ASSIGN(auto single, mirror.nodes().delete_node(g_, del->node_id));
        EXPECT_EQ(item, (GraphBatchOpOutcome{i, std::nullopt, single.deleted})) << i;
        mirror_committed |= single.deleted;
      } else if (const auto* edge = std::get_if<GraphBatchUpsertEdge>(&batch[i])) {
        ASSERT_OK_AND_ASSIGN(auto single,
                             mirror.edges().upsert_edge(g_, edge->source, edge->edge_type, edge->destination, edge->data));
        EXPECT_EQ(item, (GraphBatchOpOutcome{i, single.created, std::nullopt})) << i;
        mirror_committed = true;
      } else {
        const auto& removal = std::get<GraphBatchDeleteEdge>(batch[i]);
        ASSERT_OK_AND_ASSIGN(auto single,
                             mirror.edges().delete_edge(g_, removal.source, removal.edge_type, removal.destination));
        EXPECT_EQ(item, (GraphBatchOpOutcome{i, std::nullopt, single.deleted})) << i;
        mirror_committed |= single.deleted;
      }
    }
    EXPECT_EQ(written->commit.has_value(), mirror_committed);
    EXPECT_EQ(store_.live_item_rows(), mirror_store.live_item_rows());
    ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
    ASSERT_OK_AND_ASSIGN(auto mirror_info, mirror.catalog().graph_info(g_));
    EXPECT_EQ(info->node_count, mirror_info->node_count);
    EXPECT_EQ(info->edge_count, mirror_info->edge_count);
    ASSERT_OK_AND_ASSIGN(auto scanned, service_.store().scan_graph_state(store_.record(), g_, read_latest()));
    EXPECT_EQ(scanned.node_count, info->node_count);
    EXPECT_EQ(scanned.edge_count, info->edge_count);
    // Everything the batch changed carries its one commit version.
    for (const auto& row : store_.graph_rows()) {
      if (row.commit_version <= newest_before) continue;
      ASSERT_TRUE(written->commit.has_value());
      EXPECT_EQ(row.commit_version, written->commit->version.get());
    }
  }
  EXPECT_GT(succeeded, 20);
  EXPECT_GT(refused, 10);
}

TEST_F(GraphServiceBatchTest, OutcomesOfTheListedCases) {
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("s"), node_data()));
  struct Case {
    std::string name;
    GraphBatchWrite batch;
    std::vector<GraphBatchOpOutcome> items;  // empty with a message: refused
    std::string_view message;
    bool commits = true;
  };
  const std::vector<Case> cases = {
      {"twice", {upsert_node_op("x"), upsert_node_op("x")}, {{0, true, {}}, {1, false, {}}}, {}},
      {"upsert then delete", {upsert_node_op("y"), delete_node_op("y")}, {{0, true, {}}, {1, {}, true}}, {}},
      {"absent deletes", {delete_node_op("q"), delete_edge_op("s", "t", "q")}, {{0, {}, false}, {1, {}, false}}, {},
       false},
      {"edge before its source", {upsert_edge_op("n", "t", "s"), upsert_node_op("n")}, {}, kGraphBatchOrderMessage},
      {"edge to nowhere", {upsert_edge_op("s", "t", "nowhere")}, {}, kGraphBatchMissingMessage},
      {"absent source, present destination", {upsert_edge_op("n", "t", "s")}, {}, kGraphBatchMissingMessage},
      {"absent source, destination later",
       {upsert_edge_op("n", "t", "m"), upsert_node_op("m")},
       {},
       kGraphBatchOrderMessage},
      {"deleted earlier", {delete_node_op("s"), upsert_edge_op("s", "t", "s")}, {}, kGraphBatchMissingMessage},
      {"deleted earlier, upserted later",
       {delete_node_op("s"), upsert_edge_op("s", "t", "s"), upsert_node_op("s")},
       {},
       kGraphBatchOrderMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK_AND_ASSIGN(auto before, service_.catalog().graph_info(g_));
    const auto rows_before = store_.graph_rows();
    auto written = service_.writes().batch_write(g_, c.batch);
    if (!c.message.empty()) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().code(), "invalid_argument.engine.graph_edge_endpoint");
      EXPECT_EQ(written.error().message(), c.message);
      EXPECT_EQ(store_.graph_rows(), rows_before);
      continue;
    }
    ASSERT_TRUE(written.has_value()) << written.error().debug_string();
    EXPECT_EQ(written->items, c.items);
    EXPECT_EQ(written->commit.has_value(), c.commits);
    if (!c.commits) {
      EXPECT_EQ(store_.graph_rows(), rows_before);
    }
  }
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  EXPECT_EQ(info->node_count, 2u);  // s and x

  // An empty list commits nothing, but the graph must exist.
  ASSERT_OK_AND_ASSIGN(auto empty, service_.writes().batch_write(g_, {}));
  EXPECT_FALSE(empty.commit.has_value());
  EXPECT_TRUE(empty.items.empty());
  EXPECT_ERROR_CODE(service_.writes().batch_write(graph_name("absent"), {}), "not_found.engine.graph");
}

TEST_F(GraphServiceBatchTest, EdgesAddedAndRemovedEarlierCountOnceWhenTheirNodeGoes) {
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("a"), node_data()));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("b"), node_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("a"), edge_type("t"), node_id("b"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("b"), edge_type("t"), node_id("a"), edge_data()));
  ASSERT_OK_AND_ASSIGN(auto written,
                       service_.writes().batch_write(g_, {upsert_node_op("c"), upsert_edge_op("c", "t", "a"),
                                                 upsert_edge_op("a", "t", "a"), delete_edge_op("b", "t", "a"),
                                                 delete_node_op("a")}));
  ASSERT_TRUE(written.commit.has_value());
  // a→b (stored), c→a and a→a (this batch) go with a; b→a was already gone.
  EXPECT_EQ(written.commit->delete_count, 1u + 4u);
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  EXPECT_EQ(info->node_count, 2u);
  EXPECT_EQ(info->edge_count, 0u);
  ASSERT_OK_AND_ASSIGN(auto state, service_.store().scan_graph_state(store_.record(), g_, read_latest()));
  EXPECT_EQ(state.edge_count, 0u);
  EXPECT_EQ(store_.live_rows_of(g_), 1u + 2u);  // metadata, b, c
}

TEST_F(GraphServiceBatchTest, UnchangedTypedBoundNodeIsRewrittenAndTypesCarryThroughTheBatch) {
  auto bound = binding_to(GraphBindingPrimitive::Kv, "k");
  auto data = node_data(R"({"name":"n"})", "Person");
  data.binding = bound;
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("p"), data));
  ASSERT_OK_AND_ASSIGN(auto again, service_.writes().batch_write(g_, {GraphBatchUpsertNode{node_id("p"), data}}));
  ASSERT_TRUE(again.commit.has_value());
  for (auto [row_class, key] :
       {std::pair{RowClass::GraphNode, persistence::encode_graph_node_key(service_.space(), g_, node_id("p"))},
        std::pair{RowClass::GraphTypeIndex, persistence::encode_graph_type_index_key(service_.space(), g_,
                                                                                     type_name("Person"), node_id("p"))},
        std::pair{RowClass::GraphBinding,
                  persistence::encode_graph_binding_key(service_.space(), bound.target, g_, node_id("p"))}}) {
    auto row = store_.persistence().read_row(store_.address(key, row_class), std::nullopt);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->commit_version, again.commit->version.get());
  }

  // With a frozen ontology, a type given earlier in the batch satisfies a
  // later edge's link type; the stored type counts where the batch gives none.
  GraphOntologyRecord ontology(g_);
  GraphPropertyMap person_properties;
  person_properties.emplace("name", GraphPropertyDef::create(std::nullopt, true).value());
  ontology.put_object_type(GraphObjectTypeDef{type_name("Person"), std::move(person_properties)});
  ontology.put_object_type(GraphObjectTypeDef{type_name("Robot"), {}});
  auto knows = GraphLinkTypeDef::create(type_name("knows"), type_name("Person"), type_name("Person"), std::nullopt, {});
  ontology.link_types.insert_or_assign(knows->name(), *knows);
  ontology.status = GraphOntologyStatus::Frozen;
  store_.put_raw(persistence::encode_graph_ontology_key(service_.space(), g_), RowClass::GraphOntology,
                 encode_graph_ontology_record(ontology));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("r"), node_data(std::nullopt, "Robot")));
  const auto rows_before = store_.graph_rows();
  auto refused = service_.writes().batch_write(
      g_, {upsert_node_op("q", node_data(R"({"name":"q"})", "Person")), upsert_edge_op("p", "knows", "q"),
           upsert_edge_op("p", "knows", "r")});
  EXPECT_ERROR_CODE(refused, "failed_precondition.engine.graph_ontology_endpoint_type");
  EXPECT_EQ(store_.graph_rows(), rows_before);
  ASSERT_OK_AND_ASSIGN(auto accepted,
                       service_.writes().batch_write(g_, {upsert_node_op("r", node_data(R"({"name":"r"})", "Person")),
                                                 upsert_edge_op("p", "knows", "r")}));
  EXPECT_EQ(accepted.items, (std::vector<GraphBatchOpOutcome>{{0, false, {}}, {1, true, {}}}));
}

TEST_F(GraphServiceBatchTest, OneCommitUpToTheStorageBoundAndNoneBeyond) {
  // Untyped, unbound node upserts write one row each, plus the metadata row.
  auto nodes = [](size_t count) {
    GraphBatchWrite batch;
    for (size_t i = 0; i < count; ++i) batch.push_back(upsert_node_op("n" + std::to_string(i)));
    return batch;
  };
  const auto rows_before = store_.graph_rows();
  auto over = service_.writes().batch_write(g_, nodes(4'096));
  EXPECT_ERROR_CODE(over, "invalid_argument.engine.persistence");
  EXPECT_EQ(store_.graph_rows(), rows_before);
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->node_count, 0u);

  ASSERT_OK_AND_ASSIGN(auto at_bound, service_.writes().batch_write(g_, nodes(4'095)));
  ASSERT_TRUE(at_bound.commit.has_value());
  EXPECT_EQ(at_bound.commit->put_count, 4'095u);
  ASSERT_OK_AND_ASSIGN(info, service_.catalog().graph_info(g_));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->node_count, 4'095u);
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
