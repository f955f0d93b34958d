// The runtime facade's own checks and accessors, over its state.
#include "storage/api/storage_runtime.h"

#include "core/enum_names.h"
#include "storage/api/storage_runtime_state.h"

namespace morvex::storage::api {

// Forwards the facade's accessors to its StorageRuntimeState and guards operations against a
// closed runtime. require_open asks the state whether it is open and, if not, picks the refusal
// text for the operation family from the table below. A successful close ends in mark_closed,
// after which is_open reports the closed slot.
constexpr core::EnumName<RuntimeOperation> kRuntimeOperationRequiresOpenRuntimeReasons[] = {
    {RuntimeOperation::Read, "read requires an open runtime"},
    {RuntimeOperation::Commit, "commit requires an open runtime"},
    {RuntimeOperation::BranchOperation, "branch operation requires an open runtime"},
    {RuntimeOperation::Maintenance, "maintenance requires an open runtime"},
};
std::string_view requires_open_runtime_reason(RuntimeOperation operation) {
  return core::enum_name(kRuntimeOperationRequiresOpenRuntimeReasons, operation, "read requires an open runtime");
}

StorageRuntime::StorageRuntime(std::unique_ptr<StorageRuntimeState> state) : state_(std::move(state)) {}

// Moves the state's contents into a new allocation instead of taking the pointer, so `other` keeps
// a state object to answer is_open from. Being noexcept, a failed allocation here ends the
// process.
StorageRuntime::StorageRuntime(StorageRuntime&& other) noexcept
    : state_(std::make_unique<StorageRuntimeState>(std::move(*other.state_))) {}

// Defaulted here because unique_ptr needs the complete StorageRuntimeState, which the header only
// forward declares.
StorageRuntime::~StorageRuntime() = default;

bool StorageRuntime::is_open() const { return state_->is_open(); }

ApiResult<void> StorageRuntime::require_open(RuntimeOperation operation) const {
  if (is_open()) return {};
  return std::unexpected(StorageApiError::invalid_runtime_state(requires_open_runtime_reason(operation)));
}

const StorageOpenReport& StorageRuntime::open_report() const { return state_->open_report(); }
const StorageRecoveryDiagnostics& StorageRuntime::diagnostics() const { return state_->diagnostics(); }
const std::optional<StorageCloseReport>& StorageRuntime::close_report() const { return state_->close_report(); }
uint64_t StorageRuntime::last_commit_timestamp() const { return state_->last_commit_timestamp().load(); }

void StorageRuntime::mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report) {
  state_->mark_closed(std::move(diagnostics), std::move(close_report));
}

}  // namespace morvex::storage::api
