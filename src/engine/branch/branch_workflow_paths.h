// The branch workflows with the way they gather their entities named by the
// caller (branch_change_walk.h): compare, the three-way comparison, preview
// and the promotion plan. The plain entry points (branch_compare.h,
// branch_preview.h, branch_promote.h) take the changed keys; both ways give
// the same results, which is what the tests that name the full scan hold
// them to.
//
// Plain values and free functions; one caller at a time per database.
#pragma once

#include <optional>

#include "core/time.h"
#include "engine/branch/branch_change_walk.h"
#include "engine/branch/branch_compare.h"
#include "engine/branch/branch_preview.h"
#include "engine/branch/branch_promote.h"

namespace morvex::engine::branch {

// The changed-key path falls back to the full scan where it cannot answer:
// lineages in `catalog` that do not meet, a read as of `at_timestamp`, or
// history pruned past the shared version. The three-way workflows have a base
// only for a direct fork and its source, so they walk only there.
EngineResult<BranchComparison> compare_branches_along(persistence::StoragePersistence& persistence,
                                                      const BranchCatalog& catalog, const BranchCatalogRecord& a,
                                                      const BranchCatalogRecord& b,
                                                      std::optional<core::Timestamp> at_timestamp,
                                                      ComparisonPath path);

EngineResult<ThreeWay> three_way_along(persistence::StoragePersistence& persistence, const BranchCatalogRecord& source,
                                       const BranchCatalogRecord& target, ComparisonPath path);

EngineResult<BranchPreview> preview_branches_along(persistence::StoragePersistence& persistence,
                                                   const BranchCatalogRecord& source,
                                                   const BranchCatalogRecord& target, PromotionStrategy strategy,
                                                   ComparisonPath path);

EngineResult<PromotionPlan> plan_promotion_along(persistence::StoragePersistence& persistence,
                                                 const BranchCatalogRecord& source, const BranchCatalogRecord& target,
                                                 PromotionStrategy strategy, ComparisonPath path);

}  // namespace morvex::engine::branch
