// VectorMetadata: the JSON object stored with a vector (at most 16 MiB in
// compact form), and VectorMetadataPatch: the top-level members an update
// merges into it. Objects keep their members in byte order of their names
// (the value tree's order) and are written in that order.
//
// Immutable values sharing their tree; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

inline constexpr size_t kMaxVectorMetadataBytes = 16'777'216;

// A top-level member name: 1 to 1,024 bytes, no 0x00, no "." or "/".
// `engine_codes::kInvalidArgumentVectorMetadataField`.
diagnostics::EngineResult<void> validate_metadata_field(std::string_view name);

class VectorMetadata {
 public:
  // Refuses a non-object ("vector metadata must be a JSON object") and one
  // whose compact text exceeds 16,777,216 bytes
  // (`engine_codes::kInvalidArgumentVectorMetadataTooLarge`).
  static diagnostics::EngineResult<VectorMetadata> create(nlohmann::json value);

  const nlohmann::json& value() const { return *value_; }
  friend bool operator==(const VectorMetadata& a, const VectorMetadata& b);

 private:
  explicit VectorMetadata(std::shared_ptr<const nlohmann::json> value) : value_(std::move(value)) {}
  std::shared_ptr<const nlohmann::json> value_;
};

class VectorMetadataPatch {
 public:
  // A JSON object with at least one member, every name a valid field name,
  // within the metadata size limit.
  static diagnostics::EngineResult<VectorMetadataPatch> create(nlohmann::json value);

  // The members, as a JSON object.
  const nlohmann::json& members() const { return *members_; }

 private:
  explicit VectorMetadataPatch(std::shared_ptr<const nlohmann::json> members) : members_(std::move(members)) {}
  std::shared_ptr<const nlohmann::json> members_;
};

}  // namespace morvex::engine::data::vector
