#include "engine/data/json/json_value.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_writer.h"

namespace morvex::engine::data::json {

using diagnostics::EngineError;

namespace {

// Depth, then compact size, then the longest array; on success `encoded`
// holds the compact text the size was taken from.
diagnostics::EngineResult<void> check_json_limits(const nlohmann::json& value, std::string& encoded) {
  std::vector<std::pair<const nlohmann::json*, size_t>> stack;
  stack.reserve(1);
  stack.emplace_back(&value, 0);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_array() && !node->is_object()) continue;
    if (depth >= kMaxJsonDepth)
      return std::unexpected(EngineError::build("invalid_argument.engine.json_document_too_deep",
                                                "JSON document exceeds the maximum nesting depth"));
    for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
  }
  // The compact writer cannot fail (NaN and infinities become null), so the
  // only refusal left here is the size.
  encoded.reserve(128);
  core::json::JsonWriter(encoded).value_tree(value);
  if (encoded.size() > kMaxJsonEncodedBytes)
    return std::unexpected(EngineError::build("invalid_argument.engine.json_document_too_large",
                                              "JSON document exceeds the maximum encoded size"));
  if (max_array_size(value) > kMaxJsonArrayElements)
    return std::unexpected(EngineError::build("invalid_argument.engine.json_array_too_large",
                                              "JSON document contains an oversized array"));
  return {};
}

}  // namespace

diagnostics::EngineResult<void> validate_json_value(const nlohmann::json& value) {
  std::string encoded;
  return check_json_limits(value, encoded);
}

uint64_t max_array_size(const nlohmann::json& value) {
  uint64_t longest = value.is_array() ? value.size() : 0;
  if (value.is_array() || value.is_object())
    for (const auto& child : value) longest = std::max(longest, max_array_size(child));
  return longest;
}

diagnostics::EngineResult<JsonValue> JsonValue::create(nlohmann::json value) {
  std::string compact;
  MORVEX_TRY(check_json_limits(value, compact));
  return JsonValue(std::make_unique<nlohmann::json>(std::move(value)), std::move(compact));
}

JsonValue::JsonValue(std::unique_ptr<nlohmann::json> tree, std::string compact)
    : tree_(std::move(tree)), compact_(std::move(compact)) {}
JsonValue::JsonValue(const JsonValue& other)
    : tree_(std::make_unique<nlohmann::json>(*other.tree_)), compact_(other.compact_) {}
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    tree_ = std::make_unique<nlohmann::json>(*other.tree_);
    compact_ = other.compact_;
  }
  return *this;
}
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

nlohmann::json JsonValue::take() && {
  compact_.clear();
  return std::move(*tree_);
}

}  // namespace morvex::engine::data::json
