// The six point-write commands of the vector family and their body readers:
// "vector_upsert", "vector_update_metadata", "vector_update_embedding",
// "vector_delete", "vector_delete_by_filter" and "vector_delete_all". The
// readers shape values only: the handlers choose between `vector` and
// `text` (an empty `vector` counts as none), narrow the numbers to 32-bit
// floats, require object metadata and patches and refuse an empty filter.
// `vector` left out is empty; null is refused. `metadata` null is none,
// `patch` null is the JSON null. Held JSON values keep each key once, in
// byte order, the later repeat winning.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/vector_commands/vector_command_body.h"
#include "executor/types/vector_input/vector_metadata_filter.h"

namespace morvex::executor::types::vector_commands {

struct VectorUpsert : VectorScope {
  std::string collection;
  std::string key;
  std::vector<double> vector;
  std::optional<std::string> text;  // embedded with the collection's model in place of `vector`
  std::optional<core::json::JsonContent> metadata;
  MORVEX_COMMAND_MEMBERS(VectorUpsert);
};

struct VectorUpdateMetadata : VectorScope {
  std::string collection;
  std::string key;
  core::json::JsonContent patch;
  MORVEX_COMMAND_MEMBERS(VectorUpdateMetadata);
};

struct VectorUpdateEmbedding : VectorScope {
  std::string collection;
  std::string key;
  std::vector<double> vector;
  std::optional<std::string> text;
  MORVEX_COMMAND_MEMBERS(VectorUpdateEmbedding);
};

struct VectorDelete : VectorScope {
  std::string collection;
  std::string key;
  MORVEX_COMMAND_MEMBERS(VectorDelete);
};

struct VectorDeleteByFilter : VectorScope {
  std::string collection;
  vector_input::VectorMetadataFilter filter;
  MORVEX_COMMAND_MEMBERS(VectorDeleteByFilter);
};

struct VectorDeleteAll : VectorScope {
  std::string collection;
  MORVEX_COMMAND_MEMBERS(VectorDeleteAll);
};

}  // namespace morvex::executor::types::vector_commands
