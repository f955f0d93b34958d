// Forming and checking the names of flush requests.
#include "storage/lifecycle/rewrite/flush_request.h"

#include "storage/object.h"

namespace morvex::storage::lifecycle {

namespace {

// Forms the names a flush writes under and decides which frozen memtable it takes. A queued task
// passes a kind and scope check, then yields its branch's drain request, whose stems come from the
// branch id; flush_request() extends those stems for one flush, and frozen_index_to_flush()
// resolves that request against the branch's current frozen count. The names hold no clock or
// random part, so the same branch and index give the same names again. A failed check comes back
// as an error value, and these two labels tell which of the two names was refused.
constexpr std::string_view kSeedLabel = "table identity seed";
constexpr std::string_view kObjectIdLabel = "table object id";

}  // namespace

// The order of the tests decides the message: "" stops at the first, "a/b" at the second, and
// ObjectName::create sees just what passed both.
LifecycleResult<void> validate_single_component(std::string_view field, std::string_view value) {
  if (value.empty()) return std::unexpected(LifecycleError::invalid_config(field, "flush component must not be empty"));
  if (value.find('/') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return std::unexpected(
        LifecycleError::invalid_config(field, "flush component must be a single object component"));
  }
  if (!ObjectName::create(value).has_value()) {
    return std::unexpected(LifecycleError::invalid_config(field, "flush component must be a valid object name"));
  }
  return {};
}

// The index numbers names, not memtables: index 2 turns the stem "s" into "s-drain-2", while
// frozen_index stays empty, so the oldest memtable at the time of the flush is taken. The check
// runs on the joined name, since that is what gets used.
LifecycleResult<FlushFrozenRequest> FlushDrainRequest::flush_request(uint64_t index) const {
  const std::string suffix = "-drain-" + std::to_string(index);
  FlushFrozenRequest request;
  request.table_identity_seed = table_identity_seed + suffix;
  MORVEX_TRY(validate_single_component(kSeedLabel, request.table_identity_seed));
  request.table_object_id = table_object_id + suffix;
  MORVEX_TRY(validate_single_component(kObjectIdLabel, request.table_object_id));
  request.branch_id = branch_id;
  return request;
}

LifecycleResult<FlushDrainRequest> flush_drain_request_for_branch(const core::BranchId& branch_id) {
  const std::string branch_text = core::to_string(branch_id);
  FlushDrainRequest request;
  request.table_identity_seed = "flush-seed-" + branch_text;
  MORVEX_TRY(validate_single_component(kSeedLabel, request.table_identity_seed));
  request.table_object_id = "flush-object-" + branch_text;
  MORVEX_TRY(validate_single_component(kObjectIdLabel, request.table_object_id));
  request.branch_id = branch_id;
  request.additional_flush_limit = kFlushDrainAdditionalLimit;
  return request;
}

LifecycleResult<FlushDrainRequest> flush_drain_request_for_branch_from_maintenance_task(
    const MaintenanceTaskRequest& task, const core::BranchId& branch_id) {
  if (task.kind != MaintenanceTaskKind::Flush) {
    return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task kind is not flush"));
  }
  // A global task names no branch, so the caller's branch is taken as given; a branch task has to
  // agree with it. A tag without a case of its own is refused by the default.
  switch (task.scope.tag) {
    case MaintenanceTaskScope::Tag::Global: break;
    case MaintenanceTaskScope::Tag::Branch:
      if (task.scope.branch_id != branch_id) {
        return std::unexpected(
            LifecycleError::maintenance_task_failed("flush drain branch id must match task scope"));
      }
      break;
    default:
      return std::unexpected(
          LifecycleError::maintenance_task_failed("flush drain task must target a branch or global scope"));
  }
  return flush_drain_request_for_branch(branch_id);
}

std::string debug_string(const FlushFrozenRequest& request) {
  return "FlushFrozenRequest { frozen_index: " +
         (request.frozen_index ? std::to_string(*request.frozen_index) : std::string("None")) +
         ", table_identity_seed: \"" + request.table_identity_seed + "\", table_object_id: \"" +
         request.table_object_id + "\", branch_id: " + core::to_string(request.branch_id) +
         ", level: " + std::to_string(request.level) + " }";
}

std::string debug_string(const FlushDrainRequest& request) {
  return "FlushDrainRequest { table_identity_seed: \"" + request.table_identity_seed + "\", table_object_id: \"" +
         request.table_object_id + "\", branch_id: " + core::to_string(request.branch_id) +
         ", additional_flush_limit: " + std::to_string(request.additional_flush_limit) + " }";
}

// The branch is compared first, because an index means nothing against another branch's list. With
// 3 frozen memtables, index 2 is accepted, 3 is refused, and no index gives 2, the last and so the
// oldest.
LifecycleResult<std::optional<size_t>> frozen_index_to_flush(const FlushFrozenRequest& request,
                                                             const core::BranchId& state_branch,
                                                             size_t frozen_count) {
  if (request.branch_id != state_branch) {
    return std::unexpected(LifecycleError::maintenance_task_failed("flush branch id must match branch state"));
  }
  if (request.frozen_index) {
    if (*request.frozen_index >= frozen_count) {
      return std::unexpected(LifecycleError::maintenance_task_failed("flush frozen index must exist"));
    }
    return request.frozen_index;
  }
  // This has to come before the subtraction, where 0 - 1 would wrap to the largest size_t. Having
  // nothing frozen is a success with no index, whereas an explicit index into an empty list was
  // already refused above.
  if (frozen_count == 0) return std::optional<size_t>();
  return std::optional<size_t>(frozen_count - 1);
}

}  // namespace morvex::storage::lifecycle
