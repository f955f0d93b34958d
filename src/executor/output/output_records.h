// The records the output module defines for itself: the remote origin of a
// database cloned from the dataset hub (answer of "remote_get") with its
// frontier entries, and the answer of "inference_unload". Each is written as
// one object, members in the order declared here, in compact text and into a
// value tree, from its description (output_records.cc). All three are read back from an object (undeclared keys
// skipped; the two remote-origin records refuse a repeated key, which only
// text read in its own order can hold) or from an array of the values in
// declaration order (the frontier entry's `local_version` may be left off).
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::output {

struct RemoteOriginFrontierInfo {
  std::string branch;
  std::string base;
  std::optional<uint64_t> local_version;  // left out when absent

  MORVEX_RECORD_MEMBERS(RemoteOriginFrontierInfo);
};

struct RemoteOriginInfo {
  std::string remote_url;
  std::string dataset;
  std::string branch;
  std::string manifest_hash;
  uint64_t fetched_at_micros = 0;  // microseconds since the Unix epoch
  std::vector<RemoteOriginFrontierInfo> base_frontier;

  MORVEX_RECORD_MEMBERS(RemoteOriginInfo);
};

struct InferenceUnloadResult {
  bool unloaded = false;  // at least one cached generation engine was removed

  // An object (other keys skipped) or [unloaded].
  MORVEX_RECORD_MEMBERS(InferenceUnloadResult);
};

}  // namespace morvex::executor::output
