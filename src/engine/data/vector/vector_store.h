// VectorStore: the rows of one space's vector collections on one branch and
// the one commit every vector write ends in. It owns the data service view,
// the borrow of the database's artifact store and its decoded-form cache
// pointer that the activity parts (collections, writes, reads, scans,
// queries and their sources) stand on: the row addresses, the configuration
// lookups with the collection's generation, the turning of stored rows into
// records and entries, and the commit that keeps the decoded forms in step.
// A collection is one row (tag c, row class VectorCollection) holding its
// configuration; each vector is one row (tag v, row class Vector) under the
// collection's entry prefix. The commit version of the collection row as
// read is the collection's generation: every write of it makes a new one.
// A short-lived view like the service that owns it: one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/data/data_service_view.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_artifact_store.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_decoded_form_cache.h"
#include "engine/data/vector/vector_entry.h"
#include "engine/data/vector/vector_outcome.h"
#include "engine/data/vector/vector_record.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

using diagnostics::EngineError;
using diagnostics::EngineResult;

// A configuration with the generation it was read at.
struct VectorConfigLookup {
  VectorConfig config;
  uint64_t generation = 0;
};

class VectorStore {
 public:
  // Without `decoded_forms` every query reads the rows.
  VectorStore(DataServiceView view, VectorArtifactStore& artifacts, VectorDecodedFormCache* decoded_forms = nullptr)
      : view_(std::move(view)), artifacts_(artifacts), decoded_forms_(decoded_forms) {}

  const DataServiceView& view() const { return view_; }
  const kv::ProductSpace& space() const { return view_.space(); }
  persistence::StoragePersistence& persistence() const { return view_.persistence(); }
  VectorArtifactStore& artifacts() const { return artifacts_; }
  // The database's decoded forms; none for a store without them.
  VectorDecodedFormCache* decoded_forms() const { return decoded_forms_; }

  // --- frame (vector_store.cc) ---
  EngineResult<branch::BranchCatalogRecord> branch_record() const { return view_.branch_record(); }
  // engine_codes::kNotFoundVectorCollection when no live row is visible at the
  // selector; engine_codes::kDataLossVectorCollection for a live row without value.
  EngineResult<VectorConfigLookup> require_collection_config_with_generation(const branch::BranchCatalogRecord& record,
                                                                             const VectorCollectionName& collection,
                                                                             const ReadSelector& selector) const;
  // The configuration a possibly deleted collection last had (newest live
  // version of its row); for history reads.
  EngineResult<VectorConfig> require_collection_config_history(const branch::BranchCatalogRecord& record,
                                                               const VectorCollectionName& collection) const;
  EngineResult<VectorRecord> vector_record_from_row(const VectorCollectionName& collection, const VectorKey& key,
                                                    const persistence::PersistenceReadRow& row) const;
  EngineResult<VectorEntry> entry_from_row(const VectorCollectionName& collection, const VectorKey& key,
                                           const persistence::PersistenceReadRow& row) const;
  persistence::RowAddress collection_address(const branch::BranchCatalogRecord& record,
                                             const VectorCollectionName& collection) const;
  persistence::RowAddress vector_address(const branch::BranchCatalogRecord& record,
                                         const VectorCollectionName& collection, const VectorKey& key) const;
  // Every row under the collection's entry prefix at the selector, deletes
  // included; with `since_version` only those committed after it.
  EngineResult<std::vector<persistence::PersistenceReadRow>> scan_collection_rows(
      const branch::BranchCatalogRecord& record, const VectorCollectionName& collection, const ReadSelector& selector,
      std::optional<uint64_t> since_version) const;

  // --- the one write path (vector_store_commit.cc) ---
  // One commit; engine_codes::kInvalidArgumentVectorBatch for an empty list. The
  // decoded forms of the collections it touches follow it.
  EngineResult<DataCommitReceipt> commit_batch(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations) const;
  VectorDecodedFormId decoded_form_id(const branch::BranchCatalogRecord& record,
                                      const VectorCollectionName& collection) const;

 private:
  DataServiceView view_;
  VectorArtifactStore& artifacts_;
  VectorDecodedFormCache* decoded_forms_ = nullptr;
};

// engine_codes::kInvalidArgumentVectorDimension: "vector dimension mismatch:
// expected {dimension}, got {length}".
EngineError vector_dimension_mismatch(uint64_t expected, uint64_t actual);

}  // namespace morvex::engine::data::vector
