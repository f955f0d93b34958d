// The records that carry vectors back to a client:
//   VectorData {embedding, metadata}          metadata left out when none
//   VectorVersionedData {key, data, version, timestamp, vector_revision}
//                                             a vector as read (point reads, samples, scans)
//   VectorMatch {key, score, metadata}        one hit of a similarity query
//   VectorBatchItemResult {vector_revision}   per item of a batch upsert or delete;
//                                             null when none, never left out
//   VectorBatchGetItemResult {found, value}   per item of a batch get; value null when none
// Each is written as compact text (members in the order above) or into a
// value tree (members in byte order), and read back from buffered content
// or a value tree, as an object (unknown members skipped, a repeated member
// refused) or an array (element p is field p; only the trailing metadata of
// VectorData and VectorMatch may be left off; nullable members must have
// their element). Readers check JSON types only: no dimension, range or
// metadata shape.
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/record_members.h"

namespace morvex::executor::types::vector {

struct VectorData {
  std::vector<float> embedding;                    // in dimension order
  std::optional<core::json::JsonContent> metadata;  // in value-tree form (see as_metadata)

  MORVEX_RECORD_MEMBERS(VectorData);
};

struct VectorVersionedData {
  std::string key;
  VectorData data;
  uint64_t version = 0;          // commit version of the write that produced the state read
  uint64_t timestamp = 0;        // that commit's timestamp, microseconds since the Unix epoch
  uint64_t vector_revision = 0;  // the key's revision at that state

  MORVEX_RECORD_MEMBERS(VectorVersionedData);
};

struct VectorMatch {
  std::string key;
  float score = 0.0f;  // higher is closer under the collection's metric
  std::optional<core::json::JsonContent> metadata;

  MORVEX_RECORD_MEMBERS(VectorMatch);
};

struct VectorBatchItemResult {
  std::optional<uint64_t> vector_revision;  // for an upsert, the key's new revision

  MORVEX_RECORD_MEMBERS(VectorBatchItemResult);
};

struct VectorBatchGetItemResult {
  bool found = false;
  std::optional<VectorVersionedData> value;

  MORVEX_RECORD_MEMBERS(VectorBatchGetItemResult);
};

// The data of "vector_matches" (and the matches of an index query): a JSON
// array of matches, anything else refused with "expected a sequence".
Result<std::vector<VectorMatch>, core::json::JsonReadError> read_vector_matches(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
// The items of "vector_sample_result" and "vector_scan_result".
Result<std::vector<VectorVersionedData>, core::json::JsonReadError> read_vector_versioned_items(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
void write_vector_matches(core::json::JsonWriter& writer, const std::vector<VectorMatch>& matches);
void write_vector_matches(core::json::JsonTreeWriter& writer, const std::vector<VectorMatch>& matches);

}  // namespace morvex::executor::types::vector
