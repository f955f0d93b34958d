// VectorScans: the reads that walk a whole collection: ordered scans of
// entries, key pages after a cursor, counts and evenly spread samples. A
// collection's rows lie in one key range (its entry prefix up to the next
// prefix), so storage hands them over in vector key order. Owns nothing but
// its borrow of the store.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/time.h"
#include "engine/data/vector/vector_scan_results.h"
#include "engine/data/vector/vector_store.h"

namespace morvex::engine::data::vector {

class VectorScans {
 public:
  explicit VectorScans(const VectorStore& store) : store_(store) {}

  // --- scans, key pages, counts and samples (vector_scans.cc) ---
  // Live entries in key order from `start` (inclusive) on; one storage read
  // without a limit, batches of 64 to 4,096 rows with one.
  EngineResult<std::vector<VectorVersionedEntry>> scan(const VectorCollectionName& collection,
                                                       const std::optional<VectorKey>& start,
                                                       std::optional<uint64_t> limit) const;
  // The first `limit` live keys after `cursor` (exclusive) that begin with
  // `prefix`; never reads values, so only an undecodable row key fails it.
  EngineResult<VectorListPage> list_keys(const VectorCollectionName& collection, const std::optional<VectorKey>& prefix,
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

 private:
  // Up to `limit` live entries of the row keys in [start, end), read in batches at the latest state.
  EngineResult<std::vector<VectorVersionedEntry>> scan_range_limited(const branch::BranchCatalogRecord& record,
                                                                     const VectorCollectionName& collection,
                                                                     storage::format::Bytes start,
                                                                     const storage::format::Bytes& end,
                                                                     uint64_t limit) const;
  EngineResult<VectorVersionedEntry> scan_entry_from_row(const VectorCollectionName& collection,
                                                         const persistence::PersistenceReadRow& row) const;

  const VectorStore& store_;
};

}  // namespace morvex::engine::data::vector
