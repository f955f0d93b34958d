/*
 * Reads typed fields front to back from a borrowed payload. take() is the one place that checks
 * the remaining length and moves the position; the other readers reach the bytes through it, so a
 * damaged length field ends in a refusal instead of a read past the end. finish() then tells
 * whether the whole payload was consumed.
 */
#include "engine/data/vector/vector_artifact_cursor.h"

#include <bit>
#include <cstring>
#include <limits>

#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

// T has to be unsigned and the span at least sizeof(T) long, which the callers ensure by taking 4
// or 8 bytes. The cast comes before the shift so that high bytes are not shifted as int. Bytes 01
// 02 00 00 give 1 + 2 * 256 = 513.
template <class T>
T little_endian_of(std::span<const uint8_t> bytes) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

diagnostics::EngineError vector_artifact_loss(std::string message) {
  return diagnostics::EngineError::build(engine_codes::kDataLossVectorArtifact, std::move(message));
}

diagnostics::EngineResult<std::span<const uint8_t>> VectorArtifactCursor::take(uint64_t count, std::string_view label) {
  // Has to run before the sum below, which could otherwise wrap and pass as a small number.
  if (count > std::numeric_limits<size_t>::max() - position_)
    return std::unexpected(vector_artifact_loss("flat vector artifact " + std::string(label) + " length overflowed"));
  // Ending exactly at the payload's end is allowed: with 10 bytes and position 6, a count of 4
  // passes and 5 is refused. A refusal leaves the position where it was.
  if (position_ + count > payload_.size())
    return std::unexpected(
        vector_artifact_loss("flat vector artifact is truncated while reading " + std::string(label)));
  auto taken = payload_.subspan(position_, static_cast<size_t>(count));
  position_ += static_cast<size_t>(count);
  return taken;
}

diagnostics::EngineResult<uint8_t> VectorArtifactCursor::u8(std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(auto bytes, take(1, label));
  return bytes[0];
}

diagnostics::EngineResult<uint32_t> VectorArtifactCursor::u32(std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(auto bytes, take(4, label));
  return little_endian_of<uint32_t>(bytes);
}

diagnostics::EngineResult<uint64_t> VectorArtifactCursor::u64(std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(auto bytes, take(8, label));
  return little_endian_of<uint64_t>(bytes);
}

diagnostics::EngineResult<float> VectorArtifactCursor::f32(std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t bits, u32(label));
  // The bit pattern is taken as it is, so NaN and infinities come through here without an error.
  return std::bit_cast<float>(bits);
}

diagnostics::EngineResult<std::string> VectorArtifactCursor::text(std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t length, u32(label));
  MORVEX_ASSIGN_OR_RETURN(auto bytes, take(length, label));
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text))
    return std::unexpected(vector_artifact_loss("flat vector artifact " + std::string(label) + " is not valid UTF-8"));
  return text;
}

diagnostics::EngineResult<std::span<const uint8_t>> VectorArtifactCursor::bytes() {
  MORVEX_ASSIGN_OR_RETURN(uint32_t length, u32("metadata"));
  return take(length, "metadata");
}

diagnostics::EngineResult<core::BranchId> VectorArtifactCursor::branch_id(std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(auto bytes, take(16, label));
  core::BranchId::Bytes raw;
  std::memcpy(raw.data(), bytes.data(), raw.size());
  return core::BranchId(raw);
}

diagnostics::EngineResult<void> VectorArtifactCursor::expect_bytes(std::string_view expected) {
  MORVEX_ASSIGN_OR_RETURN(auto bytes, take(9, "magic"));
  // The length is compared first because memcmp would read past an expected text shorter than nine
  // bytes.
  if (expected.size() != bytes.size() || std::memcmp(bytes.data(), expected.data(), bytes.size()) != 0)
    return std::unexpected(vector_artifact_loss("flat vector artifact has invalid magic"));
  return {};
}

diagnostics::EngineResult<void> VectorArtifactCursor::finish() const {
  if (position_ != payload_.size()) return std::unexpected(vector_artifact_loss("flat vector artifact has trailing bytes"));
  return {};
}

}  // namespace morvex::engine::data::vector
