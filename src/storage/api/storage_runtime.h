// StorageRuntime: the storage engine's one public object per open database.
// Every later storage operation goes through it: its slot holds the open
// lifecycle runtime (in-memory or durable-local) until a close succeeds, then
// stays Closed for good; beside the slot it keeps the open report, the
// recovery diagnostics, the close report and the highest commit timestamp it
// has seen.
//
// Shared by reference between threads. `last_commit_timestamp` is atomic; the
// lifecycle runtime is guarded by the runtime lock inside the slot; the slot,
// the diagnostics and the close report change only inside close, which the
// caller runs with exclusive access.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "storage/api/runtime_slot.h"
#include "storage/api/storage_api_error.h"
#include "storage/api/storage_open_report.h"
#include "storage/api/storage_runtime_records.h"

namespace morvex::storage::lifecycle {
class LifecycleCacheRuntime;
namespace durable {
class LifecycleDurableLocalRuntime;
}
}  // namespace morvex::storage::lifecycle

namespace morvex::storage::api {

using CacheRuntimeSlot = RuntimeSlot<lifecycle::LifecycleCacheRuntime>;
using DurableRuntimeSlot = RuntimeSlot<lifecycle::durable::LifecycleDurableLocalRuntime>;
struct ClosedRuntimeSlot {};

// Cache, Durable or Closed.
using StorageRuntimeSlot =
    std::variant<std::unique_ptr<CacheRuntimeSlot>, std::unique_ptr<DurableRuntimeSlot>, ClosedRuntimeSlot>;

// The operation families that a closed runtime refuses, each with its own reason.
enum class RuntimeOperation : uint8_t { Read, Commit, BranchOperation, Maintenance };
// "read requires an open runtime", "commit requires an open runtime",
// "branch operation requires an open runtime", "maintenance requires an open runtime".
std::string_view requires_open_runtime_reason(RuntimeOperation operation);

class StorageRuntime {
 public:
  StorageRuntime(StorageRuntimeSlot slot, StorageOpenReport open_report, StorageRecoveryDiagnostics diagnostics);
  // Only before the runtime is shared.
  StorageRuntime(StorageRuntime&& other) noexcept;
  StorageRuntime& operator=(StorageRuntime&&) = delete;
  StorageRuntime(const StorageRuntime&) = delete;
  StorageRuntime& operator=(const StorageRuntime&) = delete;
  // Drops an open slot: its controller is shut down within 250 ms.
  ~StorageRuntime();

  const StorageRuntimeSlot& slot() const { return slot_; }
  // For close, which holds the runtime exclusively.
  StorageRuntimeSlot& slot() { return slot_; }
  bool is_open() const { return !std::holds_alternative<ClosedRuntimeSlot>(slot_); }
  // Null unless the slot is of that kind.
  const CacheRuntimeSlot* cache_slot() const;
  const DurableRuntimeSlot* durable_slot() const;

  // InvalidRuntimeState with the operation's reason when the slot is Closed.
  ApiResult<void> require_open(RuntimeOperation operation) const;

  const StorageOpenReport& open_report() const { return open_report_; }
  const StorageRecoveryDiagnostics& diagnostics() const { return diagnostics_; }
  // Absent until a close succeeds.
  const std::optional<StorageCloseReport>& close_report() const { return close_report_; }

  // The highest commit timestamp this object has seen; 0 at open.
  std::atomic<uint64_t>& last_commit_timestamp() { return last_commit_timestamp_; }
  const std::atomic<uint64_t>& last_commit_timestamp() const { return last_commit_timestamp_; }

  // The last step of a successful close: the slot becomes Closed (dropping it)
  // and the diagnostics and close report are replaced.
  void mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report);

 private:
  StorageRuntimeSlot slot_;
  StorageOpenReport open_report_;
  StorageRecoveryDiagnostics diagnostics_;
  std::optional<StorageCloseReport> close_report_;
  std::atomic<uint64_t> last_commit_timestamp_{0};
};

}  // namespace morvex::storage::api
