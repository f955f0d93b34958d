/*
 * Checks and assembles the descriptive values of an immutable table. The create functions validate
 * their arguments before calling a private constructor, and a failure names the field at fault.
 * For a decoded table, table_facts_from_decoded checks the keys and the commit range and then
 * passes through both TableKeyRange::create and TableRuntimeFacts::create.
 * TableSummaryExtras::from_rows works apart from these, in one pass over the rows themselves.
 */
#include "storage/table/table_facts.h"

#include <algorithm>

#include "core/saturating.h"
#include "storage/format/key_codec.h"
#include "storage/format/table_manifest.h"

namespace morvex::storage::table {

namespace {

// Tests for empty keys come first, so an empty last key is reported as "last_key" and not as a
// reversed range. It takes spans so that borrowed keys can be checked before they are copied.
Result<void, TableRuntimeError> check_key_order(std::span<const uint8_t> first, std::span<const uint8_t> last) {
  if (first.empty()) return std::unexpected(TableRuntimeError::invalid_range("first_key"));
  if (last.empty()) return std::unexpected(TableRuntimeError::invalid_range("last_key"));
  // Only last strictly below first fails, so equal keys pass, as a table of one row needs. First
  // 02 with last 01 ff is refused; first 01 with last 01 00 passes, because a prefix sorts before
  // its extensions.
  if (std::ranges::lexicographical_compare(last, first))
    return std::unexpected(TableRuntimeError::invalid_range("key_range"));
  return {};
}
}  // namespace

// The naming rule itself lives in table_manifest; the fault it returns becomes the reason of the
// InvalidConfig error.
Result<TableIdentity, TableRuntimeError> TableIdentity::create(std::string text) {
  if (const auto fault = format::table_manifest::table_identity_fault(text))
    return std::unexpected(TableRuntimeError::invalid_config("table_identity", *fault));
  return TableIdentity(std::move(text));
}

std::string to_string(const TableIdentity& identity) { return identity.str(); }
std::string debug_string(const TableIdentity& identity) { return "TableIdentity(\"" + identity.str() + "\")"; }

Result<TableKeyRange, TableRuntimeError> TableKeyRange::create(std::vector<uint8_t> first_key,
                                                               std::vector<uint8_t> last_key) {
  // The check must come before the moves below, since it reads both vectors.
  MORVEX_TRY(check_key_order(first_key, last_key));
  return TableKeyRange(std::move(first_key), std::move(last_key));
}

std::string debug_string(const TableKeyRange& range) {
  return "TableKeyRange { first_key: " + bounded_hex_bytes(range.first_key()) +
         ", last_key: " + bounded_hex_bytes(range.last_key()) + " }";
}

// A reversed commit_min and commit_max pass through here unnoticed; table_facts_from_decoded tests
// them before it calls this.
Result<TableRuntimeFacts, TableRuntimeError> TableRuntimeFacts::create(TableIdentity identity, uint64_t row_count,
                                                                       uint32_t data_block_count,
                                                                       TableKeyRange key_range, uint64_t commit_min,
                                                                       uint64_t commit_max, uint64_t byte_count) {
  if (row_count == 0) return std::unexpected(TableRuntimeError::invalid_range("row_count"));
  // Each block is taken to hold at least one row: with 10 rows, 1 to 10 blocks are accepted and 11
  // are refused.
  if (data_block_count == 0 || data_block_count > row_count)
    return std::unexpected(TableRuntimeError::invalid_range("data_block_count"));
  if (byte_count == 0) return std::unexpected(TableRuntimeError::invalid_range("byte_count"));
  return TableRuntimeFacts(std::move(identity), std::move(key_range), commit_min, commit_max, row_count,
                           data_block_count, byte_count);
}

std::string debug_string(const TableRuntimeFacts& f) {
  return "TableRuntimeFacts { identity: " + debug_string(f.identity()) + ", key_range: " +
         debug_string(f.key_range()) + ", commit_min: " + std::to_string(f.commit_min()) +
         ", commit_max: " + std::to_string(f.commit_max()) + ", row_count: " + std::to_string(f.row_count()) +
         ", data_block_count: " + std::to_string(f.data_block_count()) +
         ", byte_count: " + std::to_string(f.byte_count()) + " }";
}

Result<TableRuntimeFacts, TableRuntimeError> table_facts_from_decoded(TableIdentity identity,
                                                                      std::span<const uint8_t> encoded,
                                                                      const DecodedTableProperties& p) {
  // Only the size of the encoding is used; the explicit uint64_t selects the overload that takes a
  // byte count.
  return table_facts_from_decoded(std::move(identity), uint64_t{encoded.size()}, p);
}

Result<TableRuntimeFacts, TableRuntimeError> table_facts_from_decoded(TableIdentity identity, uint64_t byte_count,
                                                                      const DecodedTableProperties& p) {
  // Bad keys are refused here before anything is copied; TableKeyRange::create below repeats the
  // check on its own copies.
  MORVEX_TRY(check_key_order(p.first_key, p.last_key));
  if (p.commit_min > p.commit_max) return std::unexpected(TableRuntimeError::invalid_range("commit_range"));
  // The properties only borrow their keys, so both are copied into vectors here and the facts can
  // outlive the decoded buffer.
  MORVEX_ASSIGN_OR_RETURN(
      TableKeyRange range,
      TableKeyRange::create({p.first_key.begin(), p.first_key.end()}, {p.last_key.begin(), p.last_key.end()}));
  return TableRuntimeFacts::create(std::move(identity), p.row_count, p.data_block_count, std::move(range),
                                   p.commit_min, p.commit_max, byte_count);
}

// An empty list is refused first because the starting values come from rows.front(). For
// timestamps 7, 3 and 9 with the second row a tombstone, the result is minimum 3, maximum 9, two
// live rows and one tombstone.
Result<TableSummaryExtras, TableRuntimeError> TableSummaryExtras::from_rows(std::span<const StorageRow> rows) {
  if (rows.empty()) return std::unexpected(TableRuntimeError::invalid_range("rows"));
  TableSummaryExtras out;
  out.first_physical_key = format::encode_physical_key(rows.front().physical_key);
  out.last_physical_key = out.first_physical_key;
  uint64_t min_ts = rows.front().timestamp.get();
  uint64_t max_ts = min_ts;
  std::vector<uint8_t> key;
  // The first row is visited again: that leaves the bounds unchanged, but it has to be counted.
  for (const StorageRow& row : rows) {
    // append_physical_key adds to the end, so the buffer is emptied for each row; one vector is
    // reused to spare an allocation per row.
    key.clear();
    format::append_physical_key(row.physical_key, key);
    // Keys are compared in encoded form, byte by byte, so the bounds follow the order of the
    // encoded bytes.
    if (key < out.first_physical_key) out.first_physical_key = key;
    if (key > out.last_physical_key) out.last_physical_key = key;
    min_ts = std::min(min_ts, row.timestamp.get());
    max_ts = std::max(max_ts, row.timestamp.get());
    // The counters stop at their maximum instead of wrapping round to a small number.
    if (row.is_tombstone)
      out.tombstone_row_count = core::saturating_add(out.tombstone_row_count, 1);
    else
      out.live_row_count = core::saturating_add(out.live_row_count, 1);
  }
  out.min_timestamp = min_ts;
  out.max_timestamp = max_ts;
  return out;
}

std::string debug_string(const TableSummaryExtras& e) {
  auto opt = [](const std::optional<uint64_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; };
  return "TableSummaryExtras { min_timestamp: " + opt(e.min_timestamp) + ", max_timestamp: " +
         opt(e.max_timestamp) + ", first_physical_key: " + bounded_hex_bytes(e.first_physical_key) +
         ", last_physical_key: " + bounded_hex_bytes(e.last_physical_key) +
         ", live_row_count: " + std::to_string(e.live_row_count) +
         ", tombstone_row_count: " + std::to_string(e.tombstone_row_count) + " }";
}

}  // namespace morvex::storage::table
