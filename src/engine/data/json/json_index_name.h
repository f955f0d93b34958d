// JsonIndexName: the validated name of a JSON secondary index, kept exactly as
// given. Names starting with "_" stay free for the engine's own indexes.
#pragma once

#include <compare>
#include <string>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::json {

// Immutable value; any thread.
class JsonIndexName {
 public:
  static constexpr size_t kMaxBytes = 256;
  // Refuses with the shared component rule first, then a leading "_".
  static diagnostics::EngineResult<JsonIndexName> create(std::string text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const JsonIndexName&) const = default;

 private:
  explicit JsonIndexName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace morvex::engine::data::json
