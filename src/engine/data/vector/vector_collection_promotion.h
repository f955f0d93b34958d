// Promotion of vector collection configurations between branches. Vectors
// themselves go through the generic three-way promotion; the configuration
// row of a collection does not, because it decides whether the vectors in the
// collection are valid at all: a vector carried into a collection whose
// dimension, metric or embedding model changed under it would be stranded.
//
// For every space and collection the planner compares the stored
// configuration at the base point and at both heads (raw bytes), carries the
// source's change (or deletion) into the target when the vectors that stay
// in the target survive it, and reports a conflict otherwise. A target-side
// change stands, unless the source wrote vectors into the collection that it
// would strand. Branch promotion commits the mutations with its own and
// refuses on any "incompatible_collection" conflict, whatever the strategy;
// branch preview reports the conflicts and drops the mutations.
//
// Reads only, through the persistence bridge; keeps nothing between calls.
// One caller at a time per database.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "engine/branch/branch_preview.h"

namespace morvex::engine::data::vector {

using RowBytes = std::vector<uint8_t>;
// Full collection row key -> stored configuration, by key bytes.
using CollectionConfigRows = std::map<RowBytes, RowBytes>;

struct CollectionPromotionPlan {
  // On the target's storage branch, collection rows only; spaces in planning
  // order, then keys ascending.
  std::vector<persistence::RowMutation> mutations;
  // Capability vector, kind modify_delete_divergence or incompatible_collection.
  std::vector<branch::PreviewConflict> conflicts;
};

// Plans `spaces` in their order, then the spaces of the base point's space
// index not among them. Every collection row of a space in `deleted_spaces`
// is deleted on the target. Any error discards the plan.
diagnostics::EngineResult<CollectionPromotionPlan> plan_collection_promotion(
    persistence::StoragePersistence& persistence, const branch::BranchCatalogRecord& source,
    const branch::BranchCatalogRecord& target, std::span<const kv::ProductSpace> spaces,
    std::span<const kv::ProductSpace> deleted_spaces, branch::PromotionStrategy strategy);

// The live collection rows under `prefix` (full row key -> stored value);
// `engine_codes::kDataLossVectorCollection` for a live row without a value.
diagnostics::EngineResult<CollectionConfigRows> collection_config_rows_at(persistence::StoragePersistence& persistence,
                                                                          const core::BranchId& storage_branch,
                                                                          std::span<const uint8_t> prefix,
                                                                          const persistence::ReadSelector& read_point);

// Whether a collection's vectors stay valid when its stored configuration
// changes from `before` to `after`: false when either is absent; otherwise
// the same dimension and metric, and no recorded embedding model lost or
// changed (recording one where none was keeps them). Decoding errors return.
diagnostics::EngineResult<bool> vectors_survive_config_change(const kv::ProductSpace& space,
                                                             std::span<const uint8_t> collection_key,
                                                             const std::optional<RowBytes>& before,
                                                             const std::optional<RowBytes>& after);

// Whether the source head holds a live vector of the collection that the
// base point lacks or holds with other stored bytes (a re-write with a new
// revision counts); stops at the first.
diagnostics::EngineResult<bool> source_carries_vectors(persistence::StoragePersistence& persistence,
                                                       const branch::BasePoint& base,
                                                       const branch::BranchCatalogRecord& source,
                                                       const kv::ProductSpace& space,
                                                       std::span<const uint8_t> collection_key);

// The full keys of the live vector rows under `prefix` (a live row without a
// value counts), ascending by bytes.
diagnostics::EngineResult<std::set<RowBytes>> live_vector_keys(persistence::StoragePersistence& persistence,
                                                                         const core::BranchId& storage_branch,
                                                                         std::span<const uint8_t> prefix,
                                                                         const persistence::ReadSelector& read_point);

}  // namespace morvex::engine::data::vector
