// HubInfo: the data of a hub_info result, what the hub says of itself. The
// command surface's own copy of the hub's server info: the hash algorithm is
// free text here, so a record from a host or an IPC peer keeps whatever
// algorithm it names. Written as compact text (declaration order) or a value
// tree, read from either as an object (unknown keys skipped, a repeated one
// refused) or an array of all nine values.
#pragma once

#include <array>

#include "core/json/record_members.h"

namespace morvex::executor::types::hub {

struct HubInfo {
  std::string protocol_version;
  std::string server_implementation;
  std::string server_version;
  std::string hash_algorithm;
  uint64_t max_object_size_bytes = 0;
  uint64_t max_manifest_size_bytes = 0;
  uint64_t max_dataset_size_bytes = 0;
  std::vector<std::string> supported_object_content_types;
  bool telemetry_endpoint_enabled = false;

  MORVEX_RECORD_MEMBERS(HubInfo);
};

}  // namespace morvex::executor::types::hub
