// The graph family's struct payloads described: a receipt is required for a
// node, an edge, a graph and a freeze written; a deletion's element texts
// and receipt are left out when absent, any combination kept as sent; the
// batch write carries `graph`, then the batch result's members flat in the
// same object, read once `graph` is in.
#include "executor/output/described_payloads.h"

namespace morvex::executor::output {

MORVEX_OUTPUT_PAYLOAD(GraphCreateResult, MORVEX_FIELD(info), MORVEX_FIELD(effect), MORVEX_FIELD(commit))
MORVEX_OUTPUT_PAYLOAD(GraphNodeWriteResult, MORVEX_FIELD(graph), MORVEX_FIELD(node_id), MORVEX_FIELD(effect),
                      MORVEX_FIELD(commit))
MORVEX_OUTPUT_PAYLOAD(GraphEdgeWriteResult, MORVEX_FIELD(graph), MORVEX_FIELD(src), MORVEX_FIELD(edge_type),
                      MORVEX_FIELD(dst), MORVEX_FIELD(effect), MORVEX_FIELD(commit))
MORVEX_OUTPUT_PAYLOAD(GraphDeleteResult, MORVEX_FIELD(graph), MORVEX_FIELD(node_id, json::left_out),
                      MORVEX_FIELD(src, json::left_out), MORVEX_FIELD(edge_type, json::left_out),
                      MORVEX_FIELD(dst, json::left_out), MORVEX_FIELD(effect), MORVEX_FIELD(commit, json::left_out))
MORVEX_OUTPUT_PAYLOAD(GraphBulkInsertResult, MORVEX_FIELD(graph), MORVEX_FIELD(nodes_inserted),
                      MORVEX_FIELD(edges_inserted), MORVEX_FIELD(commits), MORVEX_FIELD(commit, json::left_out))
MORVEX_OUTPUT_PAYLOAD(GraphDeletePolicyResult, MORVEX_FIELD(policy), MORVEX_FIELD(effect),
                      MORVEX_FIELD(commit, json::left_out))
MORVEX_OUTPUT_PAYLOAD(GraphOntologyFreezeResult, MORVEX_FIELD(graph), MORVEX_FIELD(object_types),
                      MORVEX_FIELD(link_types), MORVEX_FIELD(commit))
MORVEX_OUTPUT_PAYLOAD(GraphBatchWriteResult, MORVEX_FIELD(graph),
                      json::field<json::FlattenedKind<decltype(R::batch)>>("batch", &R::batch))

}  // namespace morvex::executor::output
