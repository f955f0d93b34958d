// VectorFilter: an ordered list of equality conditions on top-level metadata
// members; a vector matches when every condition holds. Numbers compare as
// 64-bit IEEE bit patterns after integers are rounded to the nearest double,
// so 3 equals 3.0 but 0 does not equal -0.0.
//
// Immutable values; any thread.
#pragma once

#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>
#include <vector>

#include "engine/data/vector/vector_metadata.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

// null, boolean, number, text.
using VectorScalar = std::variant<std::monostate, bool, double, std::string>;

class VectorFilterCondition {
 public:
  // The field name rule of validate_metadata_field, then a number must be
  // finite (`engine_codes::kInvalidArgumentVectorFilter`).
  static diagnostics::EngineResult<VectorFilterCondition> create(std::string field, VectorScalar value);

  const std::string& field() const { return field_; }
  const VectorScalar& value() const { return value_; }

 private:
  VectorFilterCondition(std::string field, VectorScalar value) : field_(std::move(field)), value_(std::move(value)) {}
  std::string field_;
  VectorScalar value_;
};

struct VectorFilter {
  std::vector<VectorFilterCondition> conditions;

  // `metadata` is absent (nullptr) when the vector has none. The empty filter
  // matches anything; otherwise only a JSON object can match.
  bool matches(const nlohmann::json* metadata) const;
  bool matches(const std::optional<VectorMetadata>& metadata) const;
};

}  // namespace morvex::engine::data::vector
