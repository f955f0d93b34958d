// JsonValue: a JSON document value that keeps within the model's limits
// (nesting depth 100, compact encoding of 16 MiB, arrays of 1,000,000
// elements), so that every stored document can be encoded, indexed and read
// back without unbounded work. The value tree is nlohmann::json, whose objects
// keep their members in key-byte order. The compact text the size check
// writes is kept beside the tree, so a write stores it without writing the
// same value a second time. A value made from buffered content holds only
// that text until someone asks for its tree (a whole-document write without
// indexes never does), which is then read back from the text once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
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
  // The value `content` makes as a tree (the last of repeated members kept),
  // with the same checks, refusals and compact text as create(to_value_tree):
  // content without repeated members is checked and written as it stands;
  // any other goes through the tree.
  static diagnostics::EngineResult<JsonValue> create(core::json::JsonContent&& content);

  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  // Read back from the compact text on first use when the value was made
  // without its tree; safe from several threads at once.
  const nlohmann::json& tree() const;
  // The tree as the compact writer writes it (members in key-byte order).
  std::string_view compact_text() const { return compact_; }
  nlohmann::json take() &&;
  // The value as buffered content, equal to core::json::from_value_tree(tree()):
  // when the tree is not built, read from the compact text instead, whose
  // members are already in key order and never repeated, so a result is
  // written without building a tree only to walk it once.
  core::json::JsonContent content() const;

 private:
  struct Tree;
  JsonValue(std::unique_ptr<Tree> tree, std::string compact);
  core::json::JsonContent own_text_content() const;
  std::unique_ptr<Tree> tree_;
  std::string compact_;
};

}  // namespace morvex::engine::data::json
