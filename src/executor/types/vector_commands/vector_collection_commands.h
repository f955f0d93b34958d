// The five collection commands of the vector family and their body readers:
// "vector_create_collection", "vector_delete_collection",
// "vector_list_collections", "vector_collection_stats" and
// "vector_set_embedding_model". The readers shape values only: names, the
// dimension range and model ids are judged when the command runs. An absent
// `embedding_model` is none; an absent `force` is false (null refused).
#pragma once

#include "core/json/record_members.h"
#include "executor/types/vector_commands/vector_command_body.h"
#include "executor/types/vector_input/vector_distance_metric.h"

namespace morvex::executor::types::vector_commands {

struct VectorCreateCollection : VectorScope {
  std::string collection;
  uint64_t dimension = 0;
  vector_input::VectorDistanceMetric metric = vector_input::VectorDistanceMetric::cosine;
  std::optional<std::string> embedding_model;
  MORVEX_COMMAND_MEMBERS(VectorCreateCollection);
};

struct VectorDeleteCollection : VectorScope {
  std::string collection;
  bool force = false;  // delete a collection that still holds vectors, with them
  MORVEX_COMMAND_MEMBERS(VectorDeleteCollection);
};

struct VectorListCollections : VectorScope {
  MORVEX_COMMAND_MEMBERS(VectorListCollections);
};

struct VectorCollectionStats : VectorScope {
  std::string collection;
  MORVEX_COMMAND_MEMBERS(VectorCollectionStats);
};

struct VectorSetEmbeddingModel : VectorScope {
  std::string collection;
  std::string model;
  MORVEX_COMMAND_MEMBERS(VectorSetEmbeddingModel);
};

}  // namespace morvex::executor::types::vector_commands
