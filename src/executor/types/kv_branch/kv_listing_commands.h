// The records of the four KV commands that read many keys of one space
// ("kv_list", "kv_scan", "kv_count", "kv_sample"), their body readers and
// their written form. Every field is optional: a body may give any subset
// of its fields in the object form, or from none up to all of them by
// position in the array form, null standing for absent. Empty byte strings
// read well; the handlers refuse them when the command runs.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct KvList {
  static constexpr std::string_view kTag = "kv_list";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::optional<common::Bytes> prefix;
  std::optional<common::Bytes> cursor;  // listing continues strictly after this key
  std::optional<uint64_t> limit;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;

  MORVEX_COMMAND_MEMBERS(KvList);
};

struct KvScan {
  static constexpr std::string_view kTag = "kv_scan";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::optional<common::Bytes> start;  // inclusive
  std::optional<uint64_t> limit;

  MORVEX_COMMAND_MEMBERS(KvScan);
};

struct KvCount {
  static constexpr std::string_view kTag = "kv_count";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::optional<common::Bytes> prefix;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;

  MORVEX_COMMAND_MEMBERS(KvCount);
};

struct KvSample {
  static constexpr std::string_view kTag = "kv_sample";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::optional<common::Bytes> prefix;
  std::optional<uint64_t> count;  // the handler's default is 10

  MORVEX_COMMAND_MEMBERS(KvSample);
};

}  // namespace morvex::executor::types::kv_branch
