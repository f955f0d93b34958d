// BranchName: the validated name users address a branch by. The name text is
// kept exactly as given; names beginning with "_" are the engine's, and a name
// whose text is the UUID of a reserved branch identity is refused.
#pragma once

#include <compare>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::branch {

// Succeeds, or the first failing rule: empty; whitespace-only; leading "_";
// over 255 bytes; a control character; aliases a reserved identity.
std::optional<diagnostics::EngineError> validate_branch_name(std::string_view text);

// False for "default". Otherwise true when the text is UUID text (32 hex
// digits, hyphenated, braced or "urn:uuid:" form, either case) naming sixteen
// 0x00, 0x01 or 0xF0 bytes. Any other name's identity is a version-5 UUID,
// whose version nibble keeps it off all three.
bool aliases_reserved_branch_identity(std::string_view text);

// Immutable value; any thread.
class BranchName {
 public:
  static constexpr size_t kMaxBytes = 255;
  static diagnostics::EngineResult<BranchName> create(std::string text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const BranchName&) const = default;

 private:
  explicit BranchName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

inline std::string to_string(const BranchName& name) { return name.as_str(); }

// JSON readers: a string that passes validation. A refused name becomes the
// reader error "<code>: <message>"; a non-string is the reader's type error.
Result<BranchName, std::string> branch_name_from_json(const nlohmann::json& value);
// JSON null reads as absent.
Result<std::optional<BranchName>, std::string> optional_branch_name_from_json(const nlohmann::json& value);

}  // namespace morvex::engine::branch
