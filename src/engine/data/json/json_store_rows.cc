// The row decoders reads, writes and the index backfill share: a stored
// document, the value at a path with its versions, a history row and a
// sample row. A live row without a value is data loss, never an empty
// document.
#include <nlohmann/json.hpp>

#include "engine/data/json/json_store.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::json {

namespace {

std::unexpected<EngineError> row_without_value() {
  return std::unexpected(
      EngineError::build(engine_codes::kDataLossJsonDocument, "stored JSON document row is missing a value"));
}

}  // namespace

// Does not consult the deletion flag: a row with no value ends in the data loss error even if it
// is a marker, so callers filter markers first.
EngineResult<JsonDocument> JsonStore::document_from_row(const JsonDocumentId& id, const PersistenceReadRow& row) const {
  if (!row.value) return row_without_value();
  return decode_stored_document(id, *row.value);
}

EngineResult<std::optional<JsonVersionedValue>> JsonStore::versioned_value_from_row(
    const JsonDocumentId& id, const JsonPath& path, const PersistenceReadRow& row) const {
  // Has to come before the value check, or a marker stored without a value would be reported as
  // data loss.
  if (row.tombstone) return std::optional<JsonVersionedValue>();
  if (!row.value) return row_without_value();
  MORVEX_ASSIGN_OR_RETURN(StoredDocumentPart part, decode_stored_document_part(id, *row.value, path));
  // The document is live but holds nothing at the path; the caller sees the same empty result as
  // for a marker.
  if (!part.value) return std::optional<JsonVersionedValue>();
  return std::optional<JsonVersionedValue>(
      JsonVersionedValue{std::move(*part.value), core::CommitVersion(row.commit_version),
                         core::Timestamp(row.commit_timestamp), part.document_version});
}

EngineResult<JsonHistoryRow> JsonStore::history_row_from_row(const JsonDocumentId& id,
                                                             const PersistenceReadRow& row) const {
  // Commit version, timestamp and flag come straight from the row, so they are set for markers
  // too; document_version and value are filled in only once a live row has decoded.
  JsonHistoryRow history{std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         core::CommitVersion(row.commit_version),
                         core::Timestamp(row.commit_timestamp),
                         row.tombstone};
  if (row.tombstone) return history;
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, document_from_row(id, row));
  history.document_version = document.document_version;
  history.value = std::move(document.value);
  return history;
}

EngineResult<JsonSampleRow> JsonStore::sample_row_from_row(const PersistenceReadRow& row) const {
  // The key is the only source of the id here, and a key that does not decode within this space
  // fails the call before the document is touched.
  MORVEX_ASSIGN_OR_RETURN(JsonDocumentId id, persistence::decode_json_document_id(view_.space(), row.key));
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, document_from_row(id, row));
  return JsonSampleRow{std::move(id), std::move(document.value), core::CommitVersion(row.commit_version),
                       core::Timestamp(row.commit_timestamp), document.document_version};
}

}  // namespace morvex::engine::data::json
