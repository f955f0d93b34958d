// VectorWrites: the writes of vectors: whole-vector upserts with per-key
// revisions, partial updates of a live vector, and deletes by key, by list,
// of every vector and of those a filter matches. Each reads at the latest
// state and ends in at most one commit through the store. A key without a
// live row is reported through `updated` / `deleted`, never revived. An
// update writes the key's next revision; a delete leaves the count where it
// was, so the next upsert continues it. Owns nothing but its borrow of the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/data/vector/vector_candidate_source.h"
#include "engine/data/vector/vector_change_outcome.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_filter.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_store.h"
#include "engine/data/vector/vector_upsert_entry.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

// A key's newest live revision (current row or retained history) and
// whether its current row is live.
struct VectorRevisionState {
  std::optional<uint64_t> latest;
  bool live = false;
};

class VectorWrites {
 public:
  explicit VectorWrites(const VectorStore& store) : store_(store) {}

  // --- upserts (vector_writes_upsert.cc) ---
  EngineResult<VectorWriteOutcome> upsert(VectorCollectionName collection, VectorKey key, VectorEmbedding embedding,
                                          std::optional<VectorMetadata> metadata) const;
  // One commit, one put per distinct key in key order; a repeated key is
  // written once, with its last occurrence, and every position reports its own revision.
  EngineResult<VectorBatchUpsertOutcome> batch_upsert(const VectorCollectionName& collection,
                                                      std::span<const VectorUpsertEntry> entries) const;
  EngineResult<VectorRevisionState> vector_revision_state(const branch::BranchCatalogRecord& record,
                                                          const VectorCollectionName& collection,
                                                          const VectorKey& key) const;

  // --- updates (vector_writes_update.cc) ---
  // Merges the patch's top-level members into the metadata (a null member
  // stays as null; objects are replaced whole) and keeps the embedding.
  EngineResult<VectorUpdateOutcome> update_metadata(const VectorCollectionName& collection, VectorKey key,
                                                    const VectorMetadataPatch& patch) const;
  // The length is checked against the collection before the key is read; the metadata is kept.
  EngineResult<VectorUpdateOutcome> update_embedding(const VectorCollectionName& collection, VectorKey key,
                                                     VectorEmbedding embedding) const;

  // --- deletes (vector_writes_delete.cc) ---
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
  // conditions is refused before anything else (engine_codes::kInvalidArgumentVectorFilter).
  EngineResult<VectorBulkDeleteOutcome> delete_by_filter(const VectorCollectionName& collection,
                                                         const VectorFilter& filter) const;

 private:
  // The live rows of the collection at the latest state, decoded and checked
  // against their keys, in key byte order; the first failure ends the call.
  EngineResult<std::vector<VectorRowPair>> visible_vector_entries(const branch::BranchCatalogRecord& record,
                                                                  const VectorCollectionName& collection) const;

  const VectorStore& store_;
};

}  // namespace morvex::engine::data::vector
