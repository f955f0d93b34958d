// One pass over the WAL at recovery: counting, watermark check, the judgement
// of the newest segment's tail (the rule is in recovery_wal.h) and its repair.
#include "storage/lifecycle/recovery/recovery_wal.h"

#include <algorithm>
#include <limits>

#include "storage/layout.h"
#include "storage/format/wal_segment.h"
#include "storage/lifecycle/event_log.h"
#include "storage/lifecycle/recovery/recovery_faults.h"
#include "storage/service/wal_kept_tail.h"
#include "storage/service/wal_tail_survey.h"

namespace morvex::storage::lifecycle::recovery {

LifecycleError wal_recovery_read_error(service::WalServiceError error) {
  using Kind = service::WalServiceError::Kind;
  switch (error.kind()) {
    case Kind::Format:
    case Kind::DatabaseMismatch:
    case Kind::SegmentInventoryGap:
    case Kind::ActiveObjectLost:
      return LifecycleError::recovery_corruption_with("WAL segment failed to decode during recovery", std::move(error));
    default:
      return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL recovery read failed",
                                              std::move(error));
  }
}

namespace {

// The segment a new log begins with; every later one follows a rotation.
constexpr uint64_t kFirstWalSegmentId = 1;

LifecycleError damaged_tail_error(uint64_t segment_id, uint64_t offset, const format::FormatError& damage) {
  auto object = ObjectLayout::wal_segment(segment_id);
  if (!object) {
    return LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout, "layout failed", std::move(object).error());
  }
  return LifecycleError::recovery_corruption_with(
      "WAL segment failed to decode during recovery",
      service::WalServiceError::format_at(service::WalOperation::Read, std::move(object).value(), offset, damage));
}

// Where the tail's damage lies inside what was synced, the open is refused at
// that damage; none when the tail may be cut.
std::optional<LifecycleError> synced_damage(const service::WalTruncationFact& tail,
                                            const service::WalTailSurvey& survey, std::optional<uint64_t> attested,
                                            uint64_t before_damage) {
  if (tail.damage && attested && *attested > before_damage) {
    return damaged_tail_error(tail.segment_id, tail.valid_end_offset, *tail.damage);
  }
  if (survey.unexplained_offset && survey.unexplained_damage &&
      survey.frames_after_unexplained >= kCommitsOneSyncCovers) {
    return damaged_tail_error(tail.segment_id, *survey.unexplained_offset, *survey.unexplained_damage);
  }
  return std::nullopt;
}

}  // namespace

LifecycleResult<LifecycleWalRecoveryOutcome> recover_wal(service::WalService& wal, const WalRecoveryParams& params,
                                                         std::vector<RecoveryFault>& faults) {
  LifecycleWalRecoveryOutcome outcome;
  outcome.replay_floor = params.replay_floor;
  uint64_t contiguous_end = params.replay_floor;
  std::optional<uint64_t> highest;
  // The newest whole commit of the log, below the floor or not: what a
  // damaged tail is judged against.
  uint64_t last_whole = 0;
  // Every frame is decoded whether the floor filters it or not, so the walk
  // starts at the log's beginning and filters here.
  auto visited = wal.visit_records_after(0, [&](format::wal::WalRecord&& record) {
    const uint64_t version = record.commit_version().get();
    last_whole = std::max(last_whole, version);
    if (params.lossy) outcome.logged_commits.push_back(LoggedCommit{version, record.branch_id()});
    if (version <= params.replay_floor) return service::WalVisitControl::Continue;
    highest = std::max(highest.value_or(0), version);
    if (contiguous_end != std::numeric_limits<uint64_t>::max() && version == contiguous_end + 1) {
      contiguous_end = version;
    }
    if (!outcome.latest_timestamp || *outcome.latest_timestamp < record.commit_timestamp()) {
      outcome.latest_timestamp = record.commit_timestamp();
    }
    ++outcome.records_visited;
    return service::WalVisitControl::Continue;
  });
  if (!visited) return std::unexpected(wal_recovery_read_error(std::move(visited.error())));
  outcome.torn_tail = *visited;
  outcome.highest_version = highest;
  if (params.delta_base_missing) {
    outcome.contiguous_end = contiguous_end;
    if (highest) outcome.top_version = std::min(contiguous_end, *highest);
  } else {
    outcome.top_version = highest;
  }

  if (outcome.torn_tail) {
    auto object = ObjectLayout::wal_segment(outcome.torn_tail->segment_id);
    if (!object) {
      return std::unexpected(
          LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout, "layout failed", std::move(object).error()));
    }
    auto surveyed = service::survey_wal_tail(wal.backend(), *object, *outcome.torn_tail, service::kWalIdentityCodec);
    if (!surveyed) return std::unexpected(wal_recovery_read_error(std::move(surveyed.error())));
    outcome.tail_survey = std::move(surveyed).value();
    // What recorded facts say was synced: every commit up to the highest of them.
    std::optional<uint64_t> attested = wal.watermark();
    const auto attest = [&attested](uint64_t version) { attested = std::max(attested.value_or(0), version); };
    if (params.checkpoint_present) attest(params.snapshot_watermark);
    if (params.proven_flush_watermark) attest(*params.proven_flush_watermark);
    if (params.published_tables_reach) attest(*params.published_tables_reach);
    // What lies before the damage: the whole frames read, and, when the
    // damaged segment's first frame is damaged and no older segment holds
    // one, the segments a truncation removed. A truncation removes only
    // segments whose commits the checkpoint or the flushed tables hold, all
    // at or below the replay floor, so an attested commit there lies before
    // the damage: the new segment a rotation began was synced only to its
    // header, and what follows that header may never have reached the disk.
    uint64_t before_damage = last_whole;
    if (last_whole == 0 && outcome.torn_tail->valid_end_offset == format::wal::kSegmentHeaderBytes &&
        outcome.torn_tail->segment_id > kFirstWalSegmentId) {
      before_damage = params.replay_floor;
    }
    if (auto refused = synced_damage(*outcome.torn_tail, *outcome.tail_survey, attested, before_damage)) {
      if (!params.lossy) return std::unexpected(std::move(*refused));
    }
  }

  if (const std::optional<uint64_t> watermark = wal.watermark()) {
    uint64_t recoverable = std::max(params.replay_floor, outcome.top_version.value_or(0));
    if (params.checkpoint_present) recoverable = std::max(recoverable, params.snapshot_watermark);
    if (params.proven_flush_watermark) recoverable = std::max(recoverable, *params.proven_flush_watermark);
    if (*watermark > recoverable) {
      if (!params.lossy) {
        return std::unexpected(LifecycleError::recovery_corruption(
            "durable WAL commit watermark attests commits above every recoverable source"));
      }
      MORVEX_TRY(push_fault(faults, params.max_faults, RecoveryFaultKind::WalChainLoss,
                            "durable WAL commit watermark attests unrecoverable commits"));
    }
  }

  if (outcome.torn_tail) {
    if (params.lossy) {
      MORVEX_TRY(push_fault(faults, params.max_faults, RecoveryFaultKind::WalTailDataLoss,
                            "partial WAL tail repaired with data loss"));
    }
    auto repaired = wal.repair_latest_tail(*outcome.torn_tail);
    if (!repaired) {
      return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service,
                                                              "WAL latest-tail repair failed", std::move(repaired.error())));
    }
    log_event(EventLevel::Warn, "WAL tail past the last whole commit cut at recovery and set aside",
              {{"segment_id", repaired->segment_id},
               {"offset", repaired->valid_end_offset},
               {"bytes", repaired->truncated_bytes},
               {"commits", outcome.tail_survey ? outcome.tail_survey->whole_frames : 0},
               {"damaged", outcome.torn_tail->damage.has_value() ? 1u : 0u}});
    outcome.tail_repair = *repaired;
  } else {
    // A tail an earlier open cut is still missing from the database for as
    // long as its bytes are kept; only reads, so an open after a clean close
    // still writes nothing before it is open.
    auto kept = service::furthest_kept_wal_tail(wal.backend());
    if (!kept) return std::unexpected(wal_recovery_read_error(std::move(kept.error())));
    outcome.kept_tail = std::move(kept).value();
  }
  outcome.lossy_prefix = params.lossy && any_fault_means_data_loss(faults);
  if (!outcome.lossy_prefix) outcome.logged_commits.clear();
  return outcome;
}

}  // namespace morvex::storage::lifecycle::recovery
