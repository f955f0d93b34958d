// The pruning fingerprint of a branch state.
#include "storage/branch/branch_compaction_pruning_fingerprint.h"

#include "core/fnv1a.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/byte_codec.h"

namespace morvex::storage::branch {

// Folds a branch state into one 64-bit FNV-1a style hash, mixing in a byte at a time by xor and
// then multiply. The walk goes from the branch id through active and frozen memtables to own
// levels and inherited layers, so order counts as much as content. Memtables contribute their
// rows, tables only their metadata.
void PruningFingerprintHasher::raw(std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    hash_ ^= byte;
    hash_ *= core::kFnv1a64Prime;
  }
}

// Bytes are laid out by shifting, low byte first, so the result does not depend on the host's byte
// order.
void PruningFingerprintHasher::n(uint64_t value) {
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(value >> (8 * i));
  raw(le);
}

// The length prefix keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise feed the same
// bytes.
void PruningFingerprintHasher::field(std::span<const uint8_t> bytes) {
  n(bytes.size());
  raw(bytes);
}

// Feeds the same bytes as field() on the eight encoded bytes. A bare n() omits the length, so
// swapping one for the other changes the fingerprint.
void PruningFingerprintHasher::u64_field(uint64_t value) {
  n(8);
  n(value);
}

// The leading flag separates an absent value from a present 0.
void PruningFingerprintHasher::optional_u64(std::optional<uint64_t> value) {
  if (!value.has_value()) {
    u64_field(0);
    return;
  }
  u64_field(1);
  u64_field(*value);
}

void hash_row(PruningFingerprintHasher& h, const StorageRow& row) {
  const PhysicalKey& key = row.physical_key;
  h.field(key.branch_id().bytes());
  h.field(format::as_bytes(key.space()));
  const uint8_t space = key.storage_space().get();
  h.field(std::span<const uint8_t>(&space, 1));
  h.field(key.user_key());
  h.u64_field(row.commit_version.get());
  h.u64_field(row.timestamp.get());
  h.u64_field(row.expiry.get());
  const uint8_t tombstone = row.is_tombstone ? 1 : 0;
  h.field(std::span<const uint8_t>(&tombstone, 1));
  // A deletion hashes an empty value whatever the row holds; the flag before it distinguishes that
  // from a live empty value.
  h.field(row.is_tombstone ? std::span<const uint8_t>() : std::span<const uint8_t>(row.value));
}

void hash_owned_levels(PruningFingerprintHasher& h, const BranchLevels& levels) {
  h.u64_field(levels.size());
  for (size_t level = 0; level < levels.size(); ++level) {
    h.u64_field(level);
    h.u64_field(levels[level].size());
    for (const BranchOwnedTable& table : levels[level]) {
      // Identity and recorded facts stand for the table; its rows are not read.
      h.field(format::as_bytes(table.identity()));
      if (const auto& tag = table.materialization_layer()) {
        h.u64_field(1);
        h.field(tag->source_branch_id.bytes());
        h.u64_field(tag->fork_version.get());
      } else {
        h.u64_field(0);
      }
      const table::TableRuntimeFacts& facts = table.facts();
      h.n(facts.row_count());
      h.n(facts.byte_count());
      h.u64_field(facts.commit_min());
      h.u64_field(facts.commit_max());
      h.field(facts.key_range().first_key());
      h.field(facts.key_range().last_key());
      h.optional_u64(table.summary().min_timestamp);
      h.optional_u64(table.summary().max_timestamp);
      h.n(table.summary().live_row_count);
      h.n(table.summary().tombstone_row_count);
    }
  }
}

uint64_t branch_pruning_fingerprint(const BranchLocalState& state) {
  PruningFingerprintHasher h;
  h.field(state.branch_id().bytes());
  h.n(state.active().facts().row_count);
  for (const auto& row : state.active().iter()) hash_row(h, row->row());
  h.n(state.frozen().size());
  for (const auto& memtable : state.frozen()) {
    h.u64_field(memtable.facts().row_count);
    for (const auto& row : memtable.iter()) hash_row(h, row->row());
  }
  hash_owned_levels(h, state.levels());
  h.u64_field(state.inherited().size());
  for (const BranchInheritedLayer& layer : state.inherited()) {
    h.field(layer.source_branch_id().bytes());
    h.n(layer.fork_version().get());
    h.u64_field(static_cast<uint8_t>(layer.status()));
    hash_owned_levels(h, layer.owned_levels());
  }
  // Zero is never returned; a hash of 0 becomes 1.
  return h.value() == 0 ? 1 : h.value();
}

}  // namespace morvex::storage::branch
