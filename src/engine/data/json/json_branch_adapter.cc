/*
 * Maps a stored JSON document row to an identity, value and version for comparison, and separately
 * extracts the JSON text from a stored value.
 */
#include "engine/data/json/json_branch_adapter.h"

#include "engine/data/json/json_document.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::json {

using diagnostics::EngineError;

diagnostics::EngineResult<branch::ComparableEntity> JsonBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(JsonDocumentId id, persistence::decode_json_document_id(space, row.key));
  branch::ComparableEntity entity{.identity = branch::EntityBytes(id.as_str().begin(), id.as_str().end()),
                                  .value = std::nullopt,
                                  .version = row.commit_version};
  // A tombstone succeeds with an empty value; testing it before the missing-value check keeps a
  // deletion without a value from being reported as data loss.
  if (row.tombstone) return entity;
  if (!row.value) {
    return std::unexpected(EngineError::build(engine_codes::kDataLossJsonDocument,
                                              "stored JSON document row is present but carries no value"));
  }
  // The stored bytes go in undecoded; the format byte and record members are checked only when
  // authored_value decodes them.
  entity.value = *row.value;
  return entity;
}

diagnostics::EngineResult<branch::EntityBytes> JsonBranchAdapter::authored_value(
    std::span<const uint8_t> stored) const {
  MORVEX_ASSIGN_OR_RETURN(std::string text, stored_document_value(stored));
  return branch::EntityBytes(text.begin(), text.end());
}

}  // namespace morvex::engine::data::json
