// Results of every graph kind as the owner writes them (compact text, keys in
// declaration order, optional members left out or null as the writer gives
// them): the read-back cases of the graph payload reader tests and the graph
// seeds of the output fuzz loop, since no graph command runs in process yet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "payload_case_reading.h"

namespace morvex::executor::output::payload_cases {

// The six numbers run from 1 to 6 without a repeat, so a reader that swaps two of them gives
// different text back. The same record serves as the whole payload of graph_info_result and as the
// "info" member of graph_create_result.
inline constexpr std::string_view kCaseGraphInfo =
    R"({"graph":"g","node_count":1,"edge_count":2,"created_version":3,"created_timestamp":4,"updated_version":5,)"
    R"("updated_timestamp":6,"import_pending":false})";
// The node with its optional members present: properties holding a mixed array and an explicit
// null, a binding and an object type. A null inside properties is user data and has to come back
// as null rather than be dropped.
inline constexpr std::string_view kCaseGraphNode =
    R"({"graph":"g","node_id":"n1","properties":{"a":[1,"x"],"b":null},)"
    R"("binding":{"target":{"primitive":"kv","space":"s","key":"k"}},"object_type":"T","version":1,"timestamp":2})";
// The counterpart with properties, binding and object_type left out altogether. Reading it back
// must not add them as nulls.
inline constexpr std::string_view kCaseGraphBareNode = R"({"graph":"g","node_id":"n2","version":3,"timestamp":4})";
// The weight 0.5 is exact in binary floating point, so its text comes back unchanged.
inline constexpr std::string_view kCaseGraphEdge =
    R"({"graph":"g","src":"n1","edge_type":"knows","dst":"n2","weight":0.5,"version":5,"timestamp":6})";
inline constexpr std::string_view kCaseGraphBindingHit =
    R"({"graph":"g","node_id":"n1","binding":{"target":{"primitive":"kv","space":"s","key":"k"}},"version":7,)"
    R"("timestamp":8})";

// The outer src, edge_type and dst repeat those of kCaseGraphEdge, and node_id equals dst because
// the direction is outgoing from n1 to n2. Keep these in step with the two nested constants if one
// of them changes.
inline std::string graph_neighbor_hit_text() {
  return R"({"graph":"g","node_id":"n2","src":"n1","edge_type":"knows","dst":"n2","direction":"outgoing","node":)" +
         std::string(kCaseGraphBareNode) + R"(,"edge":)" + std::string(kCaseGraphEdge) +
         R"(,"target_status":"present"})";
}

// Splices both arguments in as they are, so data must already be complete JSON and tag must need
// no escaping. The tag "graph_info_result" with data {} gives
// {"type":"graph_info_result","data":{}}.
inline std::string graph_result_text(std::string_view tag, std::string_view data) {
  return R"({"type":")" + std::string(tag) + R"(","data":)" + std::string(data) + "}";
}

// Returns a new vector each time, which lets the fuzz loop move the strings out of it without
// harming other callers.
inline std::vector<std::string> graph_result_texts() {
  const std::string effect(kCaseEffect);
  const std::string commit(kCaseCommit);
  const std::string node(kCaseGraphNode);
  // Item 0 carries an effect and a commit, while item 1 applied nothing and spells both out as
  // null. Batch items write absent members as null, unlike the delete results below, which leave
  // the commit key out.
  const std::string batch_items =
      R"([{"index":0,"status":"ok","applied":true,"effect":)" + effect + R"(,"commit":)" + commit +
      R"(,"result":{"operation_index":0,"operation":"upsert_node","created":true},"error":null},)"
      R"({"index":1,"status":"ok","applied":false,"effect":null,"commit":null,)"
      R"("result":{"operation_index":1,"operation":"delete_edge","deleted":false},"error":null}])";
  // Kinds with several shapes appear more than once: a delete names a node, an edge or just the
  // graph, and policy and bulk results come with and without a commit. The edges_inserted value
  // 18446744073709551615 is the largest unsigned 64-bit number, so a signed or floating-point
  // reading would lose it. The node page pairs has_more true with an empty cursor, which still
  // counts as a cursor; final pages write theirs as null.
  return {
      graph_result_text("graph_create_result", R"({"info":)" + std::string(kCaseGraphInfo) + R"(,"effect":)" +
                                                   effect + R"(,"commit":)" + commit + "}"),
      graph_result_text("graph_node_write_result",
                        R"({"graph":"g","node_id":"n1","effect":)" + effect + R"(,"commit":)" + commit + "}"),
      graph_result_text("graph_edge_write_result",
                        R"({"graph":"g","src":"n1","edge_type":"knows","dst":"n2","effect":)" + effect +
                            R"(,"commit":)" + commit + "}"),
      graph_result_text("graph_delete_result",
                        R"({"graph":"g","node_id":"n1","effect":)" + effect + R"(,"commit":)" + commit + "}"),
      graph_result_text("graph_delete_result",
                        R"({"graph":"g","src":"n1","edge_type":"knows","dst":"n2","effect":)" + effect + "}"),
      graph_result_text("graph_delete_result", R"({"graph":"g","effect":)" + effect + "}"),
      graph_result_text("graph_batch_write_result", R"({"graph":"g","mode":"itemwise","status":"ok","applied":true,)"
                                                    R"("commit":)" + commit + R"(,"items":)" + batch_items + "}"),
      graph_result_text("graph_batch_write_result",
                        R"({"graph":"g","mode":"atomic","status":"ok","applied":false,"commit":null,"items":[]})"),
      graph_result_text("graph_bulk_insert_result",
                        R"({"graph":"g","nodes_inserted":10,"edges_inserted":18446744073709551615,"commits":2,)"
                        R"("commit":)" + commit + "}"),
      graph_result_text("graph_bulk_insert_result",
                        R"({"graph":"g","nodes_inserted":0,"edges_inserted":0,"commits":0})"),
      graph_result_text("graph_delete_policy_result", R"({"policy":"detach","effect":)" + effect + "}"),
      graph_result_text("graph_delete_policy_result",
                        R"({"policy":"cascade","effect":)" + effect + R"(,"commit":)" + commit + "}"),
      graph_result_text("graph_name_page", R"({"items":["g1","g2"],"has_more":true,"cursor":"g2"})"),
      graph_result_text("graph_name_page", R"({"items":[],"has_more":false,"cursor":null})"),
      graph_result_text("graph_node_page", R"({"items":[)" + node + R"(],"has_more":true,"cursor":""})"),
      graph_result_text("graph_sample_result",
                        R"({"total_count":9,"items":[)" + node + "," + std::string(kCaseGraphBareNode) +
                            R"(],"has_more":false,"cursor":null})"),
      graph_result_text("graph_neighbor_page",
                        R"({"items":[)" + graph_neighbor_hit_text() + R"(],"has_more":true,"cursor":"n2"})"),
      graph_result_text("graph_binding_page",
                        R"({"items":[)" + std::string(kCaseGraphBindingHit) + R"(],"has_more":false,"cursor":null})"),
      graph_result_text("graph_node_result", R"({"found":true,"value":)" + node + "}"),
      graph_result_text("graph_edge_result", R"({"found":true,"value":)" + std::string(kCaseGraphEdge) + "}"),
      graph_result_text("graph_info_result", kCaseGraphInfo),
  };
}

}  // namespace morvex::executor::output::payload_cases
