// WalService: the write side of the write-ahead log of one durable database.
// It owns the active segment and appends frames to it with one of three
// durability behaviours (synced before returning, deferred to a group's
// covering sync, or merely appended), batches small frames into fewer backend
// appends, rotates segments at a fixed size, and reads the log back, repairs a
// torn tail, publishes the commit watermark and deletes covered segments.
//
// Durability rules it keeps:
// - the active segment's size_bytes is the logical end of the log and counts
//   pending (buffered) frames; the object holds size_bytes minus the pending length;
// - a frame is taken (and its commit acknowledged) only once the active
//   segment has room set aside on the storage for it, where the backend can
//   set room aside; a frame refused for want of room, or whose write failed
//   in its own append, leaves nothing of itself in the buffer or the log;
// - a frame is reported durable only after a sync of its object succeeded and
//   the object was still there afterwards;
// - a vanished active object or an uncertain tail repair halts appending for
//   the life of the service (reopen the database).
//
// One service exists per open durable database. It is used by the holder of
// the durable runtime lock, with one exception: the flush timer writes due
// buffered frames (flush_on_timer) without the runtime lock, so that no
// runtime step holding that lock for long (maintenance, a sync under
// disk load) can keep acknowledged commits out of the log past the flush
// interval. The append buffer, the append handle, the sync handle and the
// loss flag are therefore touched only under the service's own buffer lock
// (recursive: the steps under it call one another), held for the short
// steps that read or change them and for each write and sync through the
// append handle. A WalGroupSyncTicket runs without either lock, and a copy
// made by clone_for_background_retention deletes covered segments off the
// runtime lock; the service and its copies take turns at deleting
// (WalRetirementGate), and none deletes after close.
// Appends borrow the calling thread's WalEncodeBuffers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/format/wal_record.h"
#include "storage/service/wal_error.h"
#include "storage/service/wal_flush_signal.h"
#include "storage/service/wal_group_sync_ticket.h"
#include "storage/service/wal_retention_types.h"
#include "storage/service/wal_retirement_gate.h"
#include "storage/service/wal_sealed_versions.h"
#include "storage/service/wal_segment.h"
#include "storage/service/wal_segment_reader.h"

namespace morvex::storage::service {

enum class WalDurabilityPolicy : uint8_t {
  Standard,  // appends wait for a group sync, a rotation or close
  Always,    // every non-deferred append syncs before returning
};

// Debug: "Standard" / "Always".
std::string_view name(WalDurabilityPolicy policy);

inline constexpr uint64_t kDefaultWalSegmentSize = 64u << 20;
inline constexpr uint64_t kMinWalSegmentSize = 1024;
inline constexpr uint64_t kDefaultWalAppendBufferBytes = 128u << 10;
inline constexpr std::chrono::nanoseconds kDefaultWalFlushInterval = std::chrono::milliseconds(500);

struct WalServiceConfig {
  // Must be "identity".
  std::string codec_id = "identity";
  // At least 1024 bytes.
  uint64_t segment_size = kDefaultWalSegmentSize;
  // 0: no buffering (direct appends through one append handle).
  uint64_t append_buffer_bytes = kDefaultWalAppendBufferBytes;
  // The most a buffered frame waits for the next append or drain to write it.
  std::chrono::nanoseconds flush_interval = kDefaultWalFlushInterval;
};

struct WalAppendOutcome {
  uint64_t segment_id = 0;      // the segment that received the frame
  uint64_t offset = 0;          // where the frame starts in it
  uint64_t length = 0;          // frame bytes
  uint64_t unsynced_bytes = 0;  // after this append
  bool durable = false;         // true only when this call synced the segment

  bool operator==(const WalAppendOutcome&) const = default;
};

struct WalGrowthFacts {
  uint64_t segment_count = 0;   // non-active segments plus one
  uint64_t retained_bytes = 0;  // their sizes plus the active size_bytes
  uint64_t active_segment_id = 0;
  uint64_t active_size_bytes = 0;
  uint64_t unsynced_bytes = 0;
  uint64_t unsynced_records = 0;

  bool operator==(const WalGrowthFacts&) const = default;
};

class WalService {
 public:
  // Checks the configuration and the backend's capabilities, opens (walking,
  // torn tail tolerated) or creates the active segment (the larger of
  // `minimum_segment_id` and the largest listed id) and reads the watermark.
  static Result<WalService, WalServiceError> open(backend::BackendHandle backend, const DatabaseIdBytes& database_id,
                                                  uint64_t minimum_segment_id, WalDurabilityPolicy policy,
                                                  WalServiceConfig config);

  WalService(WalService&& other) noexcept = default;
  WalService& operator=(WalService&&) = delete;
  WalService(const WalService&) = delete;
  WalService& operator=(const WalService&) = delete;
  // Writes pending frames to the backend (errors ignored) but does not sync.
  ~WalService();

  // --- Appending and durability ---

  // Appends one record as a frame. With defer_durability false under the
  // Always policy the segment is synced before returning (durable true).
  Result<WalAppendOutcome, WalServiceError> append_with_durability(const WalRecord& record, bool defer_durability);
  // The commit executor's entry points: the append with durability as the
  // policy says, or deferred to the group's sync. A vanished active object
  // (ActiveObjectLost, or NotFound while appending, flushing or syncing) is
  // reported as ActiveObjectLost and halts every later append.
  Result<WalAppendOutcome, WalServiceError> append_commit_record(const WalRecord& record);
  Result<WalAppendOutcome, WalServiceError> append_commit_record_deferring_durability(const WalRecord& record);

  // Writes the pending buffer to the active segment in one backend append.
  Result<void, WalServiceError> flush_pending();
  // flush_pending, then sync the active segment; the unsynced counters become 0.
  Result<void, WalServiceError> force_durable();
  // flush_pending, then a ticket whose one sync covers every frame appended so far.
  Result<WalGroupSyncTicket, WalServiceError> begin_group_sync();
  // --- Group sync bookkeeping (the durable runtime's commit groups) ---
  // The append sequence known to be on stable storage (raised by every
  // successful force_durable and by note_group_sync_succeeded, never
  // lowered); shared so that syncs finishing off the runtime lock in any
  // order can be compared with it.
  const std::shared_ptr<std::atomic<uint64_t>>& durability_watermark() const { return durable_sequence_; }
  // A group's covering sync succeeded: when the ticket's segment is still the
  // active one its unsynced counters drop by the ticket's amounts (saturating
  // at 0); the durability watermark rises to the ticket's sequence.
  void note_group_sync_succeeded(const WalGroupSyncTicket& ticket);
  // A group's covering sync failed: an error that means the active object is
  // gone halts every later append, as a failed sync of the service's own
  // does. Returns whether it did.
  bool note_group_sync_failed(const WalServiceError& error);

  // Syncs what is unsynced, publishes the watermark and makes the next segment active.
  Result<void, WalServiceError> rotate_segment();
  Result<WalGrowthFacts, WalServiceError> growth_facts();
  // Drops the cached facts of the closed segments, so the next growth_facts
  // lists them again (after segments were deleted through a copy).
  void forget_growth_facts() { growth_valid_ = false; }
  // Ends segment deletion through this service and its copies (waiting for
  // one in progress), then force_durable, drop the append handle, publish the
  // watermark.
  Result<void, WalServiceError> close();
  // Whether the background drain should call flush_pending now.
  bool flush_due(std::chrono::steady_clock::time_point now) const;
  // The flush timer's turn, run without the runtime lock: writes the pending
  // buffer when it is due for the timer at `now` (a fifth of the flush
  // interval before it is flush_due) and answers when to come again (none
  // once nothing is buffered; an interval on when the write failed, which the
  // next append or flush under the runtime lock reports). Every append that
  // starts a buffer arms the attached signal with that due time.
  std::optional<std::chrono::steady_clock::time_point> flush_on_timer(std::chrono::steady_clock::time_point now);
  // From now on every append that starts a new pending buffer arms `signal`
  // with the buffer's due time for the timer, so a timer can write it once
  // the appends stop.
  void attach_flush_signal(std::shared_ptr<WalFlushSignal> signal) { flush_signal_ = std::move(signal); }

  // --- Publication cover ---
  //
  // The rule of every step that makes commits durable outside the log (a
  // flush's table manifest, a materialized layer, a checkpoint snapshot, the
  // flush watermark, the branch catalog; a rotation and the commit watermark
  // keep it themselves): before it publishes, the frames of every commit it
  // covers are written and synced. Frames are appended in commit order, so
  // covering everything appended so far covers whatever the step holds.
  // Without it a crash could keep a later commit in the published object
  // while an earlier commit of another branch, still in the append buffer or
  // the page cache, is lost, and recovery would yield a state with a hole.

  // Under the runtime lock: writes and syncs whatever is not yet synced
  // (nothing when everything appended is).
  Result<void, WalServiceError> cover_for_publication();
  // For a publication written off the lock: writes the pending frames now and
  // returns the ticket whose sync, run before the publication, makes them
  // durable; none when everything appended is synced already.
  Result<std::optional<WalGroupSyncTicket>, WalServiceError> begin_publication_cover();

  // --- Read-back, repair, watermark and retention ---

  // Shows every record with a commit version above `after_version`, in log
  // order; a torn tail is tolerated only in the newest segment and returned.
  Result<std::optional<WalTruncationFact>, WalServiceError> visit_records_after(uint64_t after_version,
                                                                               const WalRecordVisitor& visitor);
  // Cuts the active segment back to its last whole frame, first keeping the
  // cut bytes durably under ObjectLayout::wal_tail_aside.
  Result<WalRepairResult, WalServiceError> repair_latest_tail(const WalTruncationFact& fact);
  // Publishes the active segment's highest commit version when it is above
  // the watermark held.
  Result<void, WalServiceError> publish_commit_watermark();
  // Deletes every segment below the active one whose records are all at or
  // below `covered_version`; failures of single deletes are reported, not returned.
  // A segment this service (or the one it was cloned from) sealed is judged
  // by the highest version it held at rotation, without reading it back.
  // Waits while the service or a copy is deleting; after close it deletes
  // nothing and reports nothing.
  Result<WalDeleteReport, WalServiceError> delete_covered_segments(uint64_t covered_version);
  std::optional<WalSidecarDeleteOutcome> delete_segment_sidecar_best_effort(uint64_t segment_id) const;
  // Rotates when the active segment holds records, all at or below `covered_version`.
  Result<bool, WalServiceError> rotate_active_segment_for_reclaim(uint64_t covered_version);
  // A copy for deleting covered segments off the runtime lock (it never appends).
  WalService clone_for_background_retention() const;

  // --- State ---

  const WalSegment& active_segment() const { return active_; }
  std::optional<uint64_t> watermark() const { return watermark_; }
  WalDurabilityPolicy durability_policy() const { return policy_; }
  const DatabaseIdBytes& database_id() const { return database_id_; }
  const backend::BackendHandle& backend() const { return backend_; }
  uint64_t segment_size() const { return segment_size_; }
  uint64_t append_buffer_bytes() const { return append_buffer_bytes_; }
  std::chrono::nanoseconds flush_interval() const { return flush_interval_; }
  uint64_t pending_bytes() const;
  uint64_t unsynced_bytes() const { return unsynced_bytes_; }
  uint64_t unsynced_records() const { return unsynced_records_; }
  uint64_t append_sequence() const { return append_sequence_; }
  bool has_append_handle() const;
  bool active_object_lost() const;
  bool repair_uncertain() const { return repair_uncertain_; }

 private:
  Result<ObjectName, WalServiceError> set_aside_tail(const WalTruncationFact& fact);
  WalService(backend::BackendHandle backend, const DatabaseIdBytes& database_id, std::string codec_id,
             uint64_t segment_size, uint64_t append_buffer_bytes, std::chrono::nanoseconds flush_interval,
             WalDurabilityPolicy policy, WalSegment active)
      : backend_(std::move(backend)), database_id_(database_id), codec_id_(std::move(codec_id)),
        segment_size_(segment_size), append_buffer_bytes_(append_buffer_bytes), flush_interval_(flush_interval),
        policy_(policy), active_(std::move(active)) {}

  // When the flush timer should write a buffer begun at `since`.
  std::chrono::steady_clock::time_point timer_due(std::chrono::steady_clock::time_point since) const;
  // Direct mode before an append: a handle, or a size check without one.
  Result<void, WalServiceError> prepare_direct_append();
  // Makes sure the active segment has room on the storage for the log to
  // reach `end`, setting it aside a step ahead; a backend or filesystem that
  // cannot set room aside turns the reservation off for the service's life.
  // `buffered`: bytes before the new frame not yet written to the object.
  Result<void, WalServiceError> reserve_room_through(uint64_t end, uint64_t buffered);
  Result<void, WalServiceError> ensure_active_append_handle();
  // The same when `buffered` bytes of the log's end are not in the object yet.
  Result<void, WalServiceError> ensure_active_append_handle_with_buffered(uint64_t buffered);
  Result<void, WalServiceError> append_frame_direct_validated(backend::ByteSpan frame, uint64_t expected_offset);
  Result<void, WalServiceError> validate_active_object_size_against(WalOperation operation, uint64_t expected_size);
  // The reported offset, length and new size of an append starting at `expected_offset`.
  Result<void, WalServiceError> check_append_outcome(const backend::AppendOutcome& outcome, uint64_t expected_offset,
                                                     uint64_t length);
  // Whether `error` means the active object is gone; if so the sticky flag is
  // set and ActiveObjectLost returned, otherwise the error unchanged.
  WalServiceError lost_if_vanished(WalServiceError error);
  // After a sync or flush through an open handle (which keeps writing to a
  // file even after its name was removed): the object must still be there.
  Result<void, WalServiceError> confirm_active_object_present(WalOperation operation);
  // Drops the active segment's sync handle (rotation, close, loss).
  void drop_sync_handle();
  Result<WalAppendOutcome, WalServiceError> append_for_commit(const WalRecord& record, bool defer_durability);
  // flush_pending; `confirm_present` false skips the look-up by name after
  // a write through the handle, for a caller whose next sync checks it.
  Result<void, WalServiceError> flush_pending_confirming(bool confirm_present);

  using BufferLock = std::unique_lock<std::recursive_mutex>;
  BufferLock hold_buffer() const { return BufferLock(*buffer_lock_); }

  struct LiveFlag {
    bool live = true;
    LiveFlag() = default;
    LiveFlag(LiveFlag&& other) noexcept : live(other.live) { other.live = false; }
    LiveFlag& operator=(LiveFlag&&) = delete;
  };

  backend::BackendHandle backend_;
  DatabaseIdBytes database_id_;
  std::string codec_id_;
  uint64_t segment_size_;
  uint64_t append_buffer_bytes_;
  std::chrono::nanoseconds flush_interval_;
  WalDurabilityPolicy policy_;
  WalSegment active_;
  std::optional<uint64_t> watermark_;
  backend::Bytes pending_;
  std::optional<std::chrono::steady_clock::time_point> pending_since_;
  uint64_t unsynced_bytes_ = 0;
  uint64_t unsynced_records_ = 0;
  uint64_t append_sequence_ = 0;
  bool growth_valid_ = false;
  uint64_t growth_segment_count_ = 0;  // non-active segments
  uint64_t growth_bytes_ = 0;          // their sizes
  // Shared with the clones, so a background truncation skips the reads too.
  std::shared_ptr<WalSealedVersions> sealed_versions_ = std::make_shared<WalSealedVersions>();
  // Shared with the clones: one deletion at a time, none after close.
  std::shared_ptr<WalRetirementGate> retirement_ = std::make_shared<WalRetirementGate>();
  std::unique_ptr<backend::BackendAppendHandle> handle_;
  // The active segment's sync handle, opened at its first group sync and
  // shared with the tickets; null when the backend offers none.
  std::shared_ptr<const backend::BackendSyncHandle> sync_handle_;
  bool sync_handle_tried_ = false;
  bool active_object_lost_ = false;
  bool repair_uncertain_ = false;
  // How far the active segment has room set aside (0: nothing known), and
  // whether the backend can set room aside at all.
  uint64_t reserved_end_ = 0;
  bool reservable_ = true;
  // The last write of the pending buffer failed for want of room.
  bool buffer_found_no_room_ = false;
  std::shared_ptr<std::atomic<uint64_t>> durable_sequence_ = std::make_shared<std::atomic<uint64_t>>(0);
  // Armed when the pending buffer starts; null without a flush timer.
  std::shared_ptr<WalFlushSignal> flush_signal_;
  // Guards pending_, pending_since_, handle_, the sync handle, the loss flag
  // and the writes through handle_ against the flush timer's turns; held
  // by pointer so the service stays movable (a moved-from service is dead).
  std::unique_ptr<std::recursive_mutex> buffer_lock_ = std::make_unique<std::recursive_mutex>();
  LiveFlag live_;
};

}  // namespace morvex::storage::service
