/*
 * Decides which texts may name a branch and builds BranchName values from plain strings or JSON.
 * Both JSON readers go through BranchName::create, whose constructor is private, so a name made by
 * any of them has passed validate_branch_name.
 */
#include "engine/branch/branch_name.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"

#include "engine/branch/branch_identity.h"
#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::branch {

namespace {

using diagnostics::EngineError;

}  // namespace

bool aliases_reserved_branch_identity(std::string_view text) {
  // "default" itself maps to the all-zero branch id, so without this exit the loop below would
  // refuse it.
  if (text == "default") return false;
  const core::BranchId::Bytes bytes = branch_identity_for_text(text).branch_id.bytes();
  for (uint8_t reserved : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xF0}}) {
    bool all = true;
    for (uint8_t b : bytes) all = all && b == reserved;
    if (all) return true;
  }
  return false;
}

std::optional<EngineError> validate_branch_name(std::string_view text) {
  constexpr std::string_view kCode = engine_codes::kInvalidArgumentBranchName;
  // This test must stay first: the later front() call is undefined on an empty string. The order
  // also picks the error, so an overlong name starting with "_" is reported as reserved.
  if (text.empty()) return EngineError::build(kCode, "branch name must not be empty");
  if (data::is_blank_text(text)) return EngineError::build(kCode, "branch name must not be whitespace-only");
  if (text.front() == '_')
    return EngineError::build(engine_codes::kInvalidArgumentBranchNameReserved,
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

Result<BranchName, std::string> branch_name_from_json(const nlohmann::json& value) {
  // Checked before get_ref, which throws when the JSON value is not a string.
  if (!value.is_string()) return std::unexpected(core::json::value_type_message(value, "a string"));
  auto name = BranchName::create(value.get_ref<const std::string&>());
  if (!name) return std::unexpected(name.error().to_string());
  return std::move(name).value();
}

Result<std::optional<BranchName>, std::string> optional_branch_name_from_json(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<BranchName>();
  MORVEX_ASSIGN_OR_RETURN(BranchName name, branch_name_from_json(value));
  return std::optional<BranchName>(std::move(name));
}

}  // namespace morvex::engine::branch
