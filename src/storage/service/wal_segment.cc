// Naming, listing, inventory, creation and opening of WAL segments.
#include "storage/service/wal_segment.h"

#include <algorithm>
#include <limits>

#include "storage/layout.h"
#include "storage/service/object_publisher.h"
#include "storage/service/wal_segment_reader.h"

namespace morvex::storage::service {

using backend::BackendError;
using backend::BackendErrorKind;

// Sets only the name, id and size, leaving the ranges at their member defaults: each minimum at
// the largest uint64_t, each maximum at 0. Those inverted ranges let fold_facts need no
// first-record case: folding version 7 into them gives minimum 7 and maximum 7. Check record_count
// before reading the ranges, since they mean nothing while it is 0.
WalSegment WalSegment::empty(ObjectName object, uint64_t segment_id, uint64_t size_bytes) {
  WalSegment segment{std::move(object)};
  segment.segment_id = segment_id;
  segment.size_bytes = size_bytes;
  return segment;
}

void WalSegment::fold(const WalRecord& record) {
  fold_facts(record.commit_version().get(), record.commit_timestamp().get());
}

void WalSegment::fold_facts(uint64_t version, uint64_t timestamp) {
  min_commit_timestamp = std::min(min_commit_timestamp, timestamp);
  max_commit_timestamp = std::max(max_commit_timestamp, timestamp);
  min_commit_version = std::min(min_commit_version, version);
  max_commit_version = std::max(max_commit_version, version);
  // The count stops at its largest value, because wrapping to 0 would make a segment with records
  // look empty.
  if (record_count != std::numeric_limits<uint64_t>::max()) ++record_count;
}

std::string debug_string(const WalSegment& s) {
  using std::to_string;
  return "WalSegment { object: " + storage::debug_string(s.object) + ", size_bytes: " + to_string(s.size_bytes) +
         ", segment_id: " + to_string(s.segment_id) + ", min_commit_timestamp: " +
         to_string(s.min_commit_timestamp) + ", max_commit_timestamp: " + to_string(s.max_commit_timestamp) +
         ", min_commit_version: " + to_string(s.min_commit_version) + ", max_commit_version: " +
         to_string(s.max_commit_version) + ", record_count: " + to_string(s.record_count) + " }";
}

std::string debug_string(const WalTruncationFact& f) {
  using std::to_string;
  // "None" for the damage means the walk ended in an unfinished frame, not in bytes that failed a
  // check.
  return "WalTruncationFact { segment_id: " + to_string(f.segment_id) + ", valid_end_offset: " +
         to_string(f.valid_end_offset) + ", object_size: " + to_string(f.object_size) +
         ", damage: " + (f.damage.has_value() ? f.damage->debug_string() : std::string("None")) + " }";
}

// The checks must keep this order, since the double dereference is valid only after both earlier
// tests: the outer result fails on a malformed component, and the inner one is empty when the name
// is not a WAL name at all.
Result<WalSegmentEntry, WalServiceError> parse_segment_object(const ObjectName& name) {
  const auto refuse = [&](const char* message) {
    return std::unexpected(WalServiceError::backend(WalOperation::List, name,
                                                    BackendError(BackendErrorKind::InvalidObjectName, message)));
  };
  const auto classified = ObjectLayout::classify_wal_object(name);
  if (!classified.has_value()) return refuse("WAL segment object has invalid component");
  if (!classified->has_value()) return refuse("not a WAL object");
  if (**classified == 0) return refuse("WAL segment object id must be nonzero");
  return WalSegmentEntry{**classified, name};
}

Result<std::vector<WalSegmentEntry>, WalServiceError> list_segments(const backend::Backend& backend) {
  auto prefix = object_prefix({"wal"});
  if (!prefix.has_value()) return std::unexpected(WalServiceError::layout(std::move(prefix).error()));
  auto names = backend.list_prefix(*prefix);
  if (!names.has_value()) return std::unexpected(WalServiceError::list(std::move(names).error()));
  std::vector<WalSegmentEntry> segments;
  segments.reserve(names->size());
  for (const ObjectName& name : *names) {
    // One refused name ends the listing with its error, so callers never get a partial list that
    // could pass for the whole log.
    MORVEX_ASSIGN_OR_RETURN(WalSegmentEntry entry, parse_segment_object(name));
    segments.push_back(std::move(entry));
  }
  // verify_wal_segment_inventory compares neighbours, so the order is set here by numeric id and
  // does not depend on how the backend lists names.
  std::sort(segments.begin(), segments.end(),
            [](const WalSegmentEntry& a, const WalSegmentEntry& b) { return a.segment_id < b.segment_id; });
  return segments;
}

Result<void, WalServiceError> verify_wal_segment_inventory(const backend::Backend& backend) {
  MORVEX_ASSIGN_OR_RETURN(const std::vector<WalSegmentEntry> segments, list_segments(backend));
  // Starting at the second entry lets an empty log or a single segment pass. With ids 4, 5, 7 the
  // last step expects 6, finds 7 and reports 6, the first missing id.
  for (size_t i = 1; i < segments.size(); ++i) {
    const uint64_t previous = segments[i - 1].segment_id;
    // Adding 1 to the largest id would wrap to 0, which is not a valid segment id.
    const uint64_t expected = previous == std::numeric_limits<uint64_t>::max() ? previous : previous + 1;
    if (segments[i].segment_id != expected) return std::unexpected(WalServiceError::segment_inventory_gap(expected));
  }
  return {};
}

Bytes wal_segment_header_bytes(uint64_t segment_id, const DatabaseIdBytes& database_id) {
  Bytes header;
  format::wal::encode_wal_segment_header_into(segment_id, database_id, header);
  return header;
}

// Reduces the publisher's check to a WAL error carrying the operation and object, so a publish
// that returned success can still fail here; of the check's own error only the field name is kept.
Result<void, WalServiceError> validate_wal_publish_outcome(WalOperation operation, const ObjectName& name,
                                                           uint64_t expected_size,
                                                           const backend::PublishOutcome& outcome) {
  const auto checked = validate_publish_outcome(name, expected_size, outcome);
  if (checked.has_value()) return {};
  return std::unexpected(WalServiceError::backend(
      operation, name,
      BackendError(BackendErrorKind::MetadataMismatch,
                   "WAL publish returned invalid " + std::string(checked.error().field) + " metadata")));
}

Result<WalSegment, WalServiceError> create_segment(const backend::Backend& backend,
                                                   const DatabaseIdBytes& database_id, uint64_t segment_id) {
  // Refused before anything is written: parse_segment_object rejects id 0, so one such object
  // would make every later list_segments call fail.
  if (segment_id == 0) return std::unexpected(WalServiceError::invalid_segment_id(0));
  auto name = ObjectLayout::wal_segment(segment_id);
  if (!name.has_value()) return std::unexpected(WalServiceError::layout(std::move(name).error()));
  const Bytes header = wal_segment_header_bytes(segment_id, database_id);
  auto published = ObjectPublisher::publish_durable(backend, *name, header, backend::PublishMode::CreateOnly);
  if (!published.has_value()) {
    return std::unexpected(WalServiceError::publish(WalOperation::CreateSegment, std::move(published).error()));
  }
  // The publish call has already succeeded here, so an error from this line does not mean that no
  // object was written. It must also run before the name is moved into the segment below.
  MORVEX_TRY(validate_wal_publish_outcome(WalOperation::CreateSegment, *name, header.size(), *published));
  return WalSegment::empty(std::move(name).value(), segment_id, published->metadata.size_bytes);
}

Result<WalSegment, WalServiceError> open_or_create_segment(const backend::Backend& backend,
                                                           const DatabaseIdBytes& database_id, uint64_t segment_id,
                                                           std::string_view codec_id) {
  if (segment_id == 0) return std::unexpected(WalServiceError::invalid_segment_id(0));
  auto name = ObjectLayout::wal_segment(segment_id);
  if (!name.has_value()) return std::unexpected(WalServiceError::layout(std::move(name).error()));
  auto metadata = backend.object_metadata(*name);
  if (!metadata.has_value()) {
    // Only NotFound leads to creation. Any other metadata error is returned, so a segment that
    // merely cannot be looked up is not taken for a missing one.
    if (metadata.error().kind() == BackendErrorKind::NotFound) {
      return create_segment(backend, database_id, segment_id);
    }
    return std::unexpected(WalServiceError::backend(WalOperation::Open, *name, std::move(metadata).error()));
  }
  // The size starts as that of the whole object and is cut back below only if the walk finds a bad
  // tail.
  WalSegment segment = WalSegment::empty(*name, segment_id, metadata->size_bytes);
  // Only each record's version and timestamp are folded in: every frame is
  // checked, none has its rows decoded.
  const WalFrameVisitor fold_frame = [&](const format::wal::CheckedWalRecordFrame& frame) {
    segment.fold_facts(frame.commit_version.get(), frame.commit_timestamp.get());
  };
  // With the skip bound at the largest uint64_t, each whole frame that passes its checks counts as
  // skipped and reaches fold_frame, so the record visitor is not called. Lowering the bound would
  // send records above it to the visitor, which folds them the same way; a record reaches one of
  // the two, so none is counted twice.
  MORVEX_ASSIGN_OR_RETURN(
      const std::optional<WalTruncationFact> fact,
      visit_segment_records(
          backend, database_id, segment_id, *name, true, codec_id,
          [&](WalRecord&& record) {
            segment.fold(record);
            return WalVisitControl::Continue;
          },
          std::numeric_limits<uint64_t>::max(), &fold_frame));
  // For a 136-byte object with a 36-byte header and one whole 60-byte frame, the fact gives 96,
  // leaving the last 40 bytes outside the log though still in the object. The ranges and count
  // already cover only the frames before that offset.
  if (fact.has_value()) segment.size_bytes = fact->valid_end_offset;
  return segment;
}

}  // namespace morvex::storage::service
