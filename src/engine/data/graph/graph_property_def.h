// The definition of one property of an ontology object or link type, and the
// validated property map the types hold. The value-type hint is free text
// that is never interpreted; only the required flag is ever enforced.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::graph {

// Immutable value; any thread.
class GraphPropertyDef {
 public:
  static constexpr size_t kMaxHintBytes = 256;
  // A present hint must pass the text check (label "graph property
  // value-type hint", code invalid_argument.engine.graph_type_hint).
  static diagnostics::EngineResult<GraphPropertyDef> create(std::optional<std::string> value_type, bool required);

  const std::optional<std::string>& value_type() const { return value_type_; }
  bool required() const { return required_; }
  bool operator==(const GraphPropertyDef&) const = default;

 private:
  GraphPropertyDef(std::optional<std::string> value_type, bool required)
      : value_type_(std::move(value_type)), required_(required) {}

  std::optional<std::string> value_type_;
  bool required_;
};

// Property name -> definition, in byte order of the names.
using GraphPropertyMap = std::map<std::string, GraphPropertyDef>;
using GraphPropertyPairs = std::vector<std::pair<std::string, GraphPropertyDef>>;

// Validates each name in the given order (the first bad one fails at once);
// among repeated names the last pair wins.
diagnostics::EngineResult<GraphPropertyMap> validated_properties(GraphPropertyPairs pairs);

}  // namespace morvex::engine::data::graph
