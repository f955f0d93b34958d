// The materialization fingerprint and the renderings of the stream's values.
#include "storage/branch/branch_materialization_output.h"

#include "core/fnv1a.h"

namespace morvex::storage::branch {

namespace {

// Computes the running fingerprint by which two passes over a layer are compared, and renders
// summaries and prepared output as text. record_row feeds each field through the fold helpers,
// which update one hash in place, so the result depends on the order of rows and fields. Changing
// either order makes fingerprints differ from those computed before.
void fold_byte(uint64_t& h, uint8_t b) {
  h ^= b;
  h *= core::kFnv1a64Prime;
}
// Lowest byte first by shifting, so the result is the same on any host: 0x0102 folds 02, 01 and
// six zero bytes.
void fold_u64(uint64_t& h, uint64_t value) {
  for (int i = 0; i < 8; ++i) fold_byte(h, static_cast<uint8_t>(value >> (8 * i)));
}
// The length in front keeps field borders distinct: "ab" then "c" must not hash like "a" then
// "bc".
void fold_bytes(uint64_t& h, std::span<const uint8_t> bytes) {
  fold_u64(h, bytes.size());
  for (uint8_t b : bytes) fold_byte(h, b);
}

}  // namespace

table::ImmutableTableBuilder materialization_table_builder() {
  table::ImmutableTableBuilder builder;
  builder.filter_bits_per_key = std::nullopt;
  builder.rows_per_block = 256;
  builder.target_data_block_size = 16'384;
  builder.codec = format::table::TableBlockCodec::None;
  return builder;
}

void MaterializedRowsSummary::record_row(const table::TableInternalKeyBytes& internal_key, const StorageRow& row) {
  // The row count, not the fingerprint, tells whether this is the first row.
  uint64_t h = rows == 0 ? kFingerprintBasis : fingerprint;
  fold_bytes(h, internal_key.span());
  fold_u64(h, 8);
  fold_u64(h, row.timestamp.get());
  fold_u64(h, 8);
  fold_u64(h, row.expiry.get());
  fold_u64(h, 1);
  fold_byte(h, row.is_tombstone ? 1 : 0);
  fold_bytes(h, row.value);
  fingerprint = h;
  // Stopping at the maximum also keeps the count from wrapping to 0, which would restart the
  // fingerprint.
  if (rows != UINT64_MAX) ++rows;
}

std::string debug_string(const MaterializedRowsSummary& summary) {
  return "MaterializedRowsSummary { rows: " + std::to_string(summary.rows) +
         ", fingerprint: " + std::to_string(summary.fingerprint) +
         ", rows_skipped_after_fork: " + std::to_string(summary.rows_skipped_after_fork) +
         ", duplicate_rows: " + std::to_string(summary.duplicate_rows) + " }";
}

std::string debug_string(const BranchMaterializationPreparedOutput& prepared) {
  return "BranchMaterializationPreparedOutput { artifacts: " + std::to_string(prepared.artifacts.size()) +
         ", branch_id: " + core::to_string(prepared.branch_id) +
         ", source_branch_id: " + core::to_string(prepared.source_branch_id) +
         ", fork_version: " + core::to_string(prepared.fork_version) +
         ", layer_index: " + std::to_string(prepared.layer_index) + ", summary: " + debug_string(prepared.summary) +
         ", existing_replacement_rows: " + std::to_string(prepared.existing_replacement_rows) +
         ", existing_replacement_tables: " + std::to_string(prepared.existing_replacement_tables) + " }";
}

}  // namespace morvex::storage::branch
