#include "engine/branch/branch_name.h"

#include <array>
#include <cstdint>

#include "engine/data/text_rules.h"

namespace morvex::engine::branch {

namespace {

using diagnostics::EngineError;

std::optional<uint8_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<std::array<uint8_t, 16>> parse_hex32(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 16; ++i) {
    auto high = hex_value(digits[2 * i]);
    auto low = hex_value(digits[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(*high << 4 | *low);
  }
  return bytes;
}

std::optional<std::array<uint8_t, 16>> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot != (text[i] == '-')) return std::nullopt;
    if (!hyphen_slot) digits.push_back(text[i]);
  }
  return parse_hex32(digits);
}

std::optional<std::array<uint8_t, 16>> parse_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_hex32(text);
    case 36: return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_hyphenated(text.substr(9));
    default: return std::nullopt;
  }
}

}  // namespace

bool aliases_reserved_branch_identity(std::string_view text) {
  if (text == "default") return false;
  auto bytes = parse_uuid_text(text);
  if (!bytes) return false;
  for (uint8_t reserved : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xF0}}) {
    bool all = true;
    for (uint8_t b : *bytes) all = all && b == reserved;
    if (all) return true;
  }
  return false;
}

std::optional<EngineError> validate_branch_name(std::string_view text) {
  constexpr std::string_view kCode = "invalid_argument.engine.branch_name";
  if (text.empty()) return EngineError::build(kCode, "branch name must not be empty");
  if (data::is_blank_text(text)) return EngineError::build(kCode, "branch name must not be whitespace-only");
  if (text.front() == '_')
    return EngineError::build("invalid_argument.engine.branch_name_reserved",
                              "branch name is reserved for engine control data");
  if (text.size() > BranchName::kMaxBytes) return EngineError::build(kCode, "branch name is too long");
  if (data::has_control_character(text))
    return EngineError::build(kCode, "branch name contains an unsupported control byte");
  if (aliases_reserved_branch_identity(text))
    return EngineError::build(kCode, "branch name aliases a reserved branch identity");
  return std::nullopt;
}

diagnostics::EngineResult<BranchName> BranchName::create(std::string text) {
  if (auto error = validate_branch_name(text)) return std::unexpected(*error);
  return BranchName(std::move(text));
}

}  // namespace morvex::engine::branch
