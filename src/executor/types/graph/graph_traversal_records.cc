/*
 * Describes the two traversal records as field lists, whose order is also the element order of
 * their array form.
 */
#include "executor/types/graph/graph_traversal_records.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

// `depths` names its kind explicitly so that it goes through the node map's own reader and writer.
MORVEX_DESCRIBED_RESULT(GraphBfsEdgeData, MORVEX_FIELD(src), MORVEX_FIELD(dst), MORVEX_FIELD(edge_type),
                        MORVEX_FIELD(weight))
MORVEX_DESCRIBED_RESULT(GraphBfsData, MORVEX_FIELD(graph), MORVEX_FIELD(start), MORVEX_FIELD(visited),
                        cj::field<NodeMapKind<NodeDepthMap>>("depths", &R::depths), MORVEX_FIELD(edges),
                        MORVEX_FIELD(truncated))

}  // namespace morvex::executor::types::graph
