// The bloom filter state a table reader carries: the filter over the table's
// physical keys, together with the facts of the table it was made for, either decoded from the table's filter frame or built from rows.
// Also the check that a list of rows is exactly the table its facts describe,
// run before a reader trusts rows it did not decode itself.
#pragma once

#include <memory>
#include <span>

#include "core/result.h"
#include "storage/format/table/filter_frame.h"
#include "storage/table/table_bloom_filter.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_key.h"
#include "storage/table/table_key_bounds.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

// Shared and immutable once made; read by any number of threads.
struct TableReaderBloomFilterState {
  TableRuntimeFacts facts;
  TableBloomFilter filter;
};

using SharedTableReaderBloomFilterState = std::shared_ptr<const TableReaderBloomFilterState>;

// Bits per key of the filter a reader builds for a table stored without one.
inline constexpr size_t kReaderFilterBitsPerKey = 10;

struct TableReaderFilter {
  // Accepts a decoded filter frame only when it can answer lookups soundly.
  static Result<SharedTableReaderBloomFilterState, TableRuntimeError> from_persisted_frame(
      TableRuntimeFacts facts, format::table::TableFilterFrame frame);
  // Builds a filter of kReaderFilterBitsPerKey bits per key over the rows' physical keys.
  static Result<SharedTableReaderBloomFilterState, TableRuntimeError> from_validated_rows(
      TableRuntimeFacts facts, TableRowSpan rows);
};

// That `rows` is not empty and starts and ends at the facts' key range.
Result<void, TableRuntimeError> validate_filter_row_ends_match_facts(const TableRuntimeFacts& facts,
                                                                     TableRowSpan rows);

// Row count, order, key range and commit range of `rows` against `facts`.
Result<void, TableRuntimeError> validate_filter_rows_match_facts(const TableRuntimeFacts& facts,
                                                                 TableRowSpan rows);

}  // namespace morvex::storage::table
