// Where a cloned database came from: the hub, dataset and branch, the
// manifest cloned, when it was fetched and the head commit of each branch the
// manifest listed. Written into the new database as its remote-origin record,
// the one the executor's remote-origin query reports. The database is open
// only while the record is written, and closed before the call returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "engine/api/database.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/manifest.h"
#include "hub/remote_ref_error.h"

namespace morvex::hub::clone {

using FetchTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct FrontierEntry {
  std::string branch;
  std::string head_commit;
  std::optional<uint64_t> local_version;  // always absent at a clone
  bool operator==(const FrontierEntry&) const = default;
};

struct RemoteTrackingRef {
  std::string hub_url;  // without user information or a trailing `/`
  std::string dataset;
  std::string branch;
  protocol::Hash manifest_hash;
  std::vector<FrontierEntry> frontier;  // one per manifest branch, in its order
  FetchTime fetched_at;

  static RemoteTrackingRef for_clone(std::string hub_url, std::string dataset, std::string branch,
                                     const protocol::Manifest& manifest, protocol::Hash manifest_hash,
                                     FetchTime fetched_at);
};

// Microseconds since the Unix epoch, truncated toward zero; 0 before it.
uint64_t fetched_at_micros(FetchTime fetched_at);

// NoDatabase when the path cannot be examined or held no database (the open
// then made an empty one there); DatabaseOperation with the engine's code.
Result<std::unique_ptr<engine::api::Database>, RemoteRefError> open_database(const std::filesystem::path& path);

Result<void, RemoteRefError> write_remote_tracking_ref(const std::filesystem::path& path, const RemoteTrackingRef& ref);

}  // namespace morvex::hub::clone
