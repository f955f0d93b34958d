// VectorEmbedding: the 32-bit float values of one vector, 1 to 32,768 of
// them, all finite (negative zero and subnormals allowed), and the narrowing
// of command input (64-bit floats) into them.
//
// Immutable value; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

// `engine_codes::kInvalidArgumentVectorEmbedding`: a length of 0 or above 32,768
// ("vector embedding dimension is outside the supported range"), else the
// first infinite or NaN value ("vector embedding contains a non-finite value").
// Query embeddings are checked by it too.
diagnostics::EngineResult<void> validate_embedding_values(std::span<const float> values);

// The nearest 32-bit float (ties to even; beyond the range, infinity). A
// nonzero input (NaN included) that becomes zero is refused: "vector embedding
// value underflows to zero in f32".
diagnostics::EngineResult<float> narrow_embedding_value(double value);

// The nearest 32-bit float, infinity beyond the range; never fails.
float nearest_f32(double value);

class VectorEmbedding {
 public:
  static constexpr size_t kMaxDimension = 32'768;

  static diagnostics::EngineResult<VectorEmbedding> create(std::vector<float> values);
  // Narrows every value first (the first underflow stops it), then checks
  // the narrowed list as `create` does.
  static diagnostics::EngineResult<VectorEmbedding> from_wire(std::span<const double> values);

  const std::vector<float>& values() const { return values_; }
  size_t dimension() const { return values_.size(); }
  // Bitwise: -0.0 and 0.0 differ, as they do in stored bytes.
  bool operator==(const VectorEmbedding& other) const;

 private:
  explicit VectorEmbedding(std::vector<float> values) : values_(std::move(values)) {}
  std::vector<float> values_;
};

}  // namespace morvex::engine::data::vector
