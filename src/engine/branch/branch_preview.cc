/*
 * Compares a source and a target branch against a common base and reports what promoting the
 * source would run into. resolve_base_point picks the base, three_way_along collects the entities
 * that differ from it on either side, and conflict_of judges them one at a time.
 * preview_branches_along ties these together, then adds the collection conflicts and the coverage.
 * Entities are gathered from changed keys where a fork version is known and the walk can answer,
 * and from three full listings otherwise. Throughout, a missing entity and a deletion marker are
 * equal, as same_state defines it.
 */
#include "engine/branch/branch_preview.h"

#include <algorithm>
#include <array>

#include "engine/branch/branch_compare.h"
#include "engine/branch/branch_workflow_paths.h"
#include "engine/control/space_catalog.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_collection_promotion.h"
#include "engine/diagnostics/error_codes.h"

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
  // Reached only for a value outside the enumerators; the switch has no default case, so a
  // compiler can still warn when a new kind is not handled.
  return "value_divergence";
}

std::string_view name(ConflictStrategyResult result) {
  return result == ConflictStrategyResult::Refused ? "refused" : "source_wins";
}

bool is_present(const EntityState& state) { return state && state->value; }

bool same_state(const EntityState& left, const EntityState& right) {
  // With at least one side absent, the two are equal only if both are. No row against a deletion
  // marker is therefore the same state, while a marker against a stored value is not. Past this
  // line both values exist and can be dereferenced.
  if (!is_present(left) || !is_present(right)) return is_present(left) == is_present(right);
  return *left->value == *right->value;
}

namespace {

// The fork point recorded in a child's parent record, read on `storage_branch`.
BasePoint fork_base(const BranchParentRecord& parent, const core::BranchId& storage_branch) {
  // The read point prefers the fork timestamp and uses the fork version only when no timestamp was
  // recorded. The reported branch_point is the version in both cases.
  return BasePoint{.storage_branch = storage_branch,
                   .read_point = parent.fork_timestamp ? data::read_at_timestamp(*parent.fork_timestamp)
                                                       : data::read_at_version(parent.fork_version),
                   .branch_point = parent.fork_version.get()};
}

bool is_parent(const std::optional<BranchParentRecord>& parent, const BranchCatalogRecord& record) {
  // The generation has to match as well as the id, so a record with the parent's id but another
  // generation is not accepted as the parent.
  return parent && parent->branch_id == record.branch_id && parent->generation == record.generation;
}

}  // namespace

EngineResult<BasePoint> resolve_base_point(const BranchCatalogRecord& source, const BranchCatalogRecord& target) {
  // A recorded merge is tried before the fork, because it is the later point at which the two were
  // brought together. If the target forked from the source at version 10 and merged it at version
  // 25, the base is the source at 25, and source changes made between the two do not count as new.
  // A merge record without a merged version is passed over, and the fork lineage decides.
  if (const auto& merged = target.merge_parent; merged && merged->source_branch_id == source.branch_id &&
                                                merged->source_generation == source.generation &&
                                                merged->source_merged_version) {
    return BasePoint{.storage_branch = source.storage_branch_id,
                     .read_point = data::read_at_version(*merged->source_merged_version),
                     .branch_point = merged->source_merged_version->get()};
  }
  // A fork base is read on the parent's storage branch, whichever role the parent plays. Promoting
  // parent to child reads the source's storage, promoting child to parent the target's. Siblings
  // and more distant relatives match neither test and get the error below.
  if (is_parent(target.parent, source)) return fork_base(*target.parent, source.storage_branch_id);
  if (is_parent(source.parent, target)) return fork_base(*source.parent, target.storage_branch_id);
  return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentBranchPoint,
                                            "no branch point: the two branches are not in a direct fork lineage"));
}

EngineResult<std::map<EntityBytes, EntitySummary>> entity_states(persistence::StoragePersistence& persistence,
                                                                 const core::BranchId& storage_branch,
                                                                 const CapabilityBranchAdapter& adapter,
                                                                 const data::kv::ProductSpace& space,
                                                                 const persistence::ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(EntityMap entities, list_entities(persistence, storage_branch, adapter, space, selector));
  std::map<EntityBytes, EntitySummary> states;
  // Deletion markers are kept here as summaries without a value, unlike in present_entities. The
  // end hint only makes insertion cheap when identities arrive in ascending order; the resulting
  // map is the same without it.
  for (auto& [identity, entity] : entities) states.emplace_hint(states.end(), identity, EntitySummary{std::move(entity.value)});
  return states;
}

namespace {

EntityState state_in(const std::map<EntityBytes, EntitySummary>& states, const EntityBytes& identity) {
  auto found = states.find(identity);
  // No entry gives an empty state, while a deletion marker gives a summary without a value. The
  // two stay distinct in the ThreeWayEntity, though same_state treats them as equal.
  if (found == states.end()) return std::nullopt;
  return found->second;
}

// The entities of one kind in one space that differ three ways, from the
// full listings of the base, the source and the target.
EngineResult<std::vector<ThreeWayEntity>> three_way_listed(persistence::StoragePersistence& persistence,
                                                           const BasePoint& base, const BranchCatalogRecord& source,
                                                           const BranchCatalogRecord& target,
                                                           ComparedCapability capability,
                                                           const CapabilityBranchAdapter& adapter,
                                                           const data::kv::ProductSpace& space) {
  MORVEX_ASSIGN_OR_RETURN(auto at_base, entity_states(persistence, base.storage_branch, adapter, space, base.read_point));
  MORVEX_ASSIGN_OR_RETURN(auto on_source, entity_states(persistence, source.storage_branch_id, adapter, space,
                                                        data::read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto on_target, entity_states(persistence, target.storage_branch_id, adapter, space,
                                                        data::read_latest()));
  // The union of all three sides is needed, since an entity may exist on just one of them: new on
  // the source, say, or deleted on both branches but still present at the base.
  std::vector<EntityBytes> identities;
  identities.reserve(at_base.size() + on_source.size() + on_target.size());
  for (const auto* states : {&at_base, &on_source, &on_target}) {
    for (const auto& [identity, summary] : *states) identities.push_back(identity);
  }
  std::sort(identities.begin(), identities.end());
  identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
  std::vector<ThreeWayEntity> entities;
  for (auto& identity : identities) {
    EntityState b = state_in(at_base, identity);
    EntityState s = state_in(on_source, identity);
    EntityState t = state_in(on_target, identity);
    // Skips an entity only when neither branch moved away from the base. One changed on the target
    // alone is kept, so callers that care about the source must filter again, as
    // preview_branches_along does. One changed the same way on both sides is kept too.
    if (same_state(s, b) && same_state(t, b)) continue;
    entities.push_back(ThreeWayEntity{.space = space.as_str(),
                                      .identity = std::move(identity),
                                      .base = std::move(b),
                                      .source = std::move(s),
                                      .target = std::move(t),
                                      .capability = capability});
  }
  return entities;
}

// An entity's state from its row: none without a row, a summary without a
// value for a deletion marker. The identity is set from the first row seen.
EngineResult<EntityState> state_of_row(const CapabilityBranchAdapter& adapter, const data::kv::ProductSpace& space,
                                       const std::optional<persistence::PersistenceReadRow>& row,
                                       std::optional<EntityBytes>& identity) {
  if (!row) return EntityState();
  MORVEX_ASSIGN_OR_RETURN(ComparableEntity entity, adapter.interpret_row(space, *row));
  // All three sides are read at the same key, so the first row that exists can name the entity. A
  // deletion marker serves as well, since the identity is taken whether or not there is a value.
  if (!identity) identity = std::move(entity.identity);
  return EntityState(EntitySummary{std::move(entity.value)});
}

// The same from the keys the source or the target changed since `since`:
// every other key holds one row on all three sides. None when a walk cannot
// answer.
EngineResult<std::optional<std::vector<ThreeWayEntity>>> three_way_changed(
    persistence::StoragePersistence& persistence, const BasePoint& base, const BranchCatalogRecord& source,
    const BranchCatalogRecord& target, ComparedCapability capability, const CapabilityBranchAdapter& adapter,
    const data::kv::ProductSpace& space, uint64_t since) {
  // The full listing reads the base first and so meets a base outside the
  // retained history before anything else; one read at the base point does
  // the same, whatever the walks find.
  MORVEX_ASSIGN_OR_RETURN(auto probed, persistence.read_row(persistence::RowAddress{.key = adapter.space_prefix(space),
                                                                                    .branch = base.storage_branch,
                                                                                    .row_class = adapter.row_class()},
                                                            base.read_point));
  (void)probed;
  // The order is fixed by the latest_row_at calls below, where side 0 is the source and side 1 the
  // target.
  const std::array<core::BranchId, 2> sides = {source.storage_branch_id, target.storage_branch_id};
  MORVEX_ASSIGN_OR_RETURN(auto changed, changed_row_keys(persistence, sides, adapter, space, since));
  // Passes on that the walk gave no answer, which makes three_way_along list this space and kind.
  // An empty vector would instead mean that nothing differs.
  if (!changed) return std::optional<std::vector<ThreeWayEntity>>();
  std::vector<ThreeWayEntity> entities;
  for (ChangedRowKey& key : *changed) {
    // `since` only chooses which keys to look at; the base state itself is read at
    // base.read_point. The two can differ, as when the base is a recorded merge.
    MORVEX_ASSIGN_OR_RETURN(auto base_row,
                            persistence.read_row(persistence::RowAddress{.key = key.key,
                                                                         .branch = base.storage_branch,
                                                                         .row_class = adapter.row_class()},
                                                 base.read_point));
    MORVEX_ASSIGN_OR_RETURN(auto source_row, latest_row_at(persistence, sides[0], adapter, key, 0));
    MORVEX_ASSIGN_OR_RETURN(auto target_row, latest_row_at(persistence, sides[1], adapter, key, 1));
    // Declared inside the loop so that each key starts without an identity. Otherwise state_of_row
    // would keep the one from an earlier key.
    std::optional<EntityBytes> identity;
    MORVEX_ASSIGN_OR_RETURN(EntityState b, state_of_row(adapter, space, base_row, identity));
    MORVEX_ASSIGN_OR_RETURN(EntityState s, state_of_row(adapter, space, source_row, identity));
    MORVEX_ASSIGN_OR_RETURN(EntityState t, state_of_row(adapter, space, target_row, identity));
    // The identity is missing only when none of the three reads returned a row, which leaves
    // nothing to compare. This test also guards the dereference in the entity built below.
    if (!identity || (same_state(s, b) && same_state(t, b))) continue;
    entities.push_back(ThreeWayEntity{.space = space.as_str(),
                                      .identity = std::move(*identity),
                                      .base = std::move(b),
                                      .source = std::move(s),
                                      .target = std::move(t),
                                      .capability = capability});
  }
  // Keys and identities order alike for every kind today; sorting keeps the
  // identity order promised even where they would not.
  std::sort(entities.begin(), entities.end(),
            [](const ThreeWayEntity& l, const ThreeWayEntity& r) { return l.identity < r.identity; });
  return std::optional(std::move(entities));
}

}  // namespace

EngineResult<ThreeWay> three_way(persistence::StoragePersistence& persistence, const BranchCatalogRecord& source,
                                 const BranchCatalogRecord& target) {
  return three_way_along(persistence, source, target, ComparisonPath::ChangedKeys);
}

EngineResult<ThreeWay> three_way_along(persistence::StoragePersistence& persistence, const BranchCatalogRecord& source,
                                       const BranchCatalogRecord& target, ComparisonPath path) {
  // Resolved before any entity is read, so two branches with no usable lineage fail here with the
  // branch point error.
  MORVEX_ASSIGN_OR_RETURN(BasePoint base, resolve_base_point(source, target));
  MORVEX_ASSIGN_OR_RETURN(auto spaces, spaces_of_either(persistence, source, target));
  ThreeWay result{.branch_point = base.branch_point, .entities = {}};
  const std::optional<uint64_t> since =
      path == ComparisonPath::ChangedKeys ? direct_fork_version(source, target) : std::nullopt;
  for (const auto& space : spaces) {
    for (const auto& [capability, adapter] : capability_adapters()) {
      // Kinds that cannot be promoted are left out altogether. A difference in one of them raises
      // no conflict in a preview; branch_workflow_coverage names the kind as unsupported instead.
      if (adapter->derived_disposition() != DerivedStateDisposition::Current ||
          !adapter->supports_promotion()) {
        continue;
      }
      std::optional<std::vector<ThreeWayEntity>> changed;
      // An empty `changed` after this block, whether from a missing fork version, the other path
      // or a walk without an answer, sends this space and kind to the full listing.
      if (since) {
        MORVEX_ASSIGN_OR_RETURN(changed, three_way_changed(persistence, base, source, target, capability, *adapter,
                                                           space, *since));
      }
      std::vector<ThreeWayEntity> entities;
      if (changed) {
        entities = std::move(*changed);
      } else {
        MORVEX_ASSIGN_OR_RETURN(entities,
                                three_way_listed(persistence, base, source, target, capability, *adapter, space));
      }
      // Appending pair by pair leaves the result ordered by space, then by the order of
      // capability_adapters(), then by identity.
      result.entities.insert(result.entities.end(), std::make_move_iterator(entities.begin()),
                             std::make_move_iterator(entities.end()));
    }
  }
  return result;
}

EngineResult<std::optional<PreviewConflict>> conflict_of(const ThreeWayEntity& entity, PromotionStrategy strategy) {
  // A conflict needs both sides to have left the base and to disagree with each other. With base
  // x, source y and target x only the source moved; with y on both sides the changes agree; with
  // source y and target z there is a conflict. A deletion counts as a change, so source deleted
  // and target z conflict as well.
  if (same_state(entity.source, entity.base) || same_state(entity.target, entity.base) ||
      same_state(entity.source, entity.target)) {
    return std::optional<PreviewConflict>();
  }
  const CapabilityBranchAdapter* adapter = adapter_of(entity.capability);
  // The strategy has no say in whether a conflict is reported, only in the result attached to it.
  // As two absent sides are equal and returned above, at least one side is present here, and
  // ModifyDeleteDivergence means that exactly one is.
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
  // A value is converted only for a side that has one. The side that deleted the entity keeps
  // nullopt, which is how a reader of the conflict can tell which side that was.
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
  // These two lists come from the fixed facts about each kind, not from the data, so they are the
  // same for any pair of branches. Only derived_state below depends on `changed`.
  for (const auto& facts : capability_facts()) {
    (facts.supports_promotion ? coverage.capabilities_covered : coverage.capabilities_unsupported)
        .push_back(facts.capability);
  }
  MORVEX_ASSIGN_OR_RETURN(auto spaces, spaces_of_either(persistence, source, target));
  for (const auto& space : spaces) coverage.spaces_covered.push_back(space.as_str());
  auto changed_any = [&](ComparedCapability capability) {
    // `changed` may name a kind many times, once per entity, so it is searched for membership and
    // never counted.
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
  return preview_branches_along(persistence, source, target, strategy, ComparisonPath::ChangedKeys);
}

EngineResult<BranchPreview> preview_branches_along(persistence::StoragePersistence& persistence,
                                                   const BranchCatalogRecord& source,
                                                   const BranchCatalogRecord& target, PromotionStrategy strategy,
                                                   ComparisonPath path) {
  MORVEX_ASSIGN_OR_RETURN(ThreeWay compared, three_way_along(persistence, source, target, path));
  BranchPreview preview{.source = source.name.as_str(),
                        .target = target.name.as_str(),
                        .branch_point = compared.branch_point,
                        .strategy = strategy,
                        .conflicts = {},
                        .coverage = {}};
  std::vector<ComparedCapability> changed;
  for (const auto& entity : compared.entities) {
    // What the target alone changed is nothing the source would bring over, so it adds neither a
    // conflict nor a changed kind. An entity that both sides changed alike passes this test and
    // marks its kind as changed, though conflict_of then finds no conflict.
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
  // Collection conflicts follow all entity conflicts, so the joined list is not in space order as
  // a whole. They also leave `changed` alone: a preview whose only finding is a collection
  // conflict lists no derived state for vectors.
  preview.conflicts.insert(preview.conflicts.end(), std::make_move_iterator(collections.conflicts.begin()),
                           std::make_move_iterator(collections.conflicts.end()));
  // Runs after the entity loop because it needs the finished `changed` list.
  MORVEX_ASSIGN_OR_RETURN(preview.coverage, branch_workflow_coverage(persistence, source, target, changed));
  return preview;
}

}  // namespace morvex::engine::branch
