// The WAL service operations that read the log back and shorten it: replay,
// torn-tail repair, the commit watermark, reclaim rotation, the background
// copy and covered-segment deletion.
#include <algorithm>

#include "storage/backend/wal_repair.h"
#include "storage/layout.h"
#include "storage/service/durable_cleanup.h"
#include "storage/service/object_publisher.h"
#include "storage/service/wal_service.h"
#include "storage/service/wal_watermark_object.h"

namespace morvex::storage::service {

using backend::BackendErrorKind;

// Keeps the two lists in step: each call adds one id and one outcome, also for a segment that was
// already absent.
void WalDeleteReport::record_deleted(uint64_t segment_id, const backend::DeleteOutcome& outcome) {
  deleted_segment_ids.push_back(segment_id);
  deleted_outcomes.push_back(
      WalSegmentDeleteOutcome{outcome.object, outcome.already_absent, outcome.durability, segment_id});
}

std::string debug_string(const WalRepairResult& r) {
  using std::to_string;
  return "WalRepairResult { segment_id: " + to_string(r.segment_id) + ", valid_end_offset: " +
         to_string(r.valid_end_offset) + ", truncated_bytes: " + to_string(r.truncated_bytes) + " }";
}

// Replays segments in the order the listing gives them and ends at the first visitor stop,
// truncation fact or error. Segments after a truncation fact are not visited.
Result<std::optional<WalTruncationFact>, WalServiceError> WalService::visit_records_after(
    uint64_t after_version, const WalRecordVisitor& visitor) {
  MORVEX_ASSIGN_OR_RETURN(const std::vector<WalSegmentEntry> segments, list_segments(backend_));
  bool stopped = false;
  // Wraps the visitor so that versions at or below after_version are skipped without ending the
  // walk: with after_version 7, version 7 is passed over and 8 is the first one handed on. The
  // wrapper also notes a stop, which the segment visit's own result is not asked for.
  const WalRecordVisitor filtered = [&](WalRecord&& record) {
    if (record.commit_version().get() <= after_version) return WalVisitControl::Continue;
    if (visitor(std::move(record)) == WalVisitControl::Stop) {
      stopped = true;
      return WalVisitControl::Stop;
    }
    return WalVisitControl::Continue;
  };
  for (size_t i = 0; i < segments.size(); ++i) {
    // Only the last listed segment counts as newest: of three segments, the one at i = 2.
    const bool newest = i + 1 == segments.size();
    MORVEX_ASSIGN_OR_RETURN(const std::optional<WalTruncationFact> fact,
                            visit_segment_records(backend_, database_id_, segments[i].segment_id,
                                                  segments[i].object, newest, codec_id_, filtered, after_version));
    // Checked before the fact, so a visitor that stopped gets nullopt even if the visit also
    // returned a fact.
    if (stopped) return std::nullopt;
    if (fact.has_value()) return fact;
  }
  return std::nullopt;
}

// Replaces the active segment with its valid prefix. The order matters: check the fact, read and
// decode the prefix, keep the tail, and only then overwrite. An error before the overwrite leaves
// the segment object as it was.
Result<WalRepairResult, WalServiceError> WalService::repair_latest_tail(const WalTruncationFact& fact) {
  const BufferLock held = hold_buffer();
  // Dropped before the checks, so the handle is gone even when the repair is then refused.
  handle_.reset();
  if (fact.segment_id != active_.segment_id) {
    return std::unexpected(WalServiceError::truncation_segment_mismatch(fact.segment_id, active_.segment_id));
  }
  // The cut must lie strictly inside the object. An end of 100 in an object of 100 bytes leaves
  // nothing to cut, and a larger end would wrap the unsigned subtractions that size the tail.
  if (fact.valid_end_offset >= fact.object_size) {
    return std::unexpected(
        WalServiceError::invalid_truncation(fact.segment_id, fact.valid_end_offset, fact.object_size));
  }
  MORVEX_TRY(validate_active_object_size_against(WalOperation::Repair, fact.object_size));
  auto prefix = backend_.read_range(active_.object, 0, fact.valid_end_offset);
  if (!prefix.has_value()) {
    return std::unexpected(WalServiceError::backend(WalOperation::Repair, active_.object, std::move(prefix).error()));
  }
  // A short read must not go on: the bytes in prefix become the whole segment, so records before
  // the cut would be lost.
  if (prefix->size() != fact.valid_end_offset) {
    return std::unexpected(
        WalServiceError::unexpected_object_size(active_.object, fact.valid_end_offset, prefix->size()));
  }
  // Decoding first proves that the prefix holds readable records before anything is written; the
  // same records later rebuild the in-memory segment.
  MORVEX_ASSIGN_OR_RETURN(std::vector<WalRecord> records,
                          decode_segment_bytes(database_id_, active_.segment_id, active_.object, *prefix, codec_id_,
                                               WalOperation::Repair));
  // The cut bytes are kept before the segment loses them: a tail that was
  // not a power cut's debris (damage the watermark did not catch) is then
  // still there to be examined. Replace makes a repeated repair harmless.
  MORVEX_ASSIGN_OR_RETURN(ObjectName set_aside, set_aside_tail(fact));

  auto published = backend::with_authorized_wal_repair_mutation(backend_, [&](const backend::BackendHandle& handle) {
    return ObjectPublisher::publish_durable(handle, active_.object, *prefix, backend::PublishMode::Replace);
  });
  if (!published.has_value()) {
    // The replacement was attempted, so the object may hold the old bytes or the new ones. The
    // flag records that doubt, here and when the outcome check below fails; only a completed
    // repair in this function clears it.
    repair_uncertain_ = true;
    return std::unexpected(WalServiceError::publish(WalOperation::Repair, std::move(published).error()));
  }
  if (auto checked = validate_wal_publish_outcome(WalOperation::Repair, active_.object, fact.valid_end_offset,
                                                  *published);
      !checked.has_value()) {
    repair_uncertain_ = true;
    return std::unexpected(std::move(checked).error());
  }

  // The segment's totals are folded again from the surviving records, since the old ones may count
  // what was cut. active_ changes only after the publish has been validated, so a failed repair
  // keeps the earlier state.
  WalSegment repaired = WalSegment::empty(active_.object, active_.segment_id, fact.valid_end_offset);
  for (const WalRecord& record : records) repaired.fold(record);
  active_ = std::move(repaired);
  repair_uncertain_ = false;
  // The prefix was just published durably, so no bytes or records of this segment await a sync.
  unsynced_bytes_ = 0;
  unsynced_records_ = 0;
  // With a valid end of 100 and an object size of 130, the result reports 30 truncated bytes.
  return WalRepairResult{fact.segment_id, fact.valid_end_offset, fact.object_size - fact.valid_end_offset,
                         std::move(set_aside)};
}

// Copies the bytes from the cut to the end of the object into an object named after the segment
// and the cut offset, so repeating the same cut writes to the same name. Relies on the caller
// having checked that the valid end is below the object size.
Result<ObjectName, WalServiceError> WalService::set_aside_tail(const WalTruncationFact& fact) {
  auto tail = backend_.read_range(active_.object, fact.valid_end_offset, fact.object_size - fact.valid_end_offset);
  if (!tail.has_value()) {
    return std::unexpected(WalServiceError::backend(WalOperation::Repair, active_.object, std::move(tail).error()));
  }
  // The error gives sizes counted from the start of the segment: a valid end of 100, an object
  // size of 130 and 20 bytes read give expected 130, actual 120.
  if (tail->size() != fact.object_size - fact.valid_end_offset) {
    return std::unexpected(WalServiceError::unexpected_object_size(active_.object, fact.object_size,
                                                                   fact.valid_end_offset + tail->size()));
  }
  auto name = ObjectLayout::wal_tail_aside(fact.segment_id, fact.valid_end_offset);
  if (!name.has_value()) return std::unexpected(WalServiceError::layout(std::move(name).error()));
  auto published = ObjectPublisher::publish_durable(backend_, *name, *tail, backend::PublishMode::Replace);
  if (!published.has_value()) {
    return std::unexpected(WalServiceError::publish(WalOperation::Repair, std::move(published).error()));
  }
  MORVEX_TRY(validate_wal_publish_outcome(WalOperation::Repair, *name, tail->size(), *published));
  return std::move(name).value();
}

// Publishes the active segment's highest commit version, and does nothing when there is no record
// or the known watermark already reaches it: with a watermark of 40, a highest of 40 writes
// nothing and 41 is published.
Result<void, WalServiceError> WalService::publish_commit_watermark() {
  const uint64_t highest = active_.max_commit_version;
  if (active_.record_count == 0 || highest == 0 || (watermark_.has_value() && *watermark_ >= highest)) return {};
  auto name = ObjectLayout::wal_watermark();
  if (!name.has_value()) return std::unexpected(WalServiceError::layout(std::move(name).error()));
  const Bytes bytes = wal_watermark_bytes(highest);
  auto published = ObjectPublisher::publish_durable(backend_, *name, bytes, backend::PublishMode::Replace);
  if (!published.has_value()) {
    return std::unexpected(WalServiceError::publish(WalOperation::Sync, std::move(published).error()));
  }
  MORVEX_TRY(validate_wal_publish_outcome(WalOperation::Sync, *name, bytes.size(), *published));
  // Remembered only after the publish is validated, so a failed attempt is not taken for done and
  // the next call tries again.
  watermark_ = highest;
  return {};
}

// delete_covered_segments never removes the active segment, so a fully covered one has to be
// rotated out first. A highest version of 12 rotates at covered version 12 but not at 11; an empty
// segment is left alone, and both of those return false.
Result<bool, WalServiceError> WalService::rotate_active_segment_for_reclaim(uint64_t covered_version) {
  if (active_.record_count == 0 || active_.max_commit_version > covered_version) return false;
  MORVEX_TRY(rotate_segment());
  return true;
}

WalService WalService::clone_for_background_retention() const {
  WalService copy(backend_, database_id_, codec_id_, segment_size_, 0, kDefaultWalFlushInterval, policy_, active_);
  // The watermark and the two flags are snapshots; later changes to them in either service do not
  // reach the other.
  copy.watermark_ = watermark_;
  copy.active_object_lost_ = active_object_lost();
  copy.repair_uncertain_ = repair_uncertain_;
  copy.sealed_versions_ = sealed_versions_;
  // Shared rather than duplicated, so deletions through the copy and through this service take
  // turns on the same lock.
  copy.retirement_ = retirement_;
  return copy;
}

// A failed delete is returned as data in the outcome, so it cannot fail the segment deletion that
// called it. A missing sidecar counts as already absent; nullopt means only that no name could be
// formed.
std::optional<WalSidecarDeleteOutcome> WalService::delete_segment_sidecar_best_effort(uint64_t segment_id) const {
  auto name = ObjectLayout::wal_segment_metadata(segment_id);
  if (!name.has_value()) return std::nullopt;
  auto deleted = backend_.delete_object(*name);
  if (deleted.has_value()) return WalSidecarDeleteOutcome{*name, *deleted, segment_id};
  if (deleted.error().source().kind() == BackendErrorKind::NotFound) {
    return WalSidecarDeleteOutcome{*name, backend::DeleteOutcome{*name, true, backend::PublishDurability::NonDurable},
                                   segment_id};
  }
  return WalSidecarDeleteOutcome{*name, std::move(deleted).error(), segment_id};
}

// Sorts the listed segments into retained and covered, then deletes the covered ones in one batch.
// Failures of single deletes go into the report; a failed listing, read or decode fails the call.
Result<WalDeleteReport, WalServiceError> WalService::delete_covered_segments(uint64_t covered_version) {
  if (!backend_.capabilities().contains(backend::BackendCapability::DeleteObject)) {
    return std::unexpected(WalServiceError::unsupported_capability(backend::BackendCapability::DeleteObject));
  }
  // Held from the listing to the last delete: a listing another deletion
  // overtook would name segments that are gone by the time they are read.
  const std::optional<std::unique_lock<std::mutex>> turn = retirement_->enter();
  // The log was closed: whatever is covered now waits for the next open.
  if (!turn.has_value()) return WalDeleteReport{};
  MORVEX_ASSIGN_OR_RETURN(const std::vector<WalSegmentEntry> segments, list_segments(backend_));
  WalDeleteReport report;
  const auto deleted = [&](uint64_t segment_id, const backend::DeleteOutcome& outcome) {
    report.record_deleted(segment_id, outcome);
    // Runs only for segments that are gone. One whose delete failed keeps its known version, so a
    // later pass can judge it without reading it.
    sealed_versions_->forget(segment_id);
    if (auto sidecar = delete_segment_sidecar_best_effort(segment_id)) {
      report.sidecar_outcomes.push_back(std::move(*sidecar));
    }
  };
  // Covered segments are deleted together, so that the backend can make the
  // removals durable with one directory sync rather than one per segment; a
  // read that fails still deletes those found covered before it.
  std::vector<const WalSegmentEntry*> covered;
  const auto delete_covered = [&] {
    if (covered.empty()) return;
    // Whatever the deletes report, segments may be gone: the cached totals no
    // longer hold.
    growth_valid_ = false;
    // The names follow the order of covered, because the outcomes are matched back to segments by
    // index.
    std::vector<ObjectName> names;
    names.reserve(covered.size());
    for (const WalSegmentEntry* segment : covered) names.push_back(segment->object);
    std::vector<Result<backend::DeleteOutcome, backend::DeleteError>> outcomes = backend_.delete_objects(names);
    for (size_t i = 0; i < covered.size(); ++i) {
      const WalSegmentEntry& segment = *covered[i];
      auto& removed = outcomes[i];
      if (removed.has_value()) {
        // A removal that is not yet durable could be undone by a crash, so it is reported as a
        // failure and not as a deletion, unless the object was absent to begin with.
        if (removed->already_absent || removed->durability == backend::PublishDurability::Durable) {
          deleted(segment.segment_id, *removed);
        } else {
          report.failed_segment_ids.push_back(segment.segment_id);
          report.failures.push_back(
              WalSegmentDeleteFailure{durable_cleanup_failure(segment.object), segment.segment_id});
        }
      } else if (removed.error().source().kind() == BackendErrorKind::NotFound) {
        // Not found is the wanted end state, so it counts as a deletion and the sidecar is cleaned
        // up too.
        deleted(segment.segment_id,
                backend::DeleteOutcome{segment.object, true, backend::PublishDurability::NonDurable});
      } else {
        report.failed_segment_ids.push_back(segment.segment_id);
        report.failures.push_back(WalSegmentDeleteFailure{std::move(removed).error(), segment.segment_id});
      }
    }
    covered.clear();
  };
  for (const WalSegmentEntry& segment : segments) {
    // The active segment and any with a higher id are kept whatever their versions, without being
    // read.
    if (segment.segment_id >= active_.segment_id) {
      report.retained_segment_ids.push_back(segment.segment_id);
      continue;
    }
    // A known highest version settles the question without reading the segment; only segments with
    // none recorded are read and decoded below.
    if (const std::optional<uint64_t> highest = sealed_versions_->highest(segment.segment_id)) {
      if (*highest > covered_version) {
        report.retained_segment_ids.push_back(segment.segment_id);
      } else {
        // Points into segments, which is const and outlives every use of covered.
        covered.push_back(&segment);
      }
      continue;
    }
    auto bytes = backend_.read_object(segment.object);
    if (!bytes.has_value()) {
      delete_covered();
      return std::unexpected(WalServiceError::backend(WalOperation::Read, segment.object, std::move(bytes).error()));
    }
    auto records =
        decode_segment_bytes(database_id_, segment.segment_id, segment.object, *bytes, codec_id_, WalOperation::Read);
    if (!records.has_value()) {
      delete_covered();
      return std::unexpected(std::move(records).error());
    }
    // One record above the covered version keeps the whole segment: at covered version 20, records
    // 18 and 20 let it go, while 18 and 21 retain it. A segment that decodes to no records counts
    // as covered.
    const bool needed = std::any_of(records->begin(), records->end(), [&](const WalRecord& record) {
      return record.commit_version().get() > covered_version;
    });
    if (needed) {
      report.retained_segment_ids.push_back(segment.segment_id);
    } else {
      covered.push_back(&segment);
    }
  }
  delete_covered();
  return report;
}

}  // namespace morvex::storage::service
