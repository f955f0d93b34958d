// The table-object reachability sweep: live set, status, digest, decisions.
#include "storage/lifecycle/reclaim/table_reachability.h"

#include <algorithm>
#include <set>

#include "core/enum_names.h"
#include "storage/layout.h"

namespace morvex::storage::lifecycle {

namespace {

using format::table_manifest::TableManifestLevel;
using format::table_manifest::TableManifestTableProvenance;
using format::table_manifest::TableManifestTableRef;

// Decides for each listed table object whether it is kept, deferred, ignored or proposed for
// quarantine; nothing is deleted here. The manifests and protected objects are first folded into
// one live set, from which a status for the whole sweep and a digest of its inputs are computed.
// The sorted inventory is then walked against that set, and each quarantine decision gets a token
// stamped with the epochs and the digest. The request is only read, so the live set, status,
// digest and decisions all describe the same input.
bool is_materialized(const TableManifestTableRef& ref) {
  return ref.table_provenance().kind == TableManifestTableProvenance::Kind::Materialized;
}

// `plain` is the reason the walk gives a non-materialized ref (OwnLevel or
// InheritedLayer): a second plain ref of the same walk keeps it, anything
// else makes the object Multiple, and a materialized ref anywhere wins.
void enter(LiveTableSet& live, const TableManifestTableRef& ref, LiveTableReason plain) {
  // The result does not depend on the order of the refs. OwnLevel followed by InheritedLayer gives
  // Multiple, a materialized ref then turns it into ProvenanceSource, and later plain refs leave
  // that alone.
  const bool materialized = is_materialized(ref);
  auto [it, inserted] = live.try_emplace(ref.table_object(), materialized ? LiveTableReason::ProvenanceSource : plain);
  if (inserted) return;
  const LiveTableReason existing = it->second;
  if (materialized || existing == LiveTableReason::ProvenanceSource) {
    it->second = LiveTableReason::ProvenanceSource;
  } else if (existing != plain) {
    // Also reached when the entry is already Multiple, which differs from either plain reason and
    // so simply stays Multiple.
    it->second = LiveTableReason::Multiple;
  }
}

void enter_levels(LiveTableSet& live, const std::vector<TableManifestLevel>& levels, LiveTableReason plain) {
  for (const TableManifestLevel& level : levels) {
    for (const TableManifestTableRef& ref : level.tables()) enter(live, ref, plain);
  }
}

// One verdict for the whole sweep: a status other than Complete defers every object that gets a
// record, and it is later translated into the status of the retention proof.
enum class SweepStatus : uint8_t { Complete, Incomplete, HealthBlocked };

// Health is judged before completeness, so a request failing on both counts is reported as
// HealthBlocked.
SweepStatus sweep_status(const LifecycleTableObjectRetentionRequest& request, const LiveTableSet& live) {
  const RecoveryHealth& health = request.recovery_health;
  // A single fault blocks even when allow_degraded_health is set. Degraded health passes only at
  // level 2 and with that flag: level 2 without the flag blocks, and so does level 1 or 3 with it.
  const bool blocked = health.tag() == RecoveryHealth::Tag::SingleFault ||
                       (health.tag() == RecoveryHealth::Tag::Degraded &&
                        !(health.degradation_level() == 2 && request.allow_degraded_health));
  if (blocked) return SweepStatus::HealthBlocked;
  if (!request.manifests_complete || !request.table_inventory_complete || !request.quarantine_inventory_complete) {
    return SweepStatus::Incomplete;
  }
  // A live object the listing does not show means the listing cannot be the
  // whole store: nothing it lacks may be judged unreachable.
  std::set<ObjectName> listed;
  // The live set compared below includes the protected objects, so a protected object absent from
  // the listing also makes the sweep Incomplete.
  for (const auto& entry : request.table_object_inventory) listed.insert(entry.object);
  for (const auto& [object, reason] : live) {
    if (!listed.contains(object)) return SweepStatus::Incomplete;
  }
  return SweepStatus::Complete;
}

// The number is cast to the reason enum without a check, so the literals passed by the callers
// have to stay in step with the numbering of LifecycleRetentionReason.
LifecycleRetentionDecisionRecord table_record(const ObjectName& object, LifecycleRetentionDecision decision,
                                              uint8_t reason) {
  return LifecycleRetentionDecisionRecord{object, LifecycleRetentionFamily::TableObjects, decision,
                                          static_cast<LifecycleRetentionReason>(reason)};
}

}  // namespace

// A new live reason needs a row here and also affects the reason arithmetic in
// table_object_retention_outcome.
constexpr core::EnumName<LiveTableReason> kLiveTableReasonNames[] = {
    {LiveTableReason::OwnLevel, "OwnLevel"},
    {LiveTableReason::InheritedLayer, "InheritedLayer"},
    {LiveTableReason::ProvenanceSource, "ProvenanceSource"},
    {LiveTableReason::Multiple, "Multiple"},
};
std::string_view name(LiveTableReason reason) { return core::enum_name(kLiveTableReasonNames, reason, "Unknown"); }

LifecycleResult<LifecycleTableObjectInventoryEntry> LifecycleTableObjectInventoryEntry::create(ObjectName object,
                                                                                             uint64_t byte_count) {
  if (byte_count == 0) return std::unexpected(LifecycleError::invalid_config("table_object_byte_count", "must be nonzero"));
  return LifecycleTableObjectInventoryEntry{std::move(object), byte_count};
}

LifecycleResult<LifecycleTableObjectRetentionRequest> LifecycleTableObjectRetentionRequest::create(
    core::BranchId branch_id, RecoveryHealth recovery_health, uint64_t manifest_epoch, uint64_t table_inventory_epoch,
    uint64_t quarantine_inventory_epoch, uint64_t recovery_health_epoch,
    std::vector<format::table_manifest::TableManifest> table_manifests,
    std::vector<LifecycleTableObjectInventoryEntry> table_object_inventory,
    std::vector<ObjectName> quarantined_objects) {
  // The first zero in this order is the one reported: if manifest_epoch and recovery_health_epoch
  // are both 0, the error names manifest_epoch. std::pair deduces the names as const char*, which
  // gives literals of different lengths one common element type for the loop.
  for (auto [value, field] : {std::pair{manifest_epoch, "manifest_epoch"},
                              std::pair{table_inventory_epoch, "table_inventory_epoch"},
                              std::pair{quarantine_inventory_epoch, "quarantine_inventory_epoch"},
                              std::pair{recovery_health_epoch, "recovery_health_epoch"}}) {
    if (value == 0) return std::unexpected(LifecycleError::invalid_config(field, "must be nonzero"));
  }
  // The sweep writes one record per inventory entry, so a repeated name would get two decisions
  // and possibly two tokens.
  std::set<ObjectName> names;
  for (const auto& entry : table_object_inventory) {
    if (!names.insert(entry.object).second) {
      return std::unexpected(
          LifecycleError::invalid_config("table_object_inventory", "duplicate table object inventory entry"));
    }
  }
  // Only the fields assigned below come from the arguments; the completeness flags,
  // protected_objects and allow_degraded_health keep the defaults of the type.
  LifecycleTableObjectRetentionRequest request;
  request.table_manifests = std::move(table_manifests);
  request.table_object_inventory = std::move(table_object_inventory);
  request.quarantined_objects = std::move(quarantined_objects);
  request.recovery_health = std::move(recovery_health);
  request.branch_id = branch_id;
  request.manifest_epoch = manifest_epoch;
  request.table_inventory_epoch = table_inventory_epoch;
  request.quarantine_inventory_epoch = quarantine_inventory_epoch;
  request.recovery_health_epoch = recovery_health_epoch;
  return request;
}

std::vector<ObjectName> LifecycleTableObjectRetentionOutcome::quarantine_candidates() const {
  std::vector<ObjectName> objects;
  for (const auto& record : retention.decisions) {
    // A record may carry no object, so that is tested before the dereference. The result follows
    // the order of the decisions.
    if (record.decision == LifecycleRetentionDecision::Quarantine && record.object) objects.push_back(*record.object);
  }
  return objects;
}

// Joins the refs of every manifest in the request, so an object used by just one of them, directly
// or through an inherited layer, is live.
LiveTableSet live_table_set(const LifecycleTableObjectRetentionRequest& request) {
  LiveTableSet live;
  for (const auto& manifest : request.table_manifests) {
    enter_levels(live, manifest.levels(), LiveTableReason::OwnLevel);
    for (const auto& layer : manifest.inherited_layers()) {
      enter_levels(live, layer.levels(), LiveTableReason::InheritedLayer);
    }
  }
  // Runs last and only adds: an object the manifests already reach keeps its more precise reason,
  // and one that is merely protected enters as Multiple.
  for (const ObjectName& object : request.protected_objects) live.try_emplace(object, LiveTableReason::Multiple);
  return live;
}

// Works on a copy, leaving the request as it was. The digest and the decision walk both use this
// order, so neither depends on how the store happened to list its objects.
std::vector<LifecycleTableObjectInventoryEntry> sorted_inventory(
    const std::vector<LifecycleTableObjectInventoryEntry>& inventory) {
  std::vector<LifecycleTableObjectInventoryEntry> sorted = inventory;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.object < b.object; });
  return sorted;
}

// The value depends on the exact sequence of fields and on the bytes placed between them.
// Reordering, adding or dropping a step changes the digest of an unchanged request, and a digest
// computed earlier would no longer match.
LifecycleResult<TableObjectSweepDigest> table_object_sweep_digest(const LifecycleTableObjectRetentionRequest& request,
                                                                  const LiveTableSet& live) {
  TableReachabilityDigest digest;
  digest.branch(request.branch_id);
  digest.byte(0xFF);
  for (uint64_t epoch : {request.manifest_epoch, request.table_inventory_epoch, request.quarantine_inventory_epoch,
                         request.recovery_health_epoch}) {
    digest.u64_be(epoch);
    digest.byte(0xFE);
  }
  // Hashing the flags makes the same listing feed different bytes when it is marked complete and
  // when it is not.
  for (bool complete :
       {request.manifests_complete, request.table_inventory_complete, request.quarantine_inventory_complete}) {
    digest.byte(complete ? 1 : 0);
    digest.byte(0xFD);
  }
  digest.recovery_health(request.recovery_health);
  for (const auto& [object, reason] : live) {
    digest.hash_str(object.text());
    // A reason valued 0 is hashed as 1. The outer cast is needed because the addition is done in
    // int.
    digest.byte(static_cast<uint8_t>(static_cast<uint8_t>(reason) + 1));
    digest.byte(0xF7);
  }
  for (const auto& entry : sorted_inventory(request.table_object_inventory)) {
    digest.hash_str(entry.object.text());
    digest.u64_be(entry.byte_count);
    digest.byte(0xFE);
  }
  // Sorted in a copy because the request is const; the order in which quarantined objects were
  // supplied therefore has no effect on the digest.
  std::vector<ObjectName> quarantined = request.quarantined_objects;
  std::stable_sort(quarantined.begin(), quarantined.end());
  for (const ObjectName& object : quarantined) digest.hash_str(object.text());
  return digest.finish();
}

LifecycleResult<LifecycleTableObjectRetentionOutcome> table_object_retention_outcome(
    const LifecycleTableObjectRetentionRequest& request) {
  // Built once and passed to the status, the digest and the lookups below, so that all of them
  // judge the same set.
  const LiveTableSet live = live_table_set(request);
  const SweepStatus status = sweep_status(request, live);
  // Needed before the walk because tokens embed it. It is computed for blocked and incomplete
  // sweeps as well, and a failure here ends the call without any decisions.
  MORVEX_ASSIGN_OR_RETURN(const TableObjectSweepDigest input_digest, table_object_sweep_digest(request, live));
  const std::set<ObjectName> quarantined(request.quarantined_objects.begin(), request.quarantined_objects.end());

  using D = LifecycleRetentionDecision;
  std::vector<LifecycleRetentionDecisionRecord> records;
  std::vector<LifecycleTableObjectProofToken> tokens;
  for (const auto& entry : sorted_inventory(request.table_object_inventory)) {
    const auto shape = ObjectLayout::classify_table_object(entry.object);
    // Three cases are told apart. A name that classifies as no table object, or as a branch
    // manifest, gets no record at all. A name whose classification fails stays in the walk, where
    // it can still be deferred or retained before it ends as Ignore.
    if (shape && (!*shape || (*shape)->kind == TableObjectShape::Kind::BranchManifest)) continue;
    const bool classifies = shape.has_value();
    // The order of these branches is the rule. The sweep-wide states come first, so no object is
    // judged on partial evidence; live comes before quarantined, so an object that is both is
    // retained; quarantined comes before the last branch, so an object already there gets no
    // second token.
    if (status == SweepStatus::HealthBlocked) {
      records.push_back(table_record(entry.object, D::Defer, 11));
    } else if (status == SweepStatus::Incomplete) {
      records.push_back(table_record(entry.object, D::Defer, 10));
    } else if (auto it = live.find(entry.object); it != live.end()) {
      // The live reason is shifted by 3 into the retention reasons: a value of 2 becomes 5. A live
      // reason valued 4 would land on 7, the code used for quarantine below, so the two numberings
      // must be extended together.
      records.push_back(table_record(entry.object, D::Retain, static_cast<uint8_t>(3 + static_cast<uint8_t>(it->second))));
    } else if (quarantined.contains(entry.object)) {
      records.push_back(table_record(entry.object, D::Defer, 8));
    } else if (!classifies) {
      records.push_back(table_record(entry.object, D::Ignore, 9));
    } else {
      records.push_back(table_record(entry.object, D::Quarantine, 7));
      // Pushed together with the record above, so there is exactly one token per quarantine
      // decision, in the same order. The epochs and digest tie it to the inputs that justified the
      // decision.
      tokens.push_back(LifecycleTableObjectProofToken{entry.object, request.branch_id, request.manifest_epoch,
                                                      request.table_inventory_epoch, request.quarantine_inventory_epoch,
                                                      request.recovery_health_epoch, input_digest});
    }
  }

  LifecycleRetentionProof proof;
  proof.recovery_health = request.recovery_health;
  switch (status) {
    // The only case that leaves missing_component unset; the other two name what held the sweep
    // back.
    case SweepStatus::Complete: proof.status = LifecycleRetentionProofStatus::Complete; break;
    case SweepStatus::Incomplete:
      proof.status = LifecycleRetentionProofStatus::Incomplete;
      proof.missing_component = kRetentionComponentTableReachability;
      break;
    case SweepStatus::HealthBlocked:
      proof.status = LifecycleRetentionProofStatus::HealthBlocked;
      proof.missing_component = kRetentionComponentRecoveryHealth;
      break;
  }

  LifecycleTableObjectRetentionOutcome outcome;
  outcome.retention = LifecycleRetentionOutcome::from_decisions(std::move(proof), std::move(records), 0);
  outcome.proof_tokens = std::move(tokens);
  // The epochs and the digest are repeated on the outcome itself, so they are available even when
  // the sweep issued no tokens.
  outcome.manifest_epoch = request.manifest_epoch;
  outcome.table_inventory_epoch = request.table_inventory_epoch;
  outcome.quarantine_inventory_epoch = request.quarantine_inventory_epoch;
  outcome.recovery_health_epoch = request.recovery_health_epoch;
  outcome.input_digest = input_digest;
  outcome.branch_id = request.branch_id;
  return outcome;
}

}  // namespace morvex::storage::lifecycle
