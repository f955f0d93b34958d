/*
 * Turns capabilities into their JSON names and back, one at a time or as a list. A single name
 * table feeds name() and the single-value kind; the list kind is built on that one, so an element
 * of a list follows the same rules as a lone value. The functions only pick which of the two kinds
 * to call.
 */
#include "executor/types/kv_branch/compared_capability.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// Indexed by enumerator value, so the order must match the enum: graph_node is 6 and finds its
// text at index 6.
constexpr std::array<std::string_view, 9> kComparedCapabilityNames = {
    "kv", "json", "vector", "vector_collection", "event", "graph_metadata", "graph_node", "graph_edge", "graph_ontology"};

using CapabilityNameKind = json::UnitVariantKind<ComparedCapability, kComparedCapabilityNames>;
using CapabilityNameListKind = json::ListKind<CapabilityNameKind>;

}  // namespace

// The value is used as an index unchecked, so it must be one of the nine enumerators.
std::string_view name(ComparedCapability capability) { return kComparedCapabilityNames[static_cast<size_t>(capability)]; }

void write_capability(json::JsonWriter& writer, ComparedCapability capability) {
  CapabilityNameKind::write(writer, capability);
}

Result<ComparedCapability, json::JsonReadError> read_capability(const json::JsonContent& value,
                                                                json::ContentSource source) {
  return CapabilityNameKind::read(value, source);
}

void write_capability_list(json::JsonWriter& writer, const std::vector<ComparedCapability>& list) {
  CapabilityNameListKind::write(writer, list);
}

nlohmann::json capability_list_to_value_tree(const std::vector<ComparedCapability>& list) {
  return json::kind_tree<CapabilityNameListKind>(list);
}

Result<std::vector<ComparedCapability>, json::JsonReadError> read_capability_list(const json::JsonContent& value,
                                                                                  json::ContentSource source) {
  return CapabilityNameListKind::read(value, source);
}

}  // namespace morvex::executor::types::kv_branch
