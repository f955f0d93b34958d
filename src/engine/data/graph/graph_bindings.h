// GraphBindings: the nodes of the space's graphs bound to an entity of another
// model (a key, a document, an event or a vector), found through the binding
// rows, and the delete policy that cascades, detaches or keeps them when that
// entity goes. Owns nothing but its borrow of the store and the write planner
// over the store's space.
#pragma once

#include <optional>
#include <string>

#include "core/version.h"
#include "engine/data/graph/graph_binding_outcome.h"
#include "engine/data/graph/graph_store.h"
#include "engine/data/graph/graph_write_planner.h"

namespace morvex::engine::data::graph {

class GraphBindings {
 public:
  explicit GraphBindings(const GraphStore& store) : store_(store), planner_(store.space()) {}

  // --- entity bindings and delete policy (graph_bindings.cc) ---
  // The nodes of live graphs bound to `target`, by graph name then node id;
  // `cursor` is an exclusive lower bound on the binding cursor.
  EngineResult<GraphBindingPage> bindings_for_entity(const GraphBindingTarget& target,
                                                     const std::optional<std::string>& cursor, uint64_t limit) const;
  EngineResult<GraphBindingPage> bindings_for_entity_at(const GraphBindingTarget& target,
                                                        const std::optional<std::string>& cursor, uint64_t limit,
                                                        core::CommitVersion version) const;
  EngineResult<GraphBindingPage> bindings_for_entity_with_selector(const GraphBindingTarget& target,
                                                                   const std::optional<std::string>& cursor,
                                                                   uint64_t limit, const ReadSelector& selector) const;
  // Every node currently bound to `target`, in every graph of the space, is
  // deleted (cascade), unbound (detach) or left (keep_dangling), in one commit.
  EngineResult<GraphDeletePolicyOutcome> apply_binding_delete_policy(const GraphBindingTarget& target,
                                                                     GraphDeletePolicy policy) const;
  // One stored binding row of the service's space.
  EngineResult<GraphBinding> binding_from_row(const PersistenceReadRow& row) const;

 private:
  const GraphStore& store_;
  GraphWritePlanner planner_;
};

}  // namespace morvex::engine::data::graph
