/*
 * Validates a raw name before it can become a ProductSpace, and reads one from JSON by running a
 * string value through the same checks, so both ways in refuse the same names.
 */
#include "engine/data/kv/product_space.h"

#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::kv {

diagnostics::EngineResult<ProductSpace> ProductSpace::create(std::string name) {
  using diagnostics::EngineError;
  constexpr std::string_view kCode = engine_codes::kInvalidArgumentProductSpace;
  if (name.empty()) return std::unexpected(EngineError::invalid_input(kCode, "product space must not be empty"));
  if (name.front() == '_')  // covers "_system_"
    return std::unexpected(EngineError::invalid_input(engine_codes::kInvalidArgumentProductSpaceReserved,
                                                      "product space is reserved for engine control data"));
  if (name.size() > kMaxBytes) return std::unexpected(EngineError::invalid_input(kCode, "product space is too long"));
  // The explicit length 2 matters: the literal starts with a 0x00 byte, so a view made from the
  // pointer alone would be empty and match nothing.
  if (name.find_first_of(std::string_view("\0\n", 2)) != std::string::npos)
    return std::unexpected(EngineError::invalid_input(kCode, "product space contains an unsupported control byte"));
  return ProductSpace(std::move(name));
}

Result<ProductSpace, std::string> product_space_from_json(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(core::json::value_type_message(value, "a string"));
  // get_ref relies on the string check above; create takes its argument by value, so the JSON
  // value keeps its own text.
  auto space = ProductSpace::create(value.get_ref<const std::string&>());
  if (!space) return std::unexpected(space.error().to_string());
  return std::move(space).value();
}

}  // namespace morvex::engine::data::kv
