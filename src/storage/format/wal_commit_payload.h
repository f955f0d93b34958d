// The WAL commit payload: the rows of one durable commit, each in the
// stored-row encoding, carried inside a WAL record (wal_record.h).
//
// Commit payload, integers little-endian, at most 64 MiB in all:
//   offset 0   4  magic      "MVCP"
//   offset 4   4  version    u32, 1 (0 is pre-V1)
//   offset 8   4  row_count  u32, 1..=4096
//   offset 12  .. rows       row_count times: u32 row_len (1..=16 MiB), then
//                            row_len bytes holding one stored row
// Nothing follows the last row.
//
// Pure functions and an immutable value; any thread may use them on its own buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format::wal {

inline constexpr std::string_view kCommitPayloadMagic = "MVCP";
inline constexpr uint32_t kCommitPayloadVersion = 1;
inline constexpr uint32_t kMaxCommitRows = 4096;
inline constexpr uint32_t kMaxCommitRowBytes = 16u * 1024 * 1024;
inline constexpr size_t kMaxCommitPayloadBytes = 64u * 1024 * 1024;

// The rows of one commit, in the order the commit supplied them (neither
// sorted nor deduplicated here); always 1 to 4096 rows.
class WalCommitPayload {
 public:
  // InvalidValue "row_count" for no rows, InvalidLength "row_count" above 4096.
  static Result<WalCommitPayload, FormatError> create(std::vector<StorageRow> rows);

  const std::vector<StorageRow>& rows() const { return rows_; }
  std::vector<StorageRow> into_rows() && { return std::move(rows_); }

  bool operator==(const WalCommitPayload&) const = default;

 private:
  explicit WalCommitPayload(std::vector<StorageRow> rows) : rows_(std::move(rows)) {}

  std::vector<StorageRow> rows_;
};

// Checks the row count as WalCommitPayload::create does.
Result<void, FormatError> validate_commit_row_count(size_t row_count);

// Clears `out` and writes the encoded payload; `row_scratch` receives each
// row's stored encoding before it is copied. Both buffers are the caller's,
// reused across calls. On error `out` is unspecified.
Result<void, FormatError> encode_wal_commit_payload_into(const WalCommitPayload& payload, Bytes& out,
                                                         Bytes& row_scratch);

// Appends the encoded payload after what `out` holds, each row encoded in
// place: the same bytes as encode_wal_commit_payload_into without its two
// copies. On error `out` is unspecified.
Result<void, FormatError> append_wal_commit_payload(const WalCommitPayload& payload, Bytes& out);

// The encoded size of a payload, and whether any of its user keys holds a
// zero byte (which the key encoding escapes).
struct WalCommitPayloadSize {
  size_t bytes = 0;
};
// Refuses what append_wal_commit_payload refuses, in the same order.
Result<WalCommitPayloadSize, FormatError> wal_commit_payload_size(const WalCommitPayload& payload);
// Writes the payload into exactly `size.bytes` bytes at `at` (`size` from
// wal_commit_payload_size); returns their end.
uint8_t* write_wal_commit_payload(const WalCommitPayload& payload, const WalCommitPayloadSize& size, uint8_t* at);

// The rows of an encoded payload that spans `bytes` exactly.
Result<std::vector<StorageRow>, FormatError> decode_wal_commit_payload(ByteSpan bytes);

}  // namespace morvex::storage::format::wal
