// The open-time check that a storage backend offers what a storage mode
// needs, and its result LifecycleCapabilityOutcome, which each runtime keeps
// for diagnostics. The check runs before anything is written or locked.
//
// Plain functions and values: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/backend/backend.h"
#include "storage/backend/backend_capability.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/storage_mode.h"
#include "storage/lifecycle/storage_open_plan.h"

namespace morvex::storage::lifecycle {

// How an object-durable database fences concurrent writers.
enum class ObjectFencing : uint8_t {
  ConditionalPublish = 0,
  ConditionalCreateAndUpdate = 1,
  NotApplicable = 2,
};

std::string_view name(ObjectFencing fencing);

struct LifecycleCapabilityOutcome {
  StorageMode storage_mode = StorageMode::Cache;
  backend::BackendCapabilities capabilities;
  // What this mode required of the backend, in the mode's order (for the
  // object-durable mode followed by the fencing set that applied).
  std::vector<backend::BackendCapability> required;
  // Always empty in a returned outcome.
  std::vector<backend::BackendCapability> missing;
  // 0 in-memory, 1 durable local, 2 object-durable.
  uint8_t request_kind = 0;
  // Durable local modes only: whether every commit is synced.
  std::optional<bool> always_durability;
  ObjectFencing fencing = ObjectFencing::NotApplicable;

  bool operator==(const LifecycleCapabilityOutcome&) const = default;
};

std::string debug_string(const LifecycleCapabilityOutcome& outcome);

// The mode's required list for a backend with `capabilities`: the fixed list,
// and for the object-durable mode the fencing set (conditional_publish when
// the backend has it or lacks conditional_create or conditional_update;
// otherwise conditional_create and conditional_update).
std::vector<backend::BackendCapability> required_capabilities(StorageMode mode,
                                                              backend::BackendCapabilities capabilities);

// Validates the plan (its error is returned unchanged), then checks the
// mode's requirements against the backend's capability set: CapabilityMismatch
// with the mode, the required list and the missing list when any is missing.
LifecycleResult<LifecycleCapabilityOutcome> validate_backend_capabilities_for_open(const backend::Backend& backend,
                                                                                   const StorageOpenPlan& plan);

// The same check for a capability set already read from a backend.
LifecycleResult<LifecycleCapabilityOutcome> validate_capabilities_for_open(backend::BackendCapabilities capabilities,
                                                                           const StorageOpenPlan& plan);

}  // namespace morvex::storage::lifecycle
