#include "engine/branch/branch_compare.h"

#include <algorithm>

#include "engine/control/space_catalog.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::branch {

EngineResult<EntityMap> present_entities(persistence::StoragePersistence& persistence,
                                         const BranchCatalogRecord& record, const CapabilityBranchAdapter& adapter,
                                         const data::kv::ProductSpace& space,
                                         const persistence::ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(EntityMap entities,
                          list_entities(persistence, record.storage_branch_id, adapter, space, selector));
  std::erase_if(entities, [](const auto& entry) { return !entry.second.value.has_value(); });
  return entities;
}

EngineResult<std::vector<data::kv::ProductSpace>> spaces_of_either(persistence::StoragePersistence& persistence,
                                                                   const BranchCatalogRecord& first,
                                                                   const BranchCatalogRecord& second) {
  MORVEX_ASSIGN_OR_RETURN(auto spaces, control::registered_spaces(persistence, first));
  MORVEX_ASSIGN_OR_RETURN(auto others, control::registered_spaces(persistence, second));
  spaces.insert(spaces.end(), others.begin(), others.end());
  std::sort(spaces.begin(), spaces.end());
  spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
  return spaces;
}

EngineResult<BranchComparison> compare_branches(persistence::StoragePersistence& persistence,
                                                const BranchCatalogRecord& a, const BranchCatalogRecord& b,
                                                std::optional<core::Timestamp> at_timestamp) {
  const persistence::ReadSelector read_point =
      at_timestamp ? data::read_at_timestamp(*at_timestamp) : data::read_latest();
  MORVEX_ASSIGN_OR_RETURN(auto spaces, spaces_of_either(persistence, a, b));
  BranchComparison comparison{.branch_a = a.name.as_str(), .branch_b = b.name.as_str(), .spaces = {}};
  for (const auto& space : spaces) {
    for (const auto& [capability, adapter] : capability_adapters()) {
      if (adapter->derived_disposition() != DerivedStateDisposition::Current) continue;
      MORVEX_ASSIGN_OR_RETURN(EntityMap in_a, present_entities(persistence, a, *adapter, space, read_point));
      MORVEX_ASSIGN_OR_RETURN(EntityMap in_b, present_entities(persistence, b, *adapter, space, read_point));
      SpaceComparison entry{.space = space.as_str(), .capability = capability, .added = {}, .removed = {}, .modified = {}};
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
      if (!entry.added.empty() || !entry.removed.empty() || !entry.modified.empty()) {
        comparison.spaces.push_back(std::move(entry));
      }
    }
  }
  return comparison;
}

}  // namespace morvex::engine::branch
