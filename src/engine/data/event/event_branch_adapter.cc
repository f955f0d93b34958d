/*
 * Reads stored event rows as entities that branches can be compared by. A row's key is checked in
 * full before it is cut into an identity, and deleted rows are told apart from damaged ones.
 */
#include "engine/data/event/event_branch_adapter.h"

#include <algorithm>

#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::event {

using diagnostics::EngineError;

diagnostics::EngineResult<branch::ComparableEntity> EventBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  // The decoded sequence is dropped: the call serves as a check, and the identity is cut from the
  // raw key bytes below.
  MORVEX_TRY(persistence::decode_event_key_sequence(space, row.key));
  const branch::EntityBytes prefix = space_prefix(space);
  // The size test must come first, or the comparison could read past the end of a short key.
  if (row.key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), row.key.begin())) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossEventKey, "stored event row key is outside the requested space"));
  }
  branch::ComparableEntity entity{.identity = branch::EntityBytes(row.key.begin() + prefix.size(), row.key.end()),
                                  .value = std::nullopt,
                                  .version = row.commit_version};
  // A deleted event keeps its identity and version but has no value; returning before the value
  // check keeps it from being reported as data loss.
  if (row.tombstone) return entity;
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossEventRecord, "stored event row is present but carries no value"));
  }
  entity.value = *row.value;
  return entity;
}

diagnostics::EngineResult<branch::EntityBytes> EventBranchAdapter::authored_value(
    std::span<const uint8_t> stored) const {
  return branch::EntityBytes(stored.begin(), stored.end());
}

}  // namespace morvex::engine::data::event
