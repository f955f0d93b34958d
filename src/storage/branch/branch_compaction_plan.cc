// Names, renderings and the shared request and reference rules of branch
// compaction plans.
#include "storage/branch/branch_compaction_plan.h"

#include "core/enum_names.h"
#include "core/optional_text.h"

namespace morvex::storage::branch {

namespace {

// Renders the references in list order, separated by commas; an empty list gives "[]".
std::string refs_text(const std::vector<BranchTableRef>& refs) {
  std::string out = "[";
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(refs[i]);
  }
  return out + "]";
}

// Zero is reported as a table InvalidConfig that names the field, not as InvalidCompaction, so
// callers see a different error kind from the one the branch and plan checks return. Narrower
// settings such as the 32-bit block size widen to 64 bits on the way in.
Result<void, BranchRuntimeError> require_nonzero(uint64_t value, std::string_view field) {
  if (value != 0) return {};
  return std::unexpected(BranchRuntimeError(table::TableRuntimeError::invalid_config(field, "must be nonzero")));
}

}  // namespace

constexpr core::EnumName<BranchCompactionTargetKind> kBranchCompactionTargetKindNames[] = {
    {BranchCompactionTargetKind::MergeL0, "merge_l0"},
    {BranchCompactionTargetKind::CompactL0, "compact_l0"},
    {BranchCompactionTargetKind::CompactLevel, "compact_level"},
    {BranchCompactionTargetKind::CompactBottommostRun, "compact_bottommost_run"},
};
// The debug_string functions below embed the texts of these name tables, so changing a text also
// changes the debug output.
std::string_view name(BranchCompactionTargetKind kind) {
  return core::enum_name(kBranchCompactionTargetKindNames, kind, "unknown");
}

constexpr core::EnumName<BranchCompactionOperation> kBranchCompactionOperationNames[] = {
    {BranchCompactionOperation::Rewrite, "rewrite"},
    {BranchCompactionOperation::MetadataPromotion, "metadata_promotion"},
};
std::string_view name(BranchCompactionOperation operation) {
  return core::enum_name(kBranchCompactionOperationNames, operation, "unknown");
}

constexpr core::EnumName<BranchCompactionRewriteReason> kBranchCompactionRewriteReasonNames[] = {
    {BranchCompactionRewriteReason::MultipleInputs, "multiple_inputs"},
    {BranchCompactionRewriteReason::OverlappingTables, "overlapping_tables"},
    {BranchCompactionRewriteReason::GrandparentOverlap, "grandparent_overlap"},
    {BranchCompactionRewriteReason::RowPolicy, "row_policy"},
};
std::string_view name(BranchCompactionRewriteReason reason) {
  return core::enum_name(kBranchCompactionRewriteReasonNames, reason, "unknown");
}

constexpr core::EnumName<BranchCompactionNoCandidate> kBranchCompactionNoCandidateNames[] = {
    {BranchCompactionNoCandidate::SourceLevelEmpty, "source_level_empty"},
    {BranchCompactionNoCandidate::TooFewTables, "too_few_tables"},
    {BranchCompactionNoCandidate::NoTargetLevel, "no_target_level"},
};
std::string_view name(BranchCompactionNoCandidate reason) {
  return core::enum_name(kBranchCompactionNoCandidateNames, reason, "unknown");
}

// Prints both numbers even for kinds that ignore them: merge_l0() renders as kind merge_l0 with
// level, first and second all 0.
std::string debug_string(const BranchCompactionTarget& target) {
  return "BranchCompactionTarget { kind: " + std::string(name(target.kind)) +
         ", level: " + std::to_string(target.level) + ", first: " + std::to_string(target.first) +
         ", second: " + std::to_string(target.second) + " }";
}

// Works on a copy, so the candidate keeps its two lists. With 2 inputs and 3 overlaps the result
// holds 5 references, the overlaps at positions 2 to 4.
std::vector<BranchTableRef> BranchCompactionCandidate::removed_refs() const {
  std::vector<BranchTableRef> out = input_refs;
  out.insert(out.end(), overlap_refs.begin(), overlap_refs.end());
  return out;
}

std::string debug_string(const BranchCompactionCandidate& c) {
  return "BranchCompactionCandidate { input_refs: " + refs_text(c.input_refs) +
         ", overlap_refs: " + refs_text(c.overlap_refs) + ", branch_id: " + core::to_string(c.branch_id) +
         ", table_count: " + std::to_string(c.table_count) + ", estimated_rows: " + std::to_string(c.estimated_rows) +
         ", operation: " + std::string(name(c.operation)) + ", bottommost: " + (c.bottommost ? "true" : "false") +
         ", rewrite_reason: " + core::optional_text(c.rewrite_reason, [](auto r) { return std::string(name(r)); }) +
         ", output_level: " + std::to_string(c.output_level) + " }";
}

// The candidate and the no-candidate reason are both optional and both printed, so a plan that
// breaks the rule of never having both stays visible in the output.
std::string debug_string(const BranchCompactionPlan& plan) {
  return "BranchCompactionPlan { candidate: " +
         core::optional_text(plan.candidate, [](const auto& c) { return debug_string(c); }) +
         ", target: " + debug_string(plan.target) + ", branch_id: " + core::to_string(plan.branch_id) +
         ", no_candidate_reason: " +
         core::optional_text(plan.no_candidate_reason, [](auto r) { return std::string(name(r)); }) + " }";
}

// Overwrites the level's earlier key. With 3 entries the levels 0 to 2 are stored and an update
// for level 3 is dropped without an error; an absent update leaves the pointers as they were.
void advance_compact_pointer(BranchCompactPointers& pointers, const std::optional<BranchCompactPointerUpdate>& update) {
  if (!update.has_value() || update->level >= pointers.size()) return;
  pointers[update->level] = update->key;
}

BranchRuntimeError invalid_compaction(std::string_view reason) {
  return branch_error::InvalidCompaction{BranchCompactionInvalidity::generic(reason)};
}

Result<void, BranchRuntimeError> validate_branch_compaction_request(const BranchCompactionRequest& request,
                                                                    const core::BranchId& state_branch_id) {
  // This is the only place where the request's own branch id is compared;
  // require_plan_matches_request looks at the plan's id alone.
  if (request.branch_id != state_branch_id) {
    return std::unexpected(invalid_compaction("compaction request branch id must match branch state"));
  }
  // Every policy other than KeepAll counts as pruning here, so a policy added later needs a proof
  // without a change to this function.
  const bool keep_all = request.row_policy == BranchCompactionRowPolicy::KeepAll;
  if (keep_all && request.pruning_proof.has_value()) {
    return std::unexpected(invalid_compaction("branch compaction keep-all request must not carry a pruning proof"));
  }
  // Has its own kind instead of a generic reason text, so a caller can tell a missing proof apart
  // without comparing strings.
  if (!keep_all && !request.pruning_proof.has_value()) {
    return std::unexpected(BranchRuntimeError(
        branch_error::InvalidCompaction{BranchCompactionInvalidity::Kind::ProofMissing}));
  }
  MORVEX_TRY(require_nonzero(request.target_output_bytes, "target_output_bytes"));
  MORVEX_TRY(require_nonzero(request.max_output_tables, "max_output_tables"));
  MORVEX_TRY(require_nonzero(request.target_data_block_size, "target_data_block_size"));
  MORVEX_TRY(require_nonzero(request.rows_per_block, "rows_per_block"));
  // An absent value is accepted and skips the check; a present 0 is refused.
  if (request.filter_bits_per_key.has_value()) MORVEX_TRY(require_nonzero(*request.filter_bits_per_key, "filter_bits_per_key"));
  return {};
}

// Compares targets only. The candidate is not looked at, so a plan that carries just a
// no-candidate reason passes too.
Result<void, BranchRuntimeError> require_plan_matches_request(const BranchCompactionRequest& request,
                                                              const BranchCompactionPlan& plan,
                                                              const core::BranchId& state_branch_id) {
  const BranchCompactionTarget& asked = request.target;
  const BranchCompactionTarget& planned = plan.target;
  // For MergeL0 and CompactL0 this line decides alone; their level and numbers are not compared.
  bool matches = plan.branch_id == state_branch_id && planned.kind == asked.kind;
  // The second number has no meaning for this kind and is left out. A request for level 2, table 5
  // refuses a plan made for level 2, table 6.
  if (matches && asked.kind == BranchCompactionTargetKind::CompactLevel) {
    matches = planned.level == asked.level && planned.first == asked.first;
  }
  // Here second is the run's length, so a plan with the same start but a longer run is refused.
  if (matches && asked.kind == BranchCompactionTargetKind::CompactBottommostRun) {
    matches = planned.level == asked.level && planned.first == asked.first && planned.second == asked.second;
  }
  if (!matches) return std::unexpected(invalid_compaction("compaction plan must match request branch and kind"));
  return {};
}

Result<BranchTableRef, BranchRuntimeError> branch_table_ref_for_owned(const core::BranchId& branch_id,
                                                                      const BranchOwnedTable& table,
                                                                      BranchLevel level, uint64_t index) {
  // owned_table_matches_ref finds a table again by its identity, so a reference without one could
  // not tell tables apart.
  if (table.identity().empty()) return std::unexpected(invalid_compaction("table reference identity must not be empty"));
  return owned_table_ref(branch_id, table, level, index);
}

// Leaves the reference's index out of the comparison, so a caller can test a table at any
// position, and must check the position itself where it matters.
bool owned_table_matches_ref(const BranchOwnedTable& table, const BranchTableRef& ref, const core::BranchId& branch_id,
                             BranchLevel level) {
  if (table.identity() != ref.table_identity || table.branch_id() != branch_id || table.level() != level) return false;
  const auto& tag = table.materialization_layer();
  switch (ref.source) {
    case BranchTableRefSource::Owned:
      // A table that carries a tag does not match an Owned reference, even when identity, branch
      // and level agree.
      return !tag.has_value();
    case BranchTableRefSource::OwnedMaterialized:
      // Both parts must agree: the same source branch with fork version 7 in the tag and 9 in the
      // reference is no match.
      return tag.has_value() && tag->source_branch_id == ref.source_branch_id && tag->fork_version == ref.fork_version;
    case BranchTableRefSource::Inherited:
    case BranchTableRefSource::InheritedMaterializing:
      return false;
  }
  // Reached only when source holds a value outside the enumerators; such a reference matches
  // nothing.
  return false;
}

// Example: an input recorded at index 3 stands at index 5 after two flushes put newer tables in
// front, and may still be taken. A merge that writes level 0 gets false here, so its references
// keep their recorded positions.
bool candidate_ref_allows_l0_index_rebase(const BranchCompactionCandidate& candidate, const BranchTableRef& ref) {
  if (ref.level != 0 || candidate.output_level != 1) return false;
  // Being in level 0 is not enough: a reference that is not among the inputs gets no such freedom.
  for (const BranchTableRef& input : candidate.input_refs) {
    if (input == ref) return true;
  }
  return false;
}

std::optional<BranchMaterializationLayerTag> compaction_output_materialization_source(
    const BranchCompactionCandidate& candidate) {
  std::optional<BranchMaterializationLayerTag> tag;
  // Walks inputs and overlaps as one sequence, through pointers so neither list is copied. The
  // first reference sets the tag and each later one must equal it: fork versions 7 and 7 from one
  // source give that tag, 7 and 9 give none.
  for (const auto* refs : {&candidate.input_refs, &candidate.overlap_refs}) {
    for (const BranchTableRef& ref : *refs) {
      // One reference of another kind is enough to give up the tag, since the outputs would then
      // mix that layer's rows with others.
      if (ref.source != BranchTableRefSource::OwnedMaterialized) return std::nullopt;
      const BranchMaterializationLayerTag this_tag{ref.source_branch_id, ref.fork_version};
      if (tag.has_value() && *tag != this_tag) return std::nullopt;
      tag = this_tag;
    }
  }
  // Still empty when both lists were empty, as the loop never set it.
  return tag;
}

}  // namespace morvex::storage::branch
