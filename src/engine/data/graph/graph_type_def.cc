/*
 * Builds a link type from type names that are already GraphTypeName values, checking the
 * cardinality hint and the property names and returning the first error found.
 */
#include "engine/data/graph/graph_type_def.h"

#include <array>
#include <string_view>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

diagnostics::EngineResult<GraphLinkTypeDef> GraphLinkTypeDef::create(GraphTypeName name, GraphTypeName source,
                                                                     GraphTypeName target,
                                                                     std::optional<std::string> cardinality,
                                                                     GraphPropertyPairs properties) {
  constexpr std::string_view kHintCode = engine_codes::kInvalidArgumentGraphTypeHint;
  constexpr std::array<std::string_view, 4> kCardinalities = {"one-to-one", "one-to-many", "many-to-one",
                                                              "many-to-many"};
  // An absent hint is valid and skips both checks.
  if (cardinality) {
    constexpr size_t kMaxCardinalityBytes = 256;
    // Runs before the list check, so text that fails here gets this error instead. The limit is
    // well above the longest allowed value, many-to-many at 12 bytes; a 30-byte word is within it
    // and is refused by the list below.
    if (auto error = validate_text_component(*cardinality, kMaxCardinalityBytes, kHintCode, "graph link cardinality hint"))
      return std::unexpected(*error);
    bool known = false;
    // The match is exact, so "One-to-one" is refused.
    for (std::string_view allowed : kCardinalities) known = known || *cardinality == allowed;
    if (!known)
      return std::unexpected(diagnostics::EngineError::build(
          kHintCode, "graph link cardinality must be one of one-to-one, one-to-many, many-to-one, many-to-many"));
  }
  MORVEX_ASSIGN_OR_RETURN(GraphPropertyMap map, validated_properties(std::move(properties)));
  return GraphLinkTypeDef(std::move(name), std::move(source), std::move(target), std::move(cardinality),
                          std::move(map));
}

}  // namespace morvex::engine::data::graph
