/*
 * Runs two length tests, then one scan of the bytes, building an error text only on failure.
 */
#include "engine/data/json/json_component.h"

#include <string>

namespace morvex::engine::data::json {

diagnostics::EngineResult<void> validate_component(std::string_view text, size_t max_bytes, std::string_view code,
                                                   std::string_view noun) {
  using diagnostics::EngineError;
  if (text.empty()) return std::unexpected(EngineError::build(code, std::string(noun) + " must not be empty"));
  if (text.size() > max_bytes) return std::unexpected(EngineError::build(code, std::string(noun) + " is too long"));
  // The explicit length 2 keeps the zero byte in the search set; without it the view would end at
  // that byte and match nothing.
  if (text.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos)
    return std::unexpected(EngineError::build(code, std::string(noun) + " contains an unsupported control byte"));
  return {};
}

}  // namespace morvex::engine::data::json
