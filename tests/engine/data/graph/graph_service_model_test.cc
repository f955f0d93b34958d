// GraphService against an in-memory model of graphs on seeded random
// workloads, in memory and on disk: after the workload every read agrees with
// the model at the latest state and as of every commit version, and the
// stored counts always equal the live nodes and edges.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>

#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

using GraphModelTriple = std::tuple<std::string, std::string, std::string>;

// The version and timestamp are those of the node's last upsert. Writing or deleting an edge at
// the node leaves them alone, so a read that reports a newer version for an untouched node fails.
struct GraphModelNode {
  GraphNodeData data;
  uint64_t version = 0;
  uint64_t timestamp = 0;
};

struct GraphModelEdge {
  GraphEdgeData data;
  uint64_t version = 0;
  uint64_t timestamp = 0;
};

// `created` is set once, when the graph is created. `updated` moves with each committed node or
// edge change, so the two are equal until the first such change.
struct GraphModelGraph {
  std::map<std::string, GraphModelNode> nodes;
  std::map<GraphModelTriple, GraphModelEdge> edges;
  GraphCommitPoint created;
  GraphCommitPoint updated;
};

using GraphModelState = std::map<std::string, GraphModelGraph>;

// "g" is a prefix of "ga", so a scan that matched bare name prefixes would mix the rows of the two
// graphs.
const std::vector<std::string> kModelGraphNames = {"g", "ga", "b"};
// Ids nest as prefixes too ("a", "ab", "abc"). With only eight of them, random steps often hit the
// same node again, which gives replacements and deletions of existing nodes.
const std::vector<std::string> kModelNodeIds = {"a", "ab", "abc", "b", "ba", "c", "z", "zz"};
const std::vector<std::string> kModelEdgeTypes = {"t", "u"};

class GraphServiceModelTest : public ::testing::TestWithParam<bool> {
 protected:
  // `items` must not be empty, since size() - 1 would wrap around. The result refers into `items`.
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng_)];
  }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }

  // Each part is left out in some draws, so an upsert can also drop the properties, type or
  // binding that the node had before.
  GraphNodeData random_node_data() {
    GraphNodeData data;
    // The pieces join into one JSON object: a draw of 42 gives {"i":42,"s":"x"}.
    if (chance(60)) data.properties = properties_of(R"({"i":)" + std::to_string(rng_() % 100) + R"(,"s":"x"})");
    if (chance(50)) data.object_type = type_name(chance(50) ? "A" : "B");
    if (chance(40)) {
      // Only four keys are drawn, so several nodes often bind to the same target.
      data.binding =
          binding_to(chance(50) ? GraphBindingPrimitive::Kv : GraphBindingPrimitive::Event, std::to_string(rng_() % 4),
                     chance(50) ? std::optional<std::string>("default") : std::nullopt);
    }
    return data;
  }
  // Stores a full copy of the model, so call it only after the model holds the effect of this
  // commit.
  void committed(uint64_t version) { snapshots_.emplace_back(version, model_); }
  // `updated` has to be set before the snapshot is taken, or the snapshot would carry the previous
  // commit point. The graph must be in the model already, because operator[] would add a missing
  // one.
  void touch(const std::string& graph, const DataCommitReceipt& commit) {
    model_[graph].updated = GraphCommitPoint{commit.version.get(), commit.timestamp.get()};
    committed(commit.version.get());
  }

  // One random operation, checked against the model as it runs.
  void step(const GraphService& service) {
    const std::string& graph_text = pick(kModelGraphNames);
    const GraphName graph = graph_name(graph_text);
    const bool exists = model_.contains(graph_text);
    // The ranges below weight the operations per thousand: 40 create a graph, 12 delete one, 378
    // upsert a node, 100 delete a node, 370 upsert an edge and 100 delete an edge.
    const int op = std::uniform_int_distribution<int>(0, 999)(rng_);
    if (op < 40) {
      auto created = service.catalog().create_graph(graph);
      if (exists) {
        EXPECT_ERROR_CODE(created, "already_exists.engine.graph");
        return;
      }
      ASSERT_TRUE(created.has_value()) << created.error().debug_string();
      GraphCommitPoint point{created->second.version.get(), created->second.timestamp.get()};
      model_[graph_text] = GraphModelGraph{{}, {}, point, point};
      committed(point.version);
    } else if (op < 52) {
      auto deleted = service.catalog().delete_graph(graph, true);
      ASSERT_TRUE(deleted.has_value()) << deleted.error().debug_string();
      EXPECT_EQ(deleted->deleted, exists);
      // Deleting a missing graph succeeds with `deleted` false. The model did not change, so there
      // is no snapshot to take.
      if (!exists) return;
      model_.erase(graph_text);
      committed(deleted->commit->version.get());
    } else if (!exists) {
      // Without the graph, every remaining draw turns into this one refused write, and the model
      // stays as it is.
      EXPECT_ERROR_CODE(service.nodes().upsert_node(graph, node_id("a"), node_data()), "not_found.engine.graph");
    } else if (op < 430) {
      const std::string& id = pick(kModelNodeIds);
      auto data = random_node_data();
      auto written = service.nodes().upsert_node(graph, node_id(id), data);
      ASSERT_TRUE(written.has_value()) << written.error().debug_string();
      auto& nodes = model_[graph_text].nodes;
      // Compare before the model is written below: afterwards the id would be present in every
      // case.
      EXPECT_EQ(written->created, !nodes.contains(id));
      // One put is expected whether the node is new or replaced, and with or without a type or
      // binding.
      EXPECT_EQ(written->commit.put_count, 1u);
      nodes[id] = GraphModelNode{data, written->commit.version.get(), written->commit.timestamp.get()};
      touch(graph_text, written->commit);
    } else if (op < 530) {
      const std::string& id = pick(kModelNodeIds);
      auto deleted = service.nodes().delete_node(graph, node_id(id));
      ASSERT_TRUE(deleted.has_value()) << deleted.error().debug_string();
      auto& g = model_[graph_text];
      EXPECT_EQ(deleted->deleted, g.nodes.contains(id));
      if (!deleted->deleted) return;
      g.nodes.erase(id);
      // Deleting a node takes its edges with it, in both directions. A self-loop matches as source
      // and as target but counts once: with edges a-b and a-a, deleting "a" must report 1 + 2 = 3
      // deletions.
      uint64_t incident = 0;
      std::erase_if(g.edges, [&](const auto& entry) {
        const bool touches = std::get<0>(entry.first) == id || std::get<2>(entry.first) == id;
        incident += touches ? 1 : 0;
        return touches;
      });
      EXPECT_EQ(deleted->commit->delete_count, 1 + incident);
      // Counts node deletions that removed at least one edge, not the edges themselves.
      incident_deletions_ += incident > 0 ? 1 : 0;
      touch(graph_text, *deleted->commit);
    } else if (op < 900) {
      // Mostly between existing nodes, sometimes to any id.
      auto endpoint = [&] {
        const auto& nodes = model_[graph_text].nodes;
        // The 15 percent draw may name an id without a node, which is how refused edge writes come
        // about. An empty graph has nothing to choose from, so it takes this path too.
        if (nodes.empty() || chance(15)) return pick(kModelNodeIds);
        auto it = nodes.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng_() % nodes.size()));
        return it->first;
      };
      const std::string source = endpoint();
      GraphModelTriple triple{source, pick(kModelEdgeTypes), endpoint()};
      // Recorded before the write is tried, so refused triples are kept as well and verify() can
      // probe edges that never existed.
      triples_.insert(triple);
      // Weights run from 0 to 2.25 in quarters, which a double holds exactly, so comparing them
      // for equality is sound.
      auto data = edge_data(static_cast<double>(rng_() % 10) / 4.0,
                            chance(50) ? std::optional<std::string_view>(R"({"w":true})") : std::nullopt);
      auto written = service.edges().upsert_edge(graph, node_id(std::get<0>(triple)), edge_type(std::get<1>(triple)),
                                         node_id(std::get<2>(triple)), data);
      auto& g = model_[graph_text];
      // Either endpoint missing means a refusal and no commit. The model therefore takes no
      // snapshot.
      if (!g.nodes.contains(std::get<0>(triple)) || !g.nodes.contains(std::get<2>(triple))) {
        EXPECT_ERROR_CODE(written, "invalid_argument.engine.graph_edge_endpoint");
        return;
      }
      ASSERT_TRUE(written.has_value()) << written.error().debug_string();
      EXPECT_EQ(written->created, !g.edges.contains(triple));
      g.edges.insert_or_assign(triple,
                               GraphModelEdge{data, written->commit.version.get(), written->commit.timestamp.get()});
      touch(graph_text, written->commit);
    } else {
      auto& g = model_[graph_text];
      // Mostly an existing edge, sometimes any triple.
      GraphModelTriple triple{pick(kModelNodeIds), pick(kModelEdgeTypes), pick(kModelNodeIds)};
      // The other draws keep the random triple, whose endpoints may not exist. Unlike an upsert,
      // such a deletion is no error: it succeeds with `deleted` false.
      if (!g.edges.empty() && chance(70)) {
        auto it = g.edges.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng_() % g.edges.size()));
        triple = it->first;
      }
      auto deleted = service.edges().delete_edge(graph, node_id(std::get<0>(triple)), edge_type(std::get<1>(triple)),
                                         node_id(std::get<2>(triple)));
      ASSERT_TRUE(deleted.has_value()) << deleted.error().debug_string();
      EXPECT_EQ(deleted->deleted, g.edges.contains(triple));
      if (!deleted->deleted) return;
      g.edges.erase(triple);
      touch(graph_text, *deleted->commit);
    }
  }

  // Every read agrees with `state` at `selector`.
  void verify(const GraphService& service, const GraphModelState& state, const ReadSelector& selector) {
    // The branch record is the current one even for an old `selector`; the selector alone picks
    // the version that is read.
    auto record = service.store().branch_record().value();
    std::vector<std::string> listed;
    std::optional<GraphName> cursor;
    // Three names at two per page need at most two pages. The bound keeps a cursor that never
    // advances from looping forever; the repeated names then fail the comparison below.
    for (int guard = 0; guard < 10; ++guard) {
      auto page = service.catalog().list_graphs_with_selector(cursor, 2, selector);
      ASSERT_TRUE(page.has_value()) << page.error().debug_string();
      for (const auto& name : page->names) listed.push_back(name.as_str());
      EXPECT_EQ(page->has_more, page->next_cursor.has_value());
      if (!page->has_more) break;
      cursor = page->next_cursor;
    }
    std::vector<std::string> expected_graphs;
    for (const auto& [name, g] : state) expected_graphs.push_back(name);
    EXPECT_EQ(listed, expected_graphs);

    for (const auto& graph_text : kModelGraphNames) {
      const GraphName graph = graph_name(graph_text);
      auto info = service.catalog().graph_info_with_selector(graph, selector);
      ASSERT_TRUE(info.has_value()) << info.error().debug_string();
      auto found = state.find(graph_text);
      // The two reads report a missing graph differently: graph info succeeds with an empty value,
      // while a node read returns an error.
      if (found == state.end()) {
        EXPECT_FALSE(info->has_value()) << graph_text;
        EXPECT_ERROR_CODE(service.nodes().get_node_with_selector(graph, node_id("a"), selector), "not_found.engine.graph");
        continue;
      }
      const GraphModelGraph& g = found->second;
      ASSERT_TRUE(info->has_value()) << graph_text;
      EXPECT_EQ(**info, (GraphInfo{graph, g.nodes.size(), g.edges.size(), g.created, g.updated, false}));
      // A count of the rows themselves is compared with the info, which was matched to the model
      // just above, so all three must agree.
      auto scanned = service.store().scan_graph_state(record, graph, selector);
      ASSERT_TRUE(scanned.has_value());
      EXPECT_EQ(scanned->node_count, (*info)->node_count);
      EXPECT_EQ(scanned->edge_count, (*info)->edge_count);

      for (const auto& id : kModelNodeIds) {
        auto node = service.nodes().get_node_with_selector(graph, node_id(id), selector);
        ASSERT_TRUE(node.has_value()) << node.error().debug_string();
        auto want = g.nodes.find(id);
        // Has to be fatal, because the value is dereferenced below.
        ASSERT_EQ(node->has_value(), want != g.nodes.end()) << graph_text << "/" << id;
        if (want == g.nodes.end()) continue;
        EXPECT_EQ(**node,
                  (GraphNode{graph, node_id(id), want->second.data, want->second.version, want->second.timestamp}));
      }
      // Every edge of the state and a few triples it may lack.
      std::set<GraphModelTriple> probed;
      for (const auto& [triple, edge] : g.edges) probed.insert(triple);
      for (const auto& triple : triples_) {
        // The set drops duplicates, so the loop goes on until six triples outside the state are
        // added or `triples_` runs out. For an old state these can be edges that were written only
        // later.
        if (probed.size() >= g.edges.size() + 6) break;
        probed.insert(triple);
      }
      for (const auto& triple : probed) {
        auto edge = service.edges().get_edge_with_selector(graph, node_id(std::get<0>(triple)), edge_type(std::get<1>(triple)),
                                                   node_id(std::get<2>(triple)), selector);
        ASSERT_TRUE(edge.has_value()) << edge.error().debug_string();
        auto want = g.edges.find(triple);
        ASSERT_EQ(edge->has_value(), want != g.edges.end());
        if (want == g.edges.end()) continue;
        EXPECT_EQ(**edge, (GraphEdge{graph, node_id(std::get<0>(triple)), edge_type(std::get<1>(triple)),
                                     node_id(std::get<2>(triple)), want->second.data, want->second.version,
                                     want->second.timestamp}));
      }
      // Paged listing: every id once, in text order.
      std::vector<std::string> ids;
      std::optional<std::string> node_cursor;
      // Eight nodes at three per page come as 3, 3 and 2. The bound again stops a stuck cursor.
      for (int guard = 0; guard < 20; ++guard) {
        auto page = service.nodes().list_nodes_with_selector(graph, std::nullopt, node_cursor, 3, selector);
        ASSERT_TRUE(page.has_value()) << page.error().debug_string();
        for (const auto& node : page->nodes) ids.push_back(node.node_id.as_str());
        if (!page->has_more) break;
        node_cursor = page->next_cursor;
      }
      std::vector<std::string> want_ids;
      for (const auto& [id, node] : g.nodes) want_ids.push_back(id);
      EXPECT_EQ(ids, want_ids) << graph_text;
    }
  }

  // The fixed seed makes a failing step repeatable, and both parameter values start from the same
  // generator state.
  std::mt19937_64 rng_{20261215};
  GraphModelState model_;
  std::vector<std::pair<uint64_t, GraphModelState>> snapshots_;
  std::set<GraphModelTriple> triples_;
  int incident_deletions_ = 0;
};

TEST_P(GraphServiceModelTest, ReadsAgreeWithTheModelAtEveryCommit) {
  GraphStore store(GetParam());
  auto service = store.service();
  for (int i = 0; i < 200; ++i) {
    // An ASSERT inside step() returns only from step(). This wrapper ends the test as well, before
    // later steps run against a model that no longer matches.
    ASSERT_NO_FATAL_FAILURE(step(service)) << "step " << i;
  }
  // Refused and no-op steps leave no snapshot, so the count stays below 200. The bound catches a
  // workload that has come to commit too little.
  ASSERT_GT(snapshots_.size(), 120u);
  // The workload reaches the cases that matter: nodes deleted with edges.
  EXPECT_GT(incident_deletions_, 3);

  ASSERT_NO_FATAL_FAILURE(verify(service, model_, read_latest()));
  for (const auto& [version, state] : snapshots_) {
    SCOPED_TRACE(version);
    ASSERT_NO_FATAL_FAILURE(verify(service, state, read_at_version(core::CommitVersion(version))));
  }
  // Samples at the latest state, over the id order.
  for (const auto& [graph_text, g] : model_) {
    // Covers an empty sample, a single node, a partial sample and a request for more nodes than a
    // graph can hold here.
    for (uint64_t n : {0, 1, 3, 100}) {
      auto sample = service.nodes().sample_nodes(graph_name(graph_text), n);
      ASSERT_TRUE(sample.has_value());
      EXPECT_EQ(sample->total, g.nodes.size());
      std::vector<std::string> ids;
      for (const auto& node : sample->nodes) ids.push_back(node.node_id.as_str());
      std::vector<std::string> all;
      for (const auto& [id, node] : g.nodes) all.push_back(id);
      std::vector<std::string> want;
      // The expected positions come from sample_positions itself, so this checks that they are
      // applied to the nodes in id order, not how they are chosen.
      for (uint64_t position : sample_positions(all.size(), n)) want.push_back(all[position]);
      EXPECT_EQ(ids, want);
    }
  }
  if (GetParam()) {
    // What was committed is what a reopened database reads.
    store.reopen();
    // The earlier `service` was built on the store and control plane that reopen() destroyed, so a
    // new one is needed.
    auto reopened = store.service();
    ASSERT_NO_FATAL_FAILURE(verify(reopened, model_, read_latest()));
    // One snapshot from the middle of the run shows that history, not just the latest state,
    // survives the reopen.
    const auto& [version, state] = snapshots_[snapshots_.size() / 2];
    ASSERT_NO_FATAL_FAILURE(verify(reopened, state, read_at_version(core::CommitVersion(version))));
  }
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndDurable, GraphServiceModelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Durable" : "InMemory";
                         });

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
