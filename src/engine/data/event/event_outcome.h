// The results of the event service: per-entry outcomes of a batch append
// (positional: a failed entry takes no sequence, so the appended ones stay
// dense), the single-append outcome, events as read with their row's commit
// version and timestamp, pages of events, and the chain verification report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/event/event_types.h"

namespace morvex::engine::data::event {

struct EventBatchAppendItemOutcome {
  std::optional<uint64_t> sequence;
  // The batch's commit version and timestamp (not the event's own timestamp).
  std::optional<core::CommitVersion> version;
  std::optional<core::Timestamp> timestamp;
  std::optional<std::string> event_type;
  std::optional<diagnostics::EngineErrorStatus> error;

  static EventBatchAppendItemOutcome failure(const diagnostics::EngineErrorStatus& status) {
    EventBatchAppendItemOutcome outcome;
    outcome.error = status.clone();
    return outcome;
  }
  bool operator==(const EventBatchAppendItemOutcome&) const = default;
};

struct EventBatchAppendOutcome {
  // Present exactly when a commit was made.
  std::optional<DataCommitReceipt> commit;
  std::vector<EventBatchAppendItemOutcome> items;
};

struct EventAppendOutcome {
  DataCommitReceipt commit;
  EventType event_type;
  uint64_t sequence = 0;
};

struct EventVersionedRecord {
  EventRecordEnvelope event;
  // The event row's commit version and commit timestamp.
  core::CommitVersion version;
  core::Timestamp timestamp;
  bool operator==(const EventVersionedRecord&) const = default;
};

struct EventRangePage {
  std::vector<EventVersionedRecord> events;
  // The sequence of the last event kept, when the list was cut.
  std::optional<uint64_t> next_cursor;
  bool has_more = false;
};

struct EventChainVerificationOutcome {
  bool valid = false;
  // The metadata's next sequence.
  uint64_t length = 0;
  std::optional<uint64_t> first_invalid;
  std::optional<std::string> error;
  bool operator==(const EventChainVerificationOutcome&) const = default;
};

// Every slot must hold an outcome by now: the batch append fills each one.
std::vector<EventBatchAppendItemOutcome> finalize_batch_items(std::vector<std::optional<EventBatchAppendItemOutcome>> slots);

// Keeps the first `limit` events (cursor at the last kept) when there are
// more; otherwise all, with no cursor.
EventRangePage page_from_events(std::vector<EventVersionedRecord> events, std::optional<uint64_t> limit);

}  // namespace morvex::engine::data::event
