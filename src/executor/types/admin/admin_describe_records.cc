#include "executor/types/admin/admin_describe_records.h"

#include <array>
#include <concepts>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json/json_messages.h"
#include "core/json/json_tree_writer.h"
#include "executor/types/admin/admin_record_reading.h"
#include "executor/types/admin/admin_record_writing.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_describe_records {

using Error = json::JsonReadError;

constexpr std::array<AdminField, 4> kCollectionFields{{{"name"}, {"dimension"}, {"metric"}, {"count"}}};
constexpr std::array<AdminField, 3> kGraphFields{{{"name"}, {"node_count"}, {"edge_count"}}};
constexpr std::array<AdminField, 5> kPrimitivesFields{
    {{"kv_count"}, {"json_count"}, {"event_count"}, {"vector_collections"}, {"graphs"}}};
constexpr std::array<AdminField, 8> kCapabilityFields{
    {{"kv"}, {"json"}, {"event"}, {"vector"}, {"vector_index"}, {"graph_core"}, {"arrow"}, {"inference"}}};
constexpr std::array<AdminField, 9> kDescribeFields{{{"version"},
                                                     {"target"},
                                                     {"default_branch"},
                                                     {"branch"},
                                                     {"branches"},
                                                     {"spaces"},
                                                     {"primitives"},
                                                     {"config"},
                                                     {"capabilities"}}};

// A record of this file nested in another, or the configuration record,
// which brings its own writers.
template <class W>
void write_config(W& w, const AdminConfig& config) {
  if constexpr (std::same_as<W, json::JsonWriter>) {
    config.serialize(w);
  } else {
    w.value_tree(config.to_value_tree());
  }
}

template <class W>
void write(W& w, const AdminVectorCollection& r) {
  w.begin_object();
  w.key("name");
  w.string(r.name);
  w.key("dimension");
  w.unsigned_integer(r.dimension);
  w.key("metric");
  vector_input::write_vector_distance_metric(w, r.metric);
  w.key("count");
  w.unsigned_integer(r.count);
  w.end_object();
}

template <class W>
void write(W& w, const AdminGraph& r) {
  w.begin_object();
  w.key("name");
  w.string(r.name);
  w.key("node_count");
  w.unsigned_integer(r.node_count);
  w.key("edge_count");
  w.unsigned_integer(r.edge_count);
  w.end_object();
}

template <class W>
void write(W& w, const AdminPrimitives& r) {
  w.begin_object();
  w.key("kv_count");
  w.unsigned_integer(r.kv_count);
  w.key("json_count");
  w.unsigned_integer(r.json_count);
  w.key("event_count");
  w.unsigned_integer(r.event_count);
  w.key("vector_collections");
  w.begin_array();
  for (const auto& collection : r.vector_collections) write(w, collection);
  w.end_array();
  w.key("graphs");
  w.begin_array();
  for (const auto& graph : r.graphs) write(w, graph);
  w.end_array();
  w.end_object();
}

template <class W>
void write(W& w, const AdminCapabilities& r) {
  const std::array<std::pair<std::string_view, bool>, 8> flags{{{"kv", r.kv},
                                                                {"json", r.json},
                                                                {"event", r.event},
                                                                {"vector", r.vector},
                                                                {"vector_index", r.vector_index},
                                                                {"graph_core", r.graph_core},
                                                                {"arrow", r.arrow},
                                                                {"inference", r.inference}}};
  w.begin_object();
  for (const auto& [key, flag] : flags) {
    w.key(key);
    w.boolean(flag);
  }
  w.end_object();
}

template <class W>
void write_names(W& w, const std::vector<std::string>& names) {
  w.begin_array();
  for (const auto& name : names) w.string(name);
  w.end_array();
}

template <class W>
void write(W& w, const AdminDescribe& r) {
  w.begin_object();
  w.key("version");
  w.string(r.version);
  w.key("target");
  w.string(name(r.target));
  w.key("default_branch");
  w.string(r.default_branch);
  w.key("branch");
  w.string(r.branch);
  w.key("branches");
  write_names(w, r.branches);
  w.key("spaces");
  write_names(w, r.spaces);
  w.key("primitives");
  write(w, r.primitives);
  w.key("config");
  write_config(w, r.config);
  w.key("capabilities");
  write(w, r.capabilities);
  w.end_object();
}

}  // namespace admin_describe_records

MORVEX_ADMIN_RECORD_WRITERS(admin_describe_records, AdminVectorCollection)
MORVEX_ADMIN_RECORD_WRITERS(admin_describe_records, AdminGraph)
MORVEX_ADMIN_RECORD_WRITERS(admin_describe_records, AdminPrimitives)
MORVEX_ADMIN_RECORD_WRITERS(admin_describe_records, AdminCapabilities)
MORVEX_ADMIN_RECORD_WRITERS(admin_describe_records, AdminDescribe)

Result<AdminVectorCollection, json::JsonReadError> AdminVectorCollection::deserialize(const json::JsonContent& value,
                                                                                      json::ContentSource source) {
  AdminVectorCollection r;
  MORVEX_TRY(read_admin_record(value, admin_describe_records::kCollectionFields, "AdminVectorCollection", source,
                               UnknownKeys::skipped, [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 if (field == 0) {
                                   MORVEX_ASSIGN_OR_RETURN(r.name, json::read_string(member));
                                 } else if (field == 1) {
                                   MORVEX_ASSIGN_OR_RETURN(r.dimension, json::read_u64(member));
                                 } else if (field == 2) {
                                   MORVEX_ASSIGN_OR_RETURN(r.metric,
                                                           vector_input::read_vector_distance_metric(member, source));
                                 } else {
                                   MORVEX_ASSIGN_OR_RETURN(r.count, json::read_u64(member));
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminGraph, json::JsonReadError> AdminGraph::deserialize(const json::JsonContent& value,
                                                                json::ContentSource source) {
  AdminGraph r;
  MORVEX_TRY(read_admin_record(value, admin_describe_records::kGraphFields, "AdminGraph", source, UnknownKeys::skipped,
                               [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 if (field == 0) {
                                   MORVEX_ASSIGN_OR_RETURN(r.name, json::read_string(member));
                                 } else if (field == 1) {
                                   MORVEX_ASSIGN_OR_RETURN(r.node_count, json::read_u64(member));
                                 } else {
                                   MORVEX_ASSIGN_OR_RETURN(r.edge_count, json::read_u64(member));
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminPrimitives, json::JsonReadError> AdminPrimitives::deserialize(const json::JsonContent& value,
                                                                          json::ContentSource source) {
  AdminPrimitives r;
  MORVEX_TRY(read_admin_record(
      value, admin_describe_records::kPrimitivesFields, "AdminPrimitives", source, UnknownKeys::skipped,
      [&](size_t field, const json::JsonContent& member) -> ReadStatus {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(r.kv_count, json::read_u64(member));
            break;
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(r.json_count, json::read_u64(member));
            break;
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(r.event_count, json::read_u64(member));
            break;
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(r.vector_collections,
                                    common::read_record_list<AdminVectorCollection>(member, source));
            break;
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(r.graphs, common::read_record_list<AdminGraph>(member, source));
          }
        }
        return {};
      }));
  return r;
}

Result<AdminCapabilities, json::JsonReadError> AdminCapabilities::deserialize(const json::JsonContent& value,
                                                                              json::ContentSource source) {
  AdminCapabilities r;
  const std::array<bool*, 8> flags{&r.kv,           &r.json,       &r.event, &r.vector,
                                   &r.vector_index, &r.graph_core, &r.arrow, &r.inference};
  MORVEX_TRY(read_admin_record(value, admin_describe_records::kCapabilityFields, "AdminCapabilities", source,
                               UnknownKeys::skipped, [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 MORVEX_ASSIGN_OR_RETURN(*flags[field], json::read_bool(member));
                                 return {};
                               }));
  return r;
}

Result<AdminDescribe, json::JsonReadError> AdminDescribe::deserialize(const json::JsonContent& value,
                                                                      json::ContentSource source) {
  AdminDescribe r;
  MORVEX_TRY(
      read_admin_record(value, admin_describe_records::kDescribeFields, "AdminDescribe", source, UnknownKeys::skipped,
                        [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                          switch (field) {
                            case 0: {
                              MORVEX_ASSIGN_OR_RETURN(r.version, json::read_string(member));
                              break;
                            }
                            case 1: {
                              MORVEX_ASSIGN_OR_RETURN(r.target, read_open_target(member, source));
                              break;
                            }
                            case 2: {
                              MORVEX_ASSIGN_OR_RETURN(r.default_branch, json::read_string(member));
                              break;
                            }
                            case 3: {
                              MORVEX_ASSIGN_OR_RETURN(r.branch, json::read_string(member));
                              break;
                            }
                            case 4: {
                              MORVEX_ASSIGN_OR_RETURN(r.branches, json::read_string_sequence(member));
                              break;
                            }
                            case 5: {
                              MORVEX_ASSIGN_OR_RETURN(r.spaces, json::read_string_sequence(member));
                              break;
                            }
                            case 6: {
                              MORVEX_ASSIGN_OR_RETURN(r.primitives, AdminPrimitives::deserialize(member, source));
                              break;
                            }
                            case 7: {
                              MORVEX_ASSIGN_OR_RETURN(r.config, AdminConfig::deserialize(member, source));
                              break;
                            }
                            default: {
                              MORVEX_ASSIGN_OR_RETURN(r.capabilities, AdminCapabilities::deserialize(member, source));
                            }
                          }
                          return {};
                        }));
  return r;
}

}  // namespace morvex::executor::types::admin
