// The damaged log bytes behind a refused durable open, when a WAL segment's
// damage is what its error chain ends in: which segment, at which offset,
// and what is wrong there. The engine puts it in the message a user reads,
// since the source chain itself only reaches the log.
//
// API:
//   wal_damage_cause(error)   the WAL damage below `error`, or none
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/api/storage_api_error.h"

namespace morvex::storage::api {

struct WalDamageCause {
  std::string segment;  // the segment's object name, "wal/<16 hex digits>"
  std::optional<uint64_t> offset;
  // The WAL's own account: "failed to read WAL segment bytes at <segment> offset <n>: <what>".
  std::string message;
};

std::optional<WalDamageCause> wal_damage_cause(const StorageApiError& error);

}  // namespace morvex::storage::api
