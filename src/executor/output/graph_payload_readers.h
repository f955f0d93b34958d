// Readers of the struct-shaped payloads of the graph results, as the IPC
// client reads them back from the owner: the writes "graph_create_result"
// (GraphInfoData), "graph_node_write_result", "graph_edge_write_result" (a
// receipt required in all three), "graph_delete_result" (the four element
// texts and the receipt optional, any combination kept as sent),
// "graph_bulk_insert_result", "graph_delete_policy_result" (the policy held as
// plain text) and "graph_batch_write_result" (`graph`, then the batch
// result's members read from the same object once `graph` is in); and the
// text-cursor pages "graph_name_page", "graph_node_page",
// "graph_sample_result" (also `total_count`), "graph_neighbor_page" and
// "graph_binding_page", each item through its record's own reader.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P one of the twelve payloads
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<GraphCreateResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                         core::json::ContentSource source,
                                                                         std::type_identity<GraphCreateResult>);
Result<GraphNodeWriteResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphNodeWriteResult>);
Result<GraphEdgeWriteResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphEdgeWriteResult>);
Result<GraphDeleteResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                         core::json::ContentSource source,
                                                                         std::type_identity<GraphDeleteResult>);
Result<GraphBatchWriteResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphBatchWriteResult>);
Result<GraphBulkInsertResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphBulkInsertResult>);
Result<GraphDeletePolicyResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphDeletePolicyResult>);
Result<GraphNamePage, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                     core::json::ContentSource source,
                                                                     std::type_identity<GraphNamePage>);
Result<GraphNodePage, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                     core::json::ContentSource source,
                                                                     std::type_identity<GraphNodePage>);
Result<GraphSampleResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                         core::json::ContentSource source,
                                                                         std::type_identity<GraphSampleResult>);
Result<GraphNeighborPage, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                         core::json::ContentSource source,
                                                                         std::type_identity<GraphNeighborPage>);
Result<GraphBindingPage, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                        core::json::ContentSource source,
                                                                        std::type_identity<GraphBindingPage>);

}  // namespace morvex::executor::output
