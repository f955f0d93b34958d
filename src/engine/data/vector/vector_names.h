// The validated texts of the vector model: VectorCollectionName (a collection
// inside a space) and VectorKey (one vector inside a collection), which rows
// are keyed by, and EmbeddingModelId (the model recorded for a collection).
// Names become key components behind a 16-bit length or as the key's tail.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

// The text rule shared by collection names, vector keys and metadata field
// names, first failure wins: empty (unless allowed) "<label> must not be
// empty"; over `limit` bytes "<label> is too long"; a 0x00 byte "<label>
// contains an unsupported control byte". Other control bytes pass.
diagnostics::EngineResult<void> validate_text_component(std::string_view text, size_t limit, bool allow_empty,
                                                        std::string_view code, std::string_view label);

// Immutable values; any thread.
class VectorCollectionName {
 public:
  static constexpr size_t kMaxBytes = 256;
  // Refuses, in this order: empty; over 256 bytes; a 0x00 byte; a leading
  // "_" (reserved); a "/" anywhere.
  static diagnostics::EngineResult<VectorCollectionName> create(std::string name);

  const std::string& as_str() const { return name_; }
  auto operator<=>(const VectorCollectionName&) const = default;

 private:
  explicit VectorCollectionName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

class VectorKey {
 public:
  static constexpr size_t kMaxBytes = 1024;
  // The empty key is valid. Refuses over 1,024 bytes, then a 0x00 byte.
  static diagnostics::EngineResult<VectorKey> create(std::string key);

  const std::string& as_str() const { return key_; }
  auto operator<=>(const VectorKey&) const = default;

 private:
  explicit VectorKey(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// Immutable value; any thread.
class EmbeddingModelId {
 public:
  static constexpr size_t kMaxBytes = 256;
  // Refuses, in this order: empty; over 256 bytes; a 0x00 or line-feed byte
  // (a carriage return or tab is kept).
  static diagnostics::EngineResult<EmbeddingModelId> create(std::string id);

  const std::string& as_str() const { return id_; }
  auto operator<=>(const EmbeddingModelId&) const = default;

 private:
  explicit EmbeddingModelId(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

// JSON readers: a string that passes the constructor; a refused text becomes
// the reader error "<code>: <message>", a non-string the type error.
Result<VectorCollectionName, core::json::JsonReadError> read_vector_collection_name(
    const core::json::JsonContent& value);
Result<EmbeddingModelId, core::json::JsonReadError> read_embedding_model_id(const core::json::JsonContent& value);

}  // namespace morvex::engine::data::vector
