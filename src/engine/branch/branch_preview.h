// What promoting a source branch into a target would do, without writing: a
// three-way comparison of every promotable entity at the branch point (the
// base), on the source now and on the target now. The base is the source
// state of the last promotion between the two, else the fork point of
// whichever of the two was forked from the other. An entity the source
// changed is applied; one both sides changed differently is a conflict.
// Vector collection configurations are planned apart and add their conflicts
// after the entities' (vector_collection_promotion.h). The promotion
// (branch_promote.h) runs the same comparison and rules, then writes.
//
// Plain values and free functions; one caller at a time per database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/branch/capability_branch_adapter.h"

namespace morvex::engine::branch {

enum class PromotionStrategy : uint8_t { Strict = 0, SourceWins = 1 };
enum class ConflictKind : uint8_t { ValueDivergence = 0, ModifyDeleteDivergence = 1, IncompatibleCollection = 2 };
enum class ConflictStrategyResult : uint8_t { Refused = 0, SourceWins = 1 };

// "strict", "source_wins".
std::string_view name(PromotionStrategy strategy);
// "value_divergence", "modify_delete_divergence", "incompatible_collection".
std::string_view name(ConflictKind kind);
// "refused", "source_wins".
std::string_view name(ConflictStrategyResult result);

struct BasePoint {
  core::BranchId storage_branch;
  persistence::ReadSelector read_point;
  uint64_t branch_point = 0;
};

// An entity's state at one read point: absent (no row), or its summary
// (without a value for a deletion marker).
using EntityState = std::optional<EntitySummary>;

// Absent and deleted are the same state; present states compare their bytes.
bool same_state(const EntityState& left, const EntityState& right);
// True for a state with a value.
bool is_present(const EntityState& state);

struct ThreeWayEntity {
  std::string space;
  EntityBytes identity;
  EntityState base;
  EntityState source;
  EntityState target;
  ComparedCapability capability = ComparedCapability::Kv;
};

struct ThreeWay {
  uint64_t branch_point = 0;
  // By space bytes, then capability, then identity bytes.
  std::vector<ThreeWayEntity> entities;
};

struct PreviewConflict {
  ComparedCapability capability = ComparedCapability::Kv;
  std::string space;
  EntityBytes identity;
  // Authored values; absent when that side's state is absent or deleted.
  std::optional<EntityBytes> source_value;
  std::optional<EntityBytes> target_value;
  ConflictKind kind = ConflictKind::ValueDivergence;
  ConflictStrategyResult strategy_result = ConflictStrategyResult::Refused;
  bool operator==(const PreviewConflict&) const = default;
};

struct DerivedStateReport {
  ComparedCapability capability = ComparedCapability::Kv;
  DerivedStateDisposition disposition = DerivedStateDisposition::Current;
  bool operator==(const DerivedStateReport&) const = default;
};

struct BranchWorkflowCoverage {
  std::vector<std::string> spaces_covered;
  std::vector<ComparedCapability> capabilities_covered;
  std::vector<ComparedCapability> capabilities_unsupported;
  std::vector<DerivedStateReport> derived_state;
  bool operator==(const BranchWorkflowCoverage&) const = default;
};

struct BranchPreview {
  std::string source;
  std::string target;
  uint64_t branch_point = 0;
  PromotionStrategy strategy = PromotionStrategy::Strict;
  std::vector<PreviewConflict> conflicts;
  BranchWorkflowCoverage coverage;
  bool operator==(const BranchPreview&) const = default;
};

// `engine_codes::kInvalidArgumentBranchPoint` when neither the last promotion nor
// a direct fork links the two.
EngineResult<BasePoint> resolve_base_point(const BranchCatalogRecord& source, const BranchCatalogRecord& target);

// Every entity of one kind in one space at the read point, deletion markers kept.
EngineResult<std::map<EntityBytes, EntitySummary>> entity_states(persistence::StoragePersistence& persistence,
                                                                 const core::BranchId& storage_branch,
                                                                 const CapabilityBranchAdapter& adapter,
                                                                 const data::kv::ProductSpace& space,
                                                                 const persistence::ReadSelector& selector);

// The entities of the promotable capabilities that changed on either side since the base.
EngineResult<ThreeWay> three_way(persistence::StoragePersistence& persistence, const BranchCatalogRecord& source,
                                 const BranchCatalogRecord& target);

// The conflict of one entity, or none: both sides changed it, differently.
EngineResult<std::optional<PreviewConflict>> conflict_of(const ThreeWayEntity& entity, PromotionStrategy strategy);

EngineResult<BranchWorkflowCoverage> branch_workflow_coverage(persistence::StoragePersistence& persistence,
                                                              const BranchCatalogRecord& source,
                                                              const BranchCatalogRecord& target,
                                                              const std::vector<ComparedCapability>& changed);

EngineResult<BranchPreview> preview_branches(persistence::StoragePersistence& persistence,
                                             const BranchCatalogRecord& source, const BranchCatalogRecord& target,
                                             PromotionStrategy strategy);

}  // namespace morvex::engine::branch
