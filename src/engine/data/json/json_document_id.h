// JsonDocumentId: the validated id a JSON document is stored under; its bytes
// are the raw tail of the document's row key.
#pragma once

#include <compare>
#include <string>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::json {

// Immutable value; any thread.
class JsonDocumentId {
 public:
  static constexpr size_t kMaxBytes = 65535;
  // Refuses, in this order: empty; over 65,535 bytes; a 0x00 or line-feed byte.
  static diagnostics::EngineResult<JsonDocumentId> create(std::string text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const JsonDocumentId&) const = default;

 private:
  explicit JsonDocumentId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace morvex::engine::data::json
