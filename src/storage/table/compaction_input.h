// One sorted input of a table rewrite (compaction or materialization): its
// identity, a fresh cursor over its rows, and whether the merge must check its
// order itself because the input cannot vouch for it.
#pragma once

#include <memory>

#include "core/result.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_error.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::table {

// Implementations are immutable while a run uses them: several runs (parallel
// subcompactions) may open cursors over one input from their own threads.
class TableCompactionInput {
 public:
  virtual ~TableCompactionInput() = default;
  // Borrowed for as long as the input lives.
  virtual const TableIdentity& id() const = 0;
  // A new, unpositioned cursor over the input's rows in table order.
  virtual Result<std::unique_ptr<TableCursor>, TableRuntimeError> open_cursor() const = 0;
  // True asks the merge to check that the input's keys strictly increase.
  virtual bool requires_source_order_validation() const = 0;
};

}  // namespace morvex::storage::table
