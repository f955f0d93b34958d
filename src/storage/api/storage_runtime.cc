// The runtime object's slot checks, move and close bookkeeping.
#include "storage/api/storage_runtime.h"

#include "core/enum_names.h"

namespace morvex::storage::api {

constexpr core::EnumName<RuntimeOperation> kRuntimeOperationRequiresOpenRuntimeReasons[] = {
    {RuntimeOperation::Read, "read requires an open runtime"},
    {RuntimeOperation::Commit, "commit requires an open runtime"},
    {RuntimeOperation::BranchOperation, "branch operation requires an open runtime"},
    {RuntimeOperation::Maintenance, "maintenance requires an open runtime"},
};
std::string_view requires_open_runtime_reason(RuntimeOperation operation) {
  return core::enum_name(kRuntimeOperationRequiresOpenRuntimeReasons, operation, "read requires an open runtime");
}

StorageRuntime::StorageRuntime(StorageRuntimeSlot slot, StorageOpenReport open_report,
                               StorageRecoveryDiagnostics diagnostics)
    : slot_(std::move(slot)), open_report_(std::move(open_report)), diagnostics_(std::move(diagnostics)) {}

StorageRuntime::StorageRuntime(StorageRuntime&& other) noexcept
    : slot_(std::exchange(other.slot_, ClosedRuntimeSlot{})),
      open_report_(std::move(other.open_report_)),
      diagnostics_(std::move(other.diagnostics_)),
      close_report_(std::move(other.close_report_)),
      last_commit_timestamp_(other.last_commit_timestamp_.load()) {}

StorageRuntime::~StorageRuntime() = default;

const CacheRuntimeSlot* StorageRuntime::cache_slot() const {
  const auto* slot = std::get_if<std::unique_ptr<CacheRuntimeSlot>>(&slot_);
  return slot != nullptr ? slot->get() : nullptr;
}

const DurableRuntimeSlot* StorageRuntime::durable_slot() const {
  const auto* slot = std::get_if<std::unique_ptr<DurableRuntimeSlot>>(&slot_);
  return slot != nullptr ? slot->get() : nullptr;
}

ApiResult<void> StorageRuntime::require_open(RuntimeOperation operation) const {
  if (is_open()) return {};
  return std::unexpected(StorageApiError::invalid_runtime_state(requires_open_runtime_reason(operation)));
}

void StorageRuntime::mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report) {
  slot_ = ClosedRuntimeSlot{};
  diagnostics_ = std::move(diagnostics);
  close_report_ = std::move(close_report);
}

}  // namespace morvex::storage::api
