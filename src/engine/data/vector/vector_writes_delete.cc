// Deletes of vectors: by key, by a list of keys, every vector of a collection
// and every vector whose metadata matches a filter. Each writes delete markers
// in one commit and leaves the collection row and the keys' revision counts
// alone. The bulk forms decode every visible row before committing anything,
// so a damaged row fails the call whole; the keyed forms test only the rows'
// flags, which lets a caller remove a row that no longer decodes.
#include <set>
#include <string>

#include "engine/data/vector/vector_writes.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::vector {

namespace {

// Deletes of the visible rows the filter matches (all of them for a filter
// without conditions), in key order, as one commit.
EngineResult<VectorBulkDeleteOutcome> vector_bulk_delete(const VectorStore& store,
                                                         const branch::BranchCatalogRecord& record,
                                                         std::span<const VectorRowPair> entries,
                                                         const VectorFilter& filter) {
  std::vector<persistence::RowMutation> mutations;
  for (const VectorRowPair& pair : entries) {
    if (!filter.matches(pair.entry.metadata)) continue;
    mutations.push_back(persistence::RowDelete{
        persistence::RowAddress{pair.row.key, record.storage_branch_id, persistence::RowClass::Vector}});
  }
  VectorBulkDeleteOutcome outcome;
  if (mutations.empty()) return outcome;
  outcome.deleted_count = mutations.size();
  // Always one commit, however many rows: storage refuses it whole beyond its per-commit bound.
  MORVEX_ASSIGN_OR_RETURN(outcome.commit, store.commit_batch(record, std::move(mutations)));
  return outcome;
}

}  // namespace

EngineResult<std::vector<VectorRowPair>> VectorWrites::visible_vector_entries(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection) const {
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_collection_rows(record, collection, read_latest(), std::nullopt));
  std::vector<VectorRowPair> entries;
  for (auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto decoded, persistence::decode_vector_key(store_.space(), row.key));
    MORVEX_ASSIGN_OR_RETURN(auto entry, store_.entry_from_row(collection, decoded.key, row));
    // Only the key bytes are needed from here on.
    row.value.reset();
    entries.push_back(VectorRowPair{std::move(row), std::move(entry)});
  }
  return entries;
}

EngineResult<VectorBatchDeleteOutcome> VectorWrites::batch_delete(const VectorCollectionName& collection,
                                                                  std::span<const VectorKey> keys) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, read_latest()));
  VectorBatchDeleteOutcome outcome;
  if (keys.empty()) return outcome;
  std::set<std::string> seen;
  std::vector<persistence::RowMutation> mutations;
  outcome.deleted.reserve(keys.size());
  for (const auto& key : keys) {
    if (!seen.insert(key.as_str()).second) {
      outcome.deleted.push_back(false);
      continue;
    }
    auto address = store_.vector_address(record, collection, key);
    MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, read_latest()));
    const bool live = row && !row->tombstone;
    outcome.deleted.push_back(live);
    if (live) mutations.push_back(persistence::RowDelete{std::move(address)});
  }
  if (mutations.empty()) return outcome;
  // Always one commit: storage refuses it whole beyond its per-commit bound.
  MORVEX_ASSIGN_OR_RETURN(outcome.commit, store_.commit_batch(record, std::move(mutations)));
  return outcome;
}

EngineResult<VectorDeleteOutcome> VectorWrites::remove(const VectorCollectionName& collection, VectorKey key) const {
  MORVEX_ASSIGN_OR_RETURN(auto batch, batch_delete(collection, std::span<const VectorKey>(&key, 1)));
  return VectorDeleteOutcome{std::move(batch.commit), std::move(key), batch.deleted.front()};
}

EngineResult<VectorBulkDeleteOutcome> VectorWrites::delete_all(const VectorCollectionName& collection) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto entries, visible_vector_entries(record, collection));
  return vector_bulk_delete(store_, record, entries, VectorFilter{});
}

EngineResult<VectorBulkDeleteOutcome> VectorWrites::delete_by_filter(const VectorCollectionName& collection,
                                                                     const VectorFilter& filter) const {
  if (filter.conditions.empty()) {
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentVectorFilter,
                                              "vector metadata filter must not be empty for filtered delete"));
  }
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto entries, visible_vector_entries(record, collection));
  return vector_bulk_delete(store_, record, entries, filter);
}

}  // namespace morvex::engine::data::vector
