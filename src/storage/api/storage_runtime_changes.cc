// The changed-key walk of the runtime object: one floor-bounded branch scan
// of the published view. The branch scan already leaves out every own or
// inherited table whose commit range ends at or below the floor and admits
// only rows above it, so what remains to be read is the memtables and the
// tables written after the floor. A branch whose retained history floor lies
// above `since` may have dropped a row newer than `since` (a superseded
// version, an elided deletion, an expired row) and so could hide a change;
// it is answered as such, without a walk.
#include <utility>

#include "storage/api/changed_key_walk.h"
#include "storage/api/map_lower_error.h"
#include "storage/api/runtime_access.h"
#include "storage/api/storage_runtime.h"
#include "storage/branch/branch_scan.h"
#include "storage/branch/branch_scan_bounds.h"

namespace morvex::storage::api {

namespace {

// Hands each row of the floor scan to the visitor, borrowed; a row the API
// cannot return (an empty user key) fails the walk once the scan ends.
class ChangedKeySink final : public branch::BranchScanSink {
 public:
  explicit ChangedKeySink(const StorageRowVisitor& visit) : visit_(visit) {}

  bool accept(const branch::BranchScanRow& row, const branch::BranchRowSource&) override {
    if (failure_) return false;
    const std::span<const uint8_t> key = row.user_key(key_scratch_);
    if (key.empty()) {
      failure_ = StorageApiError::invalid_argument("key", "component must not be empty");
      return false;
    }
    return visit_(StorageReadRowRef{
        .expiry = row.expiry().get() != 0 ? std::optional(row.expiry().get()) : std::nullopt,
        .storage_space = row.storage_space(),
        .key = key,
        .value = row.value(),
        .commit_version = row.commit_version(),
        .timestamp = row.timestamp().get(),
        .is_tombstone = row.is_tombstone(),
    });
  }

  ApiResult<void> finish(Result<void, branch::BranchRuntimeError> scanned) {
    if (!scanned) return std::unexpected(branch_error(std::move(scanned).error()));
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
  }

 private:
  const StorageRowVisitor& visit_;
  std::optional<StorageApiError> failure_;
  std::vector<uint8_t> key_scratch_;  // a user key with escaped bytes, decoded
};

ApiResult<PhysicalKey> walk_prefix_key(const ChangedKeyWalkRequest& request) {
  if (request.storage_space.size() != 1) {
    return std::unexpected(
        StorageApiError::invalid_argument("storage_space", "storage space must be a single engine-owned byte"));
  }
  if (request.storage_space.front() < StorageSpaceId::kFirstEngine) {
    return std::unexpected(
        StorageApiError::invalid_argument("storage_space", "storage space must use an engine-owned id"));
  }
  if (request.prefix.empty()) {
    return std::unexpected(StorageApiError::invalid_argument("key", "component must not be empty"));
  }
  auto physical = PhysicalKey::create(request.branch_id, SpaceName::from_static(SpaceName::kApi),
                                      StorageSpaceId(request.storage_space.front()), request.prefix);
  MORVEX_CHECK(physical.has_value(), "the api space name is a valid space name");
  return std::move(physical).value();
}

}  // namespace

ApiResult<ChangedKeyWalkOutcome> walk_changed_keys(const StorageRuntime& runtime, ChangedKeyWalkRequest request,
                                                   const StorageRowVisitor& visit) {
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, walk_prefix_key(request));
  MORVEX_ASSIGN_OR_RETURN(detail::PublishedRead read, detail::open_published_read(runtime, request.branch_id));
  const branch::BranchReadView& view = *read.view;
  if (view.retained_history_floor() && *view.retained_history_floor() > request.since) {
    return ChangedKeyWalkOutcome::HistoryPrunedAfterSince;
  }
  ChangedKeySink sink(visit);
  MORVEX_TRY(sink.finish(branch::scan_including_tombstones_into(view, branch::BranchScanBounds::prefix(key),
                                                                branch::BranchReadBound::at_version(read.visible),
                                                                request.since, std::nullopt, sink)));
  return ChangedKeyWalkOutcome::Walked;
}

}  // namespace morvex::storage::api
