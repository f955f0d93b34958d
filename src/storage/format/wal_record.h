// The WAL record: one durable commit as the log stores it. Each record is
// wrapped in a frame (wal_frame.h) and appended to a WAL segment.
//
// WAL record as written (kind 3), P = encoded commit payload length, P + 53
// bytes in all, integers little-endian:
//   offset 0      4  record length     u32, P + 49 (the trailing checksum excluded)
//   offset 4      1  record kind       3
//   offset 5      4  length checksum   CRC-32 of bytes 0..3
//   offset 9      8  commit_version    u64
//   offset 17     16 branch_id         the branch id's 16 bytes
//   offset 33     8  commit_timestamp  u64
//   offset 41     8  committed_at      u64, 0 = none
//   offset 49     P  commit payload    wal_commit_payload.h
//   offset 49+P   4  record checksum   CRC-32 of bytes 4 .. 48+P (kind byte to
//                                      end of payload, length checksum included)
// Kind 1 is still read: the same without committed_at (payload at 41, record
// length P + 41). Kinds 0 and 2 are pre-V1; kinds above 3 are newer.
//
// Pure functions and plain values; any thread may use them on its own buffers.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/wal_commit_payload.h"

namespace morvex::storage::format::wal {

inline constexpr uint8_t kRecordKindLegacy = 1;
inline constexpr uint8_t kRecordKind = 3;
// Bytes of a kind-3 record besides its payload: 49 before it, 4 after it.
inline constexpr size_t kRecordHeaderBytes = 49;
inline constexpr size_t kRecordOverheadBytes = 53;
// The smallest record length a decoder accepts.
inline constexpr uint32_t kMinRecordLength = 116;

// One durable commit: every row carries the record's commit version, branch
// id (in its physical key) and commit timestamp.
class WalRecord {
 public:
  // committed_at starts as none. InvalidValue naming the first broken field
  // ("commit_version", "branch_id", "commit_timestamp") of the first
  // mismatching row.
  static Result<WalRecord, FormatError> create(core::CommitVersion commit_version, core::BranchId branch_id,
                                               core::Timestamp commit_timestamp, WalCommitPayload payload);

  core::CommitVersion commit_version() const { return commit_version_; }
  const core::BranchId& branch_id() const { return branch_id_; }
  core::Timestamp commit_timestamp() const { return commit_timestamp_; }
  // Stored as 0 for none, so the instant 0 cannot be stored (the encoder refuses it).
  std::optional<core::Timestamp> committed_at() const { return committed_at_; }
  void set_committed_at(std::optional<core::Timestamp> committed_at) { committed_at_ = committed_at; }
  const WalCommitPayload& payload() const { return payload_; }
  WalCommitPayload into_payload() && { return std::move(payload_); }

  bool operator==(const WalRecord&) const = default;

 private:
  // The decoder has already checked the invariant.
  friend Result<WalRecord, FormatError> decode_wal_record_payload(ByteSpan bytes, size_t length);

  WalRecord(core::CommitVersion commit_version, core::BranchId branch_id, core::Timestamp commit_timestamp,
            WalCommitPayload payload)
      : commit_version_(commit_version), branch_id_(branch_id), commit_timestamp_(commit_timestamp),
        payload_(std::move(payload)) {}

  core::CommitVersion commit_version_;
  core::BranchId branch_id_;
  core::Timestamp commit_timestamp_;
  std::optional<core::Timestamp> committed_at_;
  WalCommitPayload payload_;
};

// The invariant between a record's fields and its rows, as WalRecord::create
// and the decoder check it.
Result<void, FormatError> check_rows_match_record(const std::vector<StorageRow>& rows,
                                                  core::CommitVersion commit_version,
                                                  const core::BranchId& branch_id,
                                                  core::Timestamp commit_timestamp);

// Clears `out` and writes exactly one kind-3 record (P + 53 bytes), encoding
// the payload through the two scratch buffers. All three buffers are the
// caller's and are reused from call to call, so a warmed-up append path does
// not allocate. On error `out` is unspecified.
Result<void, FormatError> encode_wal_record_into_reusing(const WalRecord& record, Bytes& out,
                                                         Bytes& payload_scratch, Bytes& row_scratch);

// Appends one kind-3 record after what `out` holds, its payload and rows
// encoded in place: the bytes encode_wal_record_into_reusing writes, without
// the copies through its scratch buffers. On error `out` is unspecified.
Result<void, FormatError> append_wal_record(const WalRecord& record, Bytes& out);

// The encoded size of a kind-3 record: its payload's plus 53 bytes.
struct WalRecordSize {
  WalCommitPayloadSize payload;
  size_t bytes() const { return payload.bytes + kRecordOverheadBytes; }
};
// Refuses what append_wal_record refuses, in the same order.
Result<WalRecordSize, FormatError> wal_record_size(const WalRecord& record);
// Writes the record into exactly `size.bytes()` bytes at `at` (`size` from
// wal_record_size), its checksums taken once over the final bytes.
void write_wal_record(const WalRecord& record, const WalRecordSize& size, uint8_t* at);

struct DecodedWalRecord {
  WalRecord record;
  // Bytes the record occupies from bytes[0]: record length + 4.
  size_t size;
};

// Decodes the record that starts at bytes[0]; bytes after it are not examined.
Result<DecodedWalRecord, FormatError> decode_wal_record(ByteSpan bytes);

// The commit version of the record that starts at bytes[0] and the bytes it
// occupies, after the same length, checksum and kind checks as
// decode_wal_record, without decoding its rows: a reader skipping records it
// does not need still finds a damaged one.
struct CheckedWalRecordFrame {
  core::CommitVersion commit_version;
  core::Timestamp commit_timestamp;
  size_t size;
};
Result<CheckedWalRecordFrame, FormatError> check_wal_record_frame(ByteSpan bytes);

// The inner step of decode_wal_record: `bytes` start at the kind byte and
// `length` is the record length - 4 (kind byte up to the end of the payload).
Result<WalRecord, FormatError> decode_wal_record_payload(ByteSpan bytes, size_t length);

}  // namespace morvex::storage::format::wal
