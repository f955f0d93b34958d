// VectorUpsertEntry: one item of a batch upsert, already validated.
#pragma once

#include <optional>

#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_names.h"

namespace morvex::engine::data::vector {

struct VectorUpsertEntry {
  VectorKey key;
  VectorEmbedding embedding;
  std::optional<VectorMetadata> metadata;
};

}  // namespace morvex::engine::data::vector
