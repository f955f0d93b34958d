// GraphBoxedProperties: the `properties` of one bulk node or edge, held
// behind a pointer. A load holds a million edges at once and most send no
// properties, so the element keeps one word for them instead of the hundred
// an inline optional content takes; present properties cost one allocation
// beside the tree they already are. Compares by value, copies deeply; the
// record descriptions take it for an optional.
//
// A plain value; any thread.
#pragma once

#include <memory>
#include <optional>

#include "core/json/json_content.h"
#include "core/json/record_description.h"

namespace morvex::executor::types::graph_input {

class GraphBoxedProperties {
 public:
  using value_type = core::json::JsonContent;

  GraphBoxedProperties() = default;
  GraphBoxedProperties(std::nullopt_t) {}  // NOLINT: absent, as an optional is
  GraphBoxedProperties(core::json::JsonContent value)  // NOLINT: present, as an optional is
      : value_(std::make_unique<core::json::JsonContent>(std::move(value))) {}
  GraphBoxedProperties(const GraphBoxedProperties& other)
      : value_(other.value_ ? std::make_unique<core::json::JsonContent>(*other.value_) : nullptr) {}
  GraphBoxedProperties& operator=(const GraphBoxedProperties& other) {
    if (this != &other) *this = GraphBoxedProperties(other);
    return *this;
  }
  GraphBoxedProperties(GraphBoxedProperties&&) noexcept = default;
  GraphBoxedProperties& operator=(GraphBoxedProperties&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const core::json::JsonContent& operator*() const { return *value_; }
  const core::json::JsonContent* operator->() const { return value_.get(); }

  // The content moved out, for the conversion that consumes the element.
  std::optional<core::json::JsonContent> take() && {
    if (!value_) return std::nullopt;
    std::optional<core::json::JsonContent> out(std::move(*value_));
    value_.reset();
    return out;
  }

  friend bool operator==(const GraphBoxedProperties& a, const GraphBoxedProperties& b) {
    if (!a.value_ || !b.value_) return a.value_ == b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<core::json::JsonContent> value_;
};

}  // namespace morvex::executor::types::graph_input

// To the record descriptions the box is an optional: left out or null reads
// as none, none is left out, and the command page words it as one.
template <>
inline constexpr bool morvex::core::json::kIsOptional<morvex::executor::types::graph_input::GraphBoxedProperties> =
    true;
