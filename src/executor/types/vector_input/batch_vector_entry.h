// One vector of "vector_batch_upsert": its key, its embedding (64-bit floats
// as given; the handler narrows them) and optional metadata (any JSON value,
// null giving none, held as a value tree holds it). A batch entry always
// carries its vector: there is no text to embed here. Read from buffered
// content (object form skips unknown keys such as `text` and refuses a
// repeated one; array form [key, vector] or [key, vector, metadata]); written
// as {"key":..,"vector":[..],"metadata":..}, `metadata` left out when none.
//
// API:
//   read_batch_vector_entry(content)     the entry or the reader's message
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::vector_input {

struct BatchVectorEntry {
  std::string key;
  std::vector<double> vector;
  std::optional<core::json::JsonContent> metadata;

  MORVEX_WRITTEN_PART_MEMBERS(BatchVectorEntry);
};

Result<BatchVectorEntry, core::json::JsonReadError> read_batch_vector_entry(const core::json::JsonContent& content);

}  // namespace morvex::executor::types::vector_input
