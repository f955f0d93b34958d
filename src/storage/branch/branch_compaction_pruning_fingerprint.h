// The 64-bit fingerprint that binds a pruning proof to one exact branch
// state: every memtable row, every own and inherited table descriptor and
// every layer's identity go in, so any flush, commit, compaction or
// materialization between proof and build changes it and the build refuses
// the proof as stale.
//
// FNV-1a (64-bit) over one running state. A number written "as n" is its 8
// little-endian bytes; field(x) is x's length as n, then x's bytes; a 64-bit
// field is field of a number's 8 little-endian bytes; an optional number is
// the 64-bit field 1 then the number as a 64-bit field, or the 64-bit field 0.
//
// Pure functions of values the caller holds under its lock (or on its copy).
#pragma once

#include <cstdint>

#include "storage/branch/branch_levels.h"
#include "storage/row.h"

namespace morvex::storage::branch {

class BranchLocalState;

// The running FNV-1a state with the writing forms above.
class PruningFingerprintHasher {
 public:
  void raw(std::span<const uint8_t> bytes);
  void n(uint64_t value);
  void field(std::span<const uint8_t> bytes);
  void u64_field(uint64_t value);
  void optional_u64(std::optional<uint64_t> value);
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 14695981039346656037ULL;
};

// Branch id, space name, storage-space byte, user key, version, timestamp,
// expiry, tombstone byte, value.
void hash_row(PruningFingerprintHasher& hasher, const StorageRow& row);

// Level count, then per level its index, its table count and each table's
// identity, layer tag, counts, commit range, end keys, timestamp range and
// row split.
void hash_owned_levels(PruningFingerprintHasher& hasher, const BranchLevels& levels);

// Never 0 (a hash of 0 is returned as 1).
uint64_t branch_pruning_fingerprint(const BranchLocalState& state);

}  // namespace morvex::storage::branch
