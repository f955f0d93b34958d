// How the model is to use the offered tools, told apart by shape (untagged):
//   ToolChoiceMode: "none" | "auto" | "required"
//   NamedToolChoice {type: "function", function: ToolChoiceFunction {name}}
// A value that is neither fails with the one text "data did not match any
// variant of untagged enum ToolChoice" (the inner errors are dropped); the
// one-key map form of a mode takes only null as its value.
//
// API:
//   name(mode), ToolChoice::mode(m) / ToolChoice::function(name)
//   choice.serialize(writer) / to_value_tree() / ToolChoice::deserialize(content, source) / (tree)
#pragma once

#include <array>
#include <variant>

#include "core/json/record_members.h"

namespace morvex::inference::wire {

enum class ToolChoiceMode : uint8_t { none, auto_, required };
inline constexpr std::array<std::string_view, 3> kToolChoiceModeNames{"none", "auto", "required"};
std::string_view name(ToolChoiceMode mode);

struct ToolChoiceFunction {
  std::string name;

  MORVEX_RECORD_MEMBERS(ToolChoiceFunction);
};

struct NamedToolChoice {
  ToolChoiceFunction function;
  friend bool operator==(const NamedToolChoice&, const NamedToolChoice&) = default;
};

// Plain value; any thread.
class ToolChoice {
 public:
  ToolChoice() = default;
  static ToolChoice mode(ToolChoiceMode mode) { return ToolChoice(Value(mode)); }
  static ToolChoice function(std::string name) { return ToolChoice(Value(NamedToolChoice{{std::move(name)}})); }

  const ToolChoiceMode* as_mode() const { return std::get_if<ToolChoiceMode>(&value_); }
  const NamedToolChoice* as_named() const { return std::get_if<NamedToolChoice>(&value_); }

  MORVEX_RECORD_MEMBERS(ToolChoice);

 private:
  using Value = std::variant<ToolChoiceMode, NamedToolChoice>;
  explicit ToolChoice(Value value) : value_(std::move(value)) {}
  Value value_ = ToolChoiceMode::auto_;
};

}  // namespace morvex::inference::wire
