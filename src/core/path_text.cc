/*
 * Searches the whole view, not just a terminated prefix, and builds message text only for a
 * refusal.
 */
#include "core/path_text.h"

#include <string>

namespace morvex::core {

Result<void, PathTextError> check_path_text(std::string_view field, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return std::unexpected(PathTextError(std::string(field) + " must not contain a NUL byte"));
}

}  // namespace morvex::core
