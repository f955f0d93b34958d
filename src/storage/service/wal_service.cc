// Open, append, flush, sync, group sync, rotation, growth facts and close of
// the WAL service. Read-back, repair, watermark and retention: wal_retention.cc.
#include "storage/service/wal_service.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/saturating.h"
#include "storage/format/wal_frame.h"
#include "storage/layout.h"
#include "storage/service/wal_encode_buffers.h"
#include "storage/service/wal_watermark_object.h"

namespace morvex::storage::service {

using backend::BackendCapability;
using backend::BackendErrorKind;

namespace {

// Atomic maximum: syncs of several groups may finish in any order.
void raise_durability_watermark(std::atomic<uint64_t>& watermark, uint64_t position) {
  uint64_t current = watermark.load(std::memory_order_acquire);
  while (current < position &&
         !watermark.compare_exchange_weak(current, position, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
}

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// How far ahead of the log's end room is set aside at a time: one
// allocation call per this many bytes of log, and at most this much room
// held beyond the end of a segment.
constexpr uint64_t kReserveStep = 1u << 20;

// The commit ranges and record count of the active segment, kept across an
// append that may be taken back.
struct FoldedRanges {
  uint64_t min_timestamp, max_timestamp, min_version, max_version, records;

  static FoldedRanges of(const WalSegment& s) {
    return {s.min_commit_timestamp, s.max_commit_timestamp, s.min_commit_version, s.max_commit_version,
            s.record_count};
  }
  void restore(WalSegment& s) const {
    s.min_commit_timestamp = min_timestamp;
    s.max_commit_timestamp = max_timestamp;
    s.min_commit_version = min_version;
    s.max_commit_version = max_version;
    s.record_count = records;
  }
};

// Whether a write through the backend failed for want of room.
bool found_no_room(const WalServiceError& error) {
  return error.kind() == WalServiceError::Kind::Backend && error.backend_source() != nullptr &&
         error.backend_source()->kind() == BackendErrorKind::NoSpace && error.object().has_value();
}

// The refusal of a frame that found no room in the buffer's write: the
// write's own cause, as a failed append (nothing of the frame is in the log),
// so the commit is refused rather than left in doubt.
WalServiceError refused_frame_error(WalServiceError flush_error) {
  if (!found_no_room(flush_error)) return flush_error;
  return WalServiceError::backend(WalOperation::Append, *flush_error.object(), *flush_error.backend_source());
}

}  // namespace

std::string_view name(WalDurabilityPolicy policy) {
  return policy == WalDurabilityPolicy::Always ? "Always" : "Standard";
}

Result<WalService, WalServiceError> WalService::open(backend::BackendHandle backend,
                                                     const DatabaseIdBytes& database_id, uint64_t minimum_segment_id,
                                                     WalDurabilityPolicy policy, WalServiceConfig config) {
  if (config.segment_size < kMinWalSegmentSize) return std::unexpected(WalServiceError::invalid_config("segment_size"));
  if (config.codec_id != kWalIdentityCodec) return std::unexpected(WalServiceError::invalid_config("codec_id"));
  if (minimum_segment_id == 0) return std::unexpected(WalServiceError::invalid_segment_id(0));
  const backend::BackendCapabilities capabilities = backend.capabilities();
  for (const BackendCapability required :
       {BackendCapability::ReadObject, BackendCapability::ReadRange, BackendCapability::ListPrefix,
        BackendCapability::ObjectMetadata, BackendCapability::AppendObject, BackendCapability::DurablePublish,
        BackendCapability::DurableSync}) {
    if (!capabilities.contains(required)) return std::unexpected(WalServiceError::unsupported_capability(required));
  }
  MORVEX_ASSIGN_OR_RETURN(const std::vector<WalSegmentEntry> segments, list_segments(backend));
  uint64_t active_id = minimum_segment_id;
  if (!segments.empty()) active_id = std::max(active_id, segments.back().segment_id);
  MORVEX_ASSIGN_OR_RETURN(WalSegment active, open_or_create_segment(backend, database_id, active_id, config.codec_id));
  MORVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> watermark, read_wal_watermark(backend));
  WalService service(std::move(backend), database_id, std::move(config.codec_id), config.segment_size,
                     config.append_buffer_bytes, config.flush_interval, policy, std::move(active));
  service.watermark_ = watermark;
  return service;
}

WalService::~WalService() {
  if (!live_.live) return;
  const BufferLock held = hold_buffer();
  if (pending_.empty()) return;
  // Best effort: the bytes reach the object (with every size check) but are
  // not synced; whoever dropped the service without close accepted that.
  [[maybe_unused]] const auto flushed = flush_pending();
}

WalServiceError WalService::lost_if_vanished(WalServiceError error) {
  const BufferLock held = hold_buffer();
  bool vanished = error.kind() == WalServiceError::Kind::ActiveObjectLost;
  if (error.kind() == WalServiceError::Kind::Backend && error.backend_source() != nullptr &&
      error.backend_source()->kind() == BackendErrorKind::NotFound) {
    const WalOperation operation = *error.operation();
    vanished = operation == WalOperation::Append || operation == WalOperation::Sync ||
               operation == WalOperation::Flush;
  }
  if (!vanished) return error;
  active_object_lost_ = true;
  handle_.reset();
  drop_sync_handle();
  return WalServiceError::active_object_lost(active_.segment_id);
}

Result<void, WalServiceError> WalService::validate_active_object_size_against(WalOperation operation,
                                                                              uint64_t expected_size) {
  auto metadata = backend_.object_metadata(active_.object);
  if (!metadata.has_value()) {
    return std::unexpected(WalServiceError::backend(operation, active_.object, std::move(metadata).error()));
  }
  if (metadata->size_bytes != expected_size) {
    return std::unexpected(
        WalServiceError::unexpected_append_offset(active_.object, expected_size, metadata->size_bytes));
  }
  return {};
}

Result<void, WalServiceError> WalService::confirm_active_object_present(WalOperation operation) {
  auto metadata = backend_.object_metadata(active_.object);
  if (!metadata.has_value()) {
    return std::unexpected(WalServiceError::backend(operation, active_.object, std::move(metadata).error()));
  }
  return {};
}

Result<void, WalServiceError> WalService::ensure_active_append_handle() {
  return ensure_active_append_handle_with_buffered(pending_.size());
}

Result<void, WalServiceError> WalService::ensure_active_append_handle_with_buffered(uint64_t buffered) {
  if (handle_ != nullptr) return {};
  const uint64_t expected = active_.size_bytes >= buffered ? active_.size_bytes - buffered : 0;
  auto opened = backend_.open_append_handle(active_.object, expected);
  if (!opened.has_value()) {
    return std::unexpected(WalServiceError::backend(WalOperation::Append, active_.object, std::move(opened).error()));
  }
  if (*opened == nullptr) return {};  // the backend offers no handle: append_object with size checks
  MORVEX_TRY(validate_active_object_size_against(WalOperation::Append, expected));
  handle_ = std::move(opened).value();
  return {};
}

Result<void, WalServiceError> WalService::prepare_direct_append() {
  MORVEX_TRY(ensure_active_append_handle());
  if (handle_ == nullptr) MORVEX_TRY(validate_active_object_size_against(WalOperation::Append, active_.size_bytes));
  return {};
}

Result<void, WalServiceError> WalService::reserve_room_through(uint64_t end, uint64_t buffered) {
  if (!reservable_ || end <= reserved_end_) return {};
  MORVEX_TRY(ensure_active_append_handle_with_buffered(buffered));
  if (handle_ == nullptr) {
    // Appends by name: nothing holds the file open to allocate through.
    reservable_ = false;
    return {};
  }
  // A step ahead when the disk has it, else just this frame's room.
  const uint64_t ahead = std::min(segment_size_, std::max(end, core::saturating_add(reserved_end_, kReserveStep)));
  auto reserved = handle_->reserve(ahead);
  uint64_t reached = ahead;
  if (!reserved.has_value() && ahead > end) {
    reserved = handle_->reserve(end);
    reached = end;
  }
  if (!reserved.has_value()) {
    return std::unexpected(WalServiceError::backend(WalOperation::Append, active_.object, std::move(reserved).error()));
  }
  if (!*reserved) {
    reservable_ = false;
    return {};
  }
  reserved_end_ = reached;
  return {};
}

Result<void, WalServiceError> WalService::check_append_outcome(const backend::AppendOutcome& outcome,
                                                               uint64_t expected_offset, uint64_t length) {
  if (outcome.offset != expected_offset) {
    return std::unexpected(WalServiceError::unexpected_append_offset(active_.object, expected_offset, outcome.offset));
  }
  if (outcome.length != length) {
    return std::unexpected(WalServiceError::unexpected_append_length(active_.object, length, outcome.length));
  }
  const uint64_t expected_size = core::saturating_add(expected_offset, length);
  if (outcome.metadata.size_bytes != expected_size) {
    return std::unexpected(
        WalServiceError::unexpected_object_size(active_.object, expected_size, outcome.metadata.size_bytes));
  }
  return {};
}

Result<void, WalServiceError> WalService::append_frame_direct_validated(backend::ByteSpan frame,
                                                                        uint64_t expected_offset) {
  auto appended = handle_ != nullptr ? handle_->append(frame) : backend_.append_object(active_.object, frame);
  if (!appended.has_value()) {
    // A handle that failed midway no longer knows where the object ends; the
    // next append reopens it and checks the size, so a partly written frame
    // is caught instead of being followed by frames at unexpected offsets.
    // Cutting the failed write back may also drop the room set aside past it.
    handle_.reset();
    reserved_end_ = 0;
    return std::unexpected(
        WalServiceError::backend(WalOperation::Append, active_.object, std::move(appended).error()));
  }
  auto checked = check_append_outcome(*appended, expected_offset, frame.size());
  if (!checked.has_value()) handle_.reset();
  return checked;
}

Result<WalAppendOutcome, WalServiceError> WalService::append_with_durability(const WalRecord& record,
                                                                             bool defer_durability) {
  const BufferLock held = hold_buffer();
  if (active_object_lost_) return std::unexpected(WalServiceError::active_object_lost(active_.segment_id));
  if (repair_uncertain_) return std::unexpected(WalServiceError::repair_uncertain(active_.segment_id));

  // Buffered, the frame is encoded straight onto the end of the pending
  // batch (no copy of it per commit) and cut off again on every refusal;
  // direct, it goes through the thread's scratch frame.
  const bool direct = append_buffer_bytes_ == 0;
  // Where room cannot be set aside, a buffer whose last write found the disk
  // full takes no more frames until it is written: a commit is not
  // acknowledged into a buffer the log cannot take.
  if (!direct && buffer_found_no_room_ && !pending_.empty()) {
    if (auto flushed = flush_pending(); !flushed.has_value()) {
      return std::unexpected(refused_frame_error(std::move(flushed).error()));
    }
  }
  std::optional<WalEncodeBuffersBorrow> buffers;
  if (direct) buffers.emplace();
  format::Bytes& target = direct ? (*buffers)->frame : pending_;
  size_t frame_start = direct ? 0 : pending_.size();
  const auto refuse = [&](WalServiceError error) -> Result<WalAppendOutcome, WalServiceError> {
    if (!direct) pending_.resize(frame_start);
    return std::unexpected(std::move(error));
  };
  if (direct) target.clear();
  if (auto framed = format::wal::append_wal_frame(record, target); !framed.has_value()) {
    return refuse(WalServiceError::format(WalOperation::Append, active_.object, std::move(framed).error()));
  }
  if (codec_id_ != kWalIdentityCodec) return refuse(WalServiceError::invalid_config("codec_id"));
  const uint64_t length = target.size() - frame_start;
  if (segment_size_ < kWalSegmentHeaderBytes) return refuse(WalServiceError::invalid_config("segment_size"));
  if (length > segment_size_ - kWalSegmentHeaderBytes) {
    return refuse(WalServiceError::record_too_large(length, segment_size_));
  }

  if (direct) MORVEX_TRY(prepare_direct_append());
  if (active_.size_bytes > segment_size_ || length > segment_size_ - active_.size_bytes) {
    if (!direct) {
      // The rotation writes out the batch before this frame: the frame waits
      // aside and opens the new segment's batch.
      buffers.emplace();
      (*buffers)->frame.assign(pending_.begin() + static_cast<std::ptrdiff_t>(frame_start), pending_.end());
      pending_.resize(frame_start);
    }
    MORVEX_TRY(rotate_segment());
    if (direct) {
      MORVEX_TRY(prepare_direct_append());
    } else {
      frame_start = pending_.size();
      pending_.insert(pending_.end(), (*buffers)->frame.begin(), (*buffers)->frame.end());
    }
  }
  const uint64_t offset = active_.size_bytes;
  if (length > kMaxU64 - offset) return refuse(WalServiceError::record_too_large(length, segment_size_));
  const uint64_t end = offset + length;
  // The room comes first: a frame the disk has no room for is refused here,
  // whole and before anyone is told it was taken, rather than acknowledged
  // into a buffer whose write would then fail.
  if (auto room = reserve_room_through(end, direct ? 0 : frame_start); !room.has_value()) {
    return refuse(std::move(room).error());
  }

  const bool starts_pending = !direct && frame_start == 0;
  if (direct) {
    MORVEX_TRY(append_frame_direct_validated(backend::ByteSpan(target), offset));
  }

  const FoldedRanges ranges_before = FoldedRanges::of(active_);
  const uint64_t unsynced_bytes_before = unsynced_bytes_;
  const uint64_t unsynced_records_before = unsynced_records_;
  const uint64_t append_sequence_before = append_sequence_;
  const std::optional<std::chrono::steady_clock::time_point> pending_since_before = pending_since_;
  if (starts_pending) pending_since_ = std::chrono::steady_clock::now();
  active_.size_bytes = end;
  unsynced_bytes_ = core::saturating_add(unsynced_bytes_, length);
  unsynced_records_ = core::saturating_add(unsynced_records_, 1);
  append_sequence_ = core::saturating_add(append_sequence_, 1);
  active_.fold(record);
  const uint64_t segment_id = active_.segment_id;

  // A write of the buffer the disk had no room for ends inside this frame,
  // the last of the buffer, and was cut back off the segment: the frame is
  // nowhere in the log, so it is taken out again and its commit refused,
  // while the frames before it, acknowledged already, stay buffered for the
  // next flush to retry. Any other failed write may have left the bytes in
  // place, and is passed on as it is.
  const auto take_back_or_pass_on = [&](WalServiceError failed) -> Result<WalAppendOutcome, WalServiceError> {
    if (!found_no_room(failed) || pending_.size() < frame_start + length) return std::unexpected(std::move(failed));
    pending_.resize(pending_.size() - length);
    active_.size_bytes = offset;
    ranges_before.restore(active_);
    unsynced_bytes_ = unsynced_bytes_before;
    unsynced_records_ = unsynced_records_before;
    append_sequence_ = append_sequence_before;
    if (pending_.empty()) pending_since_ = pending_since_before;
    return std::unexpected(refused_frame_error(std::move(failed)));
  };
  if (!direct && (pending_.size() >= append_buffer_bytes_ || flush_due(std::chrono::steady_clock::now()))) {
    if (auto flushed = flush_pending(); !flushed.has_value()) return take_back_or_pass_on(std::move(flushed).error());
  }
  if (starts_pending && flush_signal_ != nullptr && pending_since_.has_value()) {
    flush_signal_->arm(timer_due(*pending_since_));
  }
  bool durable = false;
  if (!defer_durability && policy_ == WalDurabilityPolicy::Always) {
    // Only the write can find no room; a failed sync leaves the frame in doubt.
    if (auto synced = force_durable(); !synced.has_value()) {
      if (!direct && synced.error().operation() == WalOperation::Flush) {
        return take_back_or_pass_on(std::move(synced).error());
      }
      return std::unexpected(std::move(synced).error());
    }
    durable = true;
  }
  return WalAppendOutcome{segment_id, offset, length, unsynced_bytes_, durable};
}

Result<WalAppendOutcome, WalServiceError> WalService::append_for_commit(const WalRecord& record,
                                                                        bool defer_durability) {
  auto appended = append_with_durability(record, defer_durability);
  if (!appended.has_value()) return std::unexpected(lost_if_vanished(std::move(appended).error()));
  return appended;
}

Result<WalAppendOutcome, WalServiceError> WalService::append_commit_record(const WalRecord& record) {
  return append_for_commit(record, false);
}

Result<WalAppendOutcome, WalServiceError> WalService::append_commit_record_deferring_durability(
    const WalRecord& record) {
  return append_for_commit(record, true);
}

bool WalService::flush_due(std::chrono::steady_clock::time_point now) const {
  const BufferLock held = hold_buffer();
  return !pending_.empty() && pending_since_.has_value() && now - *pending_since_ >= flush_interval_;
}

Result<void, WalServiceError> WalService::flush_pending() { return flush_pending_confirming(true); }

std::chrono::steady_clock::time_point WalService::timer_due(std::chrono::steady_clock::time_point since) const {
  // A fifth of the interval early: under load the operating system runs the
  // timer late, and the interval is the longest an acknowledged commit may
  // wait for its write, not the shortest.
  return since + flush_interval_ - flush_interval_ / 5;
}

std::optional<std::chrono::steady_clock::time_point> WalService::flush_on_timer(
    std::chrono::steady_clock::time_point now) {
  const BufferLock held = hold_buffer();
  if (pending_.empty() || !pending_since_.has_value()) return std::nullopt;
  if (now < timer_due(*pending_since_)) return timer_due(*pending_since_);
  if (!flush_pending().has_value()) return now + flush_interval_;
  return std::nullopt;
}

uint64_t WalService::pending_bytes() const {
  const BufferLock held = hold_buffer();
  return pending_.size();
}

bool WalService::has_append_handle() const {
  const BufferLock held = hold_buffer();
  return handle_ != nullptr;
}

bool WalService::active_object_lost() const {
  const BufferLock held = hold_buffer();
  return active_object_lost_;
}

Result<void, WalServiceError> WalService::cover_for_publication() {
  const BufferLock held = hold_buffer();
  if (pending_.empty() && unsynced_bytes_ == 0) return {};
  return force_durable();
}

Result<std::optional<WalGroupSyncTicket>, WalServiceError> WalService::begin_publication_cover() {
  const BufferLock held = hold_buffer();
  if (pending_.empty() && unsynced_bytes_ == 0) return std::optional<WalGroupSyncTicket>();
  MORVEX_ASSIGN_OR_RETURN(WalGroupSyncTicket ticket, begin_group_sync());
  return std::optional<WalGroupSyncTicket>(std::move(ticket));
}

Result<void, WalServiceError> WalService::flush_pending_confirming(bool confirm_present) {
  const BufferLock held = hold_buffer();
  if (pending_.empty()) return {};
  const uint64_t expected_offset = active_.size_bytes - pending_.size();
  if (auto ensured = ensure_active_append_handle(); !ensured.has_value()) {
    return std::unexpected(lost_if_vanished(std::move(ensured).error()));
  }
  const bool through_handle = handle_ != nullptr;
  if (!through_handle) {
    if (auto sized = validate_active_object_size_against(WalOperation::Flush, expected_offset); !sized.has_value()) {
      return std::unexpected(lost_if_vanished(std::move(sized).error()));
    }
  }
  auto appended = through_handle ? handle_->append(pending_) : backend_.append_object(active_.object, pending_);
  if (!appended.has_value()) {
    handle_.reset();
    // Cutting a failed write back may also drop the room set aside past it.
    reserved_end_ = 0;
    buffer_found_no_room_ = appended.error().kind() == BackendErrorKind::NoSpace;
    return std::unexpected(lost_if_vanished(
        WalServiceError::backend(WalOperation::Flush, active_.object, std::move(appended).error())));
  }
  buffer_found_no_room_ = false;
  const uint64_t length = pending_.size();
  pending_.clear();
  pending_since_.reset();
  if (auto checked = check_append_outcome(*appended, expected_offset, length); !checked.has_value()) {
    handle_.reset();
    return checked;
  }
  if (through_handle && confirm_present) {
    if (auto present = confirm_active_object_present(WalOperation::Flush); !present.has_value()) {
      return std::unexpected(lost_if_vanished(std::move(present).error()));
    }
  }
  return {};
}

Result<void, WalServiceError> WalService::force_durable() {
  const BufferLock held = hold_buffer();
  if (auto flushed = flush_pending(); !flushed.has_value()) {
    return std::unexpected(lost_if_vanished(std::move(flushed).error()));
  }
  const bool through_handle = handle_ != nullptr;
  auto synced = through_handle ? handle_->sync() : backend_.sync_object(active_.object);
  if (!synced.has_value()) {
    return std::unexpected(
        lost_if_vanished(WalServiceError::backend(WalOperation::Sync, active_.object, std::move(synced).error())));
  }
  if (through_handle) {
    if (auto present = confirm_active_object_present(WalOperation::Sync); !present.has_value()) {
      return std::unexpected(lost_if_vanished(std::move(present).error()));
    }
  }
  unsynced_bytes_ = 0;
  unsynced_records_ = 0;
  raise_durability_watermark(*durable_sequence_, append_sequence_);
  return {};
}

void WalService::note_group_sync_succeeded(const WalGroupSyncTicket& ticket) {
  if (ticket.segment_id() == active_.segment_id) {
    unsynced_bytes_ = unsynced_bytes_ > ticket.unsynced_bytes() ? unsynced_bytes_ - ticket.unsynced_bytes() : 0;
    unsynced_records_ =
        unsynced_records_ > ticket.unsynced_records() ? unsynced_records_ - ticket.unsynced_records() : 0;
  }
  raise_durability_watermark(*durable_sequence_, ticket.append_sequence());
}

bool WalService::note_group_sync_failed(const WalServiceError& error) {
  const BufferLock held = hold_buffer();
  const bool was_lost = active_object_lost_;
  [[maybe_unused]] const WalServiceError classified = lost_if_vanished(error);
  return active_object_lost_ && !was_lost;
}

Result<WalGroupSyncTicket, WalServiceError> WalService::begin_group_sync() {
  const BufferLock held = hold_buffer();
  if (!sync_handle_tried_) {
    sync_handle_tried_ = true;
    // Without a handle the tickets sync by name and give that path's answers.
    if (auto opened = backend_.open_sync_handle(active_.object); opened.has_value()) {
      sync_handle_ = std::move(opened).value();
    }
  }
  // A held sync handle checks after its sync that the segment still has its
  // name, so the flush skips its own look-up by name: the ticket's sync
  // (or an earlier covering one, which checked the same) answers for it.
  if (auto flushed = flush_pending_confirming(sync_handle_ == nullptr); !flushed.has_value()) {
    return std::unexpected(lost_if_vanished(std::move(flushed).error()));
  }
  return WalGroupSyncTicket(backend_, active_.object, active_.segment_id, unsynced_bytes_, unsynced_records_,
                            append_sequence_, sync_handle_);
}

void WalService::drop_sync_handle() {
  sync_handle_.reset();
  sync_handle_tried_ = false;
}

Result<void, WalServiceError> WalService::rotate_segment() {
  const BufferLock held = hold_buffer();
  if (unsynced_bytes_ != 0 || !pending_.empty()) MORVEX_TRY(force_durable());
  handle_.reset();
  drop_sync_handle();
  MORVEX_TRY(publish_commit_watermark());
  if (active_.segment_id == kMaxU64) return std::unexpected(WalServiceError::segment_id_overflow(active_.segment_id));
  MORVEX_ASSIGN_OR_RETURN(WalSegment next, create_segment(backend_, database_id_, active_.segment_id + 1));
  if (growth_valid_) {
    growth_segment_count_ = core::saturating_add(growth_segment_count_, 1);
    growth_bytes_ = core::saturating_add(growth_bytes_, active_.size_bytes);
  }
  sealed_versions_->record(active_.segment_id, active_.max_commit_version);
  active_ = std::move(next);
  reserved_end_ = 0;
  return {};
}

Result<WalGrowthFacts, WalServiceError> WalService::growth_facts() {
  if (!growth_valid_) {
    MORVEX_ASSIGN_OR_RETURN(const std::vector<WalSegmentEntry> segments, list_segments(backend_));
    uint64_t count = 0;
    uint64_t bytes = 0;
    for (const WalSegmentEntry& segment : segments) {
      if (segment.segment_id == active_.segment_id) continue;
      auto metadata = backend_.object_metadata(segment.object);
      if (!metadata.has_value()) {
        if (metadata.error().kind() == BackendErrorKind::NotFound) continue;
        return std::unexpected(WalServiceError::backend(WalOperation::List, segment.object, std::move(metadata).error()));
      }
      if (metadata->size_bytes > kMaxU64 - bytes) {
        return std::unexpected(WalServiceError::unexpected_object_size(segment.object, bytes, metadata->size_bytes));
      }
      bytes += metadata->size_bytes;
      count = core::saturating_add(count, 1);
    }
    growth_segment_count_ = count;
    growth_bytes_ = bytes;
    growth_valid_ = true;
  }
  if (active_.size_bytes > kMaxU64 - growth_bytes_) {
    return std::unexpected(WalServiceError::unexpected_object_size(active_.object, growth_bytes_, active_.size_bytes));
  }
  return WalGrowthFacts{core::saturating_add(growth_segment_count_, 1),
                        growth_bytes_ + active_.size_bytes,
                        active_.segment_id,
                        active_.size_bytes,
                        unsynced_bytes_,
                        unsynced_records_};
}

Result<void, WalServiceError> WalService::close() {
  // A worker the close stopped waiting for may be deleting covered segments
  // through a copy; its deletion finishes before the close goes on, and none
  // starts after it, so none runs once the directory is released.
  retirement_->close();
  {
    const BufferLock held = hold_buffer();
    MORVEX_TRY(force_durable());
    handle_.reset();
    drop_sync_handle();
  }
  return publish_commit_watermark();
}

}  // namespace morvex::storage::service
