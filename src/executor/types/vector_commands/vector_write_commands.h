// The six point-write commands of the vector family and their body readers:
// "vector_upsert", "vector_update_metadata", "vector_update_embedding",
// "vector_delete", "vector_delete_by_filter" and "vector_delete_all". The
// readers shape values only: the handlers choose between `vector` and
// `text` (an empty `vector` counts as none), narrow the numbers to 32-bit
// floats, require object metadata and patches and refuse an empty filter.
// `vector` left out is empty; null is refused. `metadata` null is none,
// `patch` null is the JSON null. Held JSON values keep each key once, in
// byte order, the later repeat winning.
//
// API:
//   VectorUpsert, VectorUpdateMetadata, VectorUpdateEmbedding, VectorDelete,
//   VectorDeleteByFilter, VectorDeleteAll
//   read_vector_<command>(body)      body: the command's map or sequence, without the tag
//   record.serialize(writer)         the whole command object (see vector_command_body.h)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_writer.h"
#include "executor/types/vector_commands/vector_command_body.h"
#include "executor/types/vector_input/vector_metadata_filter.h"

namespace morvex::executor::types::vector_commands {

struct VectorUpsert : VectorScope {
  std::string collection;
  std::string key;
  std::vector<double> vector;
  std::optional<std::string> text;  // embedded with the collection's model in place of `vector`
  std::optional<core::json::JsonContent> metadata;
  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const VectorUpsert&, const VectorUpsert&) = default;
};

struct VectorUpdateMetadata : VectorScope {
  std::string collection;
  std::string key;
  core::json::JsonContent patch;
  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const VectorUpdateMetadata&, const VectorUpdateMetadata&) = default;
};

struct VectorUpdateEmbedding : VectorScope {
  std::string collection;
  std::string key;
  std::vector<double> vector;
  std::optional<std::string> text;
  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const VectorUpdateEmbedding&, const VectorUpdateEmbedding&) = default;
};

struct VectorDelete : VectorScope {
  std::string collection;
  std::string key;
  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const VectorDelete&, const VectorDelete&) = default;
};

struct VectorDeleteByFilter : VectorScope {
  std::string collection;
  vector_input::VectorMetadataFilter filter;
  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const VectorDeleteByFilter&, const VectorDeleteByFilter&) = default;
};

struct VectorDeleteAll : VectorScope {
  std::string collection;
  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const VectorDeleteAll&, const VectorDeleteAll&) = default;
};

VectorReadResult<VectorUpsert> read_vector_upsert(const core::json::JsonContent& body);
VectorReadResult<VectorUpdateMetadata> read_vector_update_metadata(const core::json::JsonContent& body);
VectorReadResult<VectorUpdateEmbedding> read_vector_update_embedding(const core::json::JsonContent& body);
VectorReadResult<VectorDelete> read_vector_delete(const core::json::JsonContent& body);
VectorReadResult<VectorDeleteByFilter> read_vector_delete_by_filter(const core::json::JsonContent& body);
VectorReadResult<VectorDeleteAll> read_vector_delete_all(const core::json::JsonContent& body);

}  // namespace morvex::executor::types::vector_commands
