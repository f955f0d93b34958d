/*
 * Checks and builds keys: the span and text overloads copy their bytes into a vector and hand it
 * to the vector overload, which alone tests for emptiness and calls the private constructor.
 */
#include "engine/data/kv/kv_key.h"

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::kv {

diagnostics::EngineResult<KvKey> KvKey::create(std::vector<uint8_t> bytes) {
  if (bytes.empty()) {
    return std::unexpected(
        diagnostics::EngineError::build(engine_codes::kInvalidArgumentKvKey, "KV key must not be empty"));
  }
  return KvKey(std::move(bytes));
}

diagnostics::EngineResult<KvKey> KvKey::create(std::span<const uint8_t> bytes) {
  return create(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

diagnostics::EngineResult<KvKey> KvKey::from_text(std::string_view text) {
  return create(std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace morvex::engine::data::kv
