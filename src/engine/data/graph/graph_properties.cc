/*
 * Builds property objects through one checked factory and compares them. Since the constructor is
 * private, create is the way in for new values, and graph_properties_from_json goes through it
 * too, changing only the error type.
 */
#include "engine/data/graph/graph_properties.h"

#include <nlohmann/json.hpp>

#include "core/json/json_depth.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace {
constexpr std::string_view kGraphPropertiesCode = engine_codes::kInvalidArgumentGraphProperties;
// Properties sit one level below the stored node or edge object, and stored
// rows are read back through the parser's depth limit.
constexpr size_t kMaxGraphPropertiesDepth = core::json::kMaxDepth - 1;
}  // namespace

diagnostics::EngineResult<GraphProperties> GraphProperties::create(nlohmann::json value) {
  using diagnostics::EngineError;
  if (!value.is_object())
    return std::unexpected(EngineError::build(kGraphPropertiesCode, "graph properties must be a JSON object"));
  if (core::json::nesting_depth(value) > kMaxGraphPropertiesDepth) {
    return std::unexpected(EngineError::build(
        kGraphPropertiesCode, "graph properties cannot be encoded: " + std::string(core::json::kRecursionLimitMessage)));
  }
  // Encodes the whole value just to measure it and drops the text, so each create pays for one
  // full serialisation. A size of exactly kMaxEncodedBytes passes.
  if (core::json::to_compact_text(value).size() > kMaxEncodedBytes)
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentGraphPropertiesTooLarge,
                                              "graph properties exceed the maximum encoded size"));
  return GraphProperties(std::make_shared<const nlohmann::json>(std::move(value)));
}

bool operator==(const GraphProperties& a, const GraphProperties& b) {
  // Copies share one pointer and compare equal without walking the tree; separately built values
  // fall back to a deep comparison.
  return a.value_ == b.value_ || *a.value_ == *b.value_;
}

Result<GraphProperties, core::json::JsonReadError> graph_properties_from_json(const nlohmann::json& value) {
  // Passes a copy, because create takes its argument by value and keeps it; the caller's parsed
  // tree stays intact.
  auto properties = GraphProperties::create(value);
  if (!properties) return std::unexpected(core::json::JsonReadError(properties.error().to_string()));
  return std::move(*properties);
}

}  // namespace morvex::engine::data::graph
