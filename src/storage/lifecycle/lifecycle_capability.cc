// Required capability lists per storage mode and the open-time check.
#include "storage/lifecycle/lifecycle_capability.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {
namespace {

using C = backend::BackendCapability;

// False in just one case: the backend has both ConditionalCreate and ConditionalUpdate but not
// ConditionalPublish. A backend with none of the three, or with ConditionalCreate alone, gives
// true, so the required list then names the single publish capability instead of the pair.
bool uses_conditional_publish(backend::BackendCapabilities capabilities) {
  return capabilities.contains(C::ConditionalPublish) || !capabilities.contains(C::ConditionalCreate) ||
         !capabilities.contains(C::ConditionalUpdate);
}

// The switch has no default; the return after it answers a value that matches no case, with the
// same 0 as Cache.
uint8_t request_kind(StorageMode mode) {
  switch (mode) {
    case StorageMode::Cache: return 0;
    case StorageMode::DurableLocalStandard:
    case StorageMode::DurableLocalAlways: return 1;
    case StorageMode::ObjectDurableCandidate: return 2;
  }
  return 0;
}

}  // namespace

constexpr core::EnumName<ObjectFencing> kObjectFencingNames[] = {
    {ObjectFencing::ConditionalPublish, "ConditionalPublish"},
    {ObjectFencing::ConditionalCreateAndUpdate, "ConditionalCreateAndUpdate"},
    {ObjectFencing::NotApplicable, "NotApplicable"},
};
std::string_view name(ObjectFencing fencing) { return core::enum_name(kObjectFencingNames, fencing, "NotApplicable"); }

std::vector<backend::BackendCapability> required_capabilities(StorageMode mode,
                                                              backend::BackendCapabilities capabilities) {
  // This is the function's own vector, so the fencing entries pushed below extend the result and
  // not the mode's request.
  std::vector<C> required = storage_mode_request(mode).required();
  if (mode == StorageMode::ObjectDurableCandidate) {
    if (uses_conditional_publish(capabilities)) {
      required.push_back(C::ConditionalPublish);
    } else {
      required.push_back(C::ConditionalCreate);
      required.push_back(C::ConditionalUpdate);
    }
  }
  return required;
}

LifecycleResult<LifecycleCapabilityOutcome> validate_capabilities_for_open(backend::BackendCapabilities capabilities,
                                                                           const StorageOpenPlan& plan) {
  // The plan is validated before its mode is read, so a bad plan is reported as a plan error and
  // not as a capability mismatch.
  MORVEX_TRY(plan.validate());
  const StorageMode mode = plan.storage_mode;
  // Built before the check because both ways out need it: the mismatch error carries it, and so
  // does the successful outcome.
  std::vector<C> required = required_capabilities(mode, capabilities);
  // Computed from the mode's request and the capability set, not by comparing against `required`.
  // Changing required_capabilities alone therefore changes what is reported, not what is refused.
  std::vector<C> missing = backend::StorageModeRequest::missing_capabilities(storage_mode_request(mode), capabilities);
  if (!missing.empty()) {
    return std::unexpected(LifecycleError::capability_mismatch(mode, std::move(required), std::move(missing)));
  }
  LifecycleCapabilityOutcome outcome;
  outcome.storage_mode = mode;
  outcome.capabilities = capabilities;
  outcome.required = std::move(required);
  outcome.request_kind = request_kind(mode);
  // Other modes leave the optional empty, which keeps "does not apply" apart from a real false;
  // debug_string shows the three states as None, Some(false) and Some(true).
  if (mode == StorageMode::DurableLocalStandard) outcome.always_durability = false;
  if (mode == StorageMode::DurableLocalAlways) outcome.always_durability = true;
  if (mode == StorageMode::ObjectDurableCandidate) {
    // A backend that offers all three capabilities is fenced by ConditionalPublish, the same
    // preference as in uses_conditional_publish, so `fencing` agrees with the tail of `required`.
    outcome.fencing = capabilities.contains(C::ConditionalPublish) ? ObjectFencing::ConditionalPublish
                                                                   : ObjectFencing::ConditionalCreateAndUpdate;
  }
  return outcome;
}

LifecycleResult<LifecycleCapabilityOutcome> validate_backend_capabilities_for_open(const backend::Backend& backend,
                                                                                   const StorageOpenPlan& plan) {
  // The set is read from the backend once, so the set that was checked is also the one recorded in
  // the outcome.
  return validate_capabilities_for_open(backend.capabilities(), plan);
}

std::string debug_string(const LifecycleCapabilityOutcome& o) {
  std::string out = "LifecycleCapabilityOutcome { storage_mode: " + debug_string(o.storage_mode);
  out += ", capabilities: " + backend::debug_string(o.capabilities);
  out += ", required: " + backend::debug_string(std::span<const C>(o.required));
  out += ", missing: " + backend::debug_string(std::span<const C>(o.missing));
  out += ", request_kind: " + std::to_string(o.request_kind);
  out += ", always_durability: ";
  out += o.always_durability ? (*o.always_durability ? "Some(true)" : "Some(false)") : "None";
  out += ", fencing: " + std::string(name(o.fencing));
  return out + " }";
}

}  // namespace morvex::storage::lifecycle
