// The results of the vector reads that walk a whole collection: a page of
// keys after a cursor (the caller hands `next_cursor` back to get the next
// page) and an evenly spread sample together with the collection's total.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/data/vector/vector_entry.h"
#include "engine/data/vector/vector_names.h"

namespace morvex::engine::data::vector {

struct VectorListPage {
  // Ascending by bytes.
  std::vector<VectorKey> keys;
  // The page's last key, present exactly when `has_more` is true: the pager
  // of the executor relies on the two agreeing.
  std::optional<VectorKey> next_cursor;
  bool has_more = false;
  bool operator==(const VectorListPage&) const = default;
};

struct VectorSample {
  // Live vectors in the collection, whatever was sampled.
  uint64_t total = 0;
  // In key order, no entry twice.
  std::vector<VectorVersionedEntry> entries;
  bool operator==(const VectorSample&) const = default;
};

}  // namespace morvex::engine::data::vector
