#include "executor/types/graph/graph_analytics_records.h"

#include <nlohmann/json.hpp>

#include "core/json/record_codec.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_analytics_records {

// A map keyed by node id, written in the id's byte order.
template <class Map>
struct NodeMapKind {
  static Result<Map, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource) {
    Map map;
    MORVEX_TRY(read_node_map_into(map, &value));
    return map;
  }
  template <class W>
  static void write(W& writer, const Map& map) { write_node_map(writer, map); }
  static nlohmann::json tree(const Map& map) { return cj::kind_tree<NodeMapKind>(map); }
  static bool absent(const Map&) { return false; }
  static Map sample(uint64_t seed) {
    Map map;
    map["n" + std::to_string(seed)] = typename Map::mapped_type{};
    return map;
  }
};

struct DirectionKind {
  static Result<graph_input::GraphDirection, cj::JsonReadError> read(const cj::JsonContent& value,
                                                                      cj::ContentSource source) {
    return graph_input::read_graph_direction(value, source);
  }
  template <class W>
  static void write(W& writer, graph_input::GraphDirection direction) {
    graph_input::write_graph_enumeration(writer, direction);
  }
  static nlohmann::json tree(graph_input::GraphDirection direction) { return cj::kind_tree<DirectionKind>(direction); }
  static bool absent(graph_input::GraphDirection) { return false; }
  static graph_input::GraphDirection sample(uint64_t) { return graph_input::GraphDirection::incoming; }
};

using TextMap = NodeMapKind<NodeTextMap>;
using ScoreMap = NodeMapKind<NodeScoreMap>;

// Read as met, a repeated member refused; an array holds every member.
template <class D>
constexpr auto analytics(D description) {
  return description.read(cj::ReadOrder::as_met).repeats(cj::RepeatedFields::refused);
}

constexpr auto kGraphWccData = analytics(cj::describe<GraphWccData>(
    "GraphWccData", cj::field("graph", &GraphWccData::graph),
    cj::field<TextMap>("components", &GraphWccData::components),
    cj::field("component_count", &GraphWccData::component_count)));

constexpr auto kGraphLccData = analytics(cj::describe<GraphLccData>(
    "GraphLccData", cj::field("graph", &GraphLccData::graph),
    cj::field<ScoreMap>("coefficients", &GraphLccData::coefficients)));

constexpr auto kGraphSsspData = analytics(cj::describe<GraphSsspData>(
    "GraphSsspData", cj::field("graph", &GraphSsspData::graph), cj::field("source", &GraphSsspData::source),
    cj::field<DirectionKind>("direction", &GraphSsspData::direction),
    cj::field<ScoreMap>("distances", &GraphSsspData::distances),
    cj::field<TextMap>("predecessors", &GraphSsspData::predecessors)));

constexpr auto kGraphPagerankData = analytics(cj::describe<GraphPagerankData>(
    "GraphPagerankData", cj::field("graph", &GraphPagerankData::graph),
    cj::field<ScoreMap>("ranks", &GraphPagerankData::ranks), cj::field("iterations", &GraphPagerankData::iterations),
    cj::field("personalized", &GraphPagerankData::personalized)));

constexpr auto kGraphCdlpData = analytics(cj::describe<GraphCdlpData>(
    "GraphCdlpData", cj::field("graph", &GraphCdlpData::graph),
    cj::field<TextMap>("labels", &GraphCdlpData::labels)));

}  // namespace graph_analytics_records

namespace analytics = graph_analytics_records;

MORVEX_RECORD_CODECS_WITH_TREE(GraphWccData, analytics::kGraphWccData)
MORVEX_RECORD_CODECS_WITH_TREE(GraphLccData, analytics::kGraphLccData)
MORVEX_RECORD_CODECS_WITH_TREE(GraphSsspData, analytics::kGraphSsspData)
MORVEX_RECORD_CODECS_WITH_TREE(GraphPagerankData, analytics::kGraphPagerankData)
MORVEX_RECORD_CODECS_WITH_TREE(GraphCdlpData, analytics::kGraphCdlpData)

}  // namespace morvex::executor::types::graph
