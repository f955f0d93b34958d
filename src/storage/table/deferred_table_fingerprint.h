// DeferredTableFingerprint: the content fingerprint of a table held only as
// its rows (an in-memory flush output), worked out the first time something
// asks for it. Such a table never reads its encoding, so its build only
// counts the encoded bytes; encoding and hashing the whole table again is
// paid by the rare reader of the fingerprint, once per table, instead of by
// every flush on the committing thread.
//
// Shared by every copy of one reader; get() may be called from any thread:
// the first caller computes, the others wait for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/table/table_content_fingerprint.h"
#include "storage/table/table_error.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"

namespace morvex::storage::table {

class DeferredTableFingerprint {
 public:
  // Encodes `rows` exactly as the table's own build did and fingerprints the result.
  using Compute = std::function<Result<TableContentFingerprint, TableRuntimeError>(TableRowSpan)>;

  DeferredTableFingerprint(std::shared_ptr<const TableRowList> rows, Compute compute)
      : rows_(std::move(rows)), compute_(std::move(compute)) {}

  // The rows built once already, with the same settings, so encoding them
  // again cannot fail: a failure is a broken invariant and aborts.
  const TableContentFingerprint& get() const;

 private:
  std::shared_ptr<const TableRowList> rows_;
  Compute compute_;
  mutable std::once_flag once_;
  mutable TableContentFingerprint value_;
};

}  // namespace morvex::storage::table
