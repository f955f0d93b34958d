// The graph family's Output payloads described once: the writes
// "graph_create_result", "graph_node_write_result", "graph_edge_write_result"
// (a receipt required in all three), "graph_delete_result" (the four element
// texts and the receipt left out when absent, any combination kept as sent),
// "graph_bulk_insert_result", "graph_delete_policy_result" (the policy held
// as plain text), "graph_batch_write_result" (`graph`, then the batch
// result's members flat in the same object, read once `graph` is in), the
// ontology results "graph_ontology_write_result" (receipt required),
// "graph_ontology_delete_result" (receipt optional: a delete of an absent
// type commits nothing; `kind` kept as sent) and
// "graph_ontology_freeze_result"; and the text-cursor pages
// "graph_name_page", "graph_node_page", "graph_sample_result",
// "graph_neighbor_page" and "graph_binding_page", each named once. The
// writers and the IPC client's readers come from described_payloads.h.
//
// API:
//   PayloadDescription<P> / PageName<P>   for every graph payload P above
//   read_struct_payload(payload, source, std::type_identity<P>{})   from described_payloads.h
#pragma once

#include "core/json/record_codec.h"
#include "executor/output/described_payloads.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

template <>
struct PayloadDescription<GraphCreateResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphCreateResult>(
      "variant Output::GraphCreateResult", core::json::field("info", &GraphCreateResult::info),
      core::json::field("effect", &GraphCreateResult::effect),
      core::json::field("commit", &GraphCreateResult::commit)));
};

template <>
struct PayloadDescription<GraphNodeWriteResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphNodeWriteResult>(
      "variant Output::GraphNodeWriteResult", core::json::field("graph", &GraphNodeWriteResult::graph),
      core::json::field("node_id", &GraphNodeWriteResult::node_id),
      core::json::field("effect", &GraphNodeWriteResult::effect),
      core::json::field("commit", &GraphNodeWriteResult::commit)));
};

template <>
struct PayloadDescription<GraphEdgeWriteResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphEdgeWriteResult>(
      "variant Output::GraphEdgeWriteResult", core::json::field("graph", &GraphEdgeWriteResult::graph),
      core::json::field("src", &GraphEdgeWriteResult::src),
      core::json::field("edge_type", &GraphEdgeWriteResult::edge_type),
      core::json::field("dst", &GraphEdgeWriteResult::dst), core::json::field("effect", &GraphEdgeWriteResult::effect),
      core::json::field("commit", &GraphEdgeWriteResult::commit)));
};

template <>
struct PayloadDescription<GraphDeleteResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphDeleteResult>(
      "variant Output::GraphDeleteResult", core::json::field("graph", &GraphDeleteResult::graph),
      core::json::field("node_id", &GraphDeleteResult::node_id, core::json::left_out),
      core::json::field("src", &GraphDeleteResult::src, core::json::left_out),
      core::json::field("edge_type", &GraphDeleteResult::edge_type, core::json::left_out),
      core::json::field("dst", &GraphDeleteResult::dst, core::json::left_out),
      core::json::field("effect", &GraphDeleteResult::effect),
      core::json::field("commit", &GraphDeleteResult::commit, core::json::left_out)));
};

template <OutputKind K, class Commit>
struct PayloadDescription<GraphOntologyTypeResult<K, Commit>> {
  using P = GraphOntologyTypeResult<K, Commit>;
  static constexpr auto kDescription = payload_description(core::json::describe<P>(
      K == OutputKind::graph_ontology_write_result ? "variant Output::GraphOntologyWriteResult"
                                                   : "variant Output::GraphOntologyDeleteResult",
      core::json::field("graph", &P::graph), core::json::field("kind", &P::kind),
      core::json::field("type_name", &P::type_name), core::json::field("effect", &P::effect),
      core::json::field("commit", &P::commit, core::json::left_out)));
};

template <>
struct PayloadDescription<GraphBulkInsertResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphBulkInsertResult>(
      "variant Output::GraphBulkInsertResult", core::json::field("graph", &GraphBulkInsertResult::graph),
      core::json::field("nodes_inserted", &GraphBulkInsertResult::nodes_inserted),
      core::json::field("edges_inserted", &GraphBulkInsertResult::edges_inserted),
      core::json::field("commits", &GraphBulkInsertResult::commits),
      core::json::field("commit", &GraphBulkInsertResult::commit, core::json::left_out)));
};

template <>
struct PayloadDescription<GraphDeletePolicyResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphDeletePolicyResult>(
      "variant Output::GraphDeletePolicyResult", core::json::field("policy", &GraphDeletePolicyResult::policy),
      core::json::field("effect", &GraphDeletePolicyResult::effect),
      core::json::field("commit", &GraphDeletePolicyResult::commit, core::json::left_out)));
};

template <>
struct PayloadDescription<GraphOntologyFreezeResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphOntologyFreezeResult>(
      "variant Output::GraphOntologyFreezeResult", core::json::field("graph", &GraphOntologyFreezeResult::graph),
      core::json::field("object_types", &GraphOntologyFreezeResult::object_types),
      core::json::field("link_types", &GraphOntologyFreezeResult::link_types),
      core::json::field("commit", &GraphOntologyFreezeResult::commit)));
};

template <>
struct PayloadDescription<GraphBatchWriteResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<GraphBatchWriteResult>(
      "variant Output::GraphBatchWriteResult", core::json::field("graph", &GraphBatchWriteResult::graph),
      core::json::field<core::json::FlattenedKind<decltype(GraphBatchWriteResult::batch)>>(
          "batch", &GraphBatchWriteResult::batch)));
};

MORVEX_NAMED_PAGE(GraphNamePage)
MORVEX_NAMED_PAGE(GraphNodePage)
MORVEX_NAMED_PAGE(GraphSampleResult)
MORVEX_NAMED_PAGE(GraphNeighborPage)
MORVEX_NAMED_PAGE(GraphBindingPage)

}  // namespace morvex::executor::output
