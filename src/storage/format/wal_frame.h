// The WAL frame ("wal_record_envelope"): what a WAL segment holds back to
// back after its header, one frame per record. The frame's own checksum
// covers only its length, so a reader can tell a torn or zeroed tail from a
// plausible length before trusting it; the record inside carries the rest.
//
// Frame, 8 + L bytes, integers little-endian:
//   offset 0  4  frame length L         u32, 1..=4,294,967,295
//   offset 4  4  frame length checksum  CRC-32 of bytes 0..3
//   offset 8  L  frame payload          exactly one encoded WAL record
//
// Pure functions; any thread may call them on its own buffers.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/wal_record.h"

namespace morvex::storage::format::wal {

inline constexpr size_t kFrameHeaderBytes = 8;

// Clears `out` and writes one frame around `record_bytes` (an encoded
// record), reserving its final size once. InvalidLength
// "wal_record_envelope" for empty input or input of 2^32 bytes or more.
Result<void, FormatError> encode_wal_record_envelope_bytes_into(ByteSpan record_bytes, Bytes& out);

// Clears `out` and writes the frame of `record` in one pass: the bytes of
// encode_wal_record_into_reusing followed by
// encode_wal_record_envelope_bytes_into, with the record encoded in place
// rather than copied into the frame. Fails as the record encoder does.
Result<void, FormatError> encode_wal_frame_into(const WalRecord& record, Bytes& out);
// The same frame appended after what `out` holds (a batch of frames). On
// error the bytes after the original end are unspecified.
Result<void, FormatError> append_wal_frame(const WalRecord& record, Bytes& out);

struct DecodedWalFrame {
  WalRecord record;
  // Bytes the frame occupies from bytes[0]: 8 + L.
  size_t size;
};

// Decodes the frame that starts at bytes[0] (the rest of a segment may
// follow). Refuses, in this order: a length field cut short
// (InsufficientBytes "wal_record_envelope"), length 0 (InvalidLength
// "wal_record_envelope"), a length checksum cut short or wrong
// (InsufficientBytes / ChecksumMismatch "wal_record_envelope"), fewer than
// 8 + L bytes (InsufficientBytes "wal_record_envelope"), any error of the
// record inside, and a record shorter than L (TrailingData "wal_record").
Result<DecodedWalFrame, FormatError> decode_wal_frame(ByteSpan bytes);

}  // namespace morvex::storage::format::wal
