// Debug renderings of the backend's plain records.
#include "storage/backend/backend_metadata.h"

namespace morvex::storage::backend {

// Renders fences, metadata and append outcomes as text, each record nesting the rendering of the
// one inside it.
std::string debug_string(const BackendFence& fence) {
  std::string out = "BackendFence([";
  for (size_t i = 0; i < fence.bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // The byte is promoted to an integer, so 0x0a shows as 10 rather than as a character.
    out += std::to_string(fence.bytes[i]);
  }
  return out + "])";
}

std::string debug_string(const BackendMetadata& metadata) {
  // A fence that is present but holds no bytes shows as Some(BackendFence([])), distinct from
  // None.
  const std::string fence = metadata.fence ? "Some(" + debug_string(*metadata.fence) + ")" : "None";
  return "BackendMetadata { fence: " + fence + ", size_bytes: " + std::to_string(metadata.size_bytes) + " }";
}

std::string debug_string(const AppendOutcome& outcome) {
  return "AppendOutcome { metadata: " + debug_string(outcome.metadata) + ", offset: " +
         std::to_string(outcome.offset) + ", length: " + std::to_string(outcome.length) + " }";
}

}  // namespace morvex::storage::backend
