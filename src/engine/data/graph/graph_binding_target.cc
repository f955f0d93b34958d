/*
 * Maps binding kinds to their text names and back through one table, and builds a target only once
 * its key has passed the shared text check.
 */
#include "engine/data/graph/graph_binding_target.h"

#include <array>

#include "engine/data/graph/graph_names.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace {
// Indexed by the enumerator's number, so the order must match GraphBindingPrimitive. A kind added
// there without an entry here would make name() read past the end.
constexpr std::array<std::string_view, 5> kPrimitiveNames = {"kv", "json", "vector", "event", "graph"};
}

std::string_view name(GraphBindingPrimitive primitive) { return kPrimitiveNames[static_cast<size_t>(primitive)]; }

std::optional<GraphBindingPrimitive> binding_primitive_from_name(std::string_view text) {
  // The position found is the kind itself: "vector" matches at 2, which is Vector.
  for (size_t i = 0; i < kPrimitiveNames.size(); ++i)
    if (kPrimitiveNames[i] == text) return static_cast<GraphBindingPrimitive>(i);
  return std::nullopt;
}

diagnostics::EngineResult<GraphBindingTarget> GraphBindingTarget::create(GraphBindingPrimitive primitive,
                                                                         std::optional<branch::BranchName> branch,
                                                                         kv::ProductSpace space, std::string key) {
  // The constructor is private and checks nothing, so this is where a bad key is stopped.
  if (auto error =
          validate_text_component(key, kMaxKeyBytes, engine_codes::kInvalidArgumentGraphBinding, "graph binding key"))
    return std::unexpected(*error);
  return GraphBindingTarget(primitive, std::move(branch), std::move(space), std::move(key));
}

}  // namespace morvex::engine::data::graph
