// Names of the capabilities and the set's queries.
#include "storage/backend/backend_capability.h"

namespace morvex::storage::backend {
namespace {

// Turns capabilities into text and works out which required ones a set lacks. Both spellings come
// from one table indexed by the enumerator's value. A set is rendered by unpacking its bits into a
// list and handing that to the list rendering.
struct Names {
  std::string_view display;
  std::string_view variant;
};

// Rows must follow the enumeration's order, since position alone ties a row to its capability:
// DurableSync has value 11 and so reads the twelfth row.
constexpr Names kNames[kBackendCapabilityCount] = {
    {"read_object", "ReadObject"},
    {"read_range", "ReadRange"},
    {"write_object", "WriteObject"},
    {"delete_object", "DeleteObject"},
    {"list_prefix", "ListPrefix"},
    {"object_metadata", "ObjectMetadata"},
    {"append_object", "AppendObject"},
    {"conditional_create", "ConditionalCreate"},
    {"conditional_update", "ConditionalUpdate"},
    {"durable_publish", "DurablePublish"},
    {"conditional_publish", "ConditionalPublish"},
    {"durable_sync", "DurableSync"},
    {"single_writer_lock", "SingleWriterLock"},
    {"lease", "Lease"},
    {"consistent_list", "ConsistentList"},
    {"monotonic_metadata", "MonotonicMetadata"},
};

}  // namespace

std::string_view name(BackendCapability capability) { return kNames[static_cast<size_t>(capability)].display; }

std::string_view variant_name(BackendCapability capability) {
  return kNames[static_cast<size_t>(capability)].variant;
}

std::string debug_string(std::span<const BackendCapability> capabilities) {
  std::string out = "[";
  for (size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) out += ", ";
    out += variant_name(capabilities[i]);
  }
  out += "]";
  return out;
}

std::vector<BackendCapability> BackendCapabilities::missing(std::span<const BackendCapability> required) const {
  std::vector<BackendCapability> out;
  for (const BackendCapability c : required) {
    // A lacking capability that `required` names twice is reported twice; an empty result means
    // the set covers everything asked for.
    if (!contains(c)) out.push_back(c);
  }
  return out;
}

std::string debug_string(BackendCapabilities capabilities) {
  std::vector<BackendCapability> members;
  // Counting up from bit 0 yields enumeration order however the set was built: bits 0x3 give
  // ReadObject, then ReadRange.
  for (size_t i = 0; i < kBackendCapabilityCount; ++i) {
    const auto c = static_cast<BackendCapability>(i);
    if (capabilities.contains(c)) members.push_back(c);
  }
  return "BackendCapabilities(" + debug_string(std::span<const BackendCapability>(members)) + ")";
}

}  // namespace morvex::storage::backend
