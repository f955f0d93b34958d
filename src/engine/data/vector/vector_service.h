// VectorService: the vector data model over one branch and one space:
// collections and their embedding models, upserts with per-key revisions,
// point reads and similarity queries. A collection is one
// row (tag c, row class VectorCollection) holding its configuration; each
// vector is one row (tag v, row class Vector) under the collection's entry
// prefix. The commit version of the collection row as read is the
// collection's generation: every write of it makes a new one. A query is
// answered from the rows, or from the index artifacts its collection's
// manifest names together with the rows committed after them.
//
// Every operation starts with the branch lookup, uses the record it got for
// all its reads and its single commit (which expects that record's branch
// generation and registers the space when new), and checks everything before
// that commit, so a refused operation writes nothing.
//
// A short-lived view (see DataServiceView) that also borrows the database's
// artifact store, whose caches its queries fill and refresh; one caller at a
// time (the database's command serialisation).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/data/data_service_view.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_artifact_store.h"
#include "engine/data/vector/vector_candidate_source.h"
#include "engine/data/vector/vector_change_outcome.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_decoded_form_cache.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_filter.h"
#include "engine/data/vector/vector_history.h"
#include "engine/data/vector/vector_index_artifact_load_set.h"
#include "engine/data/vector/vector_index_diagnostics.h"
#include "engine/data/vector/vector_index_manifest_resolution.h"
#include "engine/data/vector/vector_index_policy.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_outcome.h"
#include "engine/data/vector/vector_record.h"
#include "engine/data/vector/vector_scan_results.h"
#include "engine/data/vector/vector_upsert_entry.h"

namespace morvex::engine::data::vector {

using diagnostics::EngineError;
using diagnostics::EngineResult;

// A key's newest live revision (current row or retained history) and
// whether its current row is live.
struct VectorRevisionState {
  std::optional<uint64_t> latest;
  bool live = false;
};

// A configuration with the generation it was read at.
struct VectorConfigLookup {
  VectorConfig config;
  uint64_t generation = 0;
};

class VectorService {
 public:
  // Without `decoded_forms` every query reads the rows.
  VectorService(DataServiceView view, VectorArtifactStore& artifacts,
                VectorDecodedFormCache* decoded_forms = nullptr)
      : view_(std::move(view)), artifacts_(artifacts), decoded_forms_(decoded_forms) {}

  // The same branch and space answering every query from the rows: the
  // reference a decoded form must agree with.
  VectorService without_decoded_forms() const { return VectorService(view_, artifacts_); }

  // --- frame (vector_service.cc) ---
  EngineResult<branch::BranchCatalogRecord> branch_record() const { return view_.branch_record(); }
  // `engine_codes::kNotFoundVectorCollection` when no live row is visible at the
  // selector; `engine_codes::kDataLossVectorCollection` for a live row without value.
  EngineResult<VectorConfigLookup> require_collection_config_with_generation(
      const branch::BranchCatalogRecord& record, const VectorCollectionName& collection,
      const ReadSelector& selector) const;
  // The configuration a possibly deleted collection last had (newest live
  // version of its row); for history reads.
  EngineResult<VectorConfig> require_collection_config_history(const branch::BranchCatalogRecord& record,
                                                               const VectorCollectionName& collection) const;
  // The only write path: one commit; `engine_codes::kInvalidArgumentVectorBatch`
  // for an empty list. The decoded forms of the collections it touches follow
  // it (vector_service_decoded.cc).
  EngineResult<DataCommitReceipt> commit_batch(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations) const;
  EngineResult<VectorRecord> vector_record_from_row(const VectorCollectionName& collection, const VectorKey& key,
                                                    const persistence::PersistenceReadRow& row) const;
  EngineResult<VectorEntry> entry_from_row(const VectorCollectionName& collection, const VectorKey& key,
                                           const persistence::PersistenceReadRow& row) const;
  persistence::RowAddress collection_address(const branch::BranchCatalogRecord& record,
                                             const VectorCollectionName& collection) const;
  persistence::RowAddress vector_address(const branch::BranchCatalogRecord& record,
                                         const VectorCollectionName& collection, const VectorKey& key) const;

  // --- collections and embedding models (vector_service_collection.cc) ---
  EngineResult<VectorCollectionInfo> create_collection(VectorCollectionName collection, VectorConfig config) const;
  // False when there was no live collection. Without `force` a collection
  // with visible vectors is refused; with it, the collection row and every
  // visible vector go in one commit (refused whole above the storage bound).
  EngineResult<bool> delete_collection(const VectorCollectionName& collection, bool force) const;
  EngineResult<std::optional<VectorCollectionInfo>> collection_info(const VectorCollectionName& collection) const;
  // By name bytes.
  EngineResult<std::vector<VectorCollectionInfo>> list_collections() const;
  EngineResult<VectorCollectionInfo> declare_embedding_model(const VectorCollectionName& collection,
                                                             EmbeddingModelId model) const;
  EngineResult<void> require_embedding_model(const VectorCollectionName& collection,
                                             const EmbeddingModelId& model) const;
  EngineResult<EmbeddingModelId> recorded_embedding_model(const VectorCollectionName& collection) const;
  EngineResult<EmbeddingModelId> recorded_embedding_model_at(const VectorCollectionName& collection,
                                                             core::Timestamp at) const;
  EngineResult<EmbeddingModelId> recorded_embedding_model_with_selector(const VectorCollectionName& collection,
                                                                        const ReadSelector& selector) const;
  EngineResult<VectorCollectionInfo> collection_info_from_row(const branch::BranchCatalogRecord& record,
                                                              const persistence::PersistenceReadRow& row) const;

  // --- upserts (vector_service_upsert.cc) ---
  EngineResult<VectorWriteOutcome> upsert(VectorCollectionName collection, VectorKey key, VectorEmbedding embedding,
                                          std::optional<VectorMetadata> metadata) const;
  // One commit, one put per distinct key in key order; a repeated key is
  // written once, with its last occurrence, and every position reports its own revision.
  EngineResult<VectorBatchUpsertOutcome> batch_upsert(const VectorCollectionName& collection,
                                                      std::span<const VectorUpsertEntry> entries) const;
  // The revision of the key's newest live version (current row or retained
  // history), at the latest state.
  EngineResult<std::optional<uint64_t>> latest_vector_revision(const branch::BranchCatalogRecord& record,
                                                               const VectorCollectionName& collection,
                                                               const VectorKey& key) const;
  EngineResult<VectorRevisionState> vector_revision_state(const branch::BranchCatalogRecord& record,
                                                          const VectorCollectionName& collection,
                                                          const VectorKey& key) const;

  // --- updates and deletes (vector_service_update.cc, vector_service_delete.cc) ---
  // Each reads at the latest state and writes at most one commit. A key
  // without a live row is reported through `updated` / `deleted`, never
  // revived. An update writes the key's next revision; a delete leaves the
  // count where it was, so the next upsert continues it.
  //
  // Merges the patch's top-level members into the metadata (a null member
  // stays as null; objects are replaced whole) and keeps the embedding.
  EngineResult<VectorUpdateOutcome> update_metadata(const VectorCollectionName& collection, VectorKey key,
                                                    const VectorMetadataPatch& patch) const;
  // The length is checked against the collection before the key is read; the metadata is kept.
  EngineResult<VectorUpdateOutcome> update_embedding(const VectorCollectionName& collection, VectorKey key,
                                                     VectorEmbedding embedding) const;
  // Deletes one vector (`delete` is taken by the language).
  EngineResult<VectorDeleteOutcome> remove(const VectorCollectionName& collection, VectorKey key) const;
  // One commit of the distinct live keys, in order of first occurrence. Values
  // are not decoded: a damaged live row is deleted all the same.
  EngineResult<VectorBatchDeleteOutcome> batch_delete(const VectorCollectionName& collection,
                                                      std::span<const VectorKey> keys) const;
  // Every visible vector, in one commit however many (refused whole above the
  // storage bound); every row is decoded first, so a damaged one deletes
  // nothing. The collection itself stays.
  EngineResult<VectorBulkDeleteOutcome> delete_all(const VectorCollectionName& collection) const;
  // As delete_all, for the vectors whose metadata matches; a filter without
  // conditions is refused before anything else (`engine_codes::kInvalidArgumentVectorFilter`).
  EngineResult<VectorBulkDeleteOutcome> delete_by_filter(const VectorCollectionName& collection,
                                                         const VectorFilter& filter) const;

 private:
  // The live rows of the collection at the latest state, decoded and checked
  // against their keys, in key byte order; the first failure ends the call.
  EngineResult<std::vector<VectorRowPair>> visible_vector_entries(const branch::BranchCatalogRecord& record,
                                                                  const VectorCollectionName& collection) const;

 public:
  // --- point reads (vector_service_read.cc) ---
  EngineResult<std::optional<VectorVersionedEntry>> get_versioned(const VectorCollectionName& collection,
                                                                  const VectorKey& key) const;
  EngineResult<std::optional<VectorVersionedEntry>> get_at(const VectorCollectionName& collection,
                                                           const VectorKey& key, core::Timestamp at) const;
  EngineResult<std::optional<VectorVersionedEntry>> get_with_selector(const VectorCollectionName& collection,
                                                                      const VectorKey& key,
                                                                      const ReadSelector& selector) const;
  EngineResult<bool> exists(const VectorCollectionName& collection, const VectorKey& key) const;
  EngineResult<VectorBatchGetOutcome> batch_get(const VectorCollectionName& collection,
                                                std::span<const VectorKey> keys) const;
  // Tests the rows' flags only: a live row that would not decode counts.
  EngineResult<std::vector<bool>> batch_exists(const VectorCollectionName& collection,
                                               std::span<const VectorKey> keys) const;

  // --- scans, key pages, counts and samples (vector_service_scan.cc); history (vector_service_history.cc) ---
  // Live entries in key order from `start` (inclusive) on; one storage read
  // without a limit, batches of 64 to 4,096 rows with one.
  EngineResult<std::vector<VectorVersionedEntry>> scan(const VectorCollectionName& collection,
                                                       const std::optional<VectorKey>& start,
                                                       std::optional<uint64_t> limit) const;
  // Up to `limit` live entries of the row keys in [start, end), read in batches at the latest state.
  EngineResult<std::vector<VectorVersionedEntry>> scan_range_limited(const branch::BranchCatalogRecord& record,
                                                                     const VectorCollectionName& collection,
                                                                     storage::format::Bytes start,
                                                                     const storage::format::Bytes& end,
                                                                     uint64_t limit) const;
  EngineResult<VectorVersionedEntry> scan_entry_from_row(const VectorCollectionName& collection,
                                                         const persistence::PersistenceReadRow& row) const;
  // The first `limit` live keys after `cursor` (exclusive) that begin with
  // `prefix`; never reads values, so only an undecodable row key fails it.
  EngineResult<VectorListPage> list_keys(const VectorCollectionName& collection,
                                         const std::optional<VectorKey>& prefix,
                                         const std::optional<VectorKey>& cursor, uint64_t limit) const;
  EngineResult<VectorListPage> list_keys_at(const VectorCollectionName& collection,
                                            const std::optional<VectorKey>& prefix,
                                            const std::optional<VectorKey>& cursor, uint64_t limit,
                                            core::Timestamp at) const;
  EngineResult<VectorListPage> list_keys_with_selector(const VectorCollectionName& collection,
                                                       const std::optional<VectorKey>& prefix,
                                                       const std::optional<VectorKey>& cursor, uint64_t limit,
                                                       const ReadSelector& selector) const;
  // Live rows under the collection, none decoded: a damaged row still counts.
  EngineResult<uint64_t> count(const VectorCollectionName& collection) const;
  EngineResult<uint64_t> count_at(const VectorCollectionName& collection, core::Timestamp at) const;
  EngineResult<uint64_t> count_with_selector(const VectorCollectionName& collection,
                                             const ReadSelector& selector) const;
  // `n` entries spread evenly over the key order of the latest state; the same state gives the same sample.
  EngineResult<VectorSample> sample(const VectorCollectionName& collection, uint64_t n) const;
  // Every retained version of the key, newest first, deletes included; absent
  // when none is retained. The collection may have been deleted since.
  EngineResult<std::optional<VectorHistory>> history(const VectorCollectionName& collection,
                                                     const VectorKey& key) const;

  // --- similarity queries (vector_service_query.cc) ---
  // The latest state or as of a commit timestamp, with the default policy.
  EngineResult<VectorSearchResult> query(const VectorCollectionName& collection, const VectorEmbedding& query, uint64_t k,
                                         const std::optional<VectorFilter>& filter) const;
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
  // The collection's manifest row at the selector, read and checked against
  // the branch record, this space, the collection and its generation and
  // configuration. Only a read error fails.
  EngineResult<VectorIndexManifestResolution> resolve_vector_index_manifest(const branch::BranchCatalogRecord& record,
                                                                            const VectorCollectionName& collection,
                                                                            const VectorConfigLookup& lookup,
                                                                            const ReadSelector& selector) const;
  // The manifest's refs turned into searchable inputs (vector_service_artifacts.cc);
  // fails only for a ref whose artifact identity cannot be formed.
  EngineResult<VectorIndexArtifactLoadSet> load_index_artifact_sources_for_query(
      const VectorCollectionName& collection, uint64_t collection_generation,
      const VectorIndexManifestResolution& resolution, uint64_t size, const VectorIndexPolicy& policy) const;
  // Every row of the collection visible at the selector; deletes as tombstones.
  EngineResult<VectorQuerySnapshot> vector_query_snapshot(const branch::BranchCatalogRecord& record,
                                                          const VectorCollectionName& collection,
                                                          const ReadSelector& selector) const;
  // The rows (deletes included) committed after `after`, at the latest state.
  EngineResult<VectorQuerySnapshot> vector_active_delta_snapshot(const branch::BranchCatalogRecord& record,
                                                                 const VectorCollectionName& collection,
                                                                 core::CommitVersion after) const;
  EngineResult<VectorQuerySnapshot> snapshot_from_rows(const VectorCollectionName& collection,
                                                       std::vector<persistence::PersistenceReadRow> rows) const;

 private:
  EngineResult<std::vector<persistence::PersistenceReadRow>> scan_collection_rows(
      const branch::BranchCatalogRecord& record, const VectorCollectionName& collection, const ReadSelector& selector,
      std::optional<uint64_t> since_version) const;
  EngineResult<uint64_t> count_visible_vectors(const branch::BranchCatalogRecord& record,
                                               const VectorCollectionName& collection) const;

  // --- decoded forms (vector_service_decoded.cc) ---
  VectorDecodedFormId decoded_form_id(const branch::BranchCatalogRecord& record,
                                      const VectorCollectionName& collection) const;
  // The collection's form as of the branch's head, built or brought up to
  // date as needed; none when this view has no cache or a row cannot enter
  // it (the rows then answer, errors included).
  EngineResult<std::shared_ptr<const VectorDecodedForm>> decoded_form_for_query(
      const branch::BranchCatalogRecord& record, const VectorCollectionName& collection,
      const VectorConfigLookup& lookup) const;
  // False when a live row does not decode or has another dimension.
  EngineResult<bool> apply_rows_to_decoded_form(const VectorCollectionName& collection,
                                                const std::vector<persistence::PersistenceReadRow>& rows,
                                                VectorDecodedForm& form) const;

  DataServiceView view_;
  VectorArtifactStore& artifacts_;
  VectorDecodedFormCache* decoded_forms_ = nullptr;
};

// `engine_codes::kInvalidArgumentVectorDimension`: "vector dimension mismatch:
// expected {dimension}, got {length}".
EngineError vector_dimension_mismatch(uint64_t expected, uint64_t actual);

}  // namespace morvex::engine::data::vector
