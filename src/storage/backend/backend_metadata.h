// Plain records that backend operations hand back: an object's metadata, the
// (never reported) version fence, and the outcome of an append.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvex::storage::backend {

// Opaque bytes naming one version of an object, for conditional updates. No
// backend of this system reports one.
struct BackendFence {
  std::vector<uint8_t> bytes;

  bool operator==(const BackendFence&) const = default;
};

// `BackendFence([1, 2])`
std::string debug_string(const BackendFence& fence);

struct BackendMetadata {
  std::optional<BackendFence> fence;
  uint64_t size_bytes = 0;

  bool operator==(const BackendMetadata&) const = default;
};

// `BackendMetadata { fence: None, size_bytes: 5 }`
std::string debug_string(const BackendMetadata& metadata);

// The result of one append: the metadata after it, where the appended bytes
// start (the length before the append) and how many were appended.
struct AppendOutcome {
  BackendMetadata metadata;
  uint64_t offset = 0;
  uint64_t length = 0;

  bool operator==(const AppendOutcome&) const = default;
};

// `AppendOutcome { metadata: ..., offset: 100, length: 10 }`
std::string debug_string(const AppendOutcome& outcome);

}  // namespace morvex::storage::backend
