// The chunked walk over a segment object and the in-memory segment decoder.
// Both read frames through one step function, so they agree on every rule.
#include "storage/service/wal_segment_reader.h"

#include <algorithm>

#include "storage/format/crc32.h"
#include "storage/format/wal_frame.h"

namespace morvex::storage::service {

namespace {

using format::FormatError;
constexpr std::string_view kEnvelope = "wal_record_envelope";

// One frame read from the bytes at hand: whole, incomplete with the number of
// bytes it needs from its start, or damaged. A whole frame at or below the
// skip version is checked but not decoded: it comes back as skipped.
struct FrameStep {
  std::optional<WalRecord> record;    // set when whole and decoded
  uint64_t needed = 0;                // incomplete: bytes needed; whole: the frame's size
  std::optional<FormatError> damage;  // set when the bytes are not a frame
  std::optional<format::wal::CheckedWalRecordFrame> skipped;  // whole, checked, at or below the skip version
};

Result<FrameStep, WalServiceError> step_frame(backend::ByteSpan available, std::string_view codec_id,
                                              uint64_t skip_through = 0) {
  const auto damaged = [](FormatError error) { return FrameStep{std::nullopt, 0, std::move(error), std::nullopt}; };
  if (available.size() < format::wal::kFrameHeaderBytes) return FrameStep{std::nullopt, format::wal::kFrameHeaderBytes, std::nullopt, std::nullopt};
  const uint32_t length = format::load_u32_le(available.data());
  if (length == 0) return damaged(FormatError::invalid_length(kEnvelope));
  const uint32_t stored = format::load_u32_le(available.data() + 4);
  const uint32_t computed = format::crc32(available.first(4));
  if (stored != computed) return damaged(FormatError::checksum_mismatch(kEnvelope, stored, computed));
  const uint64_t frame_size = format::wal::kFrameHeaderBytes + uint64_t{length};
  if (available.size() < frame_size) return FrameStep{std::nullopt, frame_size, std::nullopt, std::nullopt};
  if (codec_id != kWalIdentityCodec) return std::unexpected(WalServiceError::invalid_config("codec_id"));
  if (skip_through != 0) {
    auto checked = format::wal::check_wal_record_frame(available.subspan(format::wal::kFrameHeaderBytes, length));
    if (!checked.has_value()) return damaged(std::move(checked).error());
    if (checked->size != length) return damaged(FormatError::trailing_data("wal_record", length - checked->size));
    if (checked->commit_version.get() <= skip_through) return FrameStep{std::nullopt, frame_size, std::nullopt, *checked};
  }
  auto decoded = format::wal::decode_wal_record(available.subspan(format::wal::kFrameHeaderBytes, length));
  if (!decoded.has_value()) return damaged(std::move(decoded).error());
  if (decoded->size != length) return damaged(FormatError::trailing_data("wal_record", length - decoded->size));
  return FrameStep{std::move(decoded->record), frame_size, std::nullopt, std::nullopt};
}

// Header checks shared by the walk and the decoder, once 36 bytes are there.
Result<void, WalServiceError> check_header(backend::ByteSpan bytes, const DatabaseIdBytes& database_id,
                                           uint64_t segment_id, const ObjectName& object, WalOperation operation) {
  auto header = format::wal::decode_wal_segment_header(bytes, segment_id);
  if (!header.has_value()) return std::unexpected(WalServiceError::format(operation, object, std::move(header).error()));
  if (header->database_id != database_id) {
    return std::unexpected(WalServiceError::database_mismatch(object, segment_id));
  }
  return {};
}

}  // namespace

Result<bool, WalServiceError> ChunkedSegment::refill() {
  const uint64_t buffered_end = buffer_offset_ + buffer_.size();
  if (buffered_end >= object_size_) return false;
  // The unread tail (at most one unfinished frame) is read again with the
  // next chunk rather than copied over: one read into a buffer that is never
  // zeroed, and no copy of the chunk, which at open is the whole retained WAL.
  const uint64_t start = position_offset();
  const uint64_t length = (buffered_end - start) + std::min(object_size_ - buffered_end, chunk_bytes_);
  auto bytes = backend_->read_range_block(object_, start, length);
  if (!bytes.has_value()) {
    return std::unexpected(WalServiceError::backend(WalOperation::Read, object_, std::move(bytes).error()));
  }
  if (bytes->size() != length) {
    return std::unexpected(WalServiceError::unexpected_object_size(object_, object_size_, start + bytes->size()));
  }
  buffer_ = std::move(*bytes);
  buffer_offset_ = start;
  position_ = 0;
  return true;
}

Result<std::optional<WalTruncationFact>, WalServiceError> visit_segment_records(
    const backend::Backend& backend, const DatabaseIdBytes& database_id, uint64_t segment_id,
    const ObjectName& object, bool tolerate_torn_tail, std::string_view codec_id, const WalRecordVisitor& visitor,
    uint64_t skip_through, const WalFrameVisitor* skipped) {
  auto metadata = backend.object_metadata(object);
  if (!metadata.has_value()) {
    return std::unexpected(WalServiceError::backend(WalOperation::Read, object, std::move(metadata).error()));
  }
  ChunkedSegment reader(backend, object, metadata->size_bytes);

  for (;;) {
    auto header = format::wal::decode_wal_segment_header(reader.unread(), segment_id);
    if (header.has_value()) break;
    if (header.error().kind() == FormatError::Kind::InsufficientBytes) {
      MORVEX_ASSIGN_OR_RETURN(const bool more, reader.refill());
      if (more) continue;
    }
    return std::unexpected(WalServiceError::format(WalOperation::Read, object, std::move(header).error()));
  }
  MORVEX_TRY(check_header(reader.unread(), database_id, segment_id, object, WalOperation::Read));
  reader.advance(kWalSegmentHeaderBytes);

  while (reader.position_offset() < reader.object_size()) {
    MORVEX_ASSIGN_OR_RETURN(FrameStep step, step_frame(reader.unread(), codec_id, skip_through));
    if (step.skipped.has_value()) {
      if (skipped != nullptr) (*skipped)(*step.skipped);
      reader.advance(step.needed);
      continue;
    }
    if (step.damage.has_value()) {
      if (tolerate_torn_tail) {
        return WalTruncationFact{segment_id, reader.position_offset(), reader.object_size(), std::move(step.damage)};
      }
      return std::unexpected(
          WalServiceError::format_at(WalOperation::Read, object, reader.position_offset(), std::move(*step.damage)));
    }
    if (!step.record.has_value()) {
      MORVEX_ASSIGN_OR_RETURN(const bool more, reader.refill());
      if (more) continue;
      if (tolerate_torn_tail) {
        return WalTruncationFact{segment_id, reader.position_offset(), reader.object_size(), std::nullopt};
      }
      return std::unexpected(
          WalServiceError::format_at(WalOperation::Read, object, reader.position_offset(),
                                     FormatError::insufficient_bytes(kEnvelope, step.needed, reader.unread().size())));
    }
    if (visitor(std::move(*step.record)) == WalVisitControl::Stop) return std::nullopt;
    reader.advance(step.needed);
  }
  return std::nullopt;
}

Result<std::vector<WalRecord>, WalServiceError> decode_segment_bytes(const DatabaseIdBytes& database_id,
                                                                     uint64_t segment_id, const ObjectName& object,
                                                                     backend::ByteSpan bytes,
                                                                     std::string_view codec_id,
                                                                     WalOperation operation) {
  MORVEX_TRY(check_header(bytes, database_id, segment_id, object, operation));
  std::vector<WalRecord> records;
  backend::ByteSpan rest = bytes.subspan(kWalSegmentHeaderBytes);
  while (!rest.empty()) {
    MORVEX_ASSIGN_OR_RETURN(FrameStep step, step_frame(rest, codec_id));
    const uint64_t offset = bytes.size() - rest.size();
    if (step.damage.has_value()) {
      return std::unexpected(WalServiceError::format_at(operation, object, offset, std::move(*step.damage)));
    }
    if (!step.record.has_value()) {
      return std::unexpected(WalServiceError::format_at(
          operation, object, offset, FormatError::insufficient_bytes(kEnvelope, step.needed, rest.size())));
    }
    records.push_back(std::move(*step.record));
    rest = rest.subspan(step.needed);
  }
  return records;
}

}  // namespace morvex::storage::service
