// The rows a load writes for its edges must be those one edge written alone
// gets: the same forward and reverse keys and the same record bytes, whatever
// the weights (more distinct ones than the writer keeps texts for, 0 and -0),
// the edge types in turn, names the record must escape and properties.
#include "engine/data/graph/graph_edge_row_writer.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/data/graph/graph_edge_record.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::edge_type;
using graph_test::graph_name;
using graph_test::node_id;
using graph_test::properties_of;

struct EdgeCase {
  std::string source;
  std::string type;
  std::string destination;
  double weight;
  std::optional<std::string> properties;
};

// The rows of one edge as each edge alone is written.
std::vector<persistence::RowMutation> one_edge_rows(const kv::ProductSpace& space, const GraphName& graph,
                                                    core::BranchId branch, const EdgeCase& edge) {
  const auto source = node_id(edge.source);
  const auto type = edge_type(edge.type);
  const auto destination = node_id(edge.destination);
  std::optional<GraphProperties> properties;
  if (edge.properties) properties = properties_of(*edge.properties);
  const auto data = GraphEdgeData::create(edge.weight, std::move(properties)).value();
  const auto value = encode_graph_edge_record(graph, source, type, destination, data);
  return {persistence::RowPut{{persistence::encode_graph_edge_key(space, graph, source, type, destination), branch,
                               persistence::RowClass::GraphEdge},
                              value},
          persistence::RowPut{
              {persistence::encode_graph_reverse_edge_key(space, graph, destination, type, source), branch,
               persistence::RowClass::GraphReverseEdge},
              value}};
}

TEST(GraphEdgeRowWriterTest, RowsEqualThoseOfEachEdgeWrittenAlone) {
  const std::vector<EdgeCase> edges = {
      {"n1", "e", "n2", 1.0, std::nullopt},
      {"n2", "e", "n1", 0.5, std::nullopt},
      {"n1", "e", "n2", 1.0, std::nullopt},  // a repeat: the same rows again
      {"n3", "f", "n1", -0.0, std::nullopt},
      {"n3", "f", "n1", 0.0, std::nullopt},
      {"n3", "e", "n4", 0.1, std::nullopt},
      {"n4", "e", "n5", 1.0 / 3.0, std::nullopt},
      {"n5", "e", "n6", 1e300, std::nullopt},
      {"n6", "e", "n7", -2.5, std::nullopt},
      {"n7", "e", "n8", 4.0, std::nullopt},
      {"n8", "e", "n9", std::numeric_limits<double>::denorm_min(), std::nullopt},
      {"n9", "e", "n1", 2.0, std::nullopt},
      // More distinct weights than the writer keeps: the earliest are written again.
      {"n1", "e", "n3", -0.0, std::nullopt},
      {"n1", "e", "n3", 0.5, std::nullopt},
      {"n1", "e", "n3", 0.0, std::nullopt},
      {R"(q"uote)", "e", "n1", 1.0, std::nullopt},
      {"n1", "e", R"(back\slash)", 1.0, std::nullopt},
      {"n1", R"(t"q)", "n2", 1.0, std::nullopt},
      {"n1", "e", "n2", 1.0, std::nullopt},  // the plain type again after an escaped one
      {"caf\xC3\xA9", "\xE2\x86\x92", "\xF0\x9F\x98\x80", 1.0, std::nullopt},
      {"n1", "e", "n2", 2.0, R"({"since":2020,"tags":["a","b"]})"},
      {"n1", "e", "n2", 2.0, std::nullopt},
      {"n1", "e", "n2", 1.0, R"({})"},
      {" n", "e ", "  x", 1.0, std::nullopt},
  };
  const core::BranchId branch(core::BranchId::Bytes{7, 1, 2, 3});
  for (const std::string space_name : {"default", "sp\"ace"}) {
    for (const std::string graph_text : {"g", R"(q"g)", "gr\\aph", "\xC3\xA9t\xC3\xA9"}) {
      SCOPED_TRACE(space_name + " / " + graph_text);
      const auto space = kv::ProductSpace::create(space_name).value();
      const auto graph = graph_name(graph_text);
      GraphEdgeRowWriter writer(space, graph, branch);
      for (size_t i = 0; i < edges.size(); ++i) {
        SCOPED_TRACE(i);
        const EdgeCase& edge = edges[i];
        std::optional<GraphProperties> properties;
        if (edge.properties) properties = properties_of(*edge.properties);
        const auto data = GraphEdgeData::create(edge.weight, std::move(properties)).value();
        MutationMap rows;
        writer.put(node_id(edge.source), edge_type(edge.type), node_id(edge.destination), data, rows);
        EXPECT_EQ(std::move(rows).into_mutations(), one_edge_rows(space, graph, branch, edge));
      }
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
