#include "executor/types/admin/admin_describe_records.h"

#include <nlohmann/json.hpp>

#include "executor/types/admin/admin_record_kinds.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_describe_records {

struct MetricKind {
  static Result<vector_input::VectorDistanceMetric, json::JsonReadError> read(const json::JsonContent& value,
                                                                             json::ContentSource source) {
    return vector_input::read_vector_distance_metric(value, source);
  }
  template <class W>
  static void write(W& writer, vector_input::VectorDistanceMetric metric) {
    vector_input::write_vector_distance_metric(writer, metric);
  }
  static nlohmann::json tree(vector_input::VectorDistanceMetric metric) { return json::kind_tree<MetricKind>(metric); }
  static bool absent(vector_input::VectorDistanceMetric) { return false; }
  static vector_input::VectorDistanceMetric sample(uint64_t) { return vector_input::VectorDistanceMetric::dot_product; }
};

constexpr auto kAdminVectorCollection = result_record(json::describe<AdminVectorCollection>(
    "AdminVectorCollection", json::field("name", &AdminVectorCollection::name),
    json::field("dimension", &AdminVectorCollection::dimension),
    json::field<MetricKind>("metric", &AdminVectorCollection::metric),
    json::field("count", &AdminVectorCollection::count)));

constexpr auto kAdminGraph = result_record(json::describe<AdminGraph>(
    "AdminGraph", json::field("name", &AdminGraph::name), json::field("node_count", &AdminGraph::node_count),
    json::field("edge_count", &AdminGraph::edge_count)));

constexpr auto kAdminPrimitives = result_record(json::describe<AdminPrimitives>(
    "AdminPrimitives", json::field("kv_count", &AdminPrimitives::kv_count),
    json::field("json_count", &AdminPrimitives::json_count),
    json::field("event_count", &AdminPrimitives::event_count),
    json::field("vector_collections", &AdminPrimitives::vector_collections),
    json::field("graphs", &AdminPrimitives::graphs)));

constexpr auto kAdminCapabilities = result_record(json::describe<AdminCapabilities>(
    "AdminCapabilities", json::field("kv", &AdminCapabilities::kv), json::field("json", &AdminCapabilities::json),
    json::field("event", &AdminCapabilities::event), json::field("vector", &AdminCapabilities::vector),
    json::field("vector_index", &AdminCapabilities::vector_index),
    json::field("graph_core", &AdminCapabilities::graph_core), json::field("arrow", &AdminCapabilities::arrow),
    json::field("inference", &AdminCapabilities::inference)));

constexpr auto kAdminDescribe = result_record(json::describe<AdminDescribe>(
    "AdminDescribe", json::field("version", &AdminDescribe::version),
    json::field<OpenTargetKind>("target", &AdminDescribe::target),
    json::field("default_branch", &AdminDescribe::default_branch), json::field("branch", &AdminDescribe::branch),
    json::field("branches", &AdminDescribe::branches), json::field("spaces", &AdminDescribe::spaces),
    json::field("primitives", &AdminDescribe::primitives), json::field("config", &AdminDescribe::config),
    json::field("capabilities", &AdminDescribe::capabilities)));

}  // namespace admin_describe_records

MORVEX_RECORD_CODECS_WITH_TREE(AdminVectorCollection, admin_describe_records::kAdminVectorCollection)
MORVEX_RECORD_CODECS_WITH_TREE(AdminGraph, admin_describe_records::kAdminGraph)
MORVEX_RECORD_CODECS_WITH_TREE(AdminPrimitives, admin_describe_records::kAdminPrimitives)
MORVEX_RECORD_CODECS_WITH_TREE(AdminCapabilities, admin_describe_records::kAdminCapabilities)
MORVEX_RECORD_CODECS_WITH_TREE(AdminDescribe, admin_describe_records::kAdminDescribe)

}  // namespace morvex::executor::types::admin
