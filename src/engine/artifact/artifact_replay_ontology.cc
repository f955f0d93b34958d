// Replaying the ontology a graph's export carries: object types, then link
// types, then the freeze, each its own commit at the item's timestamp. The
// body is read leniently (a member of the wrong type counts as absent), so
// the type rules of the graph service decide what is refused.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "engine/artifact/artifact_replay.h"
#include "engine/data/graph/graph_type_def.h"

namespace morvex::engine::artifact {

namespace artifact_replay_ontology {

using diagnostics::EngineResult;
namespace graph = data::graph;

const nlohmann::json& null_json() {
  static const nlohmann::json value;
  return value;
}

const nlohmann::json& empty_array() {
  static const nlohmann::json value = nlohmann::json::array();
  return value;
}

// The member, or null when `object` has none (or is no object).
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? null_json() : *it;
}

const nlohmann::json& array_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  return value.is_array() ? value : empty_array();
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get_ref<const std::string&>();
}

// A missing or non-string name is the empty one, which the type-name rule refuses.
EngineResult<graph::GraphTypeName> type_name(const nlohmann::json& entry, const char* key) {
  return graph::GraphTypeName::create(string_member(entry, key).value_or(""));
}

}  // namespace artifact_replay_ontology

diagnostics::EngineResult<void> replay_ontology(api::Database& database, const branch::BranchName& branch,
                                                const data::kv::ProductSpace& space,
                                                const data::graph::GraphName& graph, uint64_t commit_timestamp,
                                                std::span<const uint8_t> ontology) {
  namespace local = artifact_replay_ontology;
  MORVEX_ASSIGN_OR_RETURN(nlohmann::json tree, parse_payload_json(ontology));
  const core::Timestamp stamp(commit_timestamp);

  for (const nlohmann::json& entry : local::array_member(tree, "object_types")) {
    MORVEX_ASSIGN_OR_RETURN(auto name, local::type_name(entry, "name"));
    MORVEX_ASSIGN_OR_RETURN(auto pairs, parse_property_defs(local::member(entry, "properties")));
    MORVEX_ASSIGN_OR_RETURN(auto properties, data::graph::validated_properties(std::move(pairs)));
    database.arm_replay_commit_timestamp(stamp);
    MORVEX_ASSIGN_OR_RETURN(auto service, database.graph(branch, space));
    MORVEX_TRY(service.ontologies().define_object_type(graph, data::graph::GraphObjectTypeDef{std::move(name),
                                                                                 std::move(properties)}));
  }

  for (const nlohmann::json& entry : local::array_member(tree, "link_types")) {
    MORVEX_ASSIGN_OR_RETURN(auto name, local::type_name(entry, "name"));
    MORVEX_ASSIGN_OR_RETURN(auto source, local::type_name(entry, "source"));
    MORVEX_ASSIGN_OR_RETURN(auto target, local::type_name(entry, "target"));
    std::optional<std::string> cardinality = local::string_member(entry, "cardinality");
    MORVEX_ASSIGN_OR_RETURN(auto pairs, parse_property_defs(local::member(entry, "properties")));
    MORVEX_ASSIGN_OR_RETURN(auto definition,
                            data::graph::GraphLinkTypeDef::create(std::move(name), std::move(source), std::move(target),
                                                                  std::move(cardinality), std::move(pairs)));
    database.arm_replay_commit_timestamp(stamp);
    MORVEX_ASSIGN_OR_RETURN(auto service, database.graph(branch, space));
    MORVEX_TRY(service.ontologies().define_link_type(graph, std::move(definition)));
  }

  const std::optional<std::string> status = local::string_member(tree, "status");
  if (status && *status == "Frozen") {
    database.arm_replay_commit_timestamp(stamp);
    MORVEX_ASSIGN_OR_RETURN(auto service, database.graph(branch, space));
    MORVEX_TRY(service.ontologies().freeze_ontology(graph));
  }
  return {};
}

diagnostics::EngineResult<std::vector<std::pair<std::string, data::graph::GraphPropertyDef>>> parse_property_defs(
    const nlohmann::json& value) {
  namespace local = artifact_replay_ontology;
  std::vector<std::pair<std::string, data::graph::GraphPropertyDef>> pairs;
  if (!value.is_object()) return pairs;
  // The value tree holds its keys in byte order, the order the definitions take.
  for (const auto& item : value.items()) {
    const nlohmann::json& entry = item.value();
    const nlohmann::json& required = local::member(entry, "required");
    MORVEX_ASSIGN_OR_RETURN(auto definition,
                            data::graph::GraphPropertyDef::create(local::string_member(entry, "value_type"),
                                                                  required.is_boolean() && required.get<bool>()));
    pairs.emplace_back(item.key(), std::move(definition));
  }
  return pairs;
}

}  // namespace morvex::engine::artifact
