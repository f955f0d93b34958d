// ComparedCapability: the data model an entity of a branch comparison,
// preview or promotion belongs to, with the same nine members in the same
// order as the engine's (the executor converts by ordinal). Written as its
// snake_case name; read from that name, or from an object with that name as
// its single key and null as its value. Lists of them are JSON arrays.
#pragma once

#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::kv_branch {

enum class ComparedCapability : uint8_t {
  kv,
  json,
  vector,
  vector_collection,
  event,
  graph_metadata,
  graph_node,
  graph_edge,
  graph_ontology,
};

std::string_view name(ComparedCapability capability);
void write_capability(core::json::JsonWriter& writer, ComparedCapability capability);
Result<ComparedCapability, core::json::JsonReadError> read_capability(const core::json::JsonContent& value,
                                                                      core::json::ContentSource source);

void write_capability_list(core::json::JsonWriter& writer, const std::vector<ComparedCapability>& list);
nlohmann::json capability_list_to_value_tree(const std::vector<ComparedCapability>& list);
Result<std::vector<ComparedCapability>, core::json::JsonReadError> read_capability_list(
    const core::json::JsonContent& value, core::json::ContentSource source);

}  // namespace morvex::executor::types::kv_branch
