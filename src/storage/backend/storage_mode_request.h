// The capabilities each storage mode needs from its backend, and what a given
// backend lacks for it. The open path refuses a backend whose answer is not
// empty, before it writes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/backend/backend_capability.h"

namespace morvex::storage::backend {

class StorageModeRequest {
 public:
  enum class Kind : uint8_t { Cache, DurableLocal, ObjectDurableCandidate };
  enum class DurableFlavor : uint8_t { Standard, Always };

  static constexpr StorageModeRequest cache() { return StorageModeRequest(Kind::Cache, DurableFlavor::Standard); }
  static constexpr StorageModeRequest durable_local(DurableFlavor flavor) {
    return StorageModeRequest(Kind::DurableLocal, flavor);
  }
  static constexpr StorageModeRequest object_durable_candidate() {
    return StorageModeRequest(Kind::ObjectDurableCandidate, DurableFlavor::Standard);
  }

  constexpr Kind kind() const { return kind_; }
  // Meaningful for DurableLocal only.
  constexpr DurableFlavor flavor() const { return flavor_; }

  // The fixed list of capabilities the mode requires, in order (for the
  // object-durable candidate without its conditional-write alternatives).
  std::vector<BackendCapability> required() const;

  // What `capabilities` lacks for `request`, in the order of the mode's list;
  // empty when the backend suits the mode.
  static std::vector<BackendCapability> missing_capabilities(const StorageModeRequest& request,
                                                             BackendCapabilities capabilities);

  constexpr bool operator==(const StorageModeRequest&) const = default;

 private:
  constexpr StorageModeRequest(Kind kind, DurableFlavor flavor) : kind_(kind), flavor_(flavor) {}

  Kind kind_;
  DurableFlavor flavor_;
};

// `Cache`, `DurableLocal(Standard)`, `ObjectDurableCandidate`
std::string debug_string(const StorageModeRequest& request);

}  // namespace morvex::storage::backend
