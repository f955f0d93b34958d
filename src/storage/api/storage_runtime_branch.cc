// The runtime object's branch actions and the branch lookups they build on.
// Arguments are checked before anything is looked up; lookups and each
// lifecycle operation take the runtime lock for their own duration, and the
// lifecycle operation re-checks existence, status and generation itself. A
// delete checks that it does not remove the last active branch under the
// same acquisition as the delete, so two concurrent deletes of the last two
// active branches cannot both pass.
#include <utility>

#include "core/enum_names.h"
#include "storage/api/map_lower_error.h"
#include "storage/api/runtime_access.h"
#include "storage/api/storage_branch_action.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_timeline_query.h"

namespace morvex::storage::api {

namespace {

using lifecycle::LifecycleBranchCatalog;
using lifecycle::LifecycleBranchDescriptor;
using lifecycle::LifecycleBranchStatus;

using detail::catalog_of;
using detail::visible_of;

// Turns a StorageBranchRequest into lifecycle calls and their outcomes into API records. branch()
// switches on the action tag: the three fork actions each settle on a fork version and meet in
// fork_branch_at_version, while Clear and Delete share one path up to the locked call. Lifecycle
// errors are mapped by branch_result and descriptors by from_lifecycle. An action may take the
// runtime lock several times, so the branch can change in between; Clear and Delete therefore hand
// an expected generation to the locked call. A visible version of 0 means no commit yet and is
// passed on as an absent value.
std::optional<core::CommitVersion> nonzero(core::CommitVersion version) {
  return version.get() == 0 ? std::nullopt : std::optional(version);
}

// Relies on a default-built BranchId being the all-zero id.
bool is_zero(const core::BranchId& id) { return id == core::BranchId(); }

// `field` names the offending argument in the error, which lets a fork tell a bad branch_id from a
// bad source_branch_id.
ApiResult<void> require_nonzero_id(const core::BranchId& id, std::string_view field) {
  if (is_zero(id)) return std::unexpected(StorageApiError::invalid_argument(field, "branch id must not be all zero"));
  return {};
}

// Generation for a branch about to be made, by create or by fork: absent gives 1, 5 stays 5, and
// an explicit 0 is refused, not treated as absent.
ApiResult<uint64_t> new_generation(const std::optional<uint64_t>& generation) {
  if (generation && *generation == 0) {
    return std::unexpected(StorageApiError::invalid_argument("branch_generation", "branch generation must be nonzero"));
  }
  return generation.value_or(1);
}

// A request without an expected generation expects the generation just read.
ApiResult<uint64_t> expected_generation(const std::optional<uint64_t>& generation, uint64_t found) {
  // An explicit 0 is an error, not another way to say "no expectation". Any other explicit value
  // is returned even when it differs from `found`: asked for 3 with 4 found, the result is 3, and
  // the comparison is left to the lifecycle operation under the lock.
  if (generation && *generation == 0) {
    return std::unexpected(
        StorageApiError::invalid_argument("branch_generation", "expected branch generation must be nonzero"));
  }
  return generation.value_or(found);
}

// Reduces the plan to three counts: references removed, tables that can be released, and tables
// still protected. The result carries no table identities.
StorageBranchRelease release_of(const branch::BranchReleasePlan& plan) {
  return {plan.removed_references().size(), plan.releasable_tables().size(), plan.protected_tables().size()};
}

// The bridge between the two result types: the error is mapped to a StorageApiError, the value is
// moved through unchanged. Lambdas run under the runtime lock wrap their lifecycle calls in it so
// that they can return an ApiResult.
template <class T>
ApiResult<T> branch_result(lifecycle::LifecycleResult<T> result) {
  if (!result) return std::unexpected(map_lifecycle_error(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace

// Holds one row per tag; a tag added to the enum needs its row here as well as a case in
// StorageRuntime::branch.
constexpr core::EnumName<StorageBranchAction::Tag> kStorageBranchActionTagNames[] = {
    {StorageBranchAction::Tag::Create, "Create"},
    {StorageBranchAction::Tag::Describe, "Describe"},
    {StorageBranchAction::Tag::List, "List"},
    {StorageBranchAction::Tag::Fork, "Fork"},
    {StorageBranchAction::Tag::ForkAtVersion, "ForkAtVersion"},
    {StorageBranchAction::Tag::ForkAtTimestamp, "ForkAtTimestamp"},
    {StorageBranchAction::Tag::Clear, "Clear"},
    {StorageBranchAction::Tag::Delete, "Delete"},
};
std::string_view name(StorageBranchAction::Tag tag) {
  return core::enum_name(kStorageBranchActionTagNames, tag, "Describe");
}

constexpr core::EnumName<StorageBranchResultKind> kStorageBranchResultKindNames[] = {
    {StorageBranchResultKind::Created, "Created"},     {StorageBranchResultKind::Listed, "Listed"},
    {StorageBranchResultKind::Described, "Described"}, {StorageBranchResultKind::Forked, "Forked"},
    {StorageBranchResultKind::Cleared, "Cleared"},     {StorageBranchResultKind::Deleted, "Deleted"},
};
std::string_view name(StorageBranchResultKind kind) {
  return core::enum_name(kStorageBranchResultKindNames, kind, "Described");
}

// Flattens the lifecycle status to one flag, so a status other than Deleted reads as not deleted.
// Versions are unwrapped to plain integers, and an absent origin or version stays absent instead
// of turning into 0.
StorageBranchDescriptor StorageBranchDescriptor::from_lifecycle(const LifecycleBranchDescriptor& descriptor) {
  StorageBranchDescriptor out;
  out.branch_id = descriptor.branch_id;
  out.generation = descriptor.generation;
  out.deleted = descriptor.status == LifecycleBranchStatus::Deleted;
  if (descriptor.fork_origin) {
    out.fork_origin = StorageBranchForkOrigin{descriptor.fork_origin->source_branch_id,
                                              descriptor.fork_origin->fork_version.get()};
  }
  if (descriptor.created_at) out.created_at = descriptor.created_at->get();
  if (descriptor.deleted_at) out.deleted_at = descriptor.deleted_at->get();
  out.revision = descriptor.revision;
  return out;
}

std::string debug_string(const StorageBranchDescriptor& d) {
  // Keeps an absent version distinct from a number: created at 7 and never deleted prints
  // "created_at: 7, deleted_at: none".
  auto opt = [](const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : std::string("none"); };
  std::string out = "StorageBranchDescriptor { branch_id: " + core::to_string(d.branch_id) +
                    ", generation: " + std::to_string(d.generation) + ", deleted: " + (d.deleted ? "true" : "false");
  out += ", fork_origin: ";
  out += d.fork_origin ? "(" + core::to_string(d.fork_origin->source_branch_id) + ", " +
                             std::to_string(d.fork_origin->fork_version) + ")"
                       : std::string("none");
  out += ", created_at: " + opt(d.created_at) + ", deleted_at: " + opt(d.deleted_at) +
         ", revision: " + std::to_string(d.revision) + " }";
  return out;
}

// The descriptor is converted while the lock is held, and the caller gets its own record. Create
// depends on the error kind from here: BranchNotFound means the id is free, while other kinds stop
// the action.
ApiResult<StorageBranchDescriptor> StorageRuntime::describe_branch(const core::BranchId& branch_id) const {
  return detail::with_locked_runtime(*this, RuntimeOperation::BranchOperation,
                                     [&](auto& runtime) -> ApiResult<StorageBranchDescriptor> {
                                       MORVEX_ASSIGN_OR_RETURN(LifecycleBranchDescriptor found,
                                                               branch_result(catalog_of(runtime).lookup(branch_id)));
                                       return StorageBranchDescriptor::from_lifecycle(found);
                                     });
}

ApiResult<std::vector<StorageBranchDescriptor>> StorageRuntime::list_branches(bool include_deleted) const {
  return detail::with_locked_runtime(*this, RuntimeOperation::BranchOperation,
                                     [&](auto& runtime) -> ApiResult<std::vector<StorageBranchDescriptor>> {
                                       std::vector<StorageBranchDescriptor> out;
                                       // The whole list is converted under one lock acquisition,
                                       // so it shows the catalog at a single moment. By the time
                                       // the caller reads it, branches may have been added or
                                       // removed.
                                       for (const auto& d : catalog_of(runtime).list_branches(include_deleted)) {
                                         out.push_back(StorageBranchDescriptor::from_lifecycle(d));
                                       }
                                       return out;
                                     });
}

// Runs as a Read, so a closed runtime answers "read requires an open runtime" even when a fork
// asked. The locked part returns an optional, and absence becomes an error only after the lock is
// released. Fork recognises that error kind and goes on with version 0.
ApiResult<uint64_t> StorageRuntime::current_branch_version(const core::BranchId& branch_id) const {
  MORVEX_ASSIGN_OR_RETURN(const std::optional<core::CommitVersion> head,
                          detail::with_locked_runtime(
                              *this, RuntimeOperation::Read,
                              [&](auto& runtime) -> ApiResult<std::optional<core::CommitVersion>> {
                                return branch_result(detail::head_version_of(runtime, branch_id));
                              }));
  if (!head) {
    return std::unexpected(
        StorageApiError::retained_history_unavailable(branch_id, "branch has no retained commit history"));
  }
  return head->get();
}

// Accepts a version between the earliest and latest retained commits, both included. With commits
// 5 to 9 retained, 5 and 9 pass while 4 and 10 are refused as outside the retained history.
ApiResult<void> StorageRuntime::require_retained_version_watermark(const core::BranchId& branch_id,
                                                                   uint64_t version) const {
  const auto outside = [&] {
    return std::unexpected(
        StorageApiError::retained_history_unavailable(branch_id, "commit version is outside retained branch history"));
  };
  // Version 0 is no commit, so it is refused before the cost of capturing a view.
  if (version == 0) return outside();
  MORVEX_ASSIGN_OR_RETURN(branch::BranchReadView view, read_view_for_branch(branch_id));
  MORVEX_ASSIGN_OR_RETURN(storage::commit::CommitTimelineView timeline, timeline_view_or_index(view));
  // Must come before the range test, which dereferences both ends.
  if (!timeline.earliest_version() || !timeline.latest_version()) {
    return std::unexpected(
        StorageApiError::retained_history_unavailable(branch_id, "branch has no retained commit history"));
  }
  if (version < timeline.earliest_version()->get() || version > timeline.latest_version()->get()) return outside();
  return {};
}

// Tests the view's own floor, separately from the timeline's ends. With a floor of 10, version 10
// passes and 9 is refused; a view without a floor accepts any version. There is no upper bound
// here, so this does not replace the watermark check.
ApiResult<void> StorageRuntime::require_fork_version_within_retained_floor(const core::BranchId& branch_id,
                                                                           uint64_t version) const {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchReadView view, read_view_for_branch(branch_id));
  if (view.retained_history_floor() && version < view.retained_history_floor()->get()) {
    return std::unexpected(
        StorageApiError::retained_history_unavailable(branch_id, "fork version is below the retained history floor"));
  }
  return {};
}

// The shared end of all three fork actions. It does not range-check fork_version itself:
// ForkAtVersion and ForkAtTimestamp do so before calling, and Fork passes the source's head or 0.
// The retained floor is worked out first, since read_view_for_branch and the fork each take the
// runtime lock themselves.
ApiResult<StorageBranchActionResult> StorageRuntime::fork_branch_at_version(
    const StorageBranchRequest& request, const core::BranchId& source_branch_id, uint64_t fork_version,
    std::optional<uint64_t> fork_timestamp) const {
  MORVEX_ASSIGN_OR_RETURN(const uint64_t child_generation, new_generation(request.generation));

  // The source's retained floor: its earliest retained commit, 0 when it has
  // none or its history is unavailable.
  uint64_t retained_floor = 0;
  // The result is kept and inspected instead of returned on error, because a source with no
  // retained history can still be forked, with a floor of 0.
  auto view = read_view_for_branch(source_branch_id);
  // Sorts errors met while finding the floor: RetainedHistoryUnavailable counts as success and
  // leaves the floor at 0, anything else ends the fork through MORVEX_TRY.
  auto floor_error = [](const StorageApiError& error) -> ApiResult<void> {
    if (error.kind() == StorageApiError::Kind::RetainedHistoryUnavailable) return {};
    return std::unexpected(error);
  };
  if (view) {
    auto timeline = timeline_view_or_index(*view);
    if (timeline) {
      if (timeline->earliest_version()) retained_floor = timeline->earliest_version()->get();
    } else {
      MORVEX_TRY(floor_error(timeline.error()));
    }
  } else {
    MORVEX_TRY(floor_error(view.error()));
  }

  MORVEX_ASSIGN_OR_RETURN(
      lifecycle::LifecycleForkOutcome outcome,
      detail::with_locked_runtime(*this, RuntimeOperation::BranchOperation,
                                  [&](auto& runtime) -> ApiResult<lifecycle::LifecycleForkOutcome> {
                                    // Read under the same lock acquisition as the fork, so
                                    // created_at is the visible version at the moment of forking.
                                    // It is absent when nothing has been committed.
                                    const std::optional<core::CommitVersion> created_at =
                                        nonzero(visible_of(runtime));
                                    return branch_result(detail::fork_at_retained_version(
                                        runtime,                                         source_branch_id, request.branch_id, child_generation,
                                        core::CommitVersion(fork_version), core::CommitVersion(retained_floor),
                                        created_at));
                                  }));
  StorageBranchActionResult result;
  result.kind = StorageBranchResultKind::Forked;
  // The generation reported is the child's. generation_before is left unset, as the source is not
  // what the result describes.
  result.generation_after = outcome.descriptor.generation;
  result.fork_version = outcome.fork_version.get();
  // Only echoed to the caller; the lifecycle fork is given the version alone. It is set for a fork
  // by timestamp and absent for the other two.
  result.fork_timestamp = fork_timestamp;
  result.branches.push_back(StorageBranchDescriptor::from_lifecycle(outcome.descriptor));
  result.forked = true;
  return result;
}

ApiResult<StorageBranchActionResult> StorageRuntime::branch(const StorageBranchRequest& request) const {
  using Tag = StorageBranchAction::Tag;
  const core::BranchId& branch_id = request.branch_id;
  const core::BranchId& source = request.action.source_branch_id;
  StorageBranchActionResult result;

  switch (request.action.tag) {
    case Tag::Create: {
      MORVEX_TRY(require_nonzero_id(branch_id, "branch_id"));
      // This lookup serves the report, not the decision: a live branch under the same id is not
      // refused here but left to create_branch, which runs under its own lock acquisition. Errors
      // other than BranchNotFound do end the action.
      auto found = describe_branch(branch_id);
      if (found) {
        // Only a deleted predecessor gives a generation_before, which tells the caller that the id
        // was used earlier.
        if (found->deleted) result.generation_before = found->generation;
      } else if (found.error().kind() != StorageApiError::Kind::BranchNotFound) {
        return std::unexpected(found.error());
      }
      MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, new_generation(request.generation));
      MORVEX_ASSIGN_OR_RETURN(
          lifecycle::LifecycleBranchCreated created,
          detail::with_locked_runtime(*this, RuntimeOperation::BranchOperation,
                                      [&](auto& runtime) -> ApiResult<lifecycle::LifecycleBranchCreated> {
                                        return branch_result(detail::create_branch(runtime, branch_id, generation,
                                                                            nonzero(visible_of(runtime))));
                                      }));
      result.kind = StorageBranchResultKind::Created;
      result.generation_after = created.descriptor.generation;
      result.branches.push_back(StorageBranchDescriptor::from_lifecycle(created.descriptor));
      return result;
    }
    case Tag::Describe: {
      MORVEX_TRY(require_nonzero_id(branch_id, "branch_id"));
      MORVEX_ASSIGN_OR_RETURN(StorageBranchDescriptor found, describe_branch(branch_id));
      result.kind = StorageBranchResultKind::Described;
      // Describing changes nothing, so before and after carry the same generation.
      result.generation_before = found.generation;
      result.generation_after = found.generation;
      result.branches.push_back(std::move(found));
      return result;
    }
    case Tag::List: {
      // Passing false leaves deleted branches out. The request's branch_id is not looked at, so it
      // may be zero here.
      MORVEX_ASSIGN_OR_RETURN(result.branches, list_branches(false));
      result.kind = StorageBranchResultKind::Listed;
      return result;
    }
    case Tag::Fork: {
      MORVEX_TRY(require_nonzero_id(branch_id, "branch_id"));
      MORVEX_TRY(require_nonzero_id(source, "source_branch_id"));
      // Stays 0 when the source has no retained commits, which makes forking an empty branch
      // possible. Other lookup errors, such as an unknown source, are returned.
      uint64_t fork_version = 0;
      auto current = current_branch_version(source);
      if (current) {
        fork_version = *current;
      } else if (current.error().kind() != StorageApiError::Kind::RetainedHistoryUnavailable) {
        return std::unexpected(current.error());
      }
      return fork_branch_at_version(request, source, fork_version, std::nullopt);
    }
    case Tag::ForkAtVersion: {
      MORVEX_TRY(require_nonzero_id(branch_id, "branch_id"));
      MORVEX_TRY(require_nonzero_id(source, "source_branch_id"));
      // Both checks are needed because they use different bounds. With a timeline of 5 to 9 and a
      // history floor of 7, version 6 passes the first and is refused by the second.
      MORVEX_TRY(require_retained_version_watermark(source, request.action.at));
      MORVEX_TRY(require_fork_version_within_retained_floor(source, request.action.at));
      return fork_branch_at_version(request, source, request.action.at, std::nullopt);
    }
    case Tag::ForkAtTimestamp: {
      MORVEX_TRY(require_nonzero_id(branch_id, "branch_id"));
      MORVEX_TRY(require_nonzero_id(source, "source_branch_id"));
      const uint64_t timestamp = request.action.at;
      MORVEX_ASSIGN_OR_RETURN(storage::commit::CommitTimelineView timeline, timeline_view(source));
      // Resolves the timestamp to the newest commit at or before it. With version 4 committed at
      // 100 and version 5 at 200, a timestamp of 150 forks at version 4.
      const storage::commit::TimelineLookup lookup = timeline.version_at_or_before(core::Timestamp(timestamp));
      switch (lookup.position) {
        case storage::commit::TimelinePosition::Empty:
        case storage::commit::TimelinePosition::BeforeEarliest:
          return std::unexpected(StorageApiError::timestamp_history_unavailable(
              source, "timestamp is outside retained timeline history"));
        // A timestamp past the newest retained commit is refused, not rounded down to that commit:
        // 250 in the example above is an error, not version 5.
        case storage::commit::TimelinePosition::AfterLatest:
          return std::unexpected(StorageApiError::timestamp_history_unavailable(
              source, "timestamp is newer than retained timeline history"));
        // Leaves the inner switch only; the fork continues below.
        case storage::commit::TimelinePosition::Within: break;
      }
      // The entry may be dereferenced because the positions without a usable one have returned
      // above.
      const uint64_t version = lookup.entry->version.get();
      MORVEX_TRY(require_fork_version_within_retained_floor(source, version));
      // Passes the timestamp the caller asked for, not the commit's own, so the result reports 150
      // and not 100 in the example above.
      return fork_branch_at_version(request, source, version, timestamp);
    }
    case Tag::Clear:
    case Tag::Delete: {
      const bool is_delete = request.action.tag == Tag::Delete;
      MORVEX_TRY(require_nonzero_id(branch_id, "branch_id"));
      // A missing branch fails here, before the locked operation. The record found also supplies
      // the default for the expected generation and the generation_before of the result.
      MORVEX_ASSIGN_OR_RETURN(StorageBranchDescriptor found, describe_branch(branch_id));
      MORVEX_ASSIGN_OR_RETURN(const uint64_t expected, expected_generation(request.generation, found.generation));
      MORVEX_ASSIGN_OR_RETURN(
          lifecycle::LifecycleBranchRemoval removal,
          detail::with_locked_runtime(
              *this, RuntimeOperation::BranchOperation,
              [&](auto& runtime) -> ApiResult<lifecycle::LifecycleBranchRemoval> {
                // Clearing keeps the branch, so it skips the last-active test.
                if (!is_delete) return branch_result(detail::clear_branch(runtime, branch_id, expected));
                const auto& catalog = catalog_of(runtime);
                // The count includes the branch being deleted, so at least two active ones must
                // exist: with one, the delete is refused, with two, one remains. An already
                // deleted branch skips the test, since deleting it again cannot lower the count,
                // and delete_branch gives the answer.
                if (!catalog.branch_is_deleted(branch_id) && catalog.list_branches(false).size() < 2) {
                  return std::unexpected(
                      StorageApiError::invalid_runtime_state("delete would remove the last active branch"));
                }
                return branch_result(detail::delete_branch(runtime, branch_id, expected, nonzero(visible_of(runtime))));
              }));
      result.kind = is_delete ? StorageBranchResultKind::Deleted : StorageBranchResultKind::Cleared;
      result.generation_before = found.generation;
      // Taken from the descriptor the operation returned, so it reflects the branch after the
      // change, while generation_before comes from the earlier lookup.
      result.generation_after = removal.descriptor.generation;
      result.release = release_of(removal.release_plan);
      result.branches.push_back(StorageBranchDescriptor::from_lifecycle(removal.descriptor));
      return result;
    }
  }
  // Reached only when the tag holds a value outside the listed cases, since each case returns on
  // all its paths.
  return std::unexpected(StorageApiError::invalid_argument("action", "unknown branch action"));
}

}  // namespace morvex::storage::api
