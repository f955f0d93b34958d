// The WAL tails earlier recoveries cut and kept under meta/wal-tail/, as an
// open finds them on disk. A kept tail stands for commits that were
// acknowledged and are not in the database, so every open reports one for as
// long as it is kept; only its removal clears that. Nothing about a kept
// tail is stored beside it: its name says where the cut began (segment and
// offset), its size how many bytes were cut, and a survey of its bytes
// counts the whole commits among them, the same count the cut reported.
//
// A free function over a backend that only reads; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"
#include "storage/backend/backend.h"
#include "storage/object.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::service {

struct KeptWalTail {
  uint64_t segment_id = 0;
  // Where the segment was cut.
  uint64_t offset = 0;
  // The kept object's size: the bytes cut.
  uint64_t bytes = 0;
  // Whole, checksummed commits among those bytes.
  uint64_t commits = 0;
  ObjectName object;

  bool operator==(const KeptWalTail&) const = default;
};

// The kept tail furthest along the log (highest segment id, then offset),
// which is the one the latest cut left; nullopt when none is kept. Names
// under meta/wal-tail/ of another shape are none of ours and are passed
// over, as is an object removed between the listing and its reading.
// Fails with List when the directory cannot be listed, Backend (Read) when
// the object cannot be read, UnexpectedObjectSize when it shrinks while it
// is read.
Result<std::optional<KeptWalTail>, WalServiceError> furthest_kept_wal_tail(const backend::Backend& backend);

}  // namespace morvex::storage::service
