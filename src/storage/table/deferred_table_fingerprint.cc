// Computing a deferred table fingerprint once.
#include "storage/table/deferred_table_fingerprint.h"

#include "core/result.h"

namespace morvex::storage::table {

const TableContentFingerprint& DeferredTableFingerprint::get() const {
  std::call_once(once_, [this] {
    auto computed = compute_(rows_->span());
    MORVEX_CHECK(computed.has_value(), "a built table's rows must encode again as they did");
    value_ = std::move(*computed);
  });
  // No lock is needed for this read: call_once returns only after the single write to value_ is
  // complete and visible to the calling thread.
  return value_;
}

}  // namespace morvex::storage::table
