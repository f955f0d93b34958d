// The entries of the JSON-document batch commands: BatchJsonEntry
// {key, path, value} of "json_batch_set", BatchJsonGetEntry {key, path} of
// "json_batch_get" and BatchJsonDeleteEntry {key, path} of
// "json_batch_delete". They live only inside command bodies: read from
// buffered content (object form skips unknown keys and refuses a repeated
// field; array form holds every field, in order), never from a value tree.
// `value` keeps the JSON value as given (null is the JSON null). Written
// (inside a command's compact text) as objects with every field, in
// declaration order; `value` keeps the members' order as read.
//
// API:
//   read_batch_json_entry(content) / read_batch_json_get_entry(content) /
//   read_batch_json_delete_entry(content)
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::json {

struct BatchJsonEntry {
  std::string key;
  std::string path;
  core::json::JsonContent value;

  MORVEX_WRITTEN_PART_MEMBERS(BatchJsonEntry);
};

// A document and a path: the read and delete entries share one shape.
struct BatchJsonTarget {
  std::string key;
  std::string path;

  MORVEX_WRITTEN_PART_MEMBERS(BatchJsonTarget);
};
struct BatchJsonGetEntry : BatchJsonTarget {
  friend bool operator==(const BatchJsonGetEntry&, const BatchJsonGetEntry&) = default;
};
struct BatchJsonDeleteEntry : BatchJsonTarget {
  friend bool operator==(const BatchJsonDeleteEntry&, const BatchJsonDeleteEntry&) = default;
};

Result<BatchJsonEntry, core::json::JsonReadError> read_batch_json_entry(const core::json::JsonContent& content);
Result<BatchJsonGetEntry, core::json::JsonReadError> read_batch_json_get_entry(const core::json::JsonContent& content);
Result<BatchJsonDeleteEntry, core::json::JsonReadError> read_batch_json_delete_entry(
    const core::json::JsonContent& content);

}  // namespace morvex::executor::types::json
