#include "executor/types/kv_branch/compared_capability.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/kv_branch/branch_record_reader.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 9> kComparedCapabilityNames = {"kv",         "json",           "vector",
                                                     "vector_collection", "event",   "graph_metadata",
                                                     "graph_node", "graph_edge",     "graph_ontology"};

}  // namespace

std::string_view name(ComparedCapability capability) { return kComparedCapabilityNames[static_cast<size_t>(capability)]; }

void write_capability(json::JsonWriter& writer, ComparedCapability capability) { writer.string(name(capability)); }

Result<ComparedCapability, json::JsonReadError> read_capability(const json::JsonContent& value,
                                                                json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kComparedCapabilityNames, source));
  return static_cast<ComparedCapability>(index);
}

void write_capability_list(json::JsonWriter& writer, const std::vector<ComparedCapability>& list) {
  writer.begin_array();
  for (auto capability : list) write_capability(writer, capability);
  writer.end_array();
}

nlohmann::json capability_list_to_value_tree(const std::vector<ComparedCapability>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (auto capability : list) array.push_back(std::string(name(capability)));
  return array;
}

Result<std::vector<ComparedCapability>, json::JsonReadError> read_capability_list(const json::JsonContent& value,
                                                                                  json::ContentSource source) {
  return read_record_list<ComparedCapability>(value,
                                              [&](const json::JsonContent& item) { return read_capability(item, source); });
}

}  // namespace morvex::executor::types::kv_branch
