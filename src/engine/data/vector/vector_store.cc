// The frame every vector operation shares: row addresses, the configuration
// lookups (with the collection's generation), the turning of stored vector
// rows into records and entries, and the scan of one collection's rows.
#include "engine/data/vector/vector_store.h"

#include <string>

#include "engine/data/vector/vector_collection_record.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::vector {

namespace {

// Covers both a row that was never written and one that was deleted, so a caller cannot tell the
// two apart.
EngineError vector_service_collection_missing() {
  return EngineError::build(engine_codes::kNotFoundVectorCollection, "vector collection does not exist");
}

// Kept apart from the not-found error: the row is live, so its absent value means damaged storage
// and not a missing collection.
EngineError vector_service_collection_without_value() {
  return EngineError::build(engine_codes::kDataLossVectorCollection, "stored vector collection row is missing a value");
}

}  // namespace

// Both arguments have the same type, so swapping them compiles but misleads: (3, 4) reads
// "expected 3, got 4".
EngineError vector_dimension_mismatch(uint64_t expected, uint64_t actual) {
  return EngineError::build(
      engine_codes::kInvalidArgumentVectorDimension,
      "vector dimension mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(actual));
}

// The branch is addressed by the storage id of the record, the same id the scans and the decoded
// forms use.
persistence::RowAddress VectorStore::collection_address(const branch::BranchCatalogRecord& record,
                                                        const VectorCollectionName& collection) const {
  return persistence::RowAddress{persistence::encode_vector_collection_key(view_.space(), collection),
                                 record.storage_branch_id, persistence::RowClass::VectorCollection};
}

// The key must fall under the entry prefix that scan_collection_rows builds, or point reads would
// find a vector that queries miss.
persistence::RowAddress VectorStore::vector_address(const branch::BranchCatalogRecord& record,
                                                    const VectorCollectionName& collection,
                                                    const VectorKey& key) const {
  return persistence::RowAddress{persistence::encode_vector_key(view_.space(), collection, key),
                                 record.storage_branch_id, persistence::RowClass::Vector};
}

EngineResult<VectorConfigLookup> VectorStore::require_collection_config_with_generation(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection,
    const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, view_.persistence().read_row(collection_address(record, collection), selector));
  // The tombstone test comes before the value test, so a deleted collection is reported as missing
  // and not as data loss.
  if (!row || row->tombstone) return std::unexpected(vector_service_collection_missing());
  if (!row->value) return std::unexpected(vector_service_collection_without_value());
  MORVEX_ASSIGN_OR_RETURN(auto config, decode_collection_config(collection, *row->value));
  // Configuration and generation come from one row read, so they cannot belong to different
  // versions. Decoded forms are stamped with this generation, and one held under another
  // generation is not reused.
  return VectorConfigLookup{std::move(config), row->commit_version};
}

EngineResult<VectorConfig> VectorStore::require_collection_config_history(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection) const {
  const auto address = collection_address(record, collection);
  MORVEX_ASSIGN_OR_RETURN(auto row, view_.persistence().read_row(address, read_latest()));
  // A collection that still exists is answered from its latest row, without reading its history.
  if (row && !row->tombstone) {
    if (!row->value) return std::unexpected(vector_service_collection_without_value());
    return decode_collection_config(collection, *row->value);
  }
  MORVEX_ASSIGN_OR_RETURN(auto history, view_.persistence().read_history(address, false));
  // Takes the first version that is not a tombstone, so it relies on the history running from
  // newest to oldest. With a delete at 9 and writes at 6 and 2, the configuration written at 6 is
  // returned.
  for (const auto& version : history) {
    if (version.tombstone) continue;
    // A live version without a value ends the search with data loss; falling through to an older
    // one would pass off an outdated configuration as the last.
    if (!version.value) return std::unexpected(vector_service_collection_without_value());
    return decode_collection_config(collection, *version.value);
  }
  // Reached when the history is empty or holds nothing but tombstones.
  return std::unexpected(vector_service_collection_missing());
}

// Does not look at the tombstone flag; the loops that build snapshots and decoded forms set
// deletes aside before they get here.
EngineResult<VectorRecord> VectorStore::vector_record_from_row(const VectorCollectionName& collection,
                                                               const VectorKey& key,
                                                               const persistence::PersistenceReadRow& row) const {
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossVectorRecord, "stored vector row is missing a value"));
  }
  return decode_vector_record(collection, key, *row.value);
}

// The entry carries the record's own revision but not the row's commit version or timestamp;
// callers that need those take them from the row.
EngineResult<VectorEntry> VectorStore::entry_from_row(const VectorCollectionName& collection, const VectorKey& key,
                                                      const persistence::PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(VectorRecord record, vector_record_from_row(collection, key, row));
  return VectorEntry{record.key.as_str(), record.embedding.values(), std::move(record.metadata),
                     record.vector_revision};
}

// Reads only the Vector row class, so the collection's configuration row is never among the
// results. Without `since_version` this is a full read of the collection; with it, the increment
// that brings a decoded form up to date.
EngineResult<std::vector<persistence::PersistenceReadRow>> VectorStore::scan_collection_rows(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection, const ReadSelector& selector,
    std::optional<uint64_t> since_version) const {
  const auto prefix = persistence::encode_vector_collection_entry_prefix(view_.space(), collection);
  return view_.persistence().scan_prefix_inner(record.storage_branch_id, persistence::RowClass::Vector, prefix,
                                               selector, std::nullopt, since_version);
}

}  // namespace morvex::engine::data::vector
