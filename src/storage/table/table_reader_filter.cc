// Reader bloom filter states and the rows-against-facts check.
#include "storage/table/table_reader_filter.h"

#include <algorithm>

namespace morvex::storage::table {

namespace {

// These two caps are checked only for a filter loaded from a persisted frame; one built from rows
// does not pass through them.
constexpr uint8_t kMaxFilterProbes = 30;
constexpr uint64_t kMaxFilterBytes = 16u * 1024 * 1024;

}  // namespace

Result<void, TableRuntimeError> validate_filter_row_ends_match_facts(const TableRuntimeFacts& facts,
                                                                     TableRowSpan rows) {
  // The front and back reads below need at least one row.
  if (rows.empty()) return std::unexpected(TableRuntimeError::invalid_range("table_filter_rows"));
  if (!equal_key_bytes(rows.front().internal_key().span(), facts.key_range().first_key()) ||
      !equal_key_bytes(rows.back().internal_key().span(), facts.key_range().last_key())) {
    return std::unexpected(TableRuntimeError::invalid_range("table_filter_key_range"));
  }
  return {};
}

Result<void, TableRuntimeError> validate_filter_rows_match_facts(const TableRuntimeFacts& facts,
                                                                 TableRowSpan rows) {
  // The cheap count comparison comes before the passes over the rows. An empty span with a row
  // count of 0 gets past it and is refused by the row-ends check, so rows.front() below has a row
  // to read.
  if (rows.size() != facts.row_count()) return std::unexpected(TableRuntimeError::invalid_range("table_filter_row_count"));
  // Strict order is what makes the first and last rows the smallest and largest keys, so matching
  // the two ends proves that every row lies inside the facts' key range.
  MORVEX_TRY(validate_strictly_sorted_unique_rows(rows));
  MORVEX_TRY(validate_filter_row_ends_match_facts(facts, rows));
  uint64_t lo = rows.front().row().commit_version.get();
  uint64_t hi = lo;
  // Rows are ordered by physical key first, so the commit range cannot be read off the ends and
  // takes a full pass.
  for (const TableRow& row : rows) {
    lo = std::min(lo, row.row().commit_version.get());
    hi = std::max(hi, row.row().commit_version.get());
  }
  if (lo != facts.commit_min() || hi != facts.commit_max()) {
    return std::unexpected(TableRuntimeError::invalid_range("table_filter_commit_range"));
  }
  return {};
}

Result<SharedTableReaderBloomFilterState, TableRuntimeError> TableReaderFilter::from_persisted_frame(
    TableRuntimeFacts facts, format::table::TableFilterFrame frame) {
  if (frame.key_count == 0) return std::unexpected(TableRuntimeError::invalid_range("table_filter_key_count"));
  if (frame.filter_probes > kMaxFilterProbes) return std::unexpected(TableRuntimeError::invalid_range("bloom_probes"));
  if (frame.bits.size() > kMaxFilterBytes) return std::unexpected(TableRuntimeError::invalid_range("bloom_bytes"));
  // The byte count must be the bit count divided by 8, rounded up: 20 bits give 2 plus 1 for the
  // remainder, so 3 bytes. Dividing first avoids the wraparound that adding 7 to a huge bit count
  // could cause.
  if (frame.bits.size() != frame.filter_bits / 8 + (frame.filter_bits % 8 != 0 ? 1 : 0)) {
    return std::unexpected(TableRuntimeError::invalid_range("bloom_bits"));
  }
  TableBloomFilter filter = TableBloomFilter::from_parts(std::move(frame.bits), frame.filter_bits, frame.key_count,
                                                         frame.filter_probes);
  return std::make_shared<const TableReaderBloomFilterState>(
      TableReaderBloomFilterState{std::move(facts), std::move(filter)});
}

// Does not compare the rows with the facts, so the caller must have done that already; the only
// error passed on here comes from building the filter.
Result<SharedTableReaderBloomFilterState, TableRuntimeError> TableReaderFilter::from_validated_rows(
    TableRuntimeFacts facts, TableRowSpan rows) {
  MORVEX_ASSIGN_OR_RETURN(TableBloomFilter filter, TableBloomFilter::build(rows, kReaderFilterBitsPerKey));
  return std::make_shared<const TableReaderBloomFilterState>(
      TableReaderBloomFilterState{std::move(facts), std::move(filter)});
}

}  // namespace morvex::storage::table
