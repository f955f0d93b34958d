/*
 * Brings a commit read back from the write-ahead log into branch state, or recognises that its
 * rows are there already, and then makes its version visible. The request, the gate and the
 * installed rows are checked before branch, allocator or visible version are changed. Then come
 * applying the rows or restoring their timeline entry, informing the allocator, publishing, and
 * clearing the gate. If applying or publishing fails, the commit is left to the gate as
 * unresolved, so that a later replay of the same commit can pick it up and finish it.
 */
#include "storage/commit/commit_replay.h"

#include <algorithm>
#include <limits>

#include "core/enum_names.h"
#include "storage/branch/branch_replay_classification.h"
#include "storage/commit/commit_timeline.h"

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;
using branch::OwnRowClassification;

// Both texts serve as the reason in the gate record and in the returned error, so the two agree.
constexpr std::string_view kReplayApplyRejected = "branch state rejected replay rows";
constexpr std::string_view kPublishFailed = "visible publication failed after replay apply";

// Orders rows by internal key, the physical key compared part by part (branch,
// space name, storage space, user key), then the version.
int compare_internal_keys(const StorageRow& a, const StorageRow& b) {
  const PhysicalKey& x = a.physical_key;
  const PhysicalKey& y = b.physical_key;
  if (auto c = x.branch_id() <=> y.branch_id(); c != 0) return c < 0 ? -1 : 1;
  if (auto c = x.space() <=> y.space(); c != 0) return c < 0 ? -1 : 1;
  if (auto c = x.storage_space() <=> y.storage_space(); c != 0) return c < 0 ? -1 : 1;
  if (auto c = x.user_key() <=> y.user_key(); c != 0) return c < 0 ? -1 : 1;
  // The same key at versions 5 and 6 gives two different internal keys. Timestamp and tombstone
  // flag are not compared, so they cannot tell two rows apart.
  if (auto c = a.commit_version <=> b.commit_version; c != 0) return c < 0 ? -1 : 1;
  return 0;
}

// Sorting brings equal keys next to each other, so one pass over neighbours finds them. Only the
// pointers are sorted; the rows keep their payload order.
bool has_duplicate_internal_rows(std::span<const StorageRow> rows) {
  // Sorting pointers finds the same pairs as comparing every row with every
  // later one, without the quadratic cost on payloads near the row limit.
  std::vector<const StorageRow*> order;
  order.reserve(rows.size());
  for (const auto& row : rows) order.push_back(&row);
  std::sort(order.begin(), order.end(),
            [](const StorageRow* a, const StorageRow* b) { return compare_internal_keys(*a, *b) < 0; });
  return std::adjacent_find(order.begin(), order.end(), [](const StorageRow* a, const StorageRow* b) {
           return compare_internal_keys(*a, *b) == 0;
         }) != order.end();
}

// Steps of the payload check that need only the request.
CommitResult<void> check_payload(const CommitReplayRequest& request) {
  // Set by user rows alone, so an empty payload or one with nothing but timeline rows is refused
  // after the loop.
  bool any_user_row = false;
  for (const auto& row : request.rows) {
    if (row.physical_key.branch_id() != request.branch_id)
      return std::unexpected(E::branch_mismatch(request.branch_id, row.physical_key.branch_id()));
    const uint8_t space = row.physical_key.storage_space().get();
    // Timeline rows skip the user row rules; the second loop below checks them against the
    // request.
    if (space == StorageSpaceId::kTimeline) continue;
    // The reserved spaces after the timeline belong to storage itself, and a replayed commit may
    // not write to them.
    if (space > StorageSpaceId::kTimeline && space <= StorageSpaceId::kLastReserved)
      return std::unexpected(E::storage_owned_mutation_space(space));
    // A user row at another version or instant than its record would land
    // outside the commit the allocator and the visible version learn.
    if (row.commit_version != request.commit_version || row.timestamp != request.commit_timestamp)
      return std::unexpected(E::invalid_commit_state("replay row does not match WAL commit facts"));
    any_user_row = true;
  }
  if (!any_user_row) return std::unexpected(E::invalid_commit_state("replay payload is missing user mutation rows"));
  // User rows share one version by now, so two of them are duplicates when their physical keys
  // match; a put and a delete of one key in the same commit are refused too.
  if (has_duplicate_internal_rows(request.rows))
    return std::unexpected(E::invalid_commit_state("replay payload contains duplicate internal rows"));

  bool version_row = false;
  bool timestamp_row = false;
  for (const auto& row : request.rows) {
    if (row.physical_key.storage_space() != StorageSpaceId::timeline()) continue;
    MORVEX_ASSIGN_OR_RETURN(const CommitTimelineFact fact, CommitTimelineFact::validate(row));
    if (fact.branch_id != request.branch_id || fact.commit_version != request.commit_version ||
        fact.timestamp != request.commit_timestamp)
      return std::unexpected(E::timeline_conflict("replay timeline row does not match WAL commit facts"));
    // The reference picks the flag that belongs to this row's index, so one test catches a
    // repeated row of either kind.
    bool& seen = fact.index == CommitTimelineIndex::Version ? version_row : timestamp_row;
    if (seen)
      return std::unexpected(E::timeline_conflict(fact.index == CommitTimelineIndex::Version
                                                      ? "replay contains duplicate version timeline row"
                                                      : "replay contains duplicate timestamp timeline row"));
    seen = true;
  }
  // Both rows or neither: a payload without timeline rows passes, while a version row without its
  // timestamp row fails.
  if (version_row != timestamp_row)
    return std::unexpected(E::invalid_timeline_fact("replay payload has a partial commit timeline row pair"));
  return {};
}

// The gate's record when it is this very commit; none when the gate is empty
// or holds the group this commit belongs to; an error for any other record.
CommitResult<std::optional<CommitUnresolvedDurable>> tracked_record(const CommitUnresolvedDurableGate& gate,
                                                                    const CommitReplayRequest& request) {
  MORVEX_ASSIGN_OR_RETURN(std::optional<CommitUnresolvedDurable> record, gate.unresolved());
  if (!record) return record;
  // The exact match has to be tried before the range test, which it would pass as well. With a
  // record for versions 5 to 7, replaying 7 with equal branch, timestamp and claim returns the
  // record so that it can be cleared at the end. Versions 5 and 6 return none and leave the gate
  // held, and 8 is refused.
  if (record->branch_id == request.branch_id && record->last_version == request.commit_version &&
      record->timestamp == request.commit_timestamp && record->durability_claim == request.durability)
    return record;
  if (record->first_version <= request.commit_version && request.commit_version <= record->last_version)
    return std::optional<CommitUnresolvedDurable>();
  return std::unexpected(E::unresolved_durable_commit(record->branch_id, record->last_version,
                                                      "different unresolved durable commit blocks replay"));
}

// A partly installed commit has no value here because classify_rows reports it as an error.
enum class Installed : uint8_t { None, All };

// Asks the classifier about each row and sums up the answers. A failed read or a conflicting row
// ends the loop at once.
CommitResult<Installed> classify_rows(branch::OwnRowClassifier& classifier, std::span<const StorageRow> rows) {
  bool identical = false;
  bool absent = false;
  for (const auto& row : rows) {
    auto classified = classifier.classify(row);
    if (!classified.has_value())
      return std::unexpected(E::lower_layer(CommitLowerLayer::BranchRuntime,
                                            "branch read view failed during replay duplicate classification",
                                            core::make_error_source(std::move(classified).error())));
    switch (*classified) {
      case OwnRowClassification::Conflicting:
        return std::unexpected(E::invalid_commit_state("replay row conflicts with installed row facts"));
      case OwnRowClassification::Identical: identical = true; break;
      case OwnRowClassification::Absent: absent = true; break;
    }
  }
  if (!identical) return Installed::None;
  // With two rows identical and a third absent, neither path fits: applying would append two rows
  // again, and skipping would lose the third.
  if (absent) return std::unexpected(E::invalid_commit_state("replay rows are only partially installed"));
  return Installed::All;
}

}  // namespace

CommitReplayRequest CommitReplayRequest::from_wal_record(format::wal::WalRecord record, CommitDurability durability) {
  CommitReplayRequest request;
  request.commit_instant = record.committed_at();
  request.commit_version = record.commit_version();
  request.branch_id = record.branch_id();
  request.commit_timestamp = record.commit_timestamp();
  request.durability = durability;
  // This comes last because it moves out of the record that the lines above still read.
  request.rows = std::move(record).into_payload().into_rows();
  return request;
}

constexpr core::EnumName<CommitReplayDisposition> kCommitReplayDispositionNames[] = {
    {CommitReplayDisposition::Applied, "applied"},
    {CommitReplayDisposition::AlreadyInstalled, "already_installed"},
};
std::string_view name(CommitReplayDisposition disposition) {
  return core::enum_name(kCommitReplayDispositionNames, disposition, "unknown");
}

// Each row counts in exactly one slot. Two puts, one delete and two timeline rows give 2, 1 and 2.
CommitResult<CommitMutationCounts> replay_mutation_counts(std::span<const StorageRow> rows) {
  CommitMutationCounts counts;
  for (const auto& row : rows) {
    uint64_t* slot = &counts.put_count;
    std::string_view overflow = "put count overflow";
    // Tested before the tombstone flag, so a row in the timeline space counts as a timeline row
    // whatever its flag says.
    if (row.physical_key.storage_space() == StorageSpaceId::timeline()) {
      slot = &counts.timeline_row_count;
      overflow = "timeline row count overflow";
    } else if (row.is_tombstone) {
      slot = &counts.delete_count;
      overflow = "delete count overflow";
    }
    // Checked before the increment, since an unsigned counter at its maximum would wrap to zero.
    if (*slot == std::numeric_limits<uint64_t>::max()) return std::unexpected(E::invalid_commit_state(overflow));
    ++*slot;
  }
  return counts;
}

CommitResult<CommitReplayOutcome> CommitReplayRuntime::replay_with_view(const CommitReplayRequest& request,
                                                                        const branch::BranchReadView& view) {
  // This classifier lasts for one call; the other entry point lets a caller pass its own.
  branch::OwnRowClassifier classifier(view);
  return replay_with_classifier(request, classifier);
}

CommitResult<CommitReplayOutcome> CommitReplayRuntime::replay_with_classifier(const CommitReplayRequest& request,
                                                                              branch::OwnRowClassifier& classifier) {
  MORVEX_TRY(config.validate());
  // An uncertain claim is refused along with a non-durable one; the gate records and the outcome
  // below rely on a durable claim.
  if (!is_durable(request.durability))
    return std::unexpected(E::durability_unavailable("replay requires a durable WAL record"));
  // CommitOutcome::create treats version zero as missing facts, which would otherwise surface only
  // after the rows were applied and published.
  if (request.commit_version.get() == 0) return std::unexpected(E::invalid_commit_state("commit version must be nonzero"));
  MORVEX_TRY(check_payload(request));
  if (request.branch_id != branch.branch_id())
    return std::unexpected(E::branch_mismatch(request.branch_id, branch.branch_id()));
  // Looked up before rows are touched, so another commit's unresolved record stops this replay
  // while nothing has changed.
  MORVEX_ASSIGN_OR_RETURN(const std::optional<CommitUnresolvedDurable> tracked, tracked_record(*gate, request));
  MORVEX_ASSIGN_OR_RETURN(const Installed installed, classify_rows(classifier, request.rows));
  // Counted before the apply step, so that an overflow is reported while branch state is still as
  // it was.
  MORVEX_ASSIGN_OR_RETURN(const CommitMutationCounts counts, replay_mutation_counts(request.rows));

  // The origin is AsRequested because the timestamp is taken unchanged from the request.
  const CommitFacts facts{request.commit_instant, request.branch_id, request.commit_version, request.commit_timestamp,
                          CommitTimestampOrigin::AsRequested};
  if (installed == Installed::None) {
    MORVEX_TRY(apply_rows_or_record_gate(branch, *gate, request.rows, facts, request.durability, tracked));
  } else {
    // The rows came back from a table file, but table files carry no commit
    // timeline: without this the branch could no longer be read as of this
    // commit after a reopen, although every row of it is there.
    branch.timeline()->observe(request.commit_version, request.commit_timestamp);
    // The apply path records the instant inside apply_rows_or_record_gate, so both paths leave it
    // in the timeline.
    if (facts.commit_instant) branch.timeline()->record_commit_instant(facts.commit_version, *facts.commit_instant);
  }

  // Before publication, so that versions are never reused even when it fails.
  allocator.observe_replayed_commit(request.commit_version, request.commit_timestamp);

  const core::CommitVersion v = request.commit_version;
  // All the facts carry the commit's own version, since replay takes it through every stage.
  const CommitVisibilityFacts visibility{v, v, v, v, v};
  // A version the visible version already covers is visible: publishing it
  // again would be refused as a regression, and recording an already visible
  // commit as unresolved would block every later commit for nothing.
  auto published = v <= visible.current_visible()
                       ? CommitResult<VisiblePublication>(VisiblePublication{false, visible.current_visible(),
                                                                             visible.current_visible()})
                       : visible.publish_from_facts(visibility);
  if (!published.has_value()) {
    // The record comes before the error is returned, because the rows are in branch state but
    // readers cannot see them yet. If recording itself fails, that error is returned instead.
    MORVEX_TRY(record_applied_not_visible_if_needed(*gate, tracked, facts, request.durability));
    return std::unexpected(E::durable_but_not_visible_with(request.branch_id, v, kPublishFailed,
                                                           std::move(published).error()));
  }
  // Cleared only once the version is visible; before that the record still describes an unfinished
  // commit. A replay that matched no exact record leaves the gate as it is.
  if (tracked) MORVEX_TRY(gate->clear_exact(*tracked));

  MORVEX_ASSIGN_OR_RETURN(CommitOutcome outcome,
                          CommitOutcome::create(request.branch_id, CommitOutcomeKind::Replay, CommitPhase::Replay,
                                                request.durability, facts, counts, visibility, std::nullopt));
  // Five rows applied are reported as 5 and 5, five rows found installed as 5 and 0. The last
  // field tells whether the gate held a record for this very commit.
  const uint64_t row_count = request.rows.size();
  return CommitReplayOutcome{std::move(outcome), row_count, installed == Installed::None ? row_count : 0,
                             installed == Installed::None ? CommitReplayDisposition::Applied
                                                          : CommitReplayDisposition::AlreadyInstalled,
                             tracked.has_value()};
}

CommitResult<void> CommitReplayRuntime::apply_rows_or_record_gate(
    branch::BranchLocalState& branch, CommitUnresolvedDurableGate& gate, std::span<const StorageRow> rows,
    const CommitFacts& facts, CommitDurability durability, const std::optional<CommitUnresolvedDurable>& tracked) {
  // Replay depends on this being all or nothing: classify_rows refuses a half-installed commit, so
  // a partial append could not be replayed again.
  auto appended = branch.append_committed_rows_atomically(rows);
  if (appended.has_value()) {
    if (facts.commit_instant) branch.timeline()->record_commit_instant(facts.commit_version, *facts.commit_instant);
    return {};
  }
  const E lower = E::lower_layer(CommitLowerLayer::BranchRuntime, "branch state rejected commit rows",
                                 core::make_error_source(std::move(appended).error()));
  // With a tracked record the gate already holds this commit, so a second record is not added and
  // the existing one stays.
  if (!tracked) {
    MORVEX_ASSIGN_OR_RETURN(
        const CommitUnresolvedDurable record,
        CommitUnresolvedDurable::durable_not_applied_with_facts(facts, durability, kReplayApplyRejected));
    MORVEX_TRY(gate.record_unresolved(record));
  }
  // The error from the branch travels along as the cause, beneath the fact that the commit is
  // durable but not visible.
  return std::unexpected(
      E::durable_but_not_visible_with(facts.branch_id, facts.commit_version, kReplayApplyRejected, lower));
}

// Leaves the gate saying that the rows are applied but not visible. An untracked commit gets a new
// record, an equal record stays, and a differing one is replaced.
CommitResult<void> CommitReplayRuntime::record_applied_not_visible_if_needed(
    CommitUnresolvedDurableGate& gate, const std::optional<CommitUnresolvedDurable>& tracked, const CommitFacts& facts,
    CommitDurability durability) {
  MORVEX_ASSIGN_OR_RETURN(const CommitUnresolvedDurable record,
                          CommitUnresolvedDurable::applied_not_visible(facts, durability, kPublishFailed));
  if (!tracked) return gate.record_unresolved(record);
  if (*tracked == record) return {};
  // The tracked record may come from an earlier failed apply; now that the rows are in place, its
  // state has to move on to applied.
  return gate.replace_exact(*tracked, record);
}

}  // namespace morvex::storage::commit
