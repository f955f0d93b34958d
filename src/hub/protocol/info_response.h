// The hub's server info (/v1/info): protocol revision, server software, hash
// algorithm, size limits, served content types and whether telemetry intake
// is open. Unknown keys are skipped so a hub may add members.
#pragma once

#include "core/json/record_members.h"
#include "hub/protocol/hash_algorithm.h"

namespace morvex::hub::protocol {

struct InfoResponse {
  std::string protocol_version;
  std::string server_implementation;
  std::string server_version;
  HashAlgorithm hash_algorithm = HashAlgorithm::blake3;
  uint64_t max_object_size_bytes = 0;
  uint64_t max_manifest_size_bytes = 0;
  uint64_t max_dataset_size_bytes = 0;
  std::vector<std::string> supported_object_content_types;
  bool telemetry_endpoint_enabled = false;

  // A hub answer's body: exactly one JSON value, at most 127 levels deep.
  static Result<InfoResponse, core::json::JsonReadError> read(std::string_view body);

  MORVEX_RECORD_MEMBERS(InfoResponse);
};

}  // namespace morvex::hub::protocol
