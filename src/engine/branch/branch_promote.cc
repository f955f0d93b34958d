/*
 * Turns a three-way comparison of two branches into a plan of row mutations, writing nothing
 * itself. The entity loop does three jobs in one pass: it plans the writes, collects the conflicts
 * and notes which spaces still hold something live on the target afterwards. That last set decides
 * which spaces may be removed, and the list of removed spaces then feeds both the catalog step and
 * the vector collection step, so the order of the steps matters. Conflicts do not stop the
 * planning; a caller has to pass the plan through `require_acceptable` before committing it.
 */
#include "engine/branch/branch_promote.h"

#include <algorithm>
#include <set>

#include "engine/branch/branch_workflow_paths.h"
#include "engine/control/space_catalog.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_collection_promotion.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::branch {

using data::kv::ProductSpace;
using diagnostics::EngineError;

namespace {

// The row families promotion leaves alone whose live rows keep a space the
// source dropped: events, graph metadata, nodes and forward edges.
constexpr std::array<ComparedCapability, 4> kKeepersOfSpace = {
    ComparedCapability::Event, ComparedCapability::GraphMetadata, ComparedCapability::GraphNode,
    ComparedCapability::GraphEdge};

// Reads the target's latest state, not the base, since what counts is whether removing the space
// now would strand rows there. Stops at the first family with a live row, so the later families
// may go unread.
EngineResult<bool> holds_unpromoted_content(persistence::StoragePersistence& persistence,
                                            const BranchCatalogRecord& target, const ProductSpace& space) {
  for (ComparedCapability capability : kKeepersOfSpace) {
    const CapabilityFacts& facts = facts_of(capability);
    MORVEX_ASSIGN_OR_RETURN(auto rows, persistence.scan_prefix_inner(
                                           target.storage_branch_id, facts.row_class,
                                           persistence::encode_user_key(facts.tag, space.as_str(), {}),
                                           data::read_latest(), std::nullopt, std::nullopt));
    // The scan also returns deletion markers, so a space holding nothing but deleted rows counts
    // as empty.
    if (std::any_of(rows.begin(), rows.end(), [](const auto& row) { return !row.tombstone; })) return true;
  }
  return false;
}

// Spaces registered at the branch point that the source no longer registers
// and in which nothing live would remain on the target.
EngineResult<std::vector<ProductSpace>> spaces_to_delete(persistence::StoragePersistence& persistence,
                                                         const BranchCatalogRecord& source,
                                                         const BranchCatalogRecord& target,
                                                         const std::vector<ProductSpace>& on_source,
                                                         const std::set<std::string>& live_spaces) {
  // Candidates come from the index at the base alone: a space the target registered by itself
  // since then is not in it and so cannot be removed by a promotion.
  MORVEX_ASSIGN_OR_RETURN(BasePoint base, resolve_base_point(source, target));
  MORVEX_ASSIGN_OR_RETURN(auto at_base,
                          control::read_space_index_at(persistence, base.storage_branch, base.read_point));
  std::vector<ProductSpace> doomed;
  for (auto& space : at_base) {
    if (std::find(on_source.begin(), on_source.end(), space) != on_source.end()) continue;
    // The set lookup comes before the scan of the target, so a space with a live compared entity
    // costs no storage read.
    if (live_spaces.contains(space.as_str())) continue;
    MORVEX_ASSIGN_OR_RETURN(const bool kept, holds_unpromoted_content(persistence, target, space));
    if (!kept) doomed.push_back(std::move(space));
  }
  return doomed;
}

}  // namespace

EngineResult<PromotionPlan> plan_promotion(persistence::StoragePersistence& persistence,
                                           const BranchCatalogRecord& source, const BranchCatalogRecord& target,
                                           PromotionStrategy strategy) {
  return plan_promotion_along(persistence, source, target, strategy, ComparisonPath::ChangedKeys);
}

// Any failing step abandons the whole plan, so a caller gets either a plan with all three groups
// of mutations or an error.
EngineResult<PromotionPlan> plan_promotion_along(persistence::StoragePersistence& persistence,
                                                 const BranchCatalogRecord& source, const BranchCatalogRecord& target,
                                                 PromotionStrategy strategy, ComparisonPath path) {
  MORVEX_ASSIGN_OR_RETURN(ThreeWay compared, three_way_along(persistence, source, target, path));
  PromotionPlan plan;
  plan.branch_point = compared.branch_point;
  std::set<std::string> live_spaces;
  for (const auto& entity : compared.entities) {
    const bool source_changed = !same_state(entity.source, entity.base);
    // After the promotion the target holds the source's state where the source changed the entity,
    // and its own otherwise. With base A, source deleted and target A, the space gains no live
    // mark; with base and source absent and target B, it does. This must run before the `continue`
    // below, which skips entities that need no write.
    if (is_present(source_changed ? entity.source : entity.target)) live_spaces.insert(entity.space);
    // Both sides having reached the same state, such as base A and then B on each, needs no write
    // and is reported neither as applied nor as a conflict.
    if (!source_changed || same_state(entity.source, entity.target)) continue;
    MORVEX_ASSIGN_OR_RETURN(auto conflict, conflict_of(entity, strategy));
    // The write is planned even for a conflicting entity: under `SourceWins` it is what overwrites
    // the target, and under `Strict` the conflict makes `require_acceptable` refuse the whole
    // plan.
    if (conflict) plan.conflicts.push_back(std::move(*conflict));
    const CapabilityBranchAdapter* adapter = adapter_of(entity.capability);
    MORVEX_ASSIGN_OR_RETURN(ProductSpace space, ProductSpace::create(entity.space));
    // An entity with no row on the source becomes a summary without a value, so it takes the same
    // deletion route as one with a deletion marker.
    const EntitySummary written = entity.source.value_or(EntitySummary{});
    plan.mutations.push_back(adapter->write_mutation(target.storage_branch_id, space, entity.identity, written));
    PromotedEntity promoted{.capability = entity.capability,
                            .space = entity.space,
                            .identity = entity.identity,
                            .value = std::nullopt};
    if (written.value) {
      // The mutation carries the stored summary while the report carries the authored value.
      MORVEX_ASSIGN_OR_RETURN(promoted.value, adapter->authored_value(*written.value));
      plan.applied.push_back(std::move(promoted));
    } else {
      plan.deleted.push_back(std::move(promoted));
    }
  }
  MORVEX_ASSIGN_OR_RETURN(auto on_source, control::registered_spaces(persistence, source));
  MORVEX_ASSIGN_OR_RETURN(auto doomed, spaces_to_delete(persistence, source, target, on_source, live_spaces));
  MORVEX_ASSIGN_OR_RETURN(auto catalog,
                          control::registration_and_deletion_mutations(persistence, target, on_source, doomed));
  plan.mutations.insert(plan.mutations.end(), std::make_move_iterator(catalog.begin()),
                        std::make_move_iterator(catalog.end()));
  MORVEX_ASSIGN_OR_RETURN(auto collections, data::vector::plan_collection_promotion(persistence, source, target,
                                                                                    on_source, doomed, strategy));
  plan.mutations.insert(plan.mutations.end(), std::make_move_iterator(collections.mutations.begin()),
                        std::make_move_iterator(collections.mutations.end()));
  plan.conflicts.insert(plan.conflicts.end(), std::make_move_iterator(collections.conflicts.begin()),
                        std::make_move_iterator(collections.conflicts.end()));
  return plan;
}

EngineResult<void> require_acceptable(const PromotionPlan& plan, PromotionStrategy strategy,
                                      const BranchName& source, const BranchName& target) {
  // An incompatible collection is looked for first because no strategy can override it. The
  // message counts all conflicts, not just the refusing ones: under `SourceWins`, two value
  // divergences and one incompatible collection are reported as 3.
  const bool incompatible = std::any_of(plan.conflicts.begin(), plan.conflicts.end(), [](const auto& conflict) {
    return conflict.kind == ConflictKind::IncompatibleCollection;
  });
  if (!incompatible && (strategy != PromotionStrategy::Strict || plan.conflicts.empty())) return {};
  return std::unexpected(EngineError::build(
      engine_codes::kConflictPromotion, "promotion of `" + source.as_str() + "` into `" + target.as_str() +
                                            "` refused: " + std::to_string(plan.conflicts.size()) + " conflict(s)"));
}

// Looks at entities only, so a plan that changes just the space catalog or collection
// configurations gives an empty list. Applied kinds A, B, A and deleted kinds C, B give A, B, C.
std::vector<ComparedCapability> changed_capabilities(const PromotionPlan& plan) {
  std::vector<ComparedCapability> changed;
  for (const auto* list : {&plan.applied, &plan.deleted}) {
    for (const auto& entity : *list) {
      if (std::find(changed.begin(), changed.end(), entity.capability) == changed.end()) {
        changed.push_back(entity.capability);
      }
    }
  }
  return changed;
}

}  // namespace morvex::engine::branch
