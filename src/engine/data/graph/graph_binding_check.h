// The two looks a graph write or read takes at a node's binding target: the
// rule a target must meet before a bound node is written (only the node's own
// branch may be named), and whether the bound KV entry, JSON document or
// event exists at a read point. Neither writes anything nor looks at graphs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/branch/branch_catalog_record.h"
#include "engine/data/graph/graph_binding_target.h"
#include "engine/data/read_selector.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::data::graph {

enum class GraphBindingTargetStatus : uint8_t {
  Present = 0,
  Deleted = 1,
  Missing = 2,
  MalformedTarget = 3,
  Unsupported = 4
};

// "present", "deleted", "missing", "malformed_target", "unsupported".
std::string_view name(GraphBindingTargetStatus status);

// Refuses a target that names a branch other than `node_branch`
// (unsupported.engine.graph_binding_cross_branch).
diagnostics::EngineResult<void> validate_binding_target(std::string_view node_branch, const GraphBindingTarget& target);

// Reads the target's row on the record's storage branch, in the target's
// space, whatever branch the target names. A key that cannot name an entity
// of its kind is MalformedTarget, not an error; vector and graph targets are
// Unsupported and read nothing.
diagnostics::EngineResult<GraphBindingTargetStatus> binding_target_status(persistence::StoragePersistence& persistence,
                                                                          const branch::BranchCatalogRecord& record,
                                                                          const GraphBindingTarget& target,
                                                                          const ReadSelector& selector);

// The sequence an event target's key names: an optional "+", then decimal
// digits only, fitting in 64 bits.
std::optional<uint64_t> event_target_sequence(std::string_view key);

}  // namespace morvex::engine::data::graph
