// Case-insensitive header lookup.
#include "hub/client/response_headers.h"

namespace morvex::hub::client {
namespace {

bool header_same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> ResponseHeaders::first(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (header_same_name(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace morvex::hub::client
