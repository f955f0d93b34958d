/*
 * Turns a commit record into checksummed log bytes and back. Writing has two routes to the same
 * layout: one encodes the payload into scratch buffers and copies it between the fixed fields, the
 * other measures the record first and then writes it straight into its final place. Reading has
 * two stages: the frame check proves length, checksums and kind, then the inner step decodes the
 * fields and rows. Creating and decoding a record share one rule, that each row agrees with the
 * record's version, branch and timestamp. No state is kept between calls.
 */
#include "storage/format/wal_record.h"

#include <algorithm>

#include "storage/format/crc32.h"

namespace morvex::storage::format::wal {

namespace {
constexpr std::string_view kRecordFormat = "wal_record";
// Names the length field in errors, so that a damaged length can be told from a damaged record
// body.
constexpr std::string_view kLenFormat = "wal_record_len";
constexpr uint64_t kMaxPayloadForU32Length = UINT32_MAX - kRecordHeaderBytes;  // 4,294,967,246
// Bytes from the record kind on: record kind 1, length checksum 4, version 8, branch 16, timestamp 8.
constexpr size_t kInnerFixedBytes = 37;
// The 37 bytes above plus 8 for committed_at, which sits between the commit timestamp and the
// payload.
constexpr size_t kInnerFixedBytesWithCommittedAt = 45;
}  // namespace

Result<void, FormatError> check_rows_match_record(const std::vector<StorageRow>& rows,
                                                  core::CommitVersion commit_version,
                                                  const core::BranchId& branch_id,
                                                  core::Timestamp commit_timestamp) {
  // Stops at the first mismatch. An empty list passes, so the row count has to be checked
  // elsewhere.
  for (const StorageRow& row : rows) {
    if (row.commit_version != commit_version) return std::unexpected(FormatError::invalid_value("commit_version"));
    if (row.physical_key.branch_id() != branch_id) return std::unexpected(FormatError::invalid_value("branch_id"));
    if (row.timestamp != commit_timestamp) return std::unexpected(FormatError::invalid_value("commit_timestamp"));
  }
  return {};
}

Result<WalRecord, FormatError> WalRecord::create(core::CommitVersion commit_version, core::BranchId branch_id,
                                                 core::Timestamp commit_timestamp, WalCommitPayload payload) {
  // Checked while the payload is still whole; the next line moves it into the record.
  MORVEX_TRY(check_rows_match_record(payload.rows(), commit_version, branch_id, commit_timestamp));
  return WalRecord(commit_version, branch_id, commit_timestamp, std::move(payload));
}

Result<void, FormatError> encode_wal_record_into_reusing(const WalRecord& record, Bytes& out,
                                                         Bytes& payload_scratch, Bytes& row_scratch) {
  out.clear();
  // A stored 0 reads back as "none": refuse rather than write a record that
  // decodes to something else.
  if (record.committed_at() && record.committed_at()->get() == 0)
    return std::unexpected(FormatError::invalid_value("committed_at"));
  MORVEX_TRY(encode_wal_commit_payload_into(record.payload(), payload_scratch, row_scratch));
  const size_t p = payload_scratch.size();
  // Keeps the cast below exact. A payload of 4,294,967,246 bytes gives the length 4,294,967,295,
  // the largest a u32 holds; one byte more would wrap to 0.
  if (p > kMaxPayloadForU32Length) return std::unexpected(FormatError::invalid_length(kRecordFormat));
  out.reserve(p + kRecordOverheadBytes);
  ByteWriter w(out);
  w.u32(static_cast<uint32_t>(p + kRecordHeaderBytes));
  w.u8(kRecordKind);
  w.u32(0);  // length checksum, patched below
  w.u64(record.commit_version().get());
  w.bytes(ByteSpan(record.branch_id().bytes()));
  w.u64(record.commit_timestamp().get());
  w.u64(record.committed_at() ? record.committed_at()->get() : 0);
  w.bytes(ByteSpan(payload_scratch));
  // The length checksum has to be in place before the record checksum is taken, because that one
  // covers bytes 5..8 too.
  w.patch_u32(5, crc32(ByteSpan(out).first(4)));
  // The span is taken before these four bytes are appended, so the checksum does not cover itself.
  // With a 100-byte payload it covers bytes 4..148 and lands at 149.
  w.u32(crc32(ByteSpan(out).subspan(4)));
  return {};
}

Result<WalRecordSize, FormatError> wal_record_size(const WalRecord& record) {
  // A stored 0 reads back as "none": refuse rather than write a record that
  // decodes to something else.
  if (record.committed_at() && record.committed_at()->get() == 0)
    return std::unexpected(FormatError::invalid_value("committed_at"));
  MORVEX_ASSIGN_OR_RETURN(const WalCommitPayloadSize payload, wal_commit_payload_size(record.payload()));
  if (payload.bytes > kMaxPayloadForU32Length) return std::unexpected(FormatError::invalid_length(kRecordFormat));
  return WalRecordSize{payload};
}

// Checks nothing itself: `size` must come from wal_record_size for this same, unchanged record.
// That call has already refused a committed_at of 0 and a length too large for the cast below.
void write_wal_record(const WalRecord& record, const WalRecordSize& size, uint8_t* at) {
  const auto length = static_cast<uint32_t>(size.payload.bytes + kRecordHeaderBytes);
  store_u32_le(at, length);
  at[4] = kRecordKind;
  store_u32_le(at + 5, crc32_of_u32_le(length));
  store_u64_le(at + 9, record.commit_version().get());
  std::copy_n(record.branch_id().bytes().begin(), 16, at + 17);
  store_u64_le(at + 33, record.commit_timestamp().get());
  store_u64_le(at + 41, record.committed_at() ? record.committed_at()->get() : 0);
  // The payload writer returns the position just past its last byte, which is where the record
  // checksum goes. All fields from the kind byte on are written by then, as the checksum reads
  // them back from the buffer.
  uint8_t* const end = write_wal_commit_payload(record.payload(), size.payload, at + kRecordHeaderBytes);
  store_u32_le(end, crc32(ByteSpan(at + 4, end)));
}

Result<void, FormatError> append_wal_record(const WalRecord& record, Bytes& out) {
  // Measured before `out` grows, so a refused record adds no bytes to it.
  MORVEX_ASSIGN_OR_RETURN(const WalRecordSize size, wal_record_size(record));
  const size_t start = out.size();
  out.resize(start + size.bytes());
  // The address is taken after the resize, which may have moved the buffer.
  write_wal_record(record, size, out.data() + start);
  return {};
}

Result<CheckedWalRecordFrame, FormatError> check_wal_record_frame(ByteSpan bytes) {
  const size_t len = bytes.size();
  // Up to 4 bytes the error asks for 5, enough to reach the kind byte; from 5 to 8 it asks for 9,
  // enough for the length checksum.
  if (len <= 4) return std::unexpected(FormatError::insufficient_bytes(kRecordFormat, 5, len));
  if (len < 9) return std::unexpected(FormatError::insufficient_bytes(kRecordFormat, 9, len));
  // The length's own checksum is tested before the length is trusted.
  uint32_t stored_len_crc = load_u32_le(bytes.data() + 5);
  uint32_t computed_len_crc = crc32_of_u32_le(load_u32_le(bytes.data()));
  if (stored_len_crc != computed_len_crc)
    return std::unexpected(FormatError::checksum_mismatch(kLenFormat, stored_len_crc, computed_len_crc));
  // Held in 64 bits so that adding 4 cannot wrap, even for a stored length of 4,294,967,295.
  const uint64_t record_len = load_u32_le(bytes.data());
  // Also keeps the `record_len - 4` below from going under zero.
  if (record_len < kMinRecordLength) return std::unexpected(FormatError::invalid_length(kLenFormat));
  if (len < record_len + 4) return std::unexpected(FormatError::insufficient_bytes(kRecordFormat, record_len + 4, len));
  // The stored length leaves out the trailing checksum, so it is also that checksum's offset. A
  // length of 149 means bytes 4..148 are covered, the checksum is at 149..152 and the record takes
  // 153 bytes.
  uint32_t stored_crc = load_u32_le(bytes.data() + record_len);
  uint32_t computed_crc = crc32(bytes.subspan(4, record_len - 4));
  if (stored_crc != computed_crc)
    return std::unexpected(FormatError::checksum_mismatch(kRecordFormat, stored_crc, computed_crc));
  // Looked at only after the checksum matched, so a damaged kind byte is reported as damage and
  // not as another format version. Kinds 1 and 3 pass; both keep the version and timestamp at the
  // offsets read below.
  uint8_t kind = bytes[4];
  if (kind == 0 || kind == 2) return std::unexpected(FormatError::pre_v1_format(kRecordFormat, kind));
  if (kind > kRecordKind) return std::unexpected(FormatError::future_format(kRecordFormat, kind, kRecordKind));
  if (record_len - 4 < kInnerFixedBytes) {
    return std::unexpected(FormatError::insufficient_bytes(kRecordFormat, kInnerFixedBytes, record_len - 4));
  }
  // Version and timestamp at their fixed offsets from the kind byte (5 and 29).
  return CheckedWalRecordFrame{core::CommitVersion(load_u64_le(bytes.data() + 9)),
                               core::Timestamp(load_u64_le(bytes.data() + 33)), static_cast<size_t>(record_len + 4)};
}

Result<DecodedWalRecord, FormatError> decode_wal_record(ByteSpan bytes) {
  // Runs first so that the inner step sees only bytes whose checksum matched.
  MORVEX_ASSIGN_OR_RETURN(const CheckedWalRecordFrame frame, check_wal_record_frame(bytes));
  // The inner part runs from the kind byte to the record checksum: the
  // record length less the length field before it and the checksum after.
  MORVEX_ASSIGN_OR_RETURN(WalRecord record, decode_wal_record_payload(bytes.subspan(4), frame.size - 8));
  return DecodedWalRecord{std::move(record), frame.size};
}

Result<WalRecord, FormatError> decode_wal_record_payload(ByteSpan bytes, size_t length) {
  // Offsets below count from the kind byte (record offset 4).
  // decode_wal_record guarantees both; a direct caller gets a shortfall.
  if (bytes.size() < length)
    return std::unexpected(FormatError::insufficient_bytes(kRecordFormat, length, bytes.size()));
  // Covers the kind byte and the fixed fields read below, the last of which ends at offset 37.
  if (length < kInnerFixedBytes)
    return std::unexpected(FormatError::insufficient_bytes(kRecordFormat, kInnerFixedBytes, length));
  ByteSpan inner = bytes.first(length);
  const uint8_t kind = inner[0];
  core::CommitVersion commit_version(load_u64_le(inner.data() + 5));
  core::BranchId::Bytes branch_bytes;
  std::copy_n(inner.data() + 13, branch_bytes.size(), branch_bytes.begin());
  core::BranchId branch_id(branch_bytes);
  core::Timestamp commit_timestamp(load_u64_le(inner.data() + 29));
  std::optional<core::Timestamp> committed_at;
  size_t payload_offset = kInnerFixedBytes;
  if (kind == kRecordKind) {
    // Kind 3 needs 8 bytes more than the check above asked for.
    if (length < kInnerFixedBytesWithCommittedAt) return std::unexpected(FormatError::invalid_length("committed_at"));
    uint64_t raw = load_u64_le(inner.data() + kInnerFixedBytes);
    if (raw != 0) committed_at = core::Timestamp(raw);
    payload_offset = kInnerFixedBytesWithCommittedAt;
  } else if (kind != kRecordKindLegacy) {
    // A direct caller may not have run the frame check, so unknown kinds are refused here as well.
    // Kind 1 skips both branches: its payload starts at 37 and committed_at stays none.
    if (kind == 0 || kind == 2) return std::unexpected(FormatError::pre_v1_format(kRecordFormat, kind));
    return std::unexpected(FormatError::future_format(kRecordFormat, kind, kRecordKind));
  }
  MORVEX_ASSIGN_OR_RETURN(std::vector<StorageRow> rows, decode_wal_commit_payload(inner.subspan(payload_offset)));
  MORVEX_TRY(check_rows_match_record(rows, commit_version, branch_id, commit_timestamp));
  // The row count was checked by the payload decoder.
  MORVEX_ASSIGN_OR_RETURN(WalCommitPayload payload, WalCommitPayload::create(std::move(rows)));
  // Uses the private constructor, since WalRecord::create would go through the rows a second time.
  WalRecord record(commit_version, branch_id, commit_timestamp, std::move(payload));
  record.set_committed_at(committed_at);
  return record;
}

}  // namespace morvex::storage::format::wal
