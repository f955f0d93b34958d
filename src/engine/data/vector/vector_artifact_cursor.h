// VectorArtifactCursor: the forward-only byte reader over the payload of one
// vector artifact file. Integers are little-endian; a text or byte block is a
// u32 length and that many bytes. Every refusal is
// `engine_codes::kDataLossVectorArtifact` and names the field being read by its
// label; the wording names the flat artifact for both kinds of file.
//
// Lives for one decode on one thread; borrows the payload.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

class VectorArtifactCursor {
 public:
  explicit VectorArtifactCursor(std::span<const uint8_t> payload) : payload_(payload) {}

  diagnostics::EngineResult<std::span<const uint8_t>> take(uint64_t count, std::string_view label);
  diagnostics::EngineResult<uint8_t> u8(std::string_view label);
  diagnostics::EngineResult<uint32_t> u32(std::string_view label);
  diagnostics::EngineResult<uint64_t> u64(std::string_view label);
  diagnostics::EngineResult<float> f32(std::string_view label);
  // An owned UTF-8 text.
  diagnostics::EngineResult<std::string> text(std::string_view label);
  // A byte block labelled "metadata", borrowed from the payload.
  diagnostics::EngineResult<std::span<const uint8_t>> bytes();
  diagnostics::EngineResult<core::BranchId> branch_id(std::string_view label);
  // Nine bytes labelled "magic" that must equal `expected`.
  diagnostics::EngineResult<void> expect_bytes(std::string_view expected);
  // Refuses bytes left after the last field.
  diagnostics::EngineResult<void> finish() const;

 private:
  std::span<const uint8_t> payload_;
  size_t position_ = 0;
};

diagnostics::EngineError vector_artifact_loss(std::string message);

}  // namespace morvex::engine::data::vector
