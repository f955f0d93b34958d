// Slicing row spans and lending a sealed memtable's rows.
#include "storage/table/table_row_list.h"

#include <algorithm>

#include "storage/table/key_prefix_search.h"

namespace morvex::storage::table {

// Clamps instead of failing: of 10 rows, offset 8 with count 5 gives the last 2, and offset 12
// gives none. Comparing count with what remains avoids adding offset and count, which could
// overflow.
TableRowSpan TableRowSpan::subspan(size_t offset, size_t count) const {
  const size_t start = std::min(offset, size_);
  TableRowSpan out = *this;
  out.size_ = count == std::dynamic_extent ? size_ - start : std::min(count, size_ - start);
  if (lent_ != nullptr) {
    out.lent_ = lent_ + start;
  } else {
    out.rows_ = rows_ + start;
  }
  return out;
}

// The rows must be sorted by internal key. Gives rows.size() when every row sorts before `key`.
size_t lower_bound_rows(TableRowSpan rows, std::span<const uint8_t> key) {
  auto it = std::partition_point(rows.begin(), rows.end(), [&](const TableRow& row) {
    return std::ranges::lexicographical_compare(row.internal_key().span(), key);
  });
  return static_cast<size_t>(it - rows.begin());
}

size_t lower_bound_rows(TableRowSpan rows, std::span<const uint8_t> key, const KeyPrefixSearch* search) {
  if (search == nullptr) return lower_bound_rows(rows, key);
  return search->lower_bound(key, [&](size_t i) { return key_bytes_order(rows[i].internal_key().span(), key) < 0; });
}

// Comparing neighbours is enough, as the order is transitive. An empty list or a single row
// passes.
Result<void, TableRuntimeError> validate_strictly_sorted_unique_rows(TableRowSpan rows) {
  for (size_t i = 1; i < rows.size(); ++i)
    MORVEX_TRY(check_strictly_after(rows[i - 1].internal_key().span(), rows[i].internal_key().span()));
  return {};
}

// `keeper` must not be null: span() and size() use it to tell a lent list from an owned one, and
// would otherwise show no rows.
TableRowList TableRowList::lent(std::vector<const TableRow*> rows, std::shared_ptr<const void> keeper) {
  TableRowList out;
  out.lent_ = std::move(rows);
  out.keeper_ = std::move(keeper);
  return out;
}

}  // namespace morvex::storage::table
