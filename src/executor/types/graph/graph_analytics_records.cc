#include "executor/types/graph/graph_analytics_records.h"

#include "core/json/record_codec.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_analytics_records {

using TextMap = NodeMapKind<NodeTextMap>;
using ScoreMap = NodeMapKind<NodeScoreMap>;

constexpr auto kGraphWccData = result_record(cj::describe<GraphWccData>(
    "GraphWccData", cj::field("graph", &GraphWccData::graph),
    cj::field<TextMap>("components", &GraphWccData::components),
    cj::field("component_count", &GraphWccData::component_count)));

constexpr auto kGraphLccData = result_record(cj::describe<GraphLccData>(
    "GraphLccData", cj::field("graph", &GraphLccData::graph),
    cj::field<ScoreMap>("coefficients", &GraphLccData::coefficients)));

constexpr auto kGraphSsspData = result_record(cj::describe<GraphSsspData>(
    "GraphSsspData", cj::field("graph", &GraphSsspData::graph), cj::field("source", &GraphSsspData::source),
    cj::field<DirectionKind>("direction", &GraphSsspData::direction),
    cj::field<ScoreMap>("distances", &GraphSsspData::distances),
    cj::field<TextMap>("predecessors", &GraphSsspData::predecessors)));

constexpr auto kGraphPagerankData = result_record(cj::describe<GraphPagerankData>(
    "GraphPagerankData", cj::field("graph", &GraphPagerankData::graph),
    cj::field<ScoreMap>("ranks", &GraphPagerankData::ranks), cj::field("iterations", &GraphPagerankData::iterations),
    cj::field("personalized", &GraphPagerankData::personalized)));

constexpr auto kGraphCdlpData = result_record(cj::describe<GraphCdlpData>(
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
