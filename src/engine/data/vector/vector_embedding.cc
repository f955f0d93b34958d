/*
 * Turns caller numbers into checked 32-bit vectors. Input of 64-bit floats is narrowed value by
 * value and then joins the path of input that is already 32-bit, where length and finiteness are
 * checked before the private constructor runs. Narrowing lets infinity and NaN through, so that
 * later check is what refuses them.
 */
#include "engine/data/vector/vector_embedding.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

constexpr std::string_view kEmbeddingCode = engine_codes::kInvalidArgumentVectorEmbedding;
// Halfway between the largest finite float and 2^128: from here up a value
// rounds to infinity. Converting such a double directly is undefined.
constexpr double kF32OverflowBound = 0x1.ffffffp+127;

}  // namespace

float nearest_f32(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // The cast below sees only magnitudes under the bound: 1e39 returns infinity here and -1e39
  // negative infinity.
  if (std::fabs(value) >= kF32OverflowBound)
    return std::signbit(value) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

diagnostics::EngineResult<void> validate_embedding_values(std::span<const float> values) {
  if (values.empty() || values.size() > VectorEmbedding::kMaxDimension)
    return std::unexpected(
        diagnostics::EngineError::build(kEmbeddingCode, "vector embedding dimension is outside the supported range"));
  for (float value : values) {
    if (!std::isfinite(value))
      return std::unexpected(
          diagnostics::EngineError::build(kEmbeddingCode, "vector embedding contains a non-finite value"));
  }
  return {};
}

diagnostics::EngineResult<float> narrow_embedding_value(double value) {
  const float narrowed = nearest_f32(value);
  // 1e-50 narrows to 0 and is refused, while 0.0 and -0.0 pass with their sign kept.
  if (value != 0.0 && narrowed == 0.0f)  // NaN compares unequal to zero, so it is "not zero"
    return std::unexpected(
        diagnostics::EngineError::build(kEmbeddingCode, "vector embedding value underflows to zero in f32"));
  return narrowed;
}

diagnostics::EngineResult<VectorEmbedding> VectorEmbedding::create(std::vector<float> values) {
  MORVEX_TRY(validate_embedding_values(values));
  return VectorEmbedding(std::move(values));
}

diagnostics::EngineResult<VectorEmbedding> VectorEmbedding::from_wire(std::span<const double> values) {
  std::vector<float> narrowed;
  narrowed.reserve(values.size());
  for (double value : values) {
    MORVEX_ASSIGN_OR_RETURN(float one, narrow_embedding_value(value));
    narrowed.push_back(one);
  }
  return create(std::move(narrowed));
}

bool VectorEmbedding::operator==(const VectorEmbedding& other) const {
  // Equal sizes come first so that memcmp reads the same number of bytes on both sides. The empty
  // test keeps a null data() pointer out of memcmp, which must not receive one even for zero
  // bytes.
  return values_.size() == other.values_.size() &&
         (values_.empty() || std::memcmp(values_.data(), other.values_.data(), values_.size() * sizeof(float)) == 0);
}

}  // namespace morvex::engine::data::vector
