// JsonValue: a JSON document value that keeps within the model's limits
// (nesting depth 100, compact encoding of 16 MiB, arrays of 1,000,000
// elements), so that every stored document can be encoded, indexed and read
// back without unbounded work. The value tree is nlohmann::json, whose objects
// keep their members in key-byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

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
  static diagnostics::EngineResult<JsonValue> create(nlohmann::json value);

  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  const nlohmann::json& tree() const { return *tree_; }
  nlohmann::json take() &&;

 private:
  explicit JsonValue(std::unique_ptr<nlohmann::json> tree);
  std::unique_ptr<nlohmann::json> tree_;
};

}  // namespace morvex::engine::data::json
