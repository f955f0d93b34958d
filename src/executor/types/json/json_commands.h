// The records of the sixteen JSON-document commands and their body readers.
// A record holds exactly the command's fields; an optional field left out
// (or given null) stays absent and the handler applies the session default.
// Bodies are read in text order: each value is judged when its key is met,
// so an ill-typed value is reported before a later unknown key and before any
// missing field. `value` keeps the JSON value as given (null is the JSON
// null); ids, paths and names are judged only when the command runs.
//
// A JSON value keeps its members in the order read, so the owner reads back
// exactly the record the client holds.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/json/batch_inputs.h"
#include "executor/types/json/json_index_records.h"

namespace morvex::executor::types::json {

// `branch` and `space`, which lead every command of the family.
struct JsonScope {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  friend bool operator==(const JsonScope&, const JsonScope&) = default;
};

struct JsonSet : JsonScope {
  std::string key;
  std::string path;
  core::json::JsonContent value;
  MORVEX_COMMAND_MEMBERS(JsonSet);
};

struct JsonGet : JsonScope {
  std::string key;
  std::string path;
  std::optional<uint64_t> as_of;       // a commit timestamp
  std::optional<uint64_t> as_of_time;  // a wall-clock instant, microseconds since the Unix epoch
  MORVEX_COMMAND_MEMBERS(JsonGet);
};

struct JsonDelete : JsonScope {
  std::string key;
  std::string path;
  MORVEX_COMMAND_MEMBERS(JsonDelete);
};

struct JsonKeyFields : JsonScope {
  std::string key;
  friend bool operator==(const JsonKeyFields&, const JsonKeyFields&) = default;
};
struct JsonHistory : JsonKeyFields {
  MORVEX_COMMAND_MEMBERS(JsonHistory);
};
struct JsonExists : JsonKeyFields {
  MORVEX_COMMAND_MEMBERS(JsonExists);
};

struct JsonBatchExists : JsonScope {
  std::vector<std::string> keys;
  MORVEX_COMMAND_MEMBERS(JsonBatchExists);
};

struct JsonBatchSet : JsonScope {
  std::vector<BatchJsonEntry> entries;
  MORVEX_COMMAND_MEMBERS(JsonBatchSet);
};

struct JsonBatchGet : JsonScope {
  std::vector<BatchJsonGetEntry> entries;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;
  MORVEX_COMMAND_MEMBERS(JsonBatchGet);
};

struct JsonBatchDelete : JsonScope {
  std::vector<BatchJsonDeleteEntry> entries;
  MORVEX_COMMAND_MEMBERS(JsonBatchDelete);
};

struct JsonList : JsonScope {
  std::optional<std::string> prefix;
  std::optional<std::string> cursor;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;
  MORVEX_COMMAND_MEMBERS(JsonList);
};

struct JsonScan : JsonScope {
  std::optional<std::string> start;
  std::optional<uint64_t> limit;
  MORVEX_COMMAND_MEMBERS(JsonScan);
};

struct JsonCount : JsonScope {
  std::optional<std::string> prefix;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;
  MORVEX_COMMAND_MEMBERS(JsonCount);
};

struct JsonSample : JsonScope {
  std::optional<std::string> prefix;
  std::optional<uint64_t> count;
  MORVEX_COMMAND_MEMBERS(JsonSample);
};

struct JsonCreateIndex : JsonScope {
  std::string name;
  std::string field_path;
  JsonIndexType index_type = JsonIndexType::numeric;
  MORVEX_COMMAND_MEMBERS(JsonCreateIndex);
};

struct JsonDropIndex : JsonScope {
  std::string name;
  MORVEX_COMMAND_MEMBERS(JsonDropIndex);
};

struct JsonListIndexes : JsonScope {
  MORVEX_COMMAND_MEMBERS(JsonListIndexes);
};

}  // namespace morvex::executor::types::json
