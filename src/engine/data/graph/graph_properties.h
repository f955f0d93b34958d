// GraphProperties: the property object of a node or an edge. Always a JSON
// object, members held once each in byte order of their names (the value
// tree's order), its compact encoding at most 16 MiB.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "core/json/json_read_error.h"
#include "core/result.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::graph {

// Immutable once built; copies share the value. Any thread.
class GraphProperties {
 public:
  static constexpr size_t kMaxEncodedBytes = 16'777'216;

  // Refuses a non-object (invalid_argument.engine.graph_properties), one too
  // deeply nested to be read back from a stored record ("graph properties
  // cannot be encoded: recursion limit exceeded"), and one whose compact
  // encoding exceeds the bound (invalid_argument.engine.graph_properties_too_large).
  static diagnostics::EngineResult<GraphProperties> create(nlohmann::json value);

  const nlohmann::json& value() const { return *value_; }
  friend bool operator==(const GraphProperties& a, const GraphProperties& b);

 private:
  explicit GraphProperties(std::shared_ptr<const nlohmann::json> value) : value_(std::move(value)) {}
  std::shared_ptr<const nlohmann::json> value_;
};

// Reader form for values that arrive already parsed: a refused value becomes
// a reader error carrying "<code>: <message>".
Result<GraphProperties, core::json::JsonReadError> graph_properties_from_json(const nlohmann::json& value);

}  // namespace morvex::engine::data::graph
