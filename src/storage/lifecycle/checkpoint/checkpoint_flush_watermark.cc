// The acceptance rules of flush-watermark proofs and the one manifest write
// that raises the watermark.
#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"

#include <algorithm>
#include <string_view>

namespace morvex::storage::lifecycle {
namespace {

// Every refusal in this file has the same error kind; only the reason text tells them apart.
LifecycleError refused(std::string_view reason) { return LifecycleError::wal_retention_proof_incomplete(reason); }

LifecycleError manifest_service_failed(service::ManifestServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "database manifest service failed",
                                          std::move(error));
}

// A candidate at or below the recorded snapshot watermark is durable in the checkpoint.
LifecycleResult<void> require_checkpoint_facts(const service::DatabaseManifest& manifest, uint64_t candidate) {
  // An absent snapshot watermark refuses every candidate. With 50 recorded, 50 passes and 51 does
  // not.
  if (!manifest.snapshot_watermark.has_value() || *manifest.snapshot_watermark < candidate) {
    return std::unexpected(refused("flush watermark candidate exceeds durable checkpoint facts"));
  }
  return {};
}

// The point up to which the manifest already accounts for commits, by snapshot or by flush.
// Snapshot 40 and flushed-through 25 give 40, so table coverage has to extend 40; an absent value
// counts as 0.
uint64_t recorded_retention_watermark(const service::DatabaseManifest& manifest) {
  return std::max(manifest.snapshot_watermark.value_or(0), manifest.flushed_through_commit_id.value_or(0));
}

// Points into `proof`, so the result must not outlive it. Null for the kinds that carry no table
// coverage, which lets the caller skip the coverage checks for them.
const LifecycleTableManifestFlushCoverageProof* coverage_proof(const LifecycleFlushWatermarkProof& proof) {
  if (const auto* p = std::get_if<LifecycleFlushWatermarkProof::TableManifest>(&proof.value)) return &p->proof;
  if (const auto* p = std::get_if<LifecycleFlushWatermarkProof::TableManifestAboveCheckpoint>(&proof.value)) {
    return &p->proof;
  }
  return nullptr;
}

// Step by step against the manifest as loaded; nothing is written here.
LifecycleResult<void> check_proof_against_manifest(const service::DatabaseManifest& manifest, uint64_t candidate,
                                                   const LifecycleFlushWatermarkProof& proof,
                                                   const std::optional<FlushWatermarkCurrentEpochs>& epochs) {
  using Proof = LifecycleFlushWatermarkProof;
  // Two limits apply, the proof's own bound and the snapshot the manifest records. With bound 60
  // and snapshot 50, candidate 55 passes the first and is refused by the second.
  if (const auto* checkpoint = std::get_if<Proof::Checkpoint>(&proof.value)) {
    if (candidate > checkpoint->bound) {
      return std::unexpected(refused("flush watermark candidate exceeds checkpoint proof"));
    }
    return require_checkpoint_facts(manifest, candidate);
  }
  if (const auto* above = std::get_if<Proof::TableManifestAboveCheckpoint>(&proof.value)) {
    // The checkpoint part alone answers for a candidate this low, so the epochs are not looked at.
    // A zero `lower` never ends here, because the caller has already refused candidate 0.
    if (candidate <= above->lower) return require_checkpoint_facts(manifest, candidate);
    if (above->lower == 0) {
      return std::unexpected(refused("table manifest flush proof requires a nonzero checkpoint lower bound"));
    }
    // The proof's claim about its checkpoint counts only as far as the manifest bears it out:
    // `lower` 45 is refused while the recorded snapshot is 40.
    if (!manifest.snapshot_watermark.has_value() || above->lower > *manifest.snapshot_watermark) {
      return std::unexpected(refused("checkpoint lower bound exceeds durable checkpoint facts"));
    }
    // Coverage is measured from the recorded watermark, not from `lower`. With `lower` 30 and
    // snapshot 40, the tables must extend 40.
    return validate_table_manifest_proof_extending_retention_watermark(
        above->proof, recorded_retention_watermark(manifest), epochs);
  }
  if (const auto* table = std::get_if<Proof::TableManifest>(&proof.value)) {
    return validate_table_manifest_proof_extending_retention_watermark(
        table->proof, recorded_retention_watermark(manifest), epochs);
  }
  // A claim that was true has returned from the persist function before this check runs, so one
  // that gets here is refused.
  if (std::holds_alternative<Proof::AlreadyPersisted>(proof.value)) {
    return std::unexpected(refused("flush watermark candidate is not already persisted"));
  }
  return std::unexpected(refused("table object flush facts are not a recovery proof for flush watermark"));
}

}  // namespace

// First checks that the current epochs are well formed, then that the proof matches them exactly,
// and last that its coverage extends the watermark. A proof built off the lock can have been
// overtaken by a newer manifest, which the matching step catches.
LifecycleResult<void> validate_table_manifest_proof_extending_retention_watermark(
    const LifecycleTableManifestFlushCoverageProof& proof, std::optional<uint64_t> retention_watermark,
    const std::optional<FlushWatermarkCurrentEpochs>& epochs) {
  // Without current epochs there is nothing to compare the proof with, so its freshness cannot be
  // shown and it is refused.
  if (!epochs.has_value() || !epochs->manifest_epoch.has_value()) {
    return std::unexpected(refused("table manifest flush proof requires current manifest epoch"));
  }
  if (!epochs->recovery_health_epoch.has_value()) {
    return std::unexpected(refused("table manifest flush proof requires current recovery health epoch"));
  }
  const uint64_t manifest_epoch = *epochs->manifest_epoch;
  const uint64_t health_epoch = *epochs->recovery_health_epoch;
  // Zero is refused before the comparison, so a proof and a current value that are both 0 cannot
  // pass as a match.
  if (manifest_epoch == 0) return std::unexpected(refused("table manifest flush proof manifest epoch must be nonzero"));
  if (health_epoch == 0) {
    return std::unexpected(refused("table manifest flush proof recovery health epoch must be nonzero"));
  }
  // Sorts a copy, as the caller's epochs are const. Sorting by branch puts equal branches side by
  // side, which the duplicate scan needs.
  auto required = epochs->required_branch_epochs;
  std::stable_sort(required.begin(), required.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [branch, epoch] : required) {
    if (epoch == 0) return std::unexpected(refused("table manifest flush proof branch epoch must be nonzero"));
  }
  // Starts at 1 to compare neighbours, so an empty or single-entry list skips the loop. A repeated
  // branch is refused even when both entries name the same epoch.
  for (size_t i = 1; i < required.size(); ++i) {
    if (required[i].first == required[i - 1].first) {
      return std::unexpected(refused("table manifest flush proof required branch epochs contain duplicates"));
    }
  }
  // An empty list would pass the coverage loop below without a single branch having been checked.
  if (required.empty()) return std::unexpected(refused("table manifest flush proof requires a current branch set"));
  // Equality, not an ordering: a proof with a higher epoch than the current one is refused as
  // well.
  if (proof.manifest_epoch() != manifest_epoch) return std::unexpected(refused("table manifest flush proof is stale"));
  if (proof.recovery_health_epoch() != health_epoch) {
    return std::unexpected(refused("table manifest flush proof recovery health is stale"));
  }
  // Walks the required branches, not the proof's, so a branch the proof covers beyond those
  // required is not refused here.
  for (const auto& [branch, epoch] : required) {
    const auto& branches = proof.branches();
    const auto found = std::find_if(branches.begin(), branches.end(),
                                    [&](const LifecycleTableManifestBranchCoverage& c) { return c.branch_id() == branch; });
    if (found == branches.end()) {
      return std::unexpected(refused("table manifest flush proof is missing branch coverage"));
    }
    // If the branch's current table manifest is at 7, coverage taken at 6 no longer describes it.
    if (found->manifest_epoch() != epoch) {
      return std::unexpected(refused("table manifest flush proof has stale branch manifest epoch"));
    }
  }
  // An absent watermark becomes 0, so the proof then has to account for the versions from the
  // start.
  return proof.validate_extends_checkpoint(retention_watermark.value_or(0));
}

// Cheap checks on the arguments come first, then one manifest load, the proof check against that
// loaded manifest, and at most one write. Every refusal happens before the write, which is why it
// leaves the manifest unchanged.
LifecycleResult<FlushWatermarkPersistResult> persist_flush_watermark_inner(
    const service::DatabaseManifestService& manifests, std::optional<uint64_t> visible_version, uint64_t candidate,
    const LifecycleFlushWatermarkProof& proof, const std::optional<FlushWatermarkCurrentEpochs>& epochs,
    service::FlushedUnderSnapshot under_snapshot) {
  if (candidate == 0) return std::unexpected(refused("flush watermark candidate must be nonzero"));
  // The coverage is validated before its candidate is read. The two candidates must be equal: a
  // proof made for 80 does not serve for 70, though 70 is lower.
  if (const auto* coverage = coverage_proof(proof)) {
    MORVEX_TRY(coverage->validate());
    if (coverage->candidate() != candidate) {
      return std::unexpected(refused("flush watermark candidate does not match table manifest proof"));
    }
  }
  // An absent visible version counts as 0 and so refuses every candidate that got past the zero
  // check.
  if (candidate > visible_version.value_or(0)) {
    return std::unexpected(refused("flush watermark candidate exceeds visible version"));
  }
  auto manifest = manifests.load_required();
  if (!manifest.has_value()) return std::unexpected(manifest_service_failed(std::move(manifest).error()));
  // Comes before the proof check, so repeating a request succeeds even if its epochs have since
  // moved on; this is also the only way an AlreadyPersisted proof succeeds. With 90 recorded, a
  // request for 70 reports 70, not 90.
  if (manifest->flushed_through_commit_id.has_value() && *manifest->flushed_through_commit_id >= candidate) {
    return FlushWatermarkPersistResult{candidate, candidate, true};
  }
  MORVEX_TRY(check_proof_against_manifest(*manifest, candidate, proof, epochs));
  // Placed after the proof check, so Drop never turns a refused proof into success. With snapshot
  // 50, candidate 50 returns here without a write, while 51 goes on to be written.
  if (under_snapshot == service::FlushedUnderSnapshot::Drop && manifest->snapshot_watermark.has_value() &&
      candidate <= *manifest->snapshot_watermark) {
    return FlushWatermarkPersistResult{candidate, candidate, true};
  }
  auto written = manifests.persist_flush_watermark(candidate);
  if (!written.has_value()) return std::unexpected(manifest_service_failed(std::move(written).error()));
  return FlushWatermarkPersistResult{candidate, candidate, false};
}

std::string debug_string(const LifecycleFlushWatermarkProof& proof) {
  using Proof = LifecycleFlushWatermarkProof;
  using std::to_string;
  // `decay_t` strips the const reference from the visited type; without it none of the `is_same_v`
  // tests would match. The last branch takes whatever is left, which is TableObjectFacts, and
  // prints only how many facts there are.
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Proof::Checkpoint>) {
          return "Checkpoint(" + to_string(p.bound) + ")";
        } else if constexpr (std::is_same_v<T, Proof::TableManifest>) {
          return "TableManifest(" + debug_string(p.proof) + ")";
        } else if constexpr (std::is_same_v<T, Proof::TableManifestAboveCheckpoint>) {
          return "TableManifestAboveCheckpoint { proof: " + debug_string(p.proof) +
                 ", checkpoint_lower_bound: " + to_string(p.lower) + " }";
        } else if constexpr (std::is_same_v<T, Proof::AlreadyPersisted>) {
          return "AlreadyPersisted";
        } else {
          return "TableObjectFacts(" + to_string(p.facts.size()) + " objects)";
        }
      },
      proof.value);
}

std::string debug_string(const FlushWatermarkPersistResult& r) {
  using std::to_string;
  return "FlushWatermarkPersistResult { requested: " + to_string(r.requested) +
         ", flushed_through: " + to_string(r.flushed_through) +
         ", already_persisted: " + (r.already_persisted ? "true" : "false") + " }";
}

}  // namespace morvex::storage::lifecycle
