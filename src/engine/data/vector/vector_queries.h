// VectorQueries: similarity queries: the four public forms, the body they
// share, and the two snapshots of rows a query works on (every row visible
// at a read point, or the rows committed after the artifacts). A query is
// answered from the rows, from the collection's decoded form, or from the
// index artifacts its manifest names together with the rows committed after
// them (the sources in vector_query_sources.h). Owns nothing but its borrow
// of the store, whose artifact caches and decoded forms its queries fill and
// refresh.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/time.h"
#include "engine/data/vector/vector_candidate_source.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_filter.h"
#include "engine/data/vector/vector_index_diagnostics.h"
#include "engine/data/vector/vector_index_policy.h"
#include "engine/data/vector/vector_store.h"

namespace morvex::engine::data::vector {

class VectorQueries {
 public:
  explicit VectorQueries(const VectorStore& store) : store_(store) {}

  // --- similarity queries (vector_queries.cc) ---
  // The latest state or as of a commit timestamp, with the default policy.
  EngineResult<VectorSearchResult> query(const VectorCollectionName& collection, const VectorEmbedding& query,
                                         uint64_t k, const std::optional<VectorFilter>& filter) const;
  EngineResult<VectorSearchResult> query_at(const VectorCollectionName& collection, const VectorEmbedding& query,
                                            uint64_t k, const std::optional<VectorFilter>& filter,
                                            core::Timestamp at) const;
  EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>> query_with_index_diagnostics(
      const VectorCollectionName& collection, const VectorEmbedding& query, uint64_t k,
      const std::optional<VectorFilter>& filter) const;
  EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>> query_at_with_index_diagnostics(
      const VectorCollectionName& collection, const VectorEmbedding& query, uint64_t k,
      const std::optional<VectorFilter>& filter, core::Timestamp at) const;
  // The body of every query: the collection and the query's length checked
  // (even for k 0), the manifest resolved once, then for a latest read with
  // artifact refs the indexed attempt (the artifacts plus the rows committed
  // after them), and otherwise, or when that attempt used no index or came
  // up short, the full road over every visible row. A problem with the
  // manifest or an artifact only shows in the diagnostics.
  EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>> query_with_selector_and_policy(
      const VectorCollectionName& collection, const VectorEmbedding& query, uint64_t k,
      const std::optional<VectorFilter>& filter, const ReadSelector& selector, const VectorIndexPolicy& policy) const;

  // --- the rows a query works on (vector_queries.cc) ---
  // Every row of the collection visible at the selector; deletes as tombstones.
  EngineResult<VectorQuerySnapshot> vector_query_snapshot(const branch::BranchCatalogRecord& record,
                                                          const VectorCollectionName& collection,
                                                          const ReadSelector& selector) const;
  // The rows (deletes included) committed after `after`, at the latest state.
  EngineResult<VectorQuerySnapshot> vector_active_delta_snapshot(const branch::BranchCatalogRecord& record,
                                                                 const VectorCollectionName& collection,
                                                                 core::CommitVersion after) const;
  // The same rows, from the artifact store's cache while the branch's
  // generation, the collection's generation and the branch's newest commit
  // version are those they were read at.
  EngineResult<std::shared_ptr<const VectorQuerySnapshot>> cached_active_delta_snapshot(
      const branch::BranchCatalogRecord& record, const VectorCollectionName& collection, uint64_t collection_generation,
      core::CommitVersion after) const;

 private:
  EngineResult<VectorQuerySnapshot> snapshot_from_rows(const VectorCollectionName& collection,
                                                       std::vector<persistence::PersistenceReadRow> rows) const;

  const VectorStore& store_;
};

}  // namespace morvex::engine::data::vector
