// Reading the WAL watermark object "meta/wal-watermark" (its bytes:
// format/wal_watermark.h). A missing watermark is normal (nothing rotated or
// closed yet); an unreadable one only weakens the detection of lost WAL, so it
// is a warning, never a failed open.
//
// Free functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"
#include "storage/backend/backend.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::service {

using format::Bytes;

inline constexpr std::string_view kUnreadableWatermarkWarning =
    "WAL segment-loss watermark is unreadable; deletion detection degraded to non-detection for this open";

// The highest commit version the watermark attests, or none when the object
// is missing or does not decode (then one warning naming the object and the
// format error). Another read failure is Backend with operation Open.
Result<std::optional<uint64_t>, WalServiceError> read_wal_watermark(const backend::Backend& backend);

// The 20 bytes of a watermark for `highest_commit_version` (nonzero).
Bytes wal_watermark_bytes(uint64_t highest_commit_version);

}  // namespace morvex::storage::service
