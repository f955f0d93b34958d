/*
 * Describes the nested records of the describe answer from the inside out: collections and graphs,
 * then the primitives that hold them, then the capabilities and the whole answer. The distance
 * metric is an enumeration from outside the admin types, so MetricKind pairs it with its own
 * reader; the config member relies on the AdminConfig description in admin_database_records.cc.
 */
#include "executor/types/admin/admin_describe_records.h"

#include <nlohmann/json.hpp>

#include "executor/types/admin/admin_record_kinds.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_describe_records {

using MetricKind = AdminEnumKind<vector_input::VectorDistanceMetric, vector_input::read_vector_distance_metric>;

}  // namespace admin_describe_records

// Field order is part of the format, since the array form is read by position: exchanging
// node_count and edge_count would swap the two numbers without a type error.
MORVEX_DESCRIBED_RESULT_IN(admin_describe_records, AdminVectorCollection, MORVEX_FIELD(name), MORVEX_FIELD(dimension),
                           json::field<MetricKind>("metric", &R::metric), MORVEX_FIELD(count))
MORVEX_DESCRIBED_RESULT_IN(admin_describe_records, AdminGraph, MORVEX_FIELD(name), MORVEX_FIELD(node_count),
                           MORVEX_FIELD(edge_count))
MORVEX_DESCRIBED_RESULT_IN(admin_describe_records, AdminPrimitives, MORVEX_FIELD(kv_count), MORVEX_FIELD(json_count),
                           MORVEX_FIELD(event_count), MORVEX_FIELD(vector_collections), MORVEX_FIELD(graphs))
MORVEX_DESCRIBED_RESULT_IN(admin_describe_records, AdminCapabilities, MORVEX_FIELD(kv), MORVEX_FIELD(json),
                           MORVEX_FIELD(event), MORVEX_FIELD(vector), MORVEX_FIELD(vector_index),
                           MORVEX_FIELD(graph_core), MORVEX_FIELD(arrow), MORVEX_FIELD(inference))
MORVEX_DESCRIBED_RESULT_IN(admin_describe_records, AdminDescribe, MORVEX_FIELD(version),
                           json::field<OpenTargetKind>("target", &R::target), MORVEX_FIELD(default_branch),
                           MORVEX_FIELD(branch), MORVEX_FIELD(branches), MORVEX_FIELD(spaces), MORVEX_FIELD(primitives),
                           MORVEX_FIELD(config), MORVEX_FIELD(capabilities))

}  // namespace morvex::executor::types::admin
