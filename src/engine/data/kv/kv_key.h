// KvKey: the validated key of one key-value entry, any non-empty byte string
// (zero bytes included); KvValue: its value, any bytes, stored unchanged.
// Keys order by their bytes, which is also the storage order of KV rows,
// because the row key ends with the raw key bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::kv {

using KvValue = std::vector<uint8_t>;

// Immutable value; any thread.
class KvKey {
 public:
  // Refuses an empty key: `engine_codes::kInvalidArgumentKvKey`, "KV key must not be empty".
  static diagnostics::EngineResult<KvKey> create(std::vector<uint8_t> bytes);
  static diagnostics::EngineResult<KvKey> create(std::span<const uint8_t> bytes);
  static diagnostics::EngineResult<KvKey> from_text(std::string_view text);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Hands the bytes over from a key about to be dropped.
  std::vector<uint8_t> into_bytes() && { return std::move(bytes_); }
  auto operator<=>(const KvKey&) const = default;

 private:
  explicit KvKey(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
};

}  // namespace morvex::engine::data::kv
