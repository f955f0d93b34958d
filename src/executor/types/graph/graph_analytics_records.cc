/*
 * Describes the JSON form of the five graph analysis results. Plain members use their default
 * kinds, while the per-node maps and the direction name theirs explicitly. Two map kinds cover all
 * of them, one for text values and one for scores.
 */
#include "executor/types/graph/graph_analytics_records.h"

#include "core/json/record_codec.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_analytics_records {

using TextMap = NodeMapKind<NodeTextMap>;
using ScoreMap = NodeMapKind<NodeScoreMap>;

}  // namespace graph_analytics_records

namespace analytics = graph_analytics_records;

// TextMap and ScoreMap are declared in graph_analytics_records, which is why these descriptions
// name that namespace first. No field is given a left_out or may_end_array flag, so adding one to
// a record changes what the array form must contain. In GraphSsspData the distances are scores but
// the predecessors are node ids, hence the two different map kinds.
MORVEX_DESCRIBED_RESULT_IN(graph_analytics_records, GraphWccData, MORVEX_FIELD(graph),
                           cj::field<TextMap>("components", &R::components), MORVEX_FIELD(component_count))
MORVEX_DESCRIBED_RESULT_IN(graph_analytics_records, GraphLccData, MORVEX_FIELD(graph),
                           cj::field<ScoreMap>("coefficients", &R::coefficients))
MORVEX_DESCRIBED_RESULT_IN(graph_analytics_records, GraphSsspData, MORVEX_FIELD(graph), MORVEX_FIELD(source),
                           cj::field<DirectionKind>("direction", &R::direction),
                           cj::field<ScoreMap>("distances", &R::distances),
                           cj::field<TextMap>("predecessors", &R::predecessors))
MORVEX_DESCRIBED_RESULT_IN(graph_analytics_records, GraphPagerankData, MORVEX_FIELD(graph),
                           cj::field<ScoreMap>("ranks", &R::ranks), MORVEX_FIELD(iterations),
                           MORVEX_FIELD(personalized))
MORVEX_DESCRIBED_RESULT_IN(graph_analytics_records, GraphCdlpData, MORVEX_FIELD(graph),
                           cj::field<TextMap>("labels", &R::labels))

}  // namespace morvex::executor::types::graph
