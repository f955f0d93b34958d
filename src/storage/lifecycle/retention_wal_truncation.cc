// Deriving the WAL retention proof from the database manifest, deleting the
// covered segments and reporting what happened to each.
#include "storage/lifecycle/retention_wal_truncation.h"

#include <string_view>

#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {
namespace {

constexpr std::string_view kZeroProof = "WAL retention proof must be nonzero";

// The larger of the two facts; the flush watermark wins a tie, since it is
// the fact that moves more often.
std::optional<WalRetentionProof> proof_from_manifest(const service::DatabaseManifest& manifest) {
  const auto& snapshot = manifest.snapshot_watermark;
  const auto& flushed = manifest.flushed_through_commit_id;
  if (flushed.has_value() && (!snapshot.has_value() || *flushed >= *snapshot)) {
    return WalRetentionProof{*flushed, true};
  }
  if (snapshot.has_value()) return WalRetentionProof{*snapshot, false};
  return std::nullopt;
}

}  // namespace

std::string debug_string(const WalTruncationRequest& request) {
  if (!request.proof.has_value()) return "WalTruncationRequest { proof: None }";
  return "WalTruncationRequest { proof: Some(WalRetentionProof { retention_watermark: " +
         std::to_string(request.proof->retention_watermark) +
         ", from_flush_watermark: " + (request.proof->from_flush_watermark ? "true" : "false") + " }) }";
}

LifecycleResult<WalTruncationRequest> wal_truncation_request_from_maintenance_task(
    const MaintenanceTaskRequest& task, const service::DatabaseManifestService& manifests) {
  if (task.kind != MaintenanceTaskKind::WalTruncation) {
    return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task kind is not WAL truncation"));
  }
  if (task.scope.tag != MaintenanceTaskScope::Tag::Wal) {
    return std::unexpected(LifecycleError::maintenance_task_failed("WAL truncation task must target WAL scope"));
  }
  auto manifest = manifests.load_required();
  if (!manifest.has_value()) {
    return std::unexpected(LifecycleError::lower_layer_with(
        LifecycleLowerLayer::Service, "database manifest service failed", std::move(manifest).error()));
  }
  WalTruncationRequest request{proof_from_manifest(*manifest)};
  if (request.proof.has_value() && request.proof->retention_watermark == 0) {
    return std::unexpected(LifecycleError::wal_retention_proof_incomplete(kZeroProof));
  }
  return request;
}

}  // namespace morvex::storage::lifecycle
