/*
 * Turns stored KV rows into entities for branch comparison, cutting the space prefix off each key
 * and passing value bytes through unchanged.
 */
#include "engine/data/kv/kv_branch_adapter.h"

#include <algorithm>

#include "engine/data/kv/kv_key.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::kv {

using diagnostics::EngineError;

diagnostics::EngineResult<branch::ComparableEntity> KvBranchAdapter::interpret_row(
    const ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  const branch::EntityBytes prefix = space_prefix(space);
  // The size test must come first: std::equal would read past the end of a key shorter than the
  // prefix.
  if (row.key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), row.key.begin())) {
    return std::unexpected(EngineError::build(engine_codes::kDataLossKvKey,
                                              "stored KV row key is not valid for the selected product space"));
  }
  // With a 5-byte prefix, an 8-byte row key leaves 3 bytes.
  MORVEX_ASSIGN_OR_RETURN(KvKey key, KvKey::create(std::span<const uint8_t>(row.key).subspan(prefix.size())));
  branch::ComparableEntity entity{.identity = key.bytes(), .value = std::nullopt, .version = row.commit_version};
  // Deleted rows return before the value check, which would report a tombstone without a value as
  // data loss.
  if (row.tombstone) return entity;
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossKvValue, "stored KV row is present but carries no value"));
  }
  entity.value = *row.value;
  return entity;
}

diagnostics::EngineResult<branch::EntityBytes> KvBranchAdapter::authored_value(std::span<const uint8_t> stored) const {
  return branch::EntityBytes(stored.begin(), stored.end());
}

}  // namespace morvex::engine::data::kv
