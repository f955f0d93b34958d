/*
 * Turns a stored graph row into the entity that branch comparison works on. Each interpret_row
 * runs its own family's key decoder first and returns that decoder's error unchanged. It then
 * passes the row, the space prefix and the family's data-loss code to interpret_graph_row, which
 * cuts the identity from the raw key bytes. The decoded key is used for nothing but this check.
 */
#include "engine/data/graph/graph_branch_adapter.h"

#include <algorithm>

#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using diagnostics::EngineResult;

EngineResult<branch::ComparableEntity> interpret_graph_row(const persistence::PersistenceReadRow& row,
                                                           std::span<const uint8_t> prefix,
                                                           std::string_view missing_value_code) {
  // The key decoders ran first and proved the prefix is there.
  const size_t skip = std::min(prefix.size(), row.key.size());
  // Copies the key bytes behind the prefix: a 20-byte key with a 6-byte prefix gives a 14-byte
  // identity. The min keeps the iterator in range, so a key shorter than the prefix would give an
  // empty identity.
  branch::ComparableEntity entity{.identity = branch::EntityBytes(row.key.begin() + static_cast<ptrdiff_t>(skip),
                                                                  row.key.end()),
                                  .value = std::nullopt,
                                  .version = row.commit_version};
  // Must come before the value check, or a deletion marker without a value would be reported as
  // data loss. The entity still carries the version of the deleting commit.
  if (row.tombstone) return entity;
  if (!row.value) {
    return std::unexpected(EngineError::build(missing_value_code, "stored graph row is present but carries no value"));
  }
  entity.value = *row.value;
  return entity;
}

// Copies the bytes without looking into them, so this step never returns an error.
EngineResult<branch::EntityBytes> GraphBranchAdapterBase::authored_value(std::span<const uint8_t> stored) const {
  return branch::EntityBytes(stored.begin(), stored.end());
}

EngineResult<branch::ComparableEntity> GraphMetadataBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  MORVEX_TRY(persistence::decode_graph_metadata_key(space, row.key));
  return interpret_graph_row(row, space_prefix(space), engine_codes::kDataLossGraphMetadata);
}

EngineResult<branch::ComparableEntity> GraphNodeBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  MORVEX_TRY(persistence::decode_graph_node_key(space, row.key));
  return interpret_graph_row(row, space_prefix(space), engine_codes::kDataLossGraphNodeRecord);
}

EngineResult<branch::ComparableEntity> GraphEdgeBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  MORVEX_TRY(persistence::decode_graph_edge_key(space, row.key));
  return interpret_graph_row(row, space_prefix(space), engine_codes::kDataLossGraphEdgeRecord);
}

EngineResult<branch::ComparableEntity> GraphOntologyBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  MORVEX_TRY(persistence::decode_graph_ontology_key(space, row.key));
  return interpret_graph_row(row, space_prefix(space), engine_codes::kDataLossGraphOntologyRecord);
}

}  // namespace morvex::engine::data::graph
