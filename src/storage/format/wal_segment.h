// The WAL segment header: the first 36 bytes of every WAL segment object,
// which tie the segment to its database and to the id in its object name.
// Frames (wal_frame.h) follow it back to back up to the end of the object.
//
// Segment header, integers little-endian:
//   offset 0   4   magic            "MVXA"
//   offset 4   4   version          u32, 1
//   offset 8   8   segment_id       u64, the id in the segment's object name
//   offset 16  16  database id      the owning database's id, verbatim
//   offset 32  4   header checksum  CRC-32 of bytes 0..31
//
// Versions 0, 2 and 3 are refused as pre-V1, higher ones as newer than 1.
// Pure functions; any thread may call them on its own buffers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::wal {

inline constexpr std::string_view kSegmentHeaderMagic = "MVXA";
inline constexpr uint32_t kSegmentHeaderVersion = 1;
inline constexpr size_t kSegmentHeaderBytes = 36;

// The 16-byte id of the database that owns the log.
using DatabaseIdBytes = std::array<uint8_t, 16>;

struct WalSegmentHeader {
  DatabaseIdBytes database_id{};
  uint64_t segment_id = 0;
  size_t header_len = kSegmentHeaderBytes;

  bool operator==(const WalSegmentHeader&) const = default;
};

// Clears `out` and writes the 36-byte header, checksum included.
void encode_wal_segment_header_into(uint64_t segment_id, const DatabaseIdBytes& database_id, Bytes& out);

// Reads the first 36 bytes (bytes after them are frames and not examined).
// When `expected_segment_id` is given, the stored id must equal it.
Result<WalSegmentHeader, FormatError> decode_wal_segment_header(ByteSpan bytes,
                                                                std::optional<uint64_t> expected_segment_id);

}  // namespace morvex::storage::format::wal
