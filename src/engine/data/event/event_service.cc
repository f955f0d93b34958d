// The write half of the event service: the log's row addresses, the metadata
// read every append starts from, the timestamp rule, and the batch, single
// and replay appends, each one commit.
#include "engine/data/event/event_service.h"

#include "core/saturating.h"

#include "engine/data/event/event_hash.h"
#include "engine/data/event/event_record.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::event {

namespace {

// Turns events into rows and commits them, with every append form funnelled into append_events.
// That call takes its starting metadata from metadata_for_append, either lent in place by the memo
// or read from the row, and advances it event by event, so each event takes its sequence,
// timestamp floor and previous hash from the one before. The event rows, index rows and final
// metadata row gather in a list borrowed from the thread and go out in one commit. Only after the
// commit succeeds is the memo told of the new head; leaving early with lent metadata makes the
// memo forget it.
uint64_t saturating_increment(uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

const EngineError& empty_event_batch() {
  static const EngineError kEmpty =
      EngineError::build(engine_codes::kInvalidArgumentEventBatch, "event batch must contain at least one mutation");
  return kEmpty;
}

// The list an append builds its rows in: this thread's, taken for the append
// and given back after it with its room but no rows, so that appends one
// after another build no list of their own. A list grown past kKeptRows by a
// large batch goes with its batch.
constexpr size_t kKeptRows = 64;

std::vector<persistence::RowMutation>& kept_rows() {
  thread_local std::vector<persistence::RowMutation> rows;
  return rows;
}

class AppendRows {
 public:
  // Moving out of the thread's list leaves it empty, so an append nested inside this one starts
  // from a list without room instead of sharing this one's rows.
  explicit AppendRows(size_t count) : rows_(std::move(kept_rows())) {
    rows_.clear();
    rows_.reserve(count);
  }
  ~AppendRows() {
    // Clearing destroys the rows, and the values they hold, but keeps the capacity, which is what
    // goes back to the thread. An append of 31 events reserves 63 rows and may be kept; one of 32
    // reserves 65 and is let go.
    rows_.clear();
    // An append run while this one was (none does today) keeps the larger list.
    if (rows_.capacity() <= kKeptRows && rows_.capacity() > kept_rows().capacity()) kept_rows() = std::move(rows_);
  }
  AppendRows(const AppendRows&) = delete;
  AppendRows& operator=(const AppendRows&) = delete;

  std::vector<persistence::RowMutation>& list() { return rows_; }

 private:
  std::vector<persistence::RowMutation> rows_;
};

// The memo's metadata lent to one append: an append that ends without
// settling the loan (a refused event, a failed encoding or commit) may have
// changed it, so it is dropped then.
class MemoLoan {
 public:
  // The branch id and space are held by reference and used again in the destructor, so both must
  // outlive the loan. A null memo makes a loan that does nothing when it ends.
  MemoLoan(EventLogMemo* memo, const core::BranchId& branch, const kv::ProductSpace& space)
      : memo_(memo), branch_(branch), space_(space) {}
  ~MemoLoan() {
    if (memo_ != nullptr) memo_->forget(branch_, space_);
  }
  MemoLoan(const MemoLoan&) = delete;
  MemoLoan& operator=(const MemoLoan&) = delete;

  // Call this only on a loan made with a memo, at most once, and after the commit has succeeded.
  // Clearing the pointer is what stops the destructor from forgetting the metadata just settled.
  void settle(uint64_t generation, uint64_t head_before, uint64_t head, const EventLogMetadata& lent) {
    memo_->settle(branch_, generation, head_before, head, space_, lent);
    memo_ = nullptr;
  }

 private:
  EventLogMemo* memo_;
  const core::BranchId& branch_;
  const kv::ProductSpace& space_;
};

}  // namespace

uint64_t wall_clock_micros(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  // The time is split into whole seconds and a remainder so that overflow can be tested before
  // multiplying. For 1 s and 1,999 ns, `whole` is 1 and the remainder gives 1 microsecond, so the
  // result is 1,000,001.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto sub_second = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const auto whole = static_cast<uint64_t>(seconds.count());
  const uint64_t micros_of_sub_second = static_cast<uint64_t>(sub_second.count()) / 1000;
  // Rearranged from whole * 1'000'000 + micros > UINT64_MAX, which could itself wrap if it were
  // computed directly.
  if (whole > (UINT64_MAX - micros_of_sub_second) / 1'000'000) return UINT64_MAX;
  return whole * 1'000'000 + micros_of_sub_second;
}

// Keeps event time moving when the clock stalls or steps back: with a last timestamp of 500, a
// clock at 480 gives 501 and a clock at 900 gives 900. An empty log takes the clock as it is.
uint64_t next_event_timestamp(const EventLogMetadata& metadata, std::chrono::system_clock::time_point now) {
  const uint64_t micros = wall_clock_micros(now);
  const auto last = metadata.last_timestamp_micros();
  if (!last) return micros;
  return std::max(micros, saturating_increment(*last));
}

uint64_t next_event_timestamp(const EventLogMetadata& metadata) {
  return next_event_timestamp(metadata, std::chrono::system_clock::now());
}

// Keeps the slots in entry order and moves the outcomes out. batch_append must have filled every
// slot by now: the refused entries during validation, the others after the commit.
std::vector<EventBatchAppendItemOutcome> finalize_batch_items(
    std::vector<std::optional<EventBatchAppendItemOutcome>> slots) {
  std::vector<EventBatchAppendItemOutcome> items;
  items.reserve(slots.size());
  for (auto& slot : slots) {
    MORVEX_CHECK(slot.has_value(), "event batch item left without an outcome");
    items.push_back(std::move(*slot));
  }
  return items;
}

// The sequence is big-endian in the key, so keys of one space sort in sequence order. The window
// scan in the read half depends on this.
persistence::RowAddress EventService::event_address(const branch::BranchCatalogRecord& record,
                                                    uint64_t sequence) const {
  return {persistence::encode_event_key(view_.space(), sequence), record.storage_branch_id,
          persistence::RowClass::Event};
}

persistence::RowAddress EventService::type_index_address(const branch::BranchCatalogRecord& record,
                                                         const EventType& type, uint64_t sequence) const {
  return {persistence::encode_event_type_index_key(view_.space(), type.as_str(), sequence), record.storage_branch_id,
          persistence::RowClass::EventTypeIndex};
}

persistence::RowAddress EventService::metadata_address(const branch::BranchCatalogRecord& record) const {
  return {persistence::encode_event_metadata_key(view_.space()), record.storage_branch_id,
          persistence::RowClass::EventMetadata};
}

EngineResult<EventLogMetadata> EventService::read_metadata(const branch::BranchCatalogRecord& record,
                                                           const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, view_.persistence().read_row(metadata_address(record), selector));
  // A log never written and one whose metadata was deleted both start as empty. A live row without
  // a value must not be treated that way, since the next append would then number its events as in
  // a new log.
  if (!row || row->tombstone) return EventLogMetadata{};
  if (!row->value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossEventMetadata, "stored event metadata row is missing a value"));
  }
  return decode_event_metadata(*row->value);
}

// The list is taken by value, so a caller that moves its list in gives up the storage too. After
// such an append, AppendRows has no room left to hand back to the thread.
EngineResult<DataCommitReceipt> EventService::commit_batch(const branch::BranchCatalogRecord& record,
                                                           std::vector<persistence::RowMutation> mutations) const {
  return view_.commit_batch(record, std::move(mutations), empty_event_batch());
}

// The head is read before the metadata and returned with it, because append_events passes the same
// head to the commit and to the memo. A non-null `lent` implies that `head` is set; `read` is
// filled only when nothing was lent.
EngineResult<EventService::AppendStart> EventService::metadata_for_append(
    const branch::BranchCatalogRecord& record) const {
  AppendStart start;
  if (memo_ != nullptr) {
    // Any failure to learn the head leaves the full read, which reports what
    // is wrong.
    auto known_head = view_.persistence().branch_head_version(record.storage_branch_id);
    if (known_head) start.head = *known_head;
  }
  if (start.head) {
    start.lent = memo_->lend(record.storage_branch_id, record.generation, *start.head, view_.space());
    if (start.lent != nullptr) return start;
  }
  MORVEX_ASSIGN_OR_RETURN(start.read, read_metadata(record, read_latest()));
  return start;
}

EngineResult<DataCommitReceipt> EventService::append_events(const branch::BranchCatalogRecord& record,
                                                            std::span<const PendingEvent> events,
                                                            uint64_t& first_sequence) const {
  MORVEX_ASSIGN_OR_RETURN(AppendStart start, metadata_for_append(record));
  // An alias, not a copy: with a loan, the loop below changes the memo's own metadata before
  // anything is committed. That is why the loan has to exist before the first push.
  EventLogMetadata& metadata = start.lent != nullptr ? *start.lent : start.read;
  const std::optional<uint64_t> head_before = start.head;
  MemoLoan loan(start.lent != nullptr ? memo_ : nullptr, record.storage_branch_id, view_.space());
  AppendRows rows(events.size() * 2 + 1);
  std::vector<persistence::RowMutation>& mutations = rows.list();
  // Taken before the loop, since each push moves next_sequence on. It is set even if the append
  // fails later, so callers may use it only on success.
  first_sequence = metadata.next_sequence;
  for (const PendingEvent& pending : events) {
    uint64_t timestamp = 0;
    if (pending.timestamp) {
      const auto last = metadata.last_timestamp_micros();
      // With a last timestamp of 700, a replayed 701 passes and 700 is refused. Saturating matters
      // here: a plain increment of UINT64_MAX would wrap to 0 and let any timestamp through. A
      // refusal drops the whole call, as nothing is committed until the loop ends.
      if (last && *pending.timestamp < saturating_increment(*last)) {
        return std::unexpected(
            EngineError::build(engine_codes::kCorruptionArtifactPayload,
                               "replayed event timestamp regresses below the log's monotonic floor"));
      }
      timestamp = *pending.timestamp;
    } else {
      // The floor includes events pushed earlier in this call, so three events taken at clock
      // value 1000 in a log that ends at 1000 get 1001, 1002 and 1003.
      timestamp = next_event_timestamp(metadata, clock_());
    }
    const uint64_t sequence = metadata.next_sequence;
    MORVEX_ASSIGN_OR_RETURN(EventHash hash, compute_event_hash(sequence, *pending.event_type, *pending.payload,
                                                               timestamp, metadata.head_hash));
    EventRecordEnvelope envelope{.sequence = sequence,
                                 .event_type = *pending.event_type,
                                 .payload = *pending.payload,
                                 .timestamp = timestamp,
                                 .previous_hash = metadata.head_hash,
                                 .hash = hash};
    // Push only after the sequence and previous hash have been copied into the envelope, because
    // it moves the metadata on to this event, and the next iteration chains from there.
    metadata.push(envelope);
    MORVEX_ASSIGN_OR_RETURN(auto value, encode_event_record(envelope));
    mutations.push_back(persistence::RowPut{event_address(record, sequence), std::move(value)});
    mutations.push_back(persistence::RowPut{type_index_address(record, *pending.event_type, sequence), {0x01}});
  }
  // Encoded once, after the last push, so the one metadata row describes the log with all of the
  // call's events in it.
  MORVEX_ASSIGN_OR_RETURN(auto metadata_value, encode_event_metadata(metadata));
  mutations.push_back(persistence::RowPut{metadata_address(record), std::move(metadata_value)});
  // With a memo the head was read just now; without one, the view reads it
  // for its own memo as it always does.
  MORVEX_ASSIGN_OR_RETURN(
      DataCommitReceipt receipt,
      memo_ != nullptr ? view_.commit_rows_at_head(record, mutations, empty_event_batch(), head_before)
                       : commit_batch(record, std::move(mutations)));
  // The receipt's version becomes the head the memo holds, which the next append compares with the
  // branch head. Metadata read from the row is moved into the memo instead, so `metadata` must not
  // be used after that. With no known head nothing is remembered.
  if (start.lent != nullptr) {
    loan.settle(record.generation, *head_before, receipt.version.get(), *start.lent);
  } else if (memo_ != nullptr && head_before) {
    memo_->remember(record.storage_branch_id, record.generation, *head_before, receipt.version.get(), view_.space(),
                    std::move(start.read));
  }
  return receipt;
}

// `positions` maps each valid entry back to its slot. For entries good, bad, good and a first
// sequence of 10, positions is {0, 2}: slot 0 gets sequence 10, slot 1 its failure and slot 2
// sequence 11. If the append itself fails, the call returns that error and the item failures are
// lost with it.
EngineResult<EventBatchAppendOutcome> EventService::batch_append(
    const std::vector<EventBatchAppendEntry>& entries) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  std::vector<std::optional<EventBatchAppendItemOutcome>> slots(entries.size());
  std::vector<std::pair<EventType, EventPayload>> valid;
  std::vector<size_t> positions;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto checked = entries[i].validate();
    if (!checked) {
      slots[i] = EventBatchAppendItemOutcome::failure(checked.error().status());
      continue;
    }
    valid.push_back(std::move(*checked));
    positions.push_back(i);
  }
  // Nothing to commit, so the outcome has no receipt. An empty entry list also ends here, with no
  // items.
  if (valid.empty()) return EventBatchAppendOutcome{std::nullopt, finalize_batch_items(std::move(slots))};

  std::vector<PendingEvent> pending;
  pending.reserve(valid.size());
  // Holds pointers into `valid`, so they are taken only once it has stopped growing; a later
  // push_back could move its elements.
  for (const auto& [type, payload] : valid) pending.push_back(PendingEvent{&type, &payload, std::nullopt});
  uint64_t first_sequence = 0;
  MORVEX_ASSIGN_OR_RETURN(DataCommitReceipt receipt, append_events(record, pending, first_sequence));
  for (size_t k = 0; k < positions.size(); ++k) {
    EventBatchAppendItemOutcome item;
    item.sequence = core::saturating_add(first_sequence, k);
    item.version = receipt.version;
    item.timestamp = receipt.timestamp;
    item.event_type = valid[k].first.as_str();
    slots[positions[k]] = std::move(item);
  }
  return EventBatchAppendOutcome{receipt, finalize_batch_items(std::move(slots))};
}

// The type and payload arrive validated, so the single append skips the
// batch's per-entry validation (the same checks, which cannot fail again).
EngineResult<EventAppendOutcome> EventService::append(EventType event_type, EventPayload payload) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  return append_to(record, std::move(event_type), std::move(payload));
}

EngineResult<EventAppendOutcome> EventService::append_to(const branch::BranchCatalogRecord& record,
                                                         EventType event_type, EventPayload payload) const {
  // Points at the parameters, so event_type may be moved into the outcome only after append_events
  // has returned.
  const PendingEvent pending{&event_type, &payload, std::nullopt};
  uint64_t sequence = 0;
  MORVEX_ASSIGN_OR_RETURN(DataCommitReceipt receipt,
                          append_events(record, std::span<const PendingEvent>(&pending, 1), sequence));
  return EventAppendOutcome{receipt, std::move(event_type), sequence};
}

EngineResult<void> EventService::replay_append(const std::vector<ReplayedEvent>& events) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  // Checked after the branch lookup, so replaying nothing onto a branch that cannot be resolved
  // still reports the error.
  if (events.empty()) return {};
  std::vector<PendingEvent> pending;
  pending.reserve(events.size());
  for (const auto& event : events) pending.push_back(PendingEvent{&event.event_type, &event.payload, event.timestamp});
  uint64_t first_sequence = 0;
  MORVEX_TRY(append_events(record, pending, first_sequence));
  return {};
}

}  // namespace morvex::engine::data::event
