// EventService: the event log of one space on one branch. A log is three
// kinds of rows on the branch's storage branch:
//
//   event       encode_user_key('e', space, sequence:u64be)              class Event
//   type index  encode_user_key('t', space, lp(type) sequence:u64be)    class EventTypeIndex, value 0x01
//   metadata    encode_user_key('E', space, "meta")                      class EventMetadata
//
// Every append (single, batch or replay) reads the metadata once and writes
// its events, their type-index rows and the new metadata in one commit, so a
// log is always seen before or after a whole call. Sequences are dense from
// 0, event timestamps strictly increase per log, and each event's hash covers
// the hash of the one before. Reads never use the type-index rows.
//
// A short-lived view (see DataServiceView); it takes no lock, so appends to
// one log must not overlap (the executor runs one command at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/data/data_service_view.h"
#include "engine/data/event/event_log_memo.h"
#include "engine/data/event/event_outcome.h"
#include "engine/data/event/event_types.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::data::event {

// An event whose timestamp was fixed elsewhere (an imported artifact).
struct ReplayedEvent {
  EventType event_type;
  EventPayload payload;
  uint64_t timestamp = 0;
};

// Microseconds since the epoch, rounded down; 0 before the epoch; saturating.
uint64_t wall_clock_micros(std::chrono::system_clock::time_point now);
// The larger of `now` and one past the log's largest event timestamp.
uint64_t next_event_timestamp(const EventLogMetadata& metadata, std::chrono::system_clock::time_point now);
uint64_t next_event_timestamp(const EventLogMetadata& metadata);

class EventService {
 public:
  using Clock = std::chrono::system_clock::time_point (*)();

  explicit EventService(DataServiceView view, Clock clock = &std::chrono::system_clock::now)
      : view_(std::move(view)), clock_(clock) {}
  // Appends start from `memo`'s metadata while it holds (borrowed; the
  // database's).
  EventService(DataServiceView view, EventLogMemo* memo, Clock clock = &std::chrono::system_clock::now)
      : view_(std::move(view)), clock_(clock), memo_(memo) {}

  EngineResult<branch::BranchCatalogRecord> branch_record() const { return view_.branch_record(); }

  // --- rows and writes (event_service.cc) ---
  persistence::RowAddress event_address(const branch::BranchCatalogRecord& record, uint64_t sequence) const;
  persistence::RowAddress type_index_address(const branch::BranchCatalogRecord& record, const EventType& type,
                                             uint64_t sequence) const;
  persistence::RowAddress metadata_address(const branch::BranchCatalogRecord& record) const;
  // The empty metadata when the log has no metadata row (or it is deleted).
  EngineResult<EventLogMetadata> read_metadata(const branch::BranchCatalogRecord& record,
                                               const ReadSelector& selector) const;

  // Invalid entries fail as items; the valid ones share one commit.
  EngineResult<EventBatchAppendOutcome> batch_append(const std::vector<EventBatchAppendEntry>& entries) const;
  // A failed validation is returned as the call's error.
  EngineResult<EventAppendOutcome> append(EventType event_type, EventPayload payload) const;
  // The same append on the branch's active record, which the caller has just
  // looked up on a healthy control plane (as `append` would).
  EngineResult<EventAppendOutcome> append_to(const branch::BranchCatalogRecord& record, EventType event_type,
                                             EventPayload payload) const;
  EngineResult<void> replay_append(const std::vector<ReplayedEvent>& events) const;
  EngineResult<DataCommitReceipt> commit_batch(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations) const;

  // --- reads (event_service_read.cc) ---
  EngineResult<std::optional<EventVersionedRecord>> get(uint64_t sequence) const;
  EngineResult<std::optional<EventVersionedRecord>> get_at(uint64_t sequence, core::Timestamp at) const;
  EngineResult<std::optional<EventVersionedRecord>> get_with_selector(uint64_t sequence,
                                                                      const ReadSelector& selector) const;
  EngineResult<bool> exists(uint64_t sequence) const;
  EngineResult<uint64_t> len() const;
  EngineResult<uint64_t> len_at(core::Timestamp at) const;
  // Sequences [start, end), end cut to the log's length.
  EngineResult<EventRangePage> range(uint64_t start, std::optional<uint64_t> end, std::optional<uint64_t> limit,
                                     bool reverse, const std::optional<EventType>& event_type) const;
  // Stops once `wanted` events matched, when given.
  EngineResult<std::vector<EventVersionedRecord>> scan_sequence_window(const branch::BranchCatalogRecord& record,
                                                                       uint64_t start, uint64_t end,
                                                                       const std::optional<EventType>& event_type,
                                                                       std::optional<uint64_t> wanted) const;
  // Event timestamps [start, end), ordered by (event timestamp, sequence).
  EngineResult<EventRangePage> range_by_time(uint64_t start, std::optional<uint64_t> end,
                                             std::optional<uint64_t> limit, bool reverse,
                                             const std::optional<EventType>& event_type) const;
  EngineResult<EventRangePage> list_page(const std::optional<EventType>& event_type, std::optional<uint64_t> after,
                                         std::optional<uint64_t> limit, std::optional<core::Timestamp> at) const;
  EngineResult<std::vector<EventType>> list_types() const;
  EngineResult<std::vector<EventType>> list_types_at(core::Timestamp at) const;
  // Problems in the rows are reported, not raised.
  EngineResult<EventChainVerificationOutcome> verify_chain() const;
  EngineResult<std::vector<EventVersionedRecord>> event_rows(std::vector<persistence::PersistenceReadRow> rows) const;

 private:
  // Every event row of the space at the selector, deletion markers included.
  EngineResult<std::vector<persistence::PersistenceReadRow>> scan_all_rows(const branch::BranchCatalogRecord& record,
                                                                           const ReadSelector& selector) const;
  EngineResult<std::vector<EventVersionedRecord>> all_events(const ReadSelector& selector) const;
  struct PendingEvent {
    const EventType* event_type;
    const EventPayload* payload;
    // Given by a replay; otherwise taken from the clock.
    std::optional<uint64_t> timestamp;
  };
  // Chains each event after the latest metadata's head and commits them with
  // the new metadata. The events take consecutive sequences (saturating at
  // the largest), the first of them given in `first_sequence`: a single
  // append then builds no list on either side.
  EngineResult<DataCommitReceipt> append_events(const branch::BranchCatalogRecord& record,
                                                std::span<const PendingEvent> events,
                                                uint64_t& first_sequence) const;

  // The metadata the next append starts from: the memo's, lent in place,
  // while the branch head is the one it holds, else the row read; with the
  // head it was found at, when known.
  struct AppendStart {
    EventLogMetadata* lent = nullptr;
    EventLogMetadata read;
    std::optional<uint64_t> head;
  };
  EngineResult<AppendStart> metadata_for_append(const branch::BranchCatalogRecord& record) const;

  DataServiceView view_;
  Clock clock_;
  EventLogMemo* memo_ = nullptr;
};

// One scanned row as an event; its sequence comes from the row key, and the
// stored record is checked against it and its own hash.
EngineResult<EventVersionedRecord> event_from_row(const kv::ProductSpace& space,
                                                  const persistence::PersistenceReadRow& row);

}  // namespace morvex::engine::data::event
