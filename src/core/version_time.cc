// Text forms of CommitVersion and Timestamp: plain decimal for display,
// structural for debugging.
#include "core/time.h"
#include "core/version.h"

namespace morvex::core {

std::string to_string(CommitVersion version) { return std::to_string(version.get()); }
std::string debug_string(CommitVersion version) {
  return "CommitVersion(" + std::to_string(version.get()) + ")";
}

std::string to_string(Timestamp timestamp) { return std::to_string(timestamp.get()); }
std::string debug_string(Timestamp timestamp) {
  return "Timestamp(" + std::to_string(timestamp.get()) + ")";
}
std::string debug_string(const std::optional<Timestamp>& timestamp) {
  return timestamp ? "Some(" + debug_string(*timestamp) + ")" : std::string("None");
}

}  // namespace morvex::core
