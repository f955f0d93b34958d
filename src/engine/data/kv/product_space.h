// ProductSpace: the validated name of a space, the namespace every data-model
// row lives in. Its bytes go into every row key behind a 16-bit length, so the
// constructor bounds the length; names beginning with "_" are the engine's.
#pragma once

#include <compare>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::kv {

// Immutable value; any thread.
class ProductSpace {
 public:
  static constexpr size_t kMaxBytes = 65535;

  // Refuses, in this order: empty; "_system_" or a leading "_" (reserved);
  // longer than 65,535 bytes; a 0x00 or line-feed byte.
  static diagnostics::EngineResult<ProductSpace> create(std::string name);

  const std::string& as_str() const { return name_; }
  auto operator<=>(const ProductSpace&) const = default;

 private:
  explicit ProductSpace(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

inline std::string to_string(const ProductSpace& space) { return space.as_str(); }

// JSON reader: a string that passes validation; a refused name becomes the
// reader error "<code>: <message>", a non-string the reader's type error.
Result<ProductSpace, std::string> product_space_from_json(const nlohmann::json& value);

}  // namespace morvex::engine::data::kv
