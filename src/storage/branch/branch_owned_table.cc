// The owned-table checks and the derived key and memory figures.
#include "storage/branch/branch_owned_table.h"
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/saturating.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::branch {

namespace {
// Per-reader bookkeeping that is there whatever the table holds.
constexpr uint64_t kReaderFixedOverheadBytes = 512;
// Index entry and block handle kept per data block of a lazily read table.
constexpr uint64_t kLazyIndexBytesPerBlock = 64;

// Exactly one canonical internal key, checked as TableInternalKeyBytes::from_canonical_bytes checks
// it (long enough, its physical part decodes, and encoding that key again gives the same bytes), with
// the same errors, but over borrowed bytes.
Result<void, BranchRuntimeError> check_canonical_internal_key(table::KeySpan key) {
  const size_t n = key.size();
  // The length test must come first, because the subtraction below would wrap for a key shorter
  // than the version suffix.
  if (n < format::kMinInternalKeyBytes)
    return std::unexpected(BranchRuntimeError(table::TableRuntimeError::decode_format(
        format::FormatError::insufficient_bytes("internal_key", format::kMinInternalKeyBytes, n))));
  const table::KeySpan physical = key.first(n - format::kVersionSuffixBytes);
  auto decoded = format::decode_physical_key(physical);
  if (!decoded) return std::unexpected(BranchRuntimeError(table::TableRuntimeError::decode_format(decoded.error())));
  // Decoding alone is not enough: bytes that decode but differ from what the encoder writes for
  // the same key are refused here as an invalid value.
  std::vector<uint8_t> again;
  again.reserve(physical.size());
  format::append_physical_key(*decoded, again);
  if (!std::ranges::equal(again, physical))
    return std::unexpected(BranchRuntimeError(
        table::TableRuntimeError::decode_format(format::FormatError::invalid_value("internal_key"))));
  return {};
}

}  // namespace

Result<void, BranchRuntimeError> BranchOwnedTable::check_end_keys_canonical() const {
  // The constructor calls this while the flag still has its initial false, so the checks really
  // run that first time and their outcome becomes the flag.
  if (end_keys_canonical_) return {};
  const auto& range = facts().key_range();
  MORVEX_TRY(check_canonical_internal_key(range.first_key()));
  MORVEX_TRY(check_canonical_internal_key(range.last_key()));
  return {};
}

BranchOwnedTable BranchOwnedTable::with_streamed_versions(
    std::shared_ptr<const StreamedCommitVersions> versions) const {
  BranchOwnedTable table = *this;
  // Compares only the ends of the range: for facts spanning versions 10 to 20, a set from 10 to 20
  // is kept and one from 10 to 19 is dropped. Null and empty sets are ruled out before their ends
  // are asked for.
  if (versions != nullptr && !versions->empty() && versions->smallest() == facts().commit_min() &&
      versions->largest() == facts().commit_max()) {
    table.streamed_versions_ = std::move(versions);
  } else {
    // The copy may have brought versions along from this table, so a rejected set must clear them
    // too.
    table.streamed_versions_.reset();
  }
  return table;
}

bool key_starts_with_branch(std::span<const uint8_t> key, const core::BranchId& branch_id) {
  const auto& id = branch_id.bytes();
  // The size test guards the memcmp, which would otherwise read past the end of a short key.
  return key.size() >= id.size() && std::memcmp(key.data(), id.data(), id.size()) == 0;
}

Result<BranchOwnedTable, BranchRuntimeError> BranchOwnedTable::new_with_materialization_layer(
    core::BranchId branch_id, BranchTableDescriptor descriptor, table::ImmutableTableReader reader,
    table::TableSummaryExtras summary, std::optional<BranchMaterializationLayerTag> materialization_layer) {
  // A reference into `descriptor`, so every check that uses it has to come before the descriptor
  // is moved into the result.
  const table::TableRuntimeFacts& facts = descriptor.facts();
  if (!(facts == reader.facts())) {
    return std::unexpected(
        branch_error::InvalidBranchState{"branch-owned table descriptor facts must match reader facts"});
  }
  if (facts.row_count() == 0) {
    return std::unexpected(branch_error::InvalidBranchState{"branch-owned table must not be empty"});
  }
  // Testing the two ends is enough for rows in bytewise key order: whatever sorts between two keys
  // with the same prefix has that prefix as well.
  if (!key_starts_with_branch(facts.key_range().first_key(), branch_id) ||
      !key_starts_with_branch(facts.key_range().last_key(), branch_id)) {
    return std::unexpected(branch_error::InvalidBranchRow{"branch-owned table rows must match the target branch"});
  }
  // End keys that are not canonical do not stop the build; the constructor records the verdict,
  // and check_end_keys_canonical reports the error when asked.
  return BranchOwnedTable(std::move(descriptor), std::move(reader), std::move(summary), branch_id,
                          std::move(materialization_layer));
}

table::TablePhysicalKeyBytes BranchOwnedTable::first_physical_key() const {
  return table::TablePhysicalKeyBytes::from_encoded_internal_key(facts().key_range().first_key());
}

table::TablePhysicalKeyBytes BranchOwnedTable::last_physical_key() const {
  return table::TablePhysicalKeyBytes::from_encoded_internal_key(facts().key_range().last_key());
}

uint64_t BranchOwnedTable::reader_memory_bytes() const {
  // An eager reader is charged for all the table's bytes, so 4096 bytes give 4096 + 512 = 4608.
  if (reader_.residency() == table::kReaderResidencyEager) {
    return core::saturating_add(facts().byte_count(), kReaderFixedOverheadBytes);
  }
  // Any other residency is charged per block, whatever the blocks' size: 10 blocks give 10 * 64 +
  // 512 = 1152. The cast comes first so that the product is computed in 64 bits.
  uint64_t index = static_cast<uint64_t>(facts().data_block_count()) * kLazyIndexBytesPerBlock;
  return core::saturating_add(index, kReaderFixedOverheadBytes);
}

// Prints the descriptor, branch id and layer tag only; the reader, the summary and any streamed
// versions are left out.
std::string debug_string(const BranchOwnedTable& table) {
  std::string tag = "None";
  if (const auto& t = table.materialization_layer()) {
    tag = "Some(BranchMaterializationLayerTag { source_branch_id: " + core::debug_string(t->source_branch_id) +
          ", fork_version: " + core::debug_string(t->fork_version) + " })";
  }
  return "BranchOwnedTable { descriptor: " + debug_string(table.descriptor()) +
         ", branch_id: " + core::debug_string(table.branch_id()) + ", materialization_layer: " + tag + " }";
}

}  // namespace morvex::storage::branch
