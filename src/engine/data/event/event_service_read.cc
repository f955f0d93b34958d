// The read half of the event service: one event, existence, counts, windows
// of sequences and of event timestamps, pages after a cursor, the types of a
// log, and the verification of its whole hash chain. Every event read is
// decoded with its hash recomputed, so a changed row is an error, never data.
#include <algorithm>

#include "core/saturating.h"
#include "engine/data/event/event_record.h"
#include "engine/data/event/event_service.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::event {

namespace {

// Answers reads in one of three ways: a single row by key, a sequence window scanned in chunks, or
// a scan of the whole log that is then filtered and sorted in memory. Rows become events through
// event_from_row, and paged reads end in page_from_events, which expects events already filtered
// and in final order. The length and type list of the latest state come from the metadata row
// alone, while their at-a-time forms are worked out from the events visible then. verify_chain
// decodes rows itself, so that a bad row becomes part of its answer instead of an error.
constexpr uint64_t kWindowScanRows = 4096;

EngineError missing_value() {
  return EngineError::build(engine_codes::kDataLossEventRecord, "stored event row is missing a value");
}

bool of_type(const EventVersionedRecord& record, const std::optional<EventType>& type) {
  return !type || record.event.event_type.as_str() == type->as_str();
}

// `at` is where the chain first fails. The outcome is returned as a successful result, so callers
// must look at its flag as well as at the error channel.
EventChainVerificationOutcome invalid(uint64_t length, uint64_t at, std::string error) {
  return EventChainVerificationOutcome{false, length, at, std::move(error)};
}

}  // namespace

// Cuts to the limit only when there are more events than it, so a caller that stops reading early
// must supply one extra. With limit 2 and sequences 5, 6, 7 the page holds 5 and 6, has_more is
// set and the cursor is 6. The cursor is a sequence even for pages ordered by time.
EventRangePage page_from_events(std::vector<EventVersionedRecord> events, std::optional<uint64_t> limit) {
  EventRangePage page;
  if (limit && *limit < events.size()) {
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(*limit), events.end());
    page.next_cursor = events.empty() ? std::nullopt : std::optional<uint64_t>(events.back().event.sequence);
    page.has_more = true;
  }
  page.events = std::move(events);
  return page;
}

// Callers drop deletion markers first, because a row with no value is reported here as data loss.
EngineResult<EventVersionedRecord> event_from_row(const kv::ProductSpace& space,
                                                  const persistence::PersistenceReadRow& row) {
  MORVEX_ASSIGN_OR_RETURN(uint64_t sequence, persistence::decode_event_key_sequence(space, row.key));
  if (!row.value) return std::unexpected(missing_value());
  MORVEX_ASSIGN_OR_RETURN(EventRecordEnvelope event, decode_event_record(sequence, *row.value));
  return EventVersionedRecord{std::move(event), core::CommitVersion(row.commit_version),
                              core::Timestamp(row.commit_timestamp)};
}

// Strict: one row that fails to decode fails the whole call, and the events decoded before it are
// not returned.
EngineResult<std::vector<EventVersionedRecord>> EventService::event_rows(
    std::vector<persistence::PersistenceReadRow> rows) const {
  std::vector<EventVersionedRecord> events;
  events.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto event, event_from_row(view_.space(), row));
    events.push_back(std::move(event));
  }
  return events;
}

// Deletion markers stay in the result, so each caller has to drop them: event_rows does it while
// decoding, verify_chain before it counts.
EngineResult<std::vector<persistence::PersistenceReadRow>> EventService::scan_all_rows(
    const branch::BranchCatalogRecord& record, const ReadSelector& selector) const {
  const auto prefix = persistence::encode_user_key(persistence::RowTag::Event, view_.space().as_str(), {});
  return view_.persistence().scan_prefix_inner(record.storage_branch_id, persistence::RowClass::Event, prefix, selector,
                                               std::nullopt, std::nullopt);
}

// Loads and decodes the whole log, so the cost of its callers grows with the log and not with the
// page they return. One damaged event makes all of them fail.
EngineResult<std::vector<EventVersionedRecord>> EventService::all_events(const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_all_rows(record, selector));
  return event_rows(std::move(rows));
}

EngineResult<std::optional<EventVersionedRecord>> EventService::get(uint64_t sequence) const {
  return get_with_selector(sequence, read_latest());
}

EngineResult<std::optional<EventVersionedRecord>> EventService::get_at(uint64_t sequence, core::Timestamp at) const {
  return get_with_selector(sequence, read_at_timestamp(at));
}

EngineResult<std::optional<EventVersionedRecord>> EventService::get_with_selector(uint64_t sequence,
                                                                                  const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row, view_.persistence().read_row(event_address(record, sequence), selector));
  // A sequence never written and a deleted event look the same to the caller: success with an
  // empty optional.
  if (!row || row->tombstone) return std::optional<EventVersionedRecord>();
  MORVEX_ASSIGN_OR_RETURN(auto event, event_from_row(view_.space(), *row));
  return std::optional<EventVersionedRecord>(std::move(event));
}

// Goes through the full decode, so an event whose row is damaged gives an error and not true.
EngineResult<bool> EventService::exists(uint64_t sequence) const {
  MORVEX_ASSIGN_OR_RETURN(auto event, get(sequence));
  return event.has_value();
}

// Reads no event rows: sequences are dense from 0, so the next sequence is also the count.
EngineResult<uint64_t> EventService::len() const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto metadata, read_metadata(record, read_latest()));
  return metadata.next_sequence;
}

// Counts the events live at that time, so unlike len it does not rely on the metadata row.
EngineResult<uint64_t> EventService::len_at(core::Timestamp at) const {
  MORVEX_ASSIGN_OR_RETURN(auto events, all_events(read_at_timestamp(at)));
  return static_cast<uint64_t>(events.size());
}

EngineResult<EventRangePage> EventService::range(uint64_t start, std::optional<uint64_t> end,
                                                 std::optional<uint64_t> limit, bool reverse,
                                                 const std::optional<EventType>& event_type) const {
  // Returns before the branch is looked up, so a zero limit succeeds even where the branch would
  // give an error.
  if (limit && *limit == 0) return EventRangePage{};
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto metadata, read_metadata(record, read_latest()));
  // In a log of 10 events, start 8 with end 50 reads 8 and 9. The test below also covers a start
  // past the log's end and an end at or before the start.
  const uint64_t stop = end && *end <= metadata.next_sequence ? *end : metadata.next_sequence;
  if (start >= stop) return EventRangePage{};
  // A forward page needs one event past its limit to know there are more;
  // reading further would make walking a long log quadratic.
  std::optional<uint64_t> wanted;
  // A reverse page has to read the whole window, since the scan runs upwards and its events lie at
  // the far end: limit 2 over 0 to 9 reads ten and keeps 9 and 8. Saturating keeps a limit of
  // UINT64_MAX from wrapping to 0, which would stop the scan before its first row.
  if (limit && !reverse) wanted = core::saturating_add(*limit, 1);
  MORVEX_ASSIGN_OR_RETURN(auto events, scan_sequence_window(record, start, stop, event_type, wanted));
  if (reverse) std::reverse(events.begin(), events.end());
  return page_from_events(std::move(events), limit);
}

EngineResult<std::vector<EventVersionedRecord>> EventService::scan_sequence_window(
    const branch::BranchCatalogRecord& record, uint64_t start, uint64_t end, const std::optional<EventType>& event_type,
    std::optional<uint64_t> wanted) const {
  std::vector<EventVersionedRecord> events;
  storage::format::Bytes from = event_address(record, start).key;
  const storage::format::Bytes to = event_address(record, end).key;
  // Works through [from, to) at most kWindowScanRows rows at a time. `wanted` counts matching
  // events, not rows, so a rare type can take many chunks to fill a small page.
  while (from < to && (!wanted || events.size() < *wanted)) {
    MORVEX_ASSIGN_OR_RETURN(auto rows, view_.persistence().scan_range(record.storage_branch_id,
                                                                      persistence::RowClass::Event, from, to,
                                                                      read_latest(), kWindowScanRows));
    if (rows.empty()) break;
    for (const auto& row : rows) {
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto event, event_from_row(view_.space(), row));
      if (of_type(event, event_type)) events.push_back(std::move(event));
      // Leaves only the row loop; the outer condition then sees the same count and ends the scan.
      if (wanted && events.size() >= *wanted) break;
    }
    // The last key with a zero byte added is the smallest key after it, so the next chunk neither
    // repeats nor skips a row. It is taken from the last row even if that is a deletion marker, so
    // a chunk of nothing but deleted events still moves the scan on.
    from = rows.back().key;
    from.push_back(0x00);
  }
  return events;
}

EngineResult<EventRangePage> EventService::range_by_time(uint64_t start, std::optional<uint64_t> end,
                                                         std::optional<uint64_t> limit, bool reverse,
                                                         const std::optional<EventType>& event_type) const {
  if (limit && *limit == 0) return EventRangePage{};
  MORVEX_ASSIGN_OR_RETURN(auto events, all_events(read_latest()));
  std::erase_if(events, [&](const EventVersionedRecord& record) {
    const uint64_t at = record.event.timestamp;
    return at < start || (end && at >= *end) || !of_type(record, event_type);
  });
  // Events with equal timestamps fall back to sequence order, and the reverse below turns those
  // ties round as well.
  std::stable_sort(events.begin(), events.end(), [](const EventVersionedRecord& a, const EventVersionedRecord& b) {
    return std::pair(a.event.timestamp, a.event.sequence) < std::pair(b.event.timestamp, b.event.sequence);
  });
  if (reverse) std::reverse(events.begin(), events.end());
  return page_from_events(std::move(events), limit);
}

EngineResult<EventRangePage> EventService::list_page(const std::optional<EventType>& event_type,
                                                     std::optional<uint64_t> after, std::optional<uint64_t> limit,
                                                     std::optional<core::Timestamp> at) const {
  if (limit && *limit == 0) return EventRangePage{};
  MORVEX_ASSIGN_OR_RETURN(auto events, all_events(at ? read_at_timestamp(*at) : read_latest()));
  // The cursor is exclusive: after 6, the first event kept is 7 or later. Passing a page's
  // next_cursor back as `after` therefore continues without repeating its last event.
  std::erase_if(events, [&](const EventVersionedRecord& record) {
    return !of_type(record, event_type) || (after && record.event.sequence <= *after);
  });
  return page_from_events(std::move(events), limit);
}

EngineResult<std::vector<EventType>> EventService::list_types() const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto metadata, read_metadata(record, read_latest()));
  std::vector<EventType> types;
  types.reserve(metadata.summaries.size());
  for (const auto& [text, summary] : metadata.summaries) {
    // Type names from the stored metadata are checked again, so one that is no longer valid fails
    // the call.
    MORVEX_ASSIGN_OR_RETURN(auto type, EventType::create(text));
    types.push_back(std::move(type));
  }
  return types;
}

EngineResult<std::vector<EventType>> EventService::list_types_at(core::Timestamp at) const {
  MORVEX_ASSIGN_OR_RETURN(auto events, all_events(read_at_timestamp(at)));
  std::vector<EventType> types;
  for (auto& record : events) types.push_back(std::move(record.event.event_type));
  // unique drops only neighbouring duplicates, so the types must be sorted first.
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types;
}

// Walks the rows in key order, expecting sequence, position and previous hash to advance together,
// and reports the first mismatch. Faults in event rows come back as an invalid outcome, but a
// failed branch lookup, metadata read or scan is still an error of the call.
EngineResult<EventChainVerificationOutcome> EventService::verify_chain() const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto metadata, read_metadata(record, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_all_rows(record, read_latest()));
  // Deletion markers go first, so a deleted event shows up as a gap: with 0, 1 and 2 written and 1
  // deleted, the row for 2 arrives at position 1 and is not dense. A deleted last event is caught
  // by the length check instead.
  std::erase_if(rows, [](const persistence::PersistenceReadRow& row) { return row.tombstone; });
  const uint64_t length = metadata.next_sequence;
  // The first event must carry this value-initialised hash as its previous hash, and an empty log
  // must have it as its head hash.
  EventHash previous{};
  uint64_t position = 0;
  for (const auto& row : rows) {
    auto sequence = persistence::decode_event_key_sequence(view_.space(), row.key);
    if (!sequence) return invalid(length, position, sequence.error().to_string());
    if (*sequence != position) return invalid(length, position, "event sequence is not dense");
    if (!row.value) return invalid(length, position, "stored event row is missing a value");
    auto event = decode_event_record(position, *row.value);
    if (!event) return invalid(length, position, event.error().to_string());
    if (event->previous_hash != previous)
      return invalid(length, event->sequence, "event previous hash does not match prior event");
    previous = event->hash;
    ++position;
  }
  const uint64_t count = rows.size();
  // The smaller number is the first sequence on which the two disagree: 5 rows against a length of
  // 7 reports 5, the first missing event, and 7 rows against 5 reports 5, the first one the
  // metadata does not count.
  if (count != length) return invalid(length, std::min(count, length), "event log length does not match metadata");
  // No later event covers the last event's hash, so the metadata's head hash is what pins it. The
  // zero case keeps count - 1 from wrapping on an empty log.
  if (previous != metadata.head_hash) {
    return invalid(length, count == 0 ? 0 : count - 1, "event metadata head hash does not match visible chain");
  }
  return EventChainVerificationOutcome{true, length, std::nullopt, std::nullopt};
}

}  // namespace morvex::engine::data::event
