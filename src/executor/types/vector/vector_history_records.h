// A vector key's stored versions and the summaries of a space's collections:
//   VectorHistoryItem {key, data, version, timestamp, vector_revision,
//                      tombstone, committed_at}    one version, live or a tombstone
//   VectorHistoryResult {items}                    every version, newest first; the
//                                                  data of "vector_version_history",
//                                                  where null means no stored version
//   VectorCollectionInfo {name, dimension, metric, count, embedding_model}
//                                                  one item of "vector_collection_list"
// An absent optional member is left out, never written as null; on reading,
// a missing member and null both give none. Written as compact text
// (declaration order) or into a value tree (byte order); read back from
// buffered content or a value tree as an object (unknown members skipped,
// a repeated member refused) or an array (element p is field p; the array
// may end early only before an optional field, which then reads as none).
#pragma once

#include "core/json/record_members.h"
#include "engine/data/vector/vector_config.h"
#include "executor/types/vector/vector_value_records.h"

namespace morvex::executor::types::vector {

struct VectorHistoryItem {
  std::string key;
  std::optional<VectorData> data;  // none for a tombstone
  uint64_t version = 0;
  uint64_t timestamp = 0;                   // microseconds since the Unix epoch
  std::optional<uint64_t> vector_revision;  // none for a tombstone
  bool tombstone = false;
  std::optional<uint64_t> committed_at;  // wall-clock instant of the commit, when the timeline holds one

  MORVEX_RECORD_MEMBERS(VectorHistoryItem);
};

struct VectorHistoryResult {
  std::vector<VectorHistoryItem> items;

  MORVEX_RECORD_MEMBERS(VectorHistoryResult);
};

struct VectorCollectionInfo {
  std::string name;
  uint64_t dimension = 0;
  engine::data::vector::VectorDistanceMetric metric = engine::data::vector::VectorDistanceMetric::Cosine;
  uint64_t count = 0;                          // live vectors
  std::optional<std::string> embedding_model;  // none when no model is set

  MORVEX_RECORD_MEMBERS(VectorCollectionInfo);
};

// The data of "vector_version_history": null reads as none, anything else
// as a VectorHistoryResult; none is written as null.
Result<std::optional<VectorHistoryResult>, core::json::JsonReadError> read_optional_vector_history(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
void write_optional_vector_history(core::json::JsonWriter& writer, const std::optional<VectorHistoryResult>& history);
void write_optional_vector_history(core::json::JsonTreeWriter& writer,
                                   const std::optional<VectorHistoryResult>& history);

// The items of "vector_collection_list": a JSON array of collection records.
Result<std::vector<VectorCollectionInfo>, core::json::JsonReadError> read_vector_collection_infos(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::vector
