// Promotion of a source branch into a target: the plan. From the three-way
// comparison (branch_preview.h) it plans one row mutation per entity the
// source changed since the base, in comparison order, then the target's
// space catalog changes (spaces new on the source registered, spaces the
// source dropped since the base removed unless something live remains in
// them), then the vector collections' configuration changes
// (vector_collection_promotion.h), and collects the conflicts of both.
// `BranchService::promote` refuses or commits the plan in one storage commit
// under the intent protocol.
//
// Plain values and free functions; one caller at a time per database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/branch/branch_preview.h"

namespace morvex::engine::branch {

struct PromotedEntity {
  ComparedCapability capability = ComparedCapability::Kv;
  std::string space;
  EntityBytes identity;
  // The authored value written; absent for a deletion.
  std::optional<EntityBytes> value;
  bool operator==(const PromotedEntity&) const = default;
};

struct PromotionPlan {
  // Entity mutations in comparison order, then the space catalog's, then the
  // collection rows'.
  std::vector<persistence::RowMutation> mutations;
  std::vector<PromotedEntity> applied;
  std::vector<PromotedEntity> deleted;
  std::vector<PreviewConflict> conflicts;
  uint64_t branch_point = 0;
};

struct PromotionOutcome {
  std::string source;
  std::string target;
  uint64_t branch_point = 0;
  PromotionStrategy strategy = PromotionStrategy::Strict;
  // Absent when nothing was committed.
  std::optional<core::CommitVersion> target_version;
  std::optional<core::Timestamp> target_timestamp;
  std::vector<PromotedEntity> applied;
  std::vector<PromotedEntity> deleted;
  // Non-empty only under "source_wins".
  std::vector<PreviewConflict> conflicts;
  BranchWorkflowCoverage coverage;
  bool operator==(const PromotionOutcome&) const = default;
};

EngineResult<PromotionPlan> plan_promotion(persistence::StoragePersistence& persistence,
                                           const BranchCatalogRecord& source, const BranchCatalogRecord& target,
                                           PromotionStrategy strategy);

// `engine_codes::kConflictPromotion` when the plan's conflicts refuse it under the
// strategy; an "incompatible_collection" conflict refuses it under both.
EngineResult<void> require_acceptable(const PromotionPlan& plan, PromotionStrategy strategy,
                                      const BranchName& source, const BranchName& target);

// The capabilities of `applied`, then of `deleted`, each once, in order of first appearance.
std::vector<ComparedCapability> changed_capabilities(const PromotionPlan& plan);

}  // namespace morvex::engine::branch
