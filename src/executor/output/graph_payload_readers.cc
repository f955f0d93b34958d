#include "executor/output/graph_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"
#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace graph_payload_readers {

using GraphPayloadStatus = Result<void, json::JsonReadError>;

GraphPayloadStatus graph_payload_effect_into(MutationEffect& out, const json::JsonContent* value,
                                             json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(out, MutationEffect::deserialize(*value, source));
  return {};
}

// A receipt refuses null; an optional receipt takes null (nullptr here) as absent.
template <class Commit>
GraphPayloadStatus graph_payload_commit_into(Commit& out, const json::JsonContent* value, json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(out, read_payload_commit(value, source, static_cast<const Commit*>(nullptr)));
  return {};
}

}  // namespace graph_payload_readers

using graph_payload_readers::graph_payload_commit_into;
using graph_payload_readers::graph_payload_effect_into;
using graph_payload_readers::GraphPayloadStatus;
using types::graph::graph_optional_text_into;
using types::graph::graph_text_into;
using types::graph::graph_u64_into;

Result<GraphCreateResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<GraphCreateResult>) {
  static constexpr std::array<json::FieldSpec, 3> kGraphCreateKeys{
      {{"info", true}, {"effect", true}, {"commit", true}}};
  GraphCreateResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphCreateResult", kGraphCreateKeys,
                               [&](size_t key, const json::JsonContent* value) -> GraphPayloadStatus {
                                 if (key == 0) {
                                   MORVEX_ASSIGN_OR_RETURN(result.info,
                                                           types::graph::GraphInfoData::deserialize(*value, source));
                                   return {};
                                 }
                                 if (key == 1) return graph_payload_effect_into(result.effect, value, source);
                                 return graph_payload_commit_into(result.commit, value, source);
                               }));
  return result;
}

Result<GraphNodeWriteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                      json::ContentSource source,
                                                                      std::type_identity<GraphNodeWriteResult>) {
  static constexpr std::array<json::FieldSpec, 4> kGraphNodeWriteKeys{
      {{"graph", true}, {"node_id", true}, {"effect", true}, {"commit", true}}};
  GraphNodeWriteResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphNodeWriteResult", kGraphNodeWriteKeys,
                               [&](size_t key, const json::JsonContent* value) -> GraphPayloadStatus {
                                 switch (key) {
                                   case 0: return graph_text_into(result.graph, value);
                                   case 1: return graph_text_into(result.node_id, value);
                                   case 2: return graph_payload_effect_into(result.effect, value, source);
                                   default: return graph_payload_commit_into(result.commit, value, source);
                                 }
                               }));
  return result;
}

Result<GraphEdgeWriteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                      json::ContentSource source,
                                                                      std::type_identity<GraphEdgeWriteResult>) {
  static constexpr std::array<json::FieldSpec, 6> kGraphEdgeWriteKeys{{{"graph", true},
                                                                       {"src", true},
                                                                       {"edge_type", true},
                                                                       {"dst", true},
                                                                       {"effect", true},
                                                                       {"commit", true}}};
  GraphEdgeWriteResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphEdgeWriteResult", kGraphEdgeWriteKeys,
                               [&](size_t key, const json::JsonContent* value) -> GraphPayloadStatus {
                                 switch (key) {
                                   case 0: return graph_text_into(result.graph, value);
                                   case 1: return graph_text_into(result.src, value);
                                   case 2: return graph_text_into(result.edge_type, value);
                                   case 3: return graph_text_into(result.dst, value);
                                   case 4: return graph_payload_effect_into(result.effect, value, source);
                                   default: return graph_payload_commit_into(result.commit, value, source);
                                 }
                               }));
  return result;
}

// No test across the four element texts: a node, an edge, a whole graph or
// any other mix is kept as the owner sent it.
Result<GraphDeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<GraphDeleteResult>) {
  static constexpr std::array<json::FieldSpec, 7> kGraphDeleteKeys{{{"graph", true},
                                                                    {"node_id", false},
                                                                    {"src", false},
                                                                    {"edge_type", false},
                                                                    {"dst", false},
                                                                    {"effect", true},
                                                                    {"commit", false}}};
  GraphDeleteResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphDeleteResult", kGraphDeleteKeys,
                               [&](size_t key, const json::JsonContent* value) -> GraphPayloadStatus {
                                 switch (key) {
                                   case 0: return graph_text_into(result.graph, value);
                                   case 1: return graph_optional_text_into(result.node_id, value);
                                   case 2: return graph_optional_text_into(result.src, value);
                                   case 3: return graph_optional_text_into(result.edge_type, value);
                                   case 4: return graph_optional_text_into(result.dst, value);
                                   case 5: return graph_payload_effect_into(result.effect, value, source);
                                   default: return graph_payload_commit_into(result.commit, value, source);
                                 }
                               }));
  return result;
}

// `graph` is the one own key; the batch members beside it are passed over
// here and read by the batch result afterwards, so a missing `graph` is
// reported before anything about the batch.
Result<GraphBatchWriteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                       json::ContentSource source,
                                                                       std::type_identity<GraphBatchWriteResult>) {
  static constexpr std::array<json::FieldSpec, 1> kGraphBatchWriteKeys{{{"graph", true}}};
  GraphBatchWriteResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphBatchWriteResult", kGraphBatchWriteKeys,
                               [&](size_t, const json::JsonContent* value) -> GraphPayloadStatus {
                                 return graph_text_into(result.graph, value);
                               }));
  MORVEX_ASSIGN_OR_RETURN(result.batch, decltype(result.batch)::deserialize(payload, source));
  return result;
}

Result<GraphBulkInsertResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                       json::ContentSource source,
                                                                       std::type_identity<GraphBulkInsertResult>) {
  static constexpr std::array<json::FieldSpec, 5> kGraphBulkInsertKeys{{{"graph", true},
                                                                        {"nodes_inserted", true},
                                                                        {"edges_inserted", true},
                                                                        {"commits", true},
                                                                        {"commit", false}}};
  GraphBulkInsertResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphBulkInsertResult", kGraphBulkInsertKeys,
                               [&](size_t key, const json::JsonContent* value) -> GraphPayloadStatus {
                                 switch (key) {
                                   case 0: return graph_text_into(result.graph, value);
                                   case 1: return graph_u64_into(result.nodes_inserted, value);
                                   case 2: return graph_u64_into(result.edges_inserted, value);
                                   case 3: return graph_u64_into(result.commits, value);
                                   default: return graph_payload_commit_into(result.commit, value, source);
                                 }
                               }));
  return result;
}

Result<GraphDeletePolicyResult, json::JsonReadError> read_struct_payload(
    const json::JsonContent& payload, json::ContentSource source, std::type_identity<GraphDeletePolicyResult>) {
  static constexpr std::array<json::FieldSpec, 3> kGraphDeletePolicyKeys{
      {{"policy", true}, {"effect", true}, {"commit", false}}};
  GraphDeletePolicyResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphDeletePolicyResult", kGraphDeletePolicyKeys,
                               [&](size_t key, const json::JsonContent* value) -> GraphPayloadStatus {
                                 if (key == 0) return graph_text_into(result.policy, value);
                                 if (key == 1) return graph_payload_effect_into(result.effect, value, source);
                                 return graph_payload_commit_into(result.commit, value, source);
                               }));
  return result;
}

Result<GraphNamePage, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                               json::ContentSource source,
                                                               std::type_identity<GraphNamePage>) {
  return read_item_list_payload<GraphNamePage>(payload, source, "GraphNamePage", read_text_list);
}

Result<GraphNodePage, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                               json::ContentSource source,
                                                               std::type_identity<GraphNodePage>) {
  return read_item_list_payload<GraphNodePage>(payload, source, "GraphNodePage",
                                               [source](const json::JsonContent& items) {
                                                 return types::graph::read_graph_node_items(items, source);
                                               });
}

Result<GraphSampleResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<GraphSampleResult>) {
  return read_counted_page_payload<GraphSampleResult>(payload, source, "GraphSampleResult",
                                                      [source](const json::JsonContent& items) {
                                                        return types::graph::read_graph_node_items(items, source);
                                                      });
}

Result<GraphNeighborPage, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<GraphNeighborPage>) {
  return read_item_list_payload<GraphNeighborPage>(payload, source, "GraphNeighborPage",
                                                   [source](const json::JsonContent& items) {
                                                     return types::graph::read_graph_neighbor_hits(items, source);
                                                   });
}

Result<GraphBindingPage, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                  json::ContentSource source,
                                                                  std::type_identity<GraphBindingPage>) {
  return read_item_list_payload<GraphBindingPage>(payload, source, "GraphBindingPage",
                                                  [source](const json::JsonContent& items) {
                                                    return types::graph::read_graph_binding_hits(items, source);
                                                  });
}

}  // namespace morvex::executor::output
