// VectorEntry: one vector as the service reads it (key, embedding, metadata,
// revision), and VectorVersionedEntry: the same with the commit version and
// timestamp of the row version it was read from. Reads return them and
// similarity queries score them.
//
// Plain values; metadata trees are immutable and shared between copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/vector/vector_metadata.h"

namespace morvex::engine::data::vector {

struct VectorEntry {
  // May be empty.
  std::string key;
  std::vector<float> embedding;
  // Absent when the row stores none; an empty object stays an empty object.
  std::optional<VectorMetadata> metadata;
  uint64_t vector_revision = 0;
  bool operator==(const VectorEntry&) const = default;
};

struct VectorVersionedEntry {
  VectorEntry entry;
  core::CommitVersion version;
  core::Timestamp timestamp;
  bool operator==(const VectorVersionedEntry&) const = default;
};

}  // namespace morvex::engine::data::vector
