// Building retention proofs: the health gate, then the rule of the scope.
#include "storage/lifecycle/reclaim/retention_proof.h"

#include <utility>

#include "core/enum_names.h"
#include "core/optional_text.h"
#include "storage/service/database_manifest.h"

namespace morvex::storage::lifecycle {
namespace {

using RetentionTag = LifecycleRetentionScope::Tag;

// Whether `health` lets a proof of `request` go on to its scope rule.
bool health_passes(const LifecycleRetentionRequest& request, const RecoveryHealth& health) {
  // A single fault blocks whatever the request allows; allow_degraded_health matters only for
  // Degraded, which goes on to the level check.
  switch (health.tag()) {
    case RecoveryHealth::Tag::Healthy: return true;
    case RecoveryHealth::Tag::SingleFault: return false;
    case RecoveryHealth::Tag::Degraded: break;
  }
  switch (health.degradation_level()) {
    case 2: return request.allow_degraded_health;
    // Level 1 is treated more strictly than level 2. With degraded health allowed, a
    // SnapshotObjects request passes at level 2 but is blocked at level 1, while a WalObjects
    // request passes at both.
    case 1: {
      const RetentionTag tag = request.scope.tag;
      const bool object_family = tag == RetentionTag::TableObjects || tag == RetentionTag::WalObjects ||
                                 tag == RetentionTag::QuarantineObjects;
      return request.allow_degraded_health && object_family;
    }
    // Level 0 and any level not listed above block, so an unexpected value cannot let a proof
    // through.
    default: return false;
  }
}

}  // namespace

constexpr core::EnumName<LifecycleRetentionScope::Tag> kLifecycleRetentionScopeTagVariantNames[] = {
    {RetentionTag::Global, "Global"},
    {RetentionTag::SnapshotObjects, "SnapshotObjects"},
    {RetentionTag::TableObjects, "TableObjects"},
    {RetentionTag::WalObjects, "WalObjects"},
    {RetentionTag::QuarantineObjects, "QuarantineObjects"},
};
std::string_view variant_name(LifecycleRetentionScope::Tag tag) {
  return core::enum_name(kLifecycleRetentionScopeTagVariantNames, tag, "Global");
}

// The branch id is printed for table objects only, as it carries no meaning in the other scopes.
std::string debug_string(const LifecycleRetentionScope& scope) {
  if (scope.tag == RetentionTag::TableObjects)
    return "TableObjects { branch_id: " + core::to_string(scope.branch_id) + " }";
  return std::string(variant_name(scope.tag));
}

std::string debug_string(const LifecycleRetentionRequest& request) {
  return "LifecycleRetentionRequest { keep_latest_snapshots: " + std::to_string(request.keep_latest_snapshots) +
         ", scope: " + debug_string(request.scope) +
         ", allow_degraded_health: " + (request.allow_degraded_health ? "true" : "false") + " }";
}

constexpr core::EnumName<LifecycleRetentionProofStatus> kLifecycleRetentionProofStatusNames[] = {
    {LifecycleRetentionProofStatus::Complete, "Complete"},
    {LifecycleRetentionProofStatus::Incomplete, "Incomplete"},
    {LifecycleRetentionProofStatus::HealthBlocked, "HealthBlocked"},
};
std::string_view name(LifecycleRetentionProofStatus status) {
  return core::enum_name(kLifecycleRetentionProofStatusNames, status, "Incomplete");
}

// A missing component is printed in quotes inside Some(...), and a complete proof prints None
// there.
std::string debug_string(const LifecycleRetentionProof& proof) {
  std::string missing = proof.missing_component ? "Some(\"" + std::string(*proof.missing_component) + "\")" : "None";
  return "LifecycleRetentionProof { manifest_snapshot: " + core::optional_u64_text(proof.manifest_snapshot) +
         ", wal_retention_proof: " + core::optional_u64_text(proof.wal_retention_proof) +
         ", table_reachability: " + core::optional_u64_text(proof.table_reachability) +
         ", recovery_health: " + debug_string(proof.recovery_health) + ", missing_component: " + missing +
         ", status: " + std::string(name(proof.status)) + " }";
}

// Copies the facts, applies the health gate, then the scope rule. Only the snapshot scopes have a
// path to Complete.
LifecycleRetentionProof build_retention_proof_from_facts(const LifecycleRetentionRequest& request,
                                                         std::optional<uint64_t> manifest_snapshot,
                                                         std::optional<uint64_t> wal_retention_proof,
                                                         std::optional<uint64_t> table_reachability,
                                                         RecoveryHealth recovery_health) {
  LifecycleRetentionProof proof;
  // The facts are stored before any check, so a blocked or incomplete proof still shows what was
  // known when it was taken.
  proof.manifest_snapshot = manifest_snapshot;
  proof.wal_retention_proof = wal_retention_proof;
  proof.table_reachability = table_reachability;
  proof.recovery_health = std::move(recovery_health);

  // Reads the health from the proof because the parameter has just been moved from. The gate runs
  // before the scope rule, so a proof that is both blocked and short of facts reports
  // "recovery_health" as its missing component.
  if (!health_passes(request, proof.recovery_health)) {
    proof.status = LifecycleRetentionProofStatus::HealthBlocked;
    proof.missing_component = kRetentionComponentRecoveryHealth;
    return proof;
  }
  switch (request.scope.tag) {
    case RetentionTag::Global:
    case RetentionTag::SnapshotObjects:
      // The snapshot id and its watermark are one manifest-snapshot component.
      if (manifest_snapshot.has_value() && wal_retention_proof.has_value()) {
        // Returns at once so that missing_component stays absent, as a complete proof requires.
        proof.status = LifecycleRetentionProofStatus::Complete;
        return proof;
      }
      proof.missing_component = kRetentionComponentManifestSnapshot;
      break;
    // Named as missing even when table_reachability holds a value, because that fact is carried
    // along but never checked here. The WAL case below does the same with its own fact.
    case RetentionTag::TableObjects:
      proof.missing_component = kRetentionComponentTableReachability;
      break;
    case RetentionTag::WalObjects:
      proof.missing_component = kRetentionComponentWalRetentionProof;
      break;
    case RetentionTag::QuarantineObjects:
      proof.missing_component = kRetentionComponentQuarantineInventory;
      break;
  }
  // Each case that breaks out of the switch has set its missing component by now, so an Incomplete
  // proof names what it lacks.
  proof.status = LifecycleRetentionProofStatus::Incomplete;
  return proof;
}

// Reads the manifest only during the call; the proof keeps plain copies of its values and does not
// follow later changes to it.
LifecycleRetentionProof build_retention_proof(const LifecycleRetentionRequest& request,
                                              const service::DatabaseManifest* manifest,
                                              RecoveryHealth recovery_health) {
  // A null manifest is a normal input, not an error. The health gate still applies: with Healthy
  // the result is Incomplete, with a single fault it is HealthBlocked.
  if (manifest == nullptr) {
    return build_retention_proof_from_facts(request, std::nullopt, std::nullopt, std::nullopt,
                                            std::move(recovery_health));
  }
  return build_retention_proof_from_facts(request, manifest->snapshot_id, manifest->snapshot_watermark,
                                          manifest->flushed_through_commit_id, std::move(recovery_health));
}

}  // namespace morvex::storage::lifecycle
