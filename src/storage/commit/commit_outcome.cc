/*
 * Builds a commit outcome only when its kind, phase, durability claim, facts, counts, visibility
 * facts and snapshot agree. The branch of the facts is compared first, then the visibility facts
 * validate themselves, then the rules of the given kind run. The fields are filled in after all of
 * these pass, so a caller gets either a consistent outcome or an error. The first broken rule
 * decides the error, even when several are broken.
 */
#include "storage/commit/commit_outcome.h"

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;
using Kind = CommitOutcomeKind;
using Phase = CommitPhase;

// An absent fact equals no version, so it fails the checks that a version must be preserved and
// passes those that it must not be published.
bool version_fact_equals(const std::optional<core::CommitVersion>& fact, core::CommitVersion v) {
  return fact && *fact == v;
}

// The durability rule shared by visible and replay outcomes.
CommitResult<void> check_claim(CommitDurability claim, const CommitVisibilityFacts& vis, core::CommitVersion v) {
  // A non-durable claim allows no durable version at all, a durable claim needs exactly v, and
  // whatever claim is left counts as uncertain and is refused.
  if (claim == kClaimNone) {
    if (vis.durable) return std::unexpected(E::invalid_visibility_facts("non-durable outcome must not preserve durable version"));
  } else if (is_durable(claim)) {
    if (!version_fact_equals(vis.durable, v))
      return std::unexpected(E::invalid_visibility_facts("durable outcome must preserve durable version"));
  } else {
    return std::unexpected(E::invalid_commit_state("outcome must not claim uncertain durability"));
  }
  return {};
}

// Each case returns by itself and tests has_facts before it relies on v, since v is just a default
// version when there are no facts.
CommitResult<void> check_kind(Kind kind, Phase phase, CommitDurability claim, const std::optional<CommitFacts>& facts,
                              const CommitMutationCounts& counts, const CommitVisibilityFacts& vis,
                              const std::optional<CommitReadSnapshot>& snapshot, const core::BranchId& branch) {
  // Version zero counts as having no facts, so a mutating kind given facts at version 0 is refused
  // as if it carried none.
  const bool has_facts = facts && facts->commit_version.get() != 0;
  const core::CommitVersion v = has_facts ? facts->commit_version : core::CommitVersion();
  switch (kind) {
    case Kind::Visible:
      if (!has_facts) return std::unexpected(E::invalid_commit_state("visible outcome must carry commit facts"));
      if (phase != Phase::Visible) return std::unexpected(E::invalid_commit_phase("visible outcome must use visible phase"));
      MORVEX_TRY(check_claim(claim, vis, v));
      if (snapshot) return std::unexpected(E::invalid_commit_state("mutating outcome must not carry a read snapshot"));
      // The match is exact: for commit 7 a visible version of 8 is refused here as well as one of
      // 6.
      if (!version_fact_equals(vis.visible, v))
        return std::unexpected(E::invalid_visibility_facts("visible outcome must publish its commit version"));
      return {};
    case Kind::NotVisible:
      if (!has_facts) return std::unexpected(E::invalid_commit_state("not-visible outcome must carry commit facts"));
      if (!version_fact_equals(vis.allocated, v))
        return std::unexpected(E::invalid_visibility_facts("not-visible outcome must preserve allocated version"));
      // Phase Durable is left out because a commit that reached the log belongs to the
      // durable-but-not-visible kind.
      if (phase != Phase::Allocated && phase != Phase::Applied)
        return std::unexpected(
            E::invalid_commit_phase("not-visible outcome must use an allocated or applied non-visible phase"));
      if (claim != kClaimNone) return std::unexpected(E::invalid_commit_state("not-visible outcome must not claim durability"));
      if (vis.durable)
        return std::unexpected(E::invalid_visibility_facts("not-visible outcome must not preserve durable version"));
      // In phase Allocated this rule asks nothing of the applied version; in phase Applied the
      // commit's own version must be there.
      if (phase == Phase::Applied && !version_fact_equals(vis.applied, v))
        return std::unexpected(E::invalid_visibility_facts("applied not-visible outcome must preserve applied version"));
      if (snapshot) return std::unexpected(E::invalid_commit_state("mutating outcome must not carry a read snapshot"));
      // Only the commit's own version is barred. For commit 7, a visible version of 6 left by an
      // earlier commit passes this check.
      if (version_fact_equals(vis.visible, v))
        return std::unexpected(E::invalid_visibility_facts("not-visible outcome must not publish its commit version"));
      return {};
    case Kind::DurableButNotVisible:
      if (!has_facts)
        return std::unexpected(E::invalid_commit_state("durable-but-not-visible outcome must carry commit facts"));
      // Applied is accepted here and for not-visible outcomes; the durability claim tells the two
      // kinds apart.
      if (phase != Phase::Durable && phase != Phase::Applied)
        return std::unexpected(
            E::invalid_commit_phase("durable-but-not-visible outcome must use a durable non-visible phase"));
      if (!is_durable(claim))
        return std::unexpected(E::invalid_commit_state("durable-but-not-visible outcome must claim durable WAL success"));
      if (!version_fact_equals(vis.allocated, v))
        return std::unexpected(
            E::invalid_visibility_facts("durable-but-not-visible outcome must preserve allocated version"));
      if (!version_fact_equals(vis.durable, v))
        return std::unexpected(E::invalid_visibility_facts("durable-but-not-visible outcome must preserve durable version"));
      // Phase Durable means the rows have not reached branch state, so an applied version of
      // whatever value contradicts it.
      if (phase == Phase::Durable && vis.applied)
        return std::unexpected(E::invalid_visibility_facts("durable-not-applied outcome must not preserve applied version"));
      if (phase == Phase::Applied && !version_fact_equals(vis.applied, v))
        return std::unexpected(E::invalid_visibility_facts("applied durable outcome must preserve applied version"));
      if (version_fact_equals(vis.visible, v))
        return std::unexpected(E::invalid_visibility_facts("durable-but-not-visible outcome must not publish visibility"));
      if (snapshot) return std::unexpected(E::invalid_commit_state("mutating outcome must not carry a read snapshot"));
      return {};
    case Kind::Replay:
      if (!has_facts) return std::unexpected(E::invalid_commit_state("replay outcome must carry commit facts"));
      if (phase != Phase::Replay) return std::unexpected(E::invalid_commit_phase("replay outcome must use replay phase"));
      // Unlike the visible kind, replay adds no comparison of the visible version with v.
      MORVEX_TRY(check_claim(claim, vis, v));
      if (snapshot) return std::unexpected(E::invalid_commit_state("replay outcome must not carry a read snapshot"));
      return {};
    case Kind::ReadOnly:
      if (phase != Phase::RejectedBeforeAllocation)
        return std::unexpected(E::invalid_commit_phase("read-only outcome must use rejected-before-allocation phase"));
      // This tests the optional itself rather than has_facts, so even facts with version zero are
      // refused for a read-only outcome.
      if (facts) return std::unexpected(E::invalid_commit_state("read-only outcome must not carry commit facts"));
      if (claim != kClaimNone) return std::unexpected(E::invalid_commit_state("read-only outcome must not claim durability"));
      if (counts != CommitMutationCounts{})
        return std::unexpected(E::invalid_commit_state("read-only outcome must not report mutations"));
      if (!snapshot) return std::unexpected(E::invalid_commit_state("read-only outcome must carry a read snapshot"));
      if (snapshot->branch_id != branch)
        return std::unexpected(E::invalid_commit_state("read-only snapshot branch must match outcome branch"));
      if (vis != CommitVisibilityFacts{})
        return std::unexpected(E::invalid_commit_state("read-only outcome must not publish visibility"));
      return {};
  }
  // Reached when kind holds a number outside the enumerators, which a cast can produce.
  return std::unexpected(E::invalid_commit_state("unknown commit outcome kind"));
}

}  // namespace

CommitResult<CommitOutcome> CommitOutcome::create(core::BranchId branch_id, CommitOutcomeKind kind, CommitPhase phase,
                                                  CommitDurability durability_claim, std::optional<CommitFacts> facts,
                                                  CommitMutationCounts mutation_counts,
                                                  CommitVisibilityFacts visibility,
                                                  std::optional<CommitReadSnapshot> read_snapshot) {
  // Facts may be absent here; whether they are required depends on the kind and is settled in
  // check_kind.
  if (facts && facts->branch_id != branch_id) return std::unexpected(E::branch_mismatch(branch_id, facts->branch_id));
  MORVEX_TRY(visibility.validate());
  MORVEX_TRY(check_kind(kind, phase, durability_claim, facts, mutation_counts, visibility, read_snapshot, branch_id));
  // The default constructor is private, so outside code has to come through these checks to build
  // an outcome from parts.
  CommitOutcome out;
  out.branch_id_ = branch_id;
  out.kind_ = kind;
  out.phase_ = phase;
  out.durability_claim_ = durability_claim;
  out.facts_ = std::move(facts);
  out.mutation_counts_ = mutation_counts;
  out.visibility_ = visibility;
  out.read_snapshot_ = read_snapshot;
  return out;
}

}  // namespace morvex::storage::commit
