// A two-way comparison of two branches: for every space either registers and
// every capability with an adapter, the entities only the second branch
// holds (added), only the first holds (removed), and both hold with different
// stored bytes (modified). It reads the two branches at one read point and
// writes nothing; finding a common ancestor and conflicts is the preview's job.
//
// Plain values and free functions; one caller at a time per database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "engine/branch/branch_catalog_record.h"
#include "engine/branch/capability_branch_adapter.h"
#include "engine/control/control_plane.h"

namespace morvex::engine::branch {

struct ComparedEntity {
  EntityBytes identity;
  // The row read: the second branch's for added and modified, the first's for removed.
  uint64_t version = 0;
  bool operator==(const ComparedEntity&) const = default;
};

struct SpaceComparison {
  std::string space;
  ComparedCapability capability = ComparedCapability::Kv;
  // Each ascending by identity bytes.
  std::vector<ComparedEntity> added;
  std::vector<ComparedEntity> removed;
  std::vector<ComparedEntity> modified;
  bool operator==(const SpaceComparison&) const = default;
};

struct BranchComparison {
  std::string branch_a;
  std::string branch_b;
  // Only pairs with a difference, by space bytes, then capability number.
  std::vector<SpaceComparison> spaces;
  bool operator==(const BranchComparison&) const = default;
};

// The live entities (deletion markers dropped) of one kind in one space of a branch.
EngineResult<EntityMap> present_entities(persistence::StoragePersistence& persistence,
                                         const BranchCatalogRecord& record, const CapabilityBranchAdapter& adapter,
                                         const data::kv::ProductSpace& space,
                                         const persistence::ReadSelector& selector);

// The spaces registered now on either branch, ascending by bytes, once each.
EngineResult<std::vector<data::kv::ProductSpace>> spaces_of_either(persistence::StoragePersistence& persistence,
                                                                   const BranchCatalogRecord& first,
                                                                   const BranchCatalogRecord& second);

// Both records' states as of `at_timestamp` (latest when absent); `catalog`
// holds their lineages (branch_change_walk.h).
EngineResult<BranchComparison> compare_branches(persistence::StoragePersistence& persistence,
                                                const BranchCatalog& catalog, const BranchCatalogRecord& a,
                                                const BranchCatalogRecord& b,
                                                std::optional<core::Timestamp> at_timestamp);

}  // namespace morvex::engine::branch
