// Capability lists of the storage modes.
#include "storage/backend/storage_mode_request.h"

namespace morvex::storage::backend {
namespace {

using C = BackendCapability;

// Matches a backend's capabilities against the needs of a storage mode. One constant list per mode
// feeds both required(), which copies it, and missing_capabilities(), which reports the gaps. The
// object-durable candidate also accepts alternative forms of conditional write, which a flat list
// cannot express, so that rule lives in missing_capabilities() alone. The durable flavor changes
// the debug text but not the capabilities asked for.
constexpr C kCache[] = {C::ReadObject, C::ReadRange, C::WriteObject, C::DeleteObject, C::ListPrefix};
constexpr C kDurableLocal[] = {C::ReadObject,     C::ReadRange,    C::WriteObject,   C::DeleteObject,
                               C::ListPrefix,     C::ObjectMetadata, C::AppendObject, C::DurablePublish,
                               C::DurableSync,    C::SingleWriterLock};
constexpr C kObjectDurable[] = {C::ReadObject, C::ReadRange,      C::WriteObject,    C::DeleteObject,
                                C::ListPrefix, C::ObjectMetadata, C::ConsistentList, C::MonotonicMetadata};

// The returned span stays valid because it views constants that live as long as the program.
std::span<const C> fixed_list(StorageModeRequest::Kind kind) {
  switch (kind) {
    case StorageModeRequest::Kind::Cache: return kCache;
    case StorageModeRequest::Kind::DurableLocal: return kDurableLocal;
    case StorageModeRequest::Kind::ObjectDurableCandidate: return kObjectDurable;
  }
  // Reached only when kind holds a value outside the three enumerators.
  return kCache;
}

}  // namespace

std::vector<BackendCapability> StorageModeRequest::required() const {
  const auto list = fixed_list(kind_);
  return std::vector<BackendCapability>(list.begin(), list.end());
}

std::vector<BackendCapability> StorageModeRequest::missing_capabilities(const StorageModeRequest& request,
                                                                        BackendCapabilities capabilities) {
  std::vector<BackendCapability> missing = capabilities.missing(fixed_list(request.kind()));
  if (request.kind() != Kind::ObjectDurableCandidate) return missing;
  // Conditional writes: either a conditional publish, or both conditional
  // create and update.
  const bool publish = capabilities.contains(C::ConditionalPublish);
  const bool create = capabilities.contains(C::ConditionalCreate);
  const bool update = capabilities.contains(C::ConditionalUpdate);
  if (publish || (create && update)) return missing;
  // With neither create nor update, only ConditionalPublish is reported. With create alone, the
  // answer adds ConditionalPublish and then ConditionalUpdate, so either one would complete a
  // valid choice. Having both returned earlier, so at most one of the next two lines adds an
  // entry.
  missing.push_back(C::ConditionalPublish);
  if (create) missing.push_back(C::ConditionalUpdate);
  if (update) missing.push_back(C::ConditionalCreate);
  return missing;
}

std::string debug_string(const StorageModeRequest& request) {
  switch (request.kind()) {
    case StorageModeRequest::Kind::Cache: return "Cache";
    case StorageModeRequest::Kind::DurableLocal:
      return request.flavor() == StorageModeRequest::DurableFlavor::Always ? "DurableLocal(Always)"
                                                                            : "DurableLocal(Standard)";
    case StorageModeRequest::Kind::ObjectDurableCandidate: return "ObjectDurableCandidate";
  }
  return "Cache";
}

}  // namespace morvex::storage::backend
