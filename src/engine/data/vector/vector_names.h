// The validated texts that vector rows are keyed by: VectorCollectionName (a
// collection inside a space) and VectorKey (one vector inside a collection).
// Both become key components behind a 16-bit length or as the key's tail.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

// Immutable values; any thread.
class VectorCollectionName {
 public:
  static constexpr size_t kMaxBytes = 256;
  // Refuses, in this order: empty; over 256 bytes; a 0x00 byte; a leading
  // "_" (reserved); a "/" anywhere.
  static diagnostics::EngineResult<VectorCollectionName> create(std::string name);

  const std::string& as_str() const { return name_; }
  auto operator<=>(const VectorCollectionName&) const = default;

 private:
  explicit VectorCollectionName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

class VectorKey {
 public:
  static constexpr size_t kMaxBytes = 1024;
  // The empty key is valid. Refuses over 1,024 bytes, then a 0x00 byte.
  static diagnostics::EngineResult<VectorKey> create(std::string key);

  const std::string& as_str() const { return key_; }
  auto operator<=>(const VectorKey&) const = default;

 private:
  explicit VectorKey(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

}  // namespace morvex::engine::data::vector
