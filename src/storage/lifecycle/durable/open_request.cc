// The request of a durable open and its checks, which run before the
// directory is touched.
#include "storage/lifecycle/durable/open_request.h"

#include <utility>

#include "storage/lifecycle/durable/shell.h"

namespace morvex::storage::lifecycle::durable {

// Starts from the struct's member initialisers and sets only the plan and two WAL fields. Nothing
// is checked here; a caller has to run validate() to learn whether the request is usable.
LifecycleDurableLocalOpenRequest LifecycleDurableLocalOpenRequest::for_plan(StorageOpenPlan plan,
                                                                            std::optional<uint64_t> wal_segment_size) {
  LifecycleDurableLocalOpenRequest request;
  request.plan = std::move(plan);
  // The WAL codec ignores the plan's codec, so a plan with another codec builds without complaint
  // and is refused by validate() at the codec comparison.
  request.wal_config.codec_id = std::string(LifecycleCodecId::kIdentity);
  // An explicit zero is kept and not replaced by the default; the minimum check in validate() then
  // refuses it.
  request.wal_config.segment_size = wal_segment_size.value_or(service::kDefaultWalSegmentSize);
  return request;
}

LifecycleResult<void> LifecycleDurableLocalOpenRequest::validate() const {
  MORVEX_TRY(plan.validate());
  switch (plan.storage_mode) {
    case StorageMode::DurableLocalStandard:
    case StorageMode::DurableLocalAlways:
      break;
    case StorageMode::ObjectDurableCandidate:
      return std::unexpected(LifecycleError::invalid_open_plan(
          "object-durable mode requires fenced object publication before runtime assembly"));
    // Cache shares the default branch, so a storage mode added later is refused until it gets a
    // case of its own.
    case StorageMode::Cache:
    default:
      return std::unexpected(
          LifecycleError::invalid_open_plan("durable local assembly requires durable local storage mode"));
  }
  if (plan.codec_id.as_str() != wal_config.codec_id) {
    return std::unexpected(LifecycleError::invalid_open_plan("durable open plan codec must match WAL codec"));
  }
  if (auto valid = branch::validate_branch_runtime_config(branch_config); !valid) {
    return std::unexpected(branch_error(std::move(valid).error()));
  }
  if (auto valid = commit_config.validate(); !valid) return std::unexpected(commit_error(std::move(valid).error()));
  if (wal_config.segment_size < service::kMinWalSegmentSize) {
    return std::unexpected(wal_error(service::WalServiceError::invalid_config("segment_size")));
  }
  // The plan and the WAL are known to agree by now, so this refuses a request where both name the
  // same codec other than identity.
  if (wal_config.codec_id != LifecycleCodecId::kIdentity) {
    return std::unexpected(wal_error(service::WalServiceError::invalid_config("codec_id")));
  }
  return {};
}

}  // namespace morvex::storage::lifecycle::durable
