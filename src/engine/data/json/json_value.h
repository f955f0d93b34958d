// JsonValue: a JSON document value that keeps within the model's limits
// (nesting depth 100, compact encoding of 16 MiB, arrays of 1,000,000
// elements), so that every stored document can be encoded, indexed and read
// back without unbounded work. The value tree is nlohmann::json, whose objects
// keep their members in key-byte order. The compact text the size check
// writes is kept beside the tree, so a write stores it without writing the
// same value a second time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::json {

inline constexpr size_t kMaxJsonDepth = 100;
inline constexpr size_t kMaxJsonEncodedBytes = 16 * 1024 * 1024;
inline constexpr uint64_t kMaxJsonArrayElements = 1'000'000;

// Checks, first failure wins: depth (without recursion, so any caller input is
// safe), compact size, longest array.
diagnostics::EngineResult<void> validate_json_value(const nlohmann::json& value);

// The length of the longest array anywhere in `value`; 0 when there is none.
// Recursive: call only on a value whose depth is already bounded.
uint64_t max_array_size(const nlohmann::json& value);

// Immutable value once built; any thread. Copies are deep.
class JsonValue {
 public:
  // The checks of validate_json_value, in its order.
  static diagnostics::EngineResult<JsonValue> create(nlohmann::json value);

  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  const nlohmann::json& tree() const { return *tree_; }
  // The tree as the compact writer writes it (members in key-byte order).
  std::string_view compact_text() const { return compact_; }
  nlohmann::json take() &&;

 private:
  JsonValue(std::unique_ptr<nlohmann::json> tree, std::string compact);
  std::unique_ptr<nlohmann::json> tree_;
  std::string compact_;
};

}  // namespace morvex::engine::data::json
