// VectorReads: point reads of single vectors by key (latest, as of a commit
// timestamp, or at any selector), existence, the positional batch forms, and
// a key's retained history. The collection must exist at the read point
// (for history: have existed); a deleted vector reads as absent, a live row
// that does not decode fails the read (batch_exists tests flags only). Owns
// nothing but its borrow of the store.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/time.h"
#include "engine/data/vector/vector_history.h"
#include "engine/data/vector/vector_store.h"

namespace morvex::engine::data::vector {

class VectorReads {
 public:
  explicit VectorReads(const VectorStore& store) : store_(store) {}

  // --- point reads (vector_reads.cc) ---
  EngineResult<std::optional<VectorVersionedEntry>> get_versioned(const VectorCollectionName& collection,
                                                                  const VectorKey& key) const;
  EngineResult<std::optional<VectorVersionedEntry>> get_at(const VectorCollectionName& collection, const VectorKey& key,
                                                           core::Timestamp at) const;
  EngineResult<std::optional<VectorVersionedEntry>> get_with_selector(const VectorCollectionName& collection,
                                                                      const VectorKey& key,
                                                                      const ReadSelector& selector) const;
  EngineResult<bool> exists(const VectorCollectionName& collection, const VectorKey& key) const;
  EngineResult<VectorBatchGetOutcome> batch_get(const VectorCollectionName& collection,
                                                std::span<const VectorKey> keys) const;
  // Tests the rows' flags only: a live row that would not decode counts.
  EngineResult<std::vector<bool>> batch_exists(const VectorCollectionName& collection,
                                               std::span<const VectorKey> keys) const;

  // --- history (vector_reads_history.cc) ---
  // Every retained version of the key, newest first, deletes included; absent
  // when none is retained. The collection may have been deleted since.
  EngineResult<std::optional<VectorHistory>> history(const VectorCollectionName& collection,
                                                     const VectorKey& key) const;

 private:
  const VectorStore& store_;
};

}  // namespace morvex::engine::data::vector
