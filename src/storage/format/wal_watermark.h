// The WAL watermark object ("meta/wal-watermark"): the highest commit version
// appended to the log when it was published, so recovery knows how far the
// log must reach even after segments below it were removed.
//
// Watermark, exactly 20 bytes, integers little-endian:
//   offset 0   4  magic                   "MVWW"
//   offset 4   4  version                 u32, 1 (no pre-V1 versions: 0 is "newer")
//   offset 8   8  highest_commit_version  u64, nonzero
//   offset 16  4  checksum                CRC-32 of bytes 0..15
//
// Pure functions; any thread may call them on its own buffers.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "core/version.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::wal_watermark {

inline constexpr std::string_view kMagic = "MVWW";
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kBytes = 20;

// Clears `out` and writes the 20-byte object. Version 0 cannot be read back,
// so it is refused here with the decoder's error (InvalidValue
// "highest_commit_version") rather than published.
Result<void, FormatError> encode_wal_watermark_into(core::CommitVersion highest_commit_version, Bytes& out);

Result<core::CommitVersion, FormatError> decode_wal_watermark(ByteSpan bytes);

}  // namespace morvex::storage::format::wal_watermark
