// Similarity queries over the rows: the query snapshots (every row visible
// at a read point, or the rows committed after a version) and the exact
// road, which scores every visible vector and keeps the best k. Index
// artifacts and the planner that chooses between roads join here.
#include "engine/data/vector/exact_vector_source.h"
#include "engine/data/vector/vector_service.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::vector {

// Sorts scanned rows into live pairs and tombstones, each list keeping the order of the scan. One
// key or record that does not decode fails the whole snapshot, whereas apply_rows_to_decoded_form
// answers false and leaves the query to the rows.
EngineResult<VectorQuerySnapshot> VectorService::snapshot_from_rows(
    const VectorCollectionName& collection, std::vector<persistence::PersistenceReadRow> rows) const {
  VectorQuerySnapshot snapshot;
  for (auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(auto decoded, persistence::decode_vector_key(view_.space(), row.key));
    // Deletes are split off before entry_from_row, which reports a row without a value as data
    // loss.
    if (row.tombstone) {
      snapshot.tombstones.push_back(VectorTombstone{std::move(decoded.key), core::CommitVersion(row.commit_version),
                                                    core::Timestamp(row.commit_timestamp)});
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(auto entry, entry_from_row(collection, decoded.key, row));
    // The entry holds everything decoded; the pair keeps the row for its version.
    row.value.reset();
    // The row in the pair has lost its value by now, so the embedding and metadata must be taken
    // from the entry.
    snapshot.rows.push_back(VectorRowPair{std::move(row), std::move(entry)});
  }
  return snapshot;
}

// No lower version bound: the scan covers whatever the selector can see, deletes included.
EngineResult<VectorQuerySnapshot> VectorService::vector_query_snapshot(const branch::BranchCatalogRecord& record,
                                                                       const VectorCollectionName& collection,
                                                                       const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_collection_rows(record, collection, selector, std::nullopt));
  return snapshot_from_rows(collection, std::move(rows));
}

// The bound is exclusive: with `after` at 7, a row committed at 7 is left out and one committed at
// 8 is returned. Tombstones matter here, as they tell a holder of the older state which keys to
// drop.
EngineResult<VectorQuerySnapshot> VectorService::vector_active_delta_snapshot(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection,
    core::CommitVersion after) const {
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_collection_rows(record, collection, read_latest(), after.get()));
  return snapshot_from_rows(collection, std::move(rows));
}

EngineResult<VectorSearchResult> VectorService::exact_query_with_selector(const VectorCollectionName& collection,
                                                                          const VectorEmbedding& query, uint64_t k,
                                                                          const std::optional<VectorFilter>& filter,
                                                                          const ReadSelector& selector) const {
  // The checks run before the shortcut for k, so a query with k of 0 still reports a missing
  // collection or a wrong dimension.
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  // The configuration is read at the query's own selector, so a query in the past is checked
  // against the dimension and metric of that time.
  MORVEX_ASSIGN_OR_RETURN(auto lookup, require_collection_config_with_generation(record, collection, selector));
  if (query.dimension() != lookup.config.dimension()) {
    return std::unexpected(vector_dimension_mismatch(lookup.config.dimension(), query.dimension()));
  }
  if (k == 0) return VectorSearchResult{};
  // Uses the same branch record and selector as the configuration lookup; mixing read points could
  // score vectors under a configuration they were not written for.
  MORVEX_ASSIGN_OR_RETURN(auto snapshot, vector_query_snapshot(record, collection, selector));
  // Keys are unique in a snapshot, so the source's own top k is the answer.
  const ExactVectorSource source(snapshot.rows, {});
  // Only the live rows reach the source; the snapshot's tombstones play no part in an exact query.
  MORVEX_ASSIGN_OR_RETURN(auto candidates, source.search(query, lookup.config.metric(), k, filter));
  VectorSearchResult result;
  result.reserve(candidates.size());
  // Keeps the order the source returned, so the ranking is decided entirely by the search.
  for (auto& candidate : candidates) result.push_back(VectorSearchMatch::from_candidate(std::move(candidate)));
  return result;
}

EngineResult<VectorSearchResult> VectorService::query(const VectorCollectionName& collection,
                                                      const VectorEmbedding& query, uint64_t k,
                                                      const std::optional<VectorFilter>& filter) const {
  return exact_query_with_selector(collection, query, k, filter, read_latest());
}

// The collection itself must be visible at `at`: one created later gives the not-found error even
// if it exists now.
EngineResult<VectorSearchResult> VectorService::query_at(const VectorCollectionName& collection,
                                                         const VectorEmbedding& query, uint64_t k,
                                                         const std::optional<VectorFilter>& filter,
                                                         core::Timestamp at) const {
  return exact_query_with_selector(collection, query, k, filter, read_at_timestamp(at));
}

}  // namespace morvex::engine::data::vector
