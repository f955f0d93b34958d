// Compaction sources over branch-owned tables.
#include "storage/branch/branch_table_compaction_source.h"

#include "core/fnv1a.h"
#include "core/hex.h"
#include "storage/format/byte_codec.h"

namespace morvex::storage::branch {
namespace {

// Turns one immutable table at a given place in a compaction into a merge input with a
// reproducible id. Creation hashes the table's level, index, identity and facts, formats position
// and hash as text, checks the text and only then makes the identity, so a failure at either step
// yields no source. Cursors are opened later through the shared reader, over the bounds if there
// are any.
constexpr size_t kMaxSourceIdLen = 128;

// Accumulates as it is fed, so the result depends on the order of the calls as well as on the
// values.
class Fnv {
 public:
  void bytes(std::span<const uint8_t> data) {
    for (uint8_t byte : data) {
      hash_ ^= byte;
      hash_ *= core::kFnv1a64Prime;
    }
  }
  void raw_u64(uint64_t value) {
    uint8_t le[8];
    // Shifting fixes the byte order whatever the host's: 258 is fed as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(value >> (8 * i));
    bytes(le);
  }
  // A field: its length as 8 little-endian bytes, then its bytes.
  void field(std::span<const uint8_t> data) {
    // Without the length, the fields "ab", "c" and "a", "bc" would feed the same bytes and hash
    // alike.
    raw_u64(data.size());
    bytes(data);
  }
  void u64_field(uint64_t value) {
    raw_u64(8);
    raw_u64(value);
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = core::kFnv1a64OffsetBasis;
};

}  // namespace

// Reordering, adding or dropping a field here changes the ids made from the hash, and with them
// the match between retried runs.
uint64_t table_source_metadata_hash(uint64_t level, uint64_t table_index, const table::TableRuntimeFacts& facts) {
  Fnv fnv;
  fnv.u64_field(level);
  fnv.u64_field(table_index);
  fnv.field(format::as_bytes(facts.identity().str()));
  fnv.u64_field(facts.row_count());
  fnv.u64_field(facts.commit_min());
  fnv.u64_field(facts.commit_max());
  return fnv.value();
}

std::string compaction_source_id_text(size_t position, uint64_t metadata_hash) {
  // Position 3 with hash 0xab gives "s3-h00000000000000ab".
  return "s" + std::to_string(position) + "-h" + core::hex_u64(metadata_hash, 16);
}

Result<void, table::TableRuntimeError> validate_compaction_source_id(std::string_view id) {
  if (id.empty()) return std::unexpected(table::TableRuntimeError::invalid_config("compaction_source_id", "must not be empty"));
  if (id.size() > kMaxSourceIdLen) {
    return std::unexpected(table::TableRuntimeError::invalid_config("compaction_source_id", "is too large"));
  }
  if (id.find('\0') != std::string_view::npos) {
    return std::unexpected(table::TableRuntimeError::invalid_config("compaction_source_id", "must not contain nul bytes"));
  }
  return {};
}

Result<BranchTableCompactionSource, table::TableRuntimeError> BranchTableCompactionSource::create(
    size_t position, uint64_t level, uint64_t table_index, std::shared_ptr<const table::ImmutableTableReader> table,
    std::optional<table::TableKeyBounds> bounds) {
  std::string text = compaction_source_id_text(position, table_source_metadata_hash(level, table_index, table->facts()));
  // With a 64-bit position the text has at most 1 + 20 + 2 + 16 = 39 characters, well inside the
  // limit.
  MORVEX_TRY(validate_compaction_source_id(text));
  MORVEX_ASSIGN_OR_RETURN(table::TableIdentity id, table::TableIdentity::create(std::move(text)));
  return BranchTableCompactionSource(std::move(id), std::move(table), std::move(bounds));
}

Result<std::unique_ptr<table::TableCursor>, table::TableRuntimeError> BranchTableCompactionSource::open_cursor()
    const {
  // Each call makes a new cursor and changes no member. Both paths leave the block cache unfilled,
  // the unbounded one by its explicit flag.
  if (bounds_.has_value()) return table_->bounded_cursor_without_cache_fill(*bounds_);
  return std::unique_ptr<table::TableCursor>(std::make_unique<table::ImmutableTableCursor>(
      table_->table_rows().cursor(std::nullopt, /*fill_cache=*/false)));
}

}  // namespace morvex::storage::branch
