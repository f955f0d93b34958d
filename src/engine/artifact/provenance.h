// The remote-origin record: where a database cloned from the dataset hub came
// from (hub, dataset, branch, manifest, fetch time, and the head of every
// branch the manifest listed). It is stored as bare compact JSON text, without
// the family-and-version envelope of the other control rows, so the hub side
// and the engine read one plain text.
//
//   record   := {"record_version":u32,"remote_url":str,"dataset":str,"branch":str,
//                "manifest_hash":str,"fetched_at_micros":u64,"base_frontier":[entry*]}
//   entry    := {"branch":str,"base":str[,"local_version":u64]}
// Readers also take either as an array of its fields in that order, skip keys
// they do not know and refuse a key given twice. Only record version 1 is read.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::artifact {

inline constexpr uint32_t kRemoteOriginRecordVersion = 1;

struct RemoteOriginFrontierEntry {
  std::string branch;
  std::string base;
  // Reported back as stored; a clone writes every entry without one.
  std::optional<uint64_t> local_version;
  bool operator==(const RemoteOriginFrontierEntry&) const = default;
};

struct RemoteOrigin {
  uint32_t record_version = kRemoteOriginRecordVersion;
  std::string remote_url;
  std::string dataset;
  std::string branch;
  std::string manifest_hash;
  uint64_t fetched_at_micros = 0;
  std::vector<RemoteOriginFrontierEntry> base_frontier;
  bool operator==(const RemoteOrigin&) const = default;
};

std::vector<uint8_t> encode_remote_origin(const RemoteOrigin& origin);
// `engine_codes::kDataLossControlPlane` when the text does not read as a record or
// names another record version.
diagnostics::EngineResult<RemoteOrigin> decode_remote_origin(std::span<const uint8_t> bytes);

}  // namespace morvex::engine::artifact
