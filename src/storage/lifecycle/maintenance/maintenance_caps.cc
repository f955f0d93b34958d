// Environment caps of table rewrites.
#include "storage/lifecycle/maintenance/maintenance_caps.h"

#include <stdlib.h>

#include <charconv>

namespace morvex::storage::lifecycle {
namespace {

// Turns two environment variables into caps: each public getter passes its variable and default to
// cap_from_env, which hands the text, or nullopt when unset, to parse_cap.
size_t cap_from_env(const char* variable, size_t fallback) {
  const char* value = ::getenv(variable);
  if (value == nullptr) return parse_cap(std::nullopt, fallback);
  return parse_cap(std::string_view(value), fallback);
}

}  // namespace

size_t parse_cap(std::optional<std::string_view> text, size_t fallback) {
  if (!text.has_value()) return fallback;
  std::string_view digits = *text;
  // Only one sign is dropped: "+8" gives 8, while "++8" fails the digit check below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  for (const char c : digits) {
    if (c < '0' || c > '9') return fallback;
  }
  size_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for size_t sets ec, so it gives the fallback, not a clamped value.
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value == 0 ? 1 : value;
}

size_t compaction_lane_cap() { return cap_from_env("MORVEX_COMPACTION_LANES", kDefaultCompactionLanes); }

size_t subcompaction_cap() { return cap_from_env("MORVEX_SUBCOMPACTIONS", kDefaultSubcompactions); }

}  // namespace morvex::storage::lifecycle
