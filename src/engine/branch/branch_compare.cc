/*
 * Works out how two branches differ, by one of two routes. compare_branches asks for the
 * changed-key route and hands over to compare_branches_along, which joins the space registries of
 * both branches and loops over spaces and adapters. For each pair it tries compare_changed, which
 * reads just the keys touched since a version both branches share, and falls back to
 * compare_listed, which loads both sides whole. Both routes drop deletion markers before
 * comparing, so a deleted entity and one that was never written count alike. Nothing is kept
 * between calls.
 */
#include "engine/branch/branch_compare.h"

#include <algorithm>
#include <array>

#include "engine/branch/branch_workflow_paths.h"
#include "engine/control/space_catalog.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::branch {

EngineResult<EntityMap> present_entities(persistence::StoragePersistence& persistence,
                                         const BranchCatalogRecord& record, const CapabilityBranchAdapter& adapter,
                                         const data::kv::ProductSpace& space,
                                         const persistence::ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(EntityMap entities,
                          list_entities(persistence, record.storage_branch_id, adapter, space, selector));
  // A deleted entity can still have an entry in the listing, one without a value. compare_listed
  // tests presence by looking an identity up in the map, so an entry left here would count as held
  // by the branch.
  std::erase_if(entities, [](const auto& entry) { return !entry.second.value.has_value(); });
  return entities;
}

EngineResult<std::vector<data::kv::ProductSpace>> spaces_of_either(persistence::StoragePersistence& persistence,
                                                                   const BranchCatalogRecord& first,
                                                                   const BranchCatalogRecord& second) {
  MORVEX_ASSIGN_OR_RETURN(auto spaces, control::registered_spaces(persistence, first));
  MORVEX_ASSIGN_OR_RETURN(auto others, control::registered_spaces(persistence, second));
  spaces.insert(spaces.end(), others.begin(), others.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first. Spaces {a, c}
  // and {a, b} join to a, c, a, b, sort to a, a, b, c and end as a, b, c.
  std::sort(spaces.begin(), spaces.end());
  spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
  return spaces;
}

namespace {

// One space and kind compared from both full listings.
EngineResult<SpaceComparison> compare_listed(persistence::StoragePersistence& persistence,
                                             const BranchCatalogRecord& a, const BranchCatalogRecord& b,
                                             ComparedCapability capability, const CapabilityBranchAdapter& adapter,
                                             const data::kv::ProductSpace& space,
                                             const persistence::ReadSelector& read_point) {
  MORVEX_ASSIGN_OR_RETURN(EntityMap in_a, present_entities(persistence, a, adapter, space, read_point));
  MORVEX_ASSIGN_OR_RETURN(EntityMap in_b, present_entities(persistence, b, adapter, space, read_point));
  SpaceComparison entry{.space = space.as_str(), .capability = capability, .added = {}, .removed = {}, .modified = {}};
  // Two passes are needed: walking b finds what was added or modified, but an entity held by a
  // alone shows up only when walking a. With a = {k1: x, k2: y} and b = {k2: z, k3: w}, this pass
  // reports k3 as added and k2 as modified, and the next reports k1 as removed.
  for (const auto& [identity, entity] : in_b) {
    auto found = in_a.find(identity);
    if (found == in_a.end()) {
      entry.added.push_back({identity, entity.version});
    } else if (found->second.value != entity.value) {
      entry.modified.push_back({identity, entity.version});
    }
  }
  for (const auto& [identity, entity] : in_a) {
    if (!in_b.contains(identity)) entry.removed.push_back({identity, entity.version});
  }
  return entry;
}

// The live entity a row holds; none for no row or a deletion marker.
EngineResult<std::optional<ComparableEntity>> live_entity(const CapabilityBranchAdapter& adapter,
                                                          const data::kv::ProductSpace& space,
                                                          const std::optional<persistence::PersistenceReadRow>& row) {
  if (!row) return std::optional<ComparableEntity>();
  MORVEX_ASSIGN_OR_RETURN(ComparableEntity entity, adapter.interpret_row(space, *row));
  // A marker row interprets without error but has no value. Folding it into the same result as a
  // missing row matches what present_entities does for the listing route.
  if (!entity.value) return std::optional<ComparableEntity>();
  return std::optional(std::move(entity));
}

void sort_by_identity(std::vector<ComparedEntity>& entities) {
  std::sort(entities.begin(), entities.end(),
            [](const ComparedEntity& l, const ComparedEntity& r) { return l.identity < r.identity; });
}

// One space and kind compared at the keys either branch changed since
// `since`, both at the latest state; none when a walk cannot answer.
EngineResult<std::optional<SpaceComparison>> compare_changed(persistence::StoragePersistence& persistence,
                                                             const BranchCatalogRecord& a,
                                                             const BranchCatalogRecord& b,
                                                             ComparedCapability capability,
                                                             const CapabilityBranchAdapter& adapter,
                                                             const data::kv::ProductSpace& space, uint64_t since) {
  // The position in this array is the side number handed to latest_row_at below: 0 for a, 1 for b.
  // Reordering it means changing those calls too.
  const std::array<core::BranchId, 2> sides = {a.storage_branch_id, b.storage_branch_id};
  MORVEX_ASSIGN_OR_RETURN(auto changed, changed_row_keys(persistence, sides, adapter, space, since));
  // None means that no answer was reached and the caller must list both sides. It differs from an
  // entry with three empty lists, which means the walk worked and found no difference.
  if (!changed) return std::optional<SpaceComparison>();
  SpaceComparison entry{.space = space.as_str(), .capability = capability, .added = {}, .removed = {}, .modified = {}};
  for (ChangedRowKey& key : *changed) {
    MORVEX_ASSIGN_OR_RETURN(auto row_a, latest_row_at(persistence, sides[0], adapter, key, 0));
    MORVEX_ASSIGN_OR_RETURN(auto row_b, latest_row_at(persistence, sides[1], adapter, key, 1));
    MORVEX_ASSIGN_OR_RETURN(auto in_a, live_entity(adapter, space, row_a));
    MORVEX_ASSIGN_OR_RETURN(auto in_b, live_entity(adapter, space, row_b));
    // A changed key need not be a difference. One rewritten with equal bytes, or deleted on both
    // sides, matches none of these arms and is left out.
    if (in_b && !in_a) {
      entry.added.push_back({std::move(in_b->identity), in_b->version});
    } else if (in_b && in_a->value != in_b->value) {
      // in_a holds an entity here, because the first arm took the case of in_b without in_a.
      // Testing the values before that arm would dereference an empty optional.
      entry.modified.push_back({std::move(in_b->identity), in_b->version});
    } else if (in_a && !in_b) {
      entry.removed.push_back({std::move(in_a->identity), in_a->version});
    }
  }
  // Keys and identities order alike for every kind today; sorting keeps the
  // identity order promised even where they would not.
  sort_by_identity(entry.added);
  sort_by_identity(entry.removed);
  sort_by_identity(entry.modified);
  return std::optional(std::move(entry));
}

}  // namespace

EngineResult<BranchComparison> compare_branches(persistence::StoragePersistence& persistence,
                                                const BranchCatalog& catalog, const BranchCatalogRecord& a,
                                                const BranchCatalogRecord& b,
                                                std::optional<core::Timestamp> at_timestamp) {
  return compare_branches_along(persistence, catalog, a, b, at_timestamp, ComparisonPath::ChangedKeys);
}

EngineResult<BranchComparison> compare_branches_along(persistence::StoragePersistence& persistence,
                                                      const BranchCatalog& catalog, const BranchCatalogRecord& a,
                                                      const BranchCatalogRecord& b,
                                                      std::optional<core::Timestamp> at_timestamp,
                                                      ComparisonPath path) {
  const persistence::ReadSelector read_point =
      at_timestamp ? data::read_at_timestamp(*at_timestamp) : data::read_latest();
  // The registries are read without the read point, so even a comparison at an earlier timestamp
  // visits the spaces registered now.
  MORVEX_ASSIGN_OR_RETURN(auto spaces, spaces_of_either(persistence, a, b));
  BranchComparison comparison{.branch_a = a.name.as_str(), .branch_b = b.name.as_str(), .spaces = {}};
  // The walk reads the latest state only; an earlier instant is compared whole.
  const std::optional<uint64_t> since = path == ComparisonPath::ChangedKeys && !at_timestamp
                                            ? shared_state_version(catalog, a, b)
                                            : std::nullopt;
  for (const auto& space : spaces) {
    for (const auto& [capability, adapter] : capability_adapters()) {
      if (adapter->derived_disposition() != DerivedStateDisposition::Current) continue;
      std::optional<SpaceComparison> changed;
      // Without a shared version, `changed` stays empty and the pair is listed in full. The choice
      // is made anew for each space and kind, so one walk that cannot answer does not force the
      // others onto the listing.
      if (since) {
        MORVEX_ASSIGN_OR_RETURN(changed, compare_changed(persistence, a, b, capability, *adapter, space, *since));
      }
      SpaceComparison entry;
      if (changed) {
        entry = std::move(*changed);
      } else {
        MORVEX_ASSIGN_OR_RETURN(entry, compare_listed(persistence, a, b, capability, *adapter, space, read_point));
      }
      // Dropping empty entries here makes two branches without differences compare to an empty
      // `spaces` list.
      if (!entry.added.empty() || !entry.removed.empty() || !entry.modified.empty()) {
        comparison.spaces.push_back(std::move(entry));
      }
    }
  }
  return comparison;
}

}  // namespace morvex::engine::branch
