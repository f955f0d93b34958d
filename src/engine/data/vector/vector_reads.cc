// Point reads of single vectors by key: one vector (latest or as of a commit
// timestamp), existence, and the positional batch forms. The collection must
// exist at the read point; a deleted vector reads as absent, a live row that
// does not decode fails the read (batch_exists tests flags only).
#include "engine/data/vector/vector_reads.h"

namespace morvex::engine::data::vector {

// Shared by the latest and the timestamp read. One selector serves both the collection check and
// the row read, so both are judged at the same point.
EngineResult<std::optional<VectorVersionedEntry>> VectorReads::get_with_selector(const VectorCollectionName& collection,
                                                                                 const VectorKey& key,
                                                                                 const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  // Must precede the row read: a missing collection is an error, whereas a missing vector is a
  // successful empty result.
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, selector));
  MORVEX_ASSIGN_OR_RETURN(auto row,
                          store_.persistence().read_row(store_.vector_address(record, collection, key), selector));
  if (!row || row->tombstone) return std::optional<VectorVersionedEntry>();
  MORVEX_ASSIGN_OR_RETURN(auto entry, store_.entry_from_row(collection, key, *row));
  // Version and timestamp are the row's own, not the selector's: a read at 100 that finds a row
  // committed at 80 reports 80.
  return std::optional<VectorVersionedEntry>(VectorVersionedEntry{
      std::move(entry), core::CommitVersion(row->commit_version), core::Timestamp(row->commit_timestamp)});
}

EngineResult<std::optional<VectorVersionedEntry>> VectorReads::get_versioned(const VectorCollectionName& collection,
                                                                             const VectorKey& key) const {
  return get_with_selector(collection, key, read_latest());
}

EngineResult<std::optional<VectorVersionedEntry>> VectorReads::get_at(const VectorCollectionName& collection,
                                                                      const VectorKey& key, core::Timestamp at) const {
  return get_with_selector(collection, key, read_at_timestamp(at));
}

// Goes through the full read, so a live row that does not decode is an error here, while
// batch_exists would answer true for it.
EngineResult<bool> VectorReads::exists(const VectorCollectionName& collection, const VectorKey& key) const {
  MORVEX_ASSIGN_OR_RETURN(auto entry, get_versioned(collection, key));
  return entry.has_value();
}

// Branch and collection are checked once, ahead of the loop, so a missing collection fails the
// call even for an empty key list.
EngineResult<VectorBatchGetOutcome> VectorReads::batch_get(const VectorCollectionName& collection,
                                                           std::span<const VectorKey> keys) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, read_latest()));
  VectorBatchGetOutcome outcome;
  outcome.entries.reserve(keys.size());
  // A key given twice is read twice and fills two slots.
  for (const auto& key : keys) {
    MORVEX_ASSIGN_OR_RETURN(
        auto row, store_.persistence().read_row(store_.vector_address(record, collection, key), read_latest()));
    if (!row || row->tombstone) {
      // The empty slot keeps results aligned with the keys: for three keys with the second
      // deleted, there are three entries and the middle one is empty.
      outcome.entries.emplace_back();
      continue;
    }
    // One row that does not decode fails the whole batch, and the entries gathered so far are
    // dropped.
    MORVEX_ASSIGN_OR_RETURN(auto entry, store_.entry_from_row(collection, key, *row));
    outcome.entries.emplace_back(VectorVersionedEntry{std::move(entry), core::CommitVersion(row->commit_version),
                                                      core::Timestamp(row->commit_timestamp)});
  }
  return outcome;
}

// Same checks and order as batch_get, with one flag per key in the position of that key.
EngineResult<std::vector<bool>> VectorReads::batch_exists(const VectorCollectionName& collection,
                                                          std::span<const VectorKey> keys) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, read_latest()));
  std::vector<bool> found;
  found.reserve(keys.size());
  for (const auto& key : keys) {
    MORVEX_ASSIGN_OR_RETURN(
        auto row, store_.persistence().read_row(store_.vector_address(record, collection, key), read_latest()));
    // The presence test comes first because an absent row has no tombstone flag to read.
    found.push_back(row && !row->tombstone);
  }
  return found;
}

}  // namespace morvex::engine::data::vector
