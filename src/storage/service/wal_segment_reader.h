// Reading WAL segments back: the chunked reader behind a walk, the walk that
// hands each record to a visitor and reports a torn tail, and the decoder of
// a whole segment held in memory (used by repair and by retention).
//
// A frame whose length is zero or whose length checksum is wrong is damage,
// never an unfinished write: it is checked as soon as the 8 frame-header
// bytes are there, before the walk asks whether the body is complete. In the
// newest segment a power cut leaves exactly such damage (unsynced pages lost,
// zeroed or kept out of order), so a tolerant walk ends there too, but its
// truncation fact carries the damage: recovery surveys what follows it
// (wal_tail_survey.h) and cuts the log there only when those bytes may never
// have been synced (the rule is in lifecycle/recovery/recovery_wal.h),
// keeping the cut bytes.
//
// Free functions and a single-owner reader; any thread may use its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/backend/backend.h"
#include "storage/service/wal_error.h"
#include "storage/service/wal_segment.h"

namespace morvex::storage::service {

// The largest single read of a walk.
inline constexpr uint64_t kWalReadChunkBytes = 4u << 20;

// Reads one object front to back in chunks, keeping only the unread bytes
// and at most one further chunk in memory. Owned by one walk.
class ChunkedSegment {
 public:
  // Reading starts at `start` (the object's first byte unless given).
  ChunkedSegment(const backend::Backend& backend, ObjectName object, uint64_t object_size,
                 uint64_t chunk_bytes = kWalReadChunkBytes, uint64_t start = 0)
      : backend_(&backend), object_(std::move(object)), object_size_(object_size), chunk_bytes_(chunk_bytes),
        buffer_offset_(start) {}

  // Bytes buffered after the read position.
  backend::ByteSpan unread() const { return buffer_.span().subspan(position_); }
  // The object offset of the read position.
  uint64_t position_offset() const { return buffer_offset_ + position_; }
  uint64_t object_size() const { return object_size_; }
  const ObjectName& object() const { return object_; }
  void advance(size_t bytes) { position_ += bytes; }

  // Buffers the next chunk; false once everything up to the object size is
  // buffered. A short read is UnexpectedObjectSize (expected the object size,
  // actual the offset reached).
  Result<bool, WalServiceError> refill();

 private:
  const backend::Backend* backend_;
  ObjectName object_;
  uint64_t object_size_;
  uint64_t chunk_bytes_;
  backend::BlockBytes buffer_;
  uint64_t buffer_offset_ = 0;  // object offset of buffer_[0]
  size_t position_ = 0;         // read position inside buffer_
};

enum class WalVisitControl : uint8_t { Continue, Stop };

// Takes each record in log order and answers whether to go on.
using WalRecordVisitor = std::function<WalVisitControl(WalRecord&&)>;

// Walks one segment. With `tolerate_torn_tail`, an incomplete last frame or a
// damaged frame ends the walk with its truncation fact (the damage named in
// it); without, they are InsufficientBytes "wal_record_envelope" or the
// damage's Format error. A visitor answering Stop ends the walk without a fact.
// Records whose commit version is at or below `skip_through` are checked
// (length, checksums, kind) but neither decoded nor shown to `visitor`: an
// open walks the whole retained WAL and needs only what lies above its replay
// floor. `skipped`, when given, sees each such record's fixed facts.
using WalFrameVisitor = std::function<void(const format::wal::CheckedWalRecordFrame&)>;
Result<std::optional<WalTruncationFact>, WalServiceError> visit_segment_records(
    const backend::Backend& backend, const DatabaseIdBytes& database_id, uint64_t segment_id,
    const ObjectName& object, bool tolerate_torn_tail, std::string_view codec_id, const WalRecordVisitor& visitor,
    uint64_t skip_through = 0, const WalFrameVisitor* skipped = nullptr);

// Every record of a whole segment in memory, under the walk's rules without
// tolerance; `operation` names every Format error.
Result<std::vector<WalRecord>, WalServiceError> decode_segment_bytes(const DatabaseIdBytes& database_id,
                                                                     uint64_t segment_id, const ObjectName& object,
                                                                     backend::ByteSpan bytes,
                                                                     std::string_view codec_id,
                                                                     WalOperation operation);

}  // namespace morvex::storage::service
