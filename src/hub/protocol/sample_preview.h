// Example entries of a dataset as a card carries them, per data model (KV
// pairs, JSON values, vectors, events) and a sample of its branches. Read
// only inside a card; written to a JSON value, lists that are none left out
// and empty lists kept.
#pragma once

#include "core/date_time.h"
#include "core/json/record_members.h"
#include "hub/protocol/branch_name.h"

namespace morvex::hub::protocol {

struct KvSampleEntry {
  std::string key;
  std::string value_summary;

  MORVEX_RECORD_MEMBERS(KvSampleEntry);
};

struct JsonSampleEntry {
  std::string path;
  core::json::JsonContent example_value;  // any JSON value, null included; keys in byte order

  MORVEX_RECORD_MEMBERS(JsonSampleEntry);
};

struct VectorSampleEntry {
  std::string collection;
  uint32_t dimension = 0;
  core::json::JsonContent example_metadata = core::json::JsonContent::map({});  // always an object
  std::vector<double> vector_preview;  // its length is not compared with `dimension`

  MORVEX_RECORD_MEMBERS(VectorSampleEntry);
};

struct EventSampleEntry {
  std::string stream;
  core::DateTime timestamp;
  std::string event_summary;

  MORVEX_RECORD_MEMBERS(EventSampleEntry);
};

struct BranchSampleEntry {
  name::BranchName name;
  core::DateTime created;
  bool is_default = false;

  MORVEX_RECORD_MEMBERS(BranchSampleEntry);
};

struct SamplePreview {
  std::optional<std::vector<KvSampleEntry>> kv;
  std::optional<std::vector<JsonSampleEntry>> json;
  std::optional<std::vector<VectorSampleEntry>> vectors;
  std::optional<std::vector<EventSampleEntry>> events;
  std::optional<std::vector<BranchSampleEntry>> branches;

  // Fails only for a date-time RFC 3339 cannot hold, which no reader yields.
  Result<void, core::DateTimeError> check_writable() const;

  MORVEX_RECORD_MEMBERS(SamplePreview);
};

}  // namespace morvex::hub::protocol
