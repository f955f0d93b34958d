// GraphBindingTarget: the entity of another data model that a graph node is
// bound to (kind, optional branch, space, key). Its fields form the leading
// components of a binding row key, so a target's bindings are one prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::graph {

enum class GraphBindingPrimitive : uint8_t { Kv, Json, Vector, Event, Graph };

// "kv", "json", "vector", "event", "graph".
std::string_view name(GraphBindingPrimitive primitive);
// Exact, case-sensitive.
std::optional<GraphBindingPrimitive> binding_primitive_from_name(std::string_view text);

// Immutable value; any thread.
class GraphBindingTarget {
 public:
  static constexpr size_t kMaxKeyBytes = 1024;
  // Validates the key (the graph text check, label "graph binding key").
  static diagnostics::EngineResult<GraphBindingTarget> create(GraphBindingPrimitive primitive,
                                                              std::optional<branch::BranchName> branch,
                                                              kv::ProductSpace space, std::string key);

  GraphBindingPrimitive primitive() const { return primitive_; }
  const std::optional<branch::BranchName>& branch() const { return branch_; }
  const kv::ProductSpace& space() const { return space_; }
  const std::string& key() const { return key_; }
  bool operator==(const GraphBindingTarget&) const = default;

 private:
  GraphBindingTarget(GraphBindingPrimitive primitive, std::optional<branch::BranchName> branch,
                     kv::ProductSpace space, std::string key)
      : primitive_(primitive), branch_(std::move(branch)), space_(std::move(space)), key_(std::move(key)) {}

  GraphBindingPrimitive primitive_;
  std::optional<branch::BranchName> branch_;
  kv::ProductSpace space_;
  std::string key_;
};

}  // namespace morvex::engine::data::graph
