#include "engine/branch/branch_preview.h"

#include <algorithm>

#include "engine/branch/branch_compare.h"
#include "engine/control/space_catalog.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_collection_promotion.h"

namespace morvex::engine::branch {

using diagnostics::EngineError;

std::string_view name(PromotionStrategy strategy) {
  return strategy == PromotionStrategy::Strict ? "strict" : "source_wins";
}

std::string_view name(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::ValueDivergence: return "value_divergence";
    case ConflictKind::ModifyDeleteDivergence: return "modify_delete_divergence";
    case ConflictKind::IncompatibleCollection: return "incompatible_collection";
  }
  return "value_divergence";
}

std::string_view name(ConflictStrategyResult result) {
  return result == ConflictStrategyResult::Refused ? "refused" : "source_wins";
}

bool is_present(const EntityState& state) { return state && state->value; }

bool same_state(const EntityState& left, const EntityState& right) {
  if (!is_present(left) || !is_present(right)) return is_present(left) == is_present(right);
  return *left->value == *right->value;
}

namespace {

// The fork point recorded in a child's parent record, read on `storage_branch`.
BasePoint fork_base(const BranchParentRecord& parent, const core::BranchId& storage_branch) {
  return BasePoint{.storage_branch = storage_branch,
                   .read_point = parent.fork_timestamp ? data::read_at_timestamp(*parent.fork_timestamp)
                                                       : data::read_at_version(parent.fork_version),
                   .branch_point = parent.fork_version.get()};
}

bool is_parent(const std::optional<BranchParentRecord>& parent, const BranchCatalogRecord& record) {
  return parent && parent->branch_id == record.branch_id && parent->generation == record.generation;
}

}  // namespace

EngineResult<BasePoint> resolve_base_point(const BranchCatalogRecord& source, const BranchCatalogRecord& target) {
  if (const auto& merged = target.merge_parent; merged && merged->source_branch_id == source.branch_id &&
                                                merged->source_generation == source.generation &&
                                                merged->source_merged_version) {
    return BasePoint{.storage_branch = source.storage_branch_id,
                     .read_point = data::read_at_version(*merged->source_merged_version),
                     .branch_point = merged->source_merged_version->get()};
  }
  if (is_parent(target.parent, source)) return fork_base(*target.parent, source.storage_branch_id);
  if (is_parent(source.parent, target)) return fork_base(*source.parent, target.storage_branch_id);
  return std::unexpected(EngineError::build("invalid_argument.engine.branch_point",
                                            "no branch point: the two branches are not in a direct fork lineage"));
}

EngineResult<std::map<EntityBytes, EntitySummary>> entity_states(persistence::StoragePersistence& persistence,
                                                                 const core::BranchId& storage_branch,
                                                                 const CapabilityBranchAdapter& adapter,
                                                                 const data::kv::ProductSpace& space,
                                                                 const persistence::ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(EntityMap entities, list_entities(persistence, storage_branch, adapter, space, selector));
  std::map<EntityBytes, EntitySummary> states;
  for (auto& [identity, entity] : entities) states.emplace_hint(states.end(), identity, EntitySummary{std::move(entity.value)});
  return states;
}

EngineResult<ThreeWay> three_way(persistence::StoragePersistence& persistence, const BranchCatalogRecord& source,
                                 const BranchCatalogRecord& target) {
  MORVEX_ASSIGN_OR_RETURN(BasePoint base, resolve_base_point(source, target));
  MORVEX_ASSIGN_OR_RETURN(auto spaces, spaces_of_either(persistence, source, target));
  ThreeWay result{.branch_point = base.branch_point, .entities = {}};
  auto state_in = [](const std::map<EntityBytes, EntitySummary>& states, const EntityBytes& identity) -> EntityState {
    auto found = states.find(identity);
    if (found == states.end()) return std::nullopt;
    return found->second;
  };
  for (const auto& space : spaces) {
    for (const auto& [capability, adapter] : capability_adapters()) {
      if (adapter->derived_disposition() != DerivedStateDisposition::Current ||
          !adapter->supports_promotion()) {
        continue;
      }
      MORVEX_ASSIGN_OR_RETURN(auto at_base,
                              entity_states(persistence, base.storage_branch, *adapter, space, base.read_point));
      MORVEX_ASSIGN_OR_RETURN(auto on_source, entity_states(persistence, source.storage_branch_id, *adapter, space,
                                                            data::read_latest()));
      MORVEX_ASSIGN_OR_RETURN(auto on_target, entity_states(persistence, target.storage_branch_id, *adapter, space,
                                                            data::read_latest()));
      std::vector<EntityBytes> identities;
      identities.reserve(at_base.size() + on_source.size() + on_target.size());
      for (const auto* states : {&at_base, &on_source, &on_target}) {
        for (const auto& [identity, summary] : *states) identities.push_back(identity);
      }
      std::sort(identities.begin(), identities.end());
      identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
      for (auto& identity : identities) {
        EntityState b = state_in(at_base, identity);
        EntityState s = state_in(on_source, identity);
        EntityState t = state_in(on_target, identity);
        if (same_state(s, b) && same_state(t, b)) continue;
        result.entities.push_back(ThreeWayEntity{.space = space.as_str(),
                                                 .identity = std::move(identity),
                                                 .base = std::move(b),
                                                 .source = std::move(s),
                                                 .target = std::move(t),
                                                 .capability = capability});
      }
    }
  }
  return result;
}

EngineResult<std::optional<PreviewConflict>> conflict_of(const ThreeWayEntity& entity, PromotionStrategy strategy) {
  if (same_state(entity.source, entity.base) || same_state(entity.target, entity.base) ||
      same_state(entity.source, entity.target)) {
    return std::optional<PreviewConflict>();
  }
  const CapabilityBranchAdapter* adapter = adapter_of(entity.capability);
  PreviewConflict conflict{.capability = entity.capability,
                           .space = entity.space,
                           .identity = entity.identity,
                           .source_value = std::nullopt,
                           .target_value = std::nullopt,
                           .kind = is_present(entity.source) && is_present(entity.target)
                                       ? ConflictKind::ValueDivergence
                                       : ConflictKind::ModifyDeleteDivergence,
                           .strategy_result = strategy == PromotionStrategy::Strict
                                                  ? ConflictStrategyResult::Refused
                                                  : ConflictStrategyResult::SourceWins};
  if (is_present(entity.source)) {
    MORVEX_ASSIGN_OR_RETURN(conflict.source_value, adapter->authored_value(*entity.source->value));
  }
  if (is_present(entity.target)) {
    MORVEX_ASSIGN_OR_RETURN(conflict.target_value, adapter->authored_value(*entity.target->value));
  }
  return std::optional<PreviewConflict>(std::move(conflict));
}

EngineResult<BranchWorkflowCoverage> branch_workflow_coverage(persistence::StoragePersistence& persistence,
                                                              const BranchCatalogRecord& source,
                                                              const BranchCatalogRecord& target,
                                                              const std::vector<ComparedCapability>& changed) {
  BranchWorkflowCoverage coverage;
  for (const auto& facts : capability_facts()) {
    (facts.supports_promotion ? coverage.capabilities_covered : coverage.capabilities_unsupported)
        .push_back(facts.capability);
  }
  MORVEX_ASSIGN_OR_RETURN(auto spaces, spaces_of_either(persistence, source, target));
  for (const auto& space : spaces) coverage.spaces_covered.push_back(space.as_str());
  auto changed_any = [&](ComparedCapability capability) {
    return std::find(changed.begin(), changed.end(), capability) != changed.end();
  };
  // Promotion writes document rows only, never their secondary index entries.
  if (changed_any(ComparedCapability::Json)) {
    coverage.derived_state.push_back({ComparedCapability::Json, DerivedStateDisposition::RebuildRequired});
  }
  if (changed_any(ComparedCapability::Vector)) {
    coverage.derived_state.push_back({ComparedCapability::Vector, DerivedStateDisposition::Current});
  }
  return coverage;
}

EngineResult<BranchPreview> preview_branches(persistence::StoragePersistence& persistence,
                                             const BranchCatalogRecord& source, const BranchCatalogRecord& target,
                                             PromotionStrategy strategy) {
  MORVEX_ASSIGN_OR_RETURN(ThreeWay compared, three_way(persistence, source, target));
  BranchPreview preview{.source = source.name.as_str(),
                        .target = target.name.as_str(),
                        .branch_point = compared.branch_point,
                        .strategy = strategy,
                        .conflicts = {},
                        .coverage = {}};
  std::vector<ComparedCapability> changed;
  for (const auto& entity : compared.entities) {
    if (same_state(entity.source, entity.base)) continue;
    changed.push_back(entity.capability);
    MORVEX_ASSIGN_OR_RETURN(auto conflict, conflict_of(entity, strategy));
    if (conflict) preview.conflicts.push_back(std::move(*conflict));
  }
  // Collection configurations are planned apart from the entities; a preview
  // deletes no space, and keeps only the conflicts of that plan.
  MORVEX_ASSIGN_OR_RETURN(auto on_source, control::registered_spaces(persistence, source));
  MORVEX_ASSIGN_OR_RETURN(auto collections, data::vector::plan_collection_promotion(persistence, source, target,
                                                                                    on_source, {}, strategy));
  preview.conflicts.insert(preview.conflicts.end(), std::make_move_iterator(collections.conflicts.begin()),
                           std::make_move_iterator(collections.conflicts.end()));
  MORVEX_ASSIGN_OR_RETURN(preview.coverage, branch_workflow_coverage(persistence, source, target, changed));
  return preview;
}

}  // namespace morvex::engine::branch
