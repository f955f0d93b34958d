// BranchCompactionPlanner: the plans, then the table references they are made
// of and their checks against the levels as they are now.
#include "storage/branch/branch_compaction_planner.h"

#include <algorithm>
#include <limits>

#include "core/saturating.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

namespace {

using table::TablePhysicalKeyBytes;

// Turns a compaction request into table references and picks the cheapest operation that can
// honour it. Each target kind first rules out the cases with nothing to do, then chooses a
// contiguous index range of one level as input; the two kinds that write one level down also
// collect the tables they overlap there. References carry a position and an identity, and the sums
// and key spans resolve them against the state's levels afresh instead of holding table pointers.
// The same lookup idea serves installation: a candidate is checked with require_candidate_current,
// and its compact pointer is read while the consumed tables are still in place.
constexpr std::string_view kRefMustExist = "compaction table ref must exist";
constexpr std::string_view kEmptyBounds = "compaction output table must contain non-empty physical key bounds";

// Callers turn a false result into a refusal, so an empty key is not compared as if it were a real
// end of a range.
bool has_physical_bounds(const BranchOwnedTable& table) {
  return !table.first_physical_key().bytes().empty() && !table.last_physical_key().bytes().empty();
}

// The table at the reference's position when it has the reference's identity
// and rows of `branch_id`; the source kind is not compared.
const BranchOwnedTable* resolve_exact(const BranchLevels& levels, const BranchTableRef& ref,
                                      const core::BranchId& branch_id) {
  if (ref.level >= levels.size() || ref.index >= levels[ref.level].size()) return nullptr;
  const BranchOwnedTable& table = levels[ref.level][ref.index];
  // Position alone proves nothing once the layout has moved. If a reference names "t7" at index 2
  // and an earlier table is removed, index 2 may hold "t9": the result is null even though "t7"
  // now sits at index 1. The search that tolerates such a shift is in table_for_candidate_ref.
  if (table.identity() != ref.table_identity || table.branch_id() != branch_id) return nullptr;
  return &table;
}

// Looks at whole levels, not key ranges: one table deeper down gives false even if its keys are
// far from the inputs. A `first` at or past the end gives true, as when CompactL0 passes 2 with
// two levels.
bool levels_empty_from(const BranchLevels& levels, size_t first) {
  for (size_t level = first; level < levels.size(); ++level) {
    if (!levels[level].empty()) return false;
  }
  return true;
}

// Having nothing to compact is a successful plan that carries its reason; only malformed or unmet
// requests become errors.
BranchCompactionPlan no_candidate(const BranchCompactionRequest& request, const core::BranchId& branch_id,
                                  BranchCompactionNoCandidate reason) {
  return BranchCompactionPlan{std::nullopt, request.target, branch_id, reason};
}

BranchCompactionPlan with_candidate(const BranchCompactionRequest& request, BranchCompactionCandidate candidate) {
  // Copied out before the move: the braces below evaluate left to right, so the candidate is
  // already moved from when the branch id is needed.
  core::BranchId branch_id = candidate.branch_id;
  return BranchCompactionPlan{std::move(candidate), request.target, branch_id, std::nullopt};
}

}  // namespace

BranchCompactionPlanner::BranchCompactionPlanner(const BranchLocalState& state)
    : state_(state), branch_id_(state.branch_id()) {}

Result<std::vector<BranchTableRef>, BranchRuntimeError> BranchCompactionPlanner::table_refs_at_level(
    size_t level, size_t begin, size_t end) const {
  const BranchLevels& levels = state_.levels();
  std::vector<BranchTableRef> refs;
  for (size_t index = begin; index < end; ++index) {
    // Checked per index, so an empty range succeeds even for a level that does not exist. For [3,
    // 5) of a level with four tables, index 3 is collected, index 4 fails, and the error replaces
    // the partial list.
    if (level >= levels.size() || index >= levels[level].size()) {
      return std::unexpected(invalid_compaction("compaction table index must exist"));
    }
    MORVEX_ASSIGN_OR_RETURN(BranchTableRef ref, branch_table_ref_for_owned(branch_id_, levels[level][index],
                                                                           static_cast<BranchLevel>(level), index));
    refs.push_back(std::move(ref));
  }
  return refs;
}

Result<uint64_t, BranchRuntimeError> BranchCompactionPlanner::table_ref_row_count(
    const core::BranchId& branch_id, std::span<const BranchTableRef> refs) const {
  uint64_t sum = 0;
  for (const BranchTableRef& ref : refs) {
    const BranchOwnedTable* table = resolve_exact(state_.levels(), ref, branch_id);
    // One unresolved reference fails the whole sum, so a caller cannot mistake a partial count for
    // a full one. An empty list gives 0, which the plans rely on when nothing overlaps.
    if (table == nullptr) return std::unexpected(invalid_compaction(kRefMustExist));
    sum = core::saturating_add(sum, table->row_count());
  }
  return sum;
}

Result<uint64_t, BranchRuntimeError> BranchCompactionPlanner::table_ref_byte_count(
    const core::BranchId& branch_id, std::span<const BranchTableRef> refs) const {
  uint64_t sum = 0;
  for (const BranchTableRef& ref : refs) {
    const BranchOwnedTable* table = resolve_exact(state_.levels(), ref, branch_id);
    if (table == nullptr) return std::unexpected(invalid_compaction(kRefMustExist));
    // The byte sum is compared with the level-zero budget and the grandparent limit. Wrapping
    // would make a huge overlap look small there, so it sticks at the maximum.
    sum = core::saturating_add(sum, table->facts().byte_count());
  }
  return sum;
}

// Both ends are tracked separately because level-0 tables may overlap and come in no key order:
// [d..m] and [a..f] give a..m, not d..f. Gaps between tables count as part of the span.
Result<std::pair<TablePhysicalKeyBytes, TablePhysicalKeyBytes>, BranchRuntimeError>
BranchCompactionPlanner::table_refs_physical_key_span(const core::BranchId& branch_id,
                                                      std::span<const BranchTableRef> refs) const {
  // Also guarantees that the loop runs at least once, so both optionals are set when they are
  // dereferenced at the end.
  if (refs.empty()) return std::unexpected(invalid_compaction("compaction input range must contain at least one table"));
  std::optional<TablePhysicalKeyBytes> smallest;
  std::optional<TablePhysicalKeyBytes> largest;
  for (const BranchTableRef& ref : refs) {
    const BranchOwnedTable* table = resolve_exact(state_.levels(), ref, branch_id);
    if (table == nullptr) return std::unexpected(invalid_compaction(kRefMustExist));
    if (!has_physical_bounds(*table)) return std::unexpected(invalid_compaction(kEmptyBounds));
    TablePhysicalKeyBytes first = table->first_physical_key();
    TablePhysicalKeyBytes last = table->last_physical_key();
    if (!smallest || first < *smallest) smallest = std::move(first);
    if (!largest || last > *largest) largest = std::move(last);
  }
  return std::pair{std::move(*smallest), std::move(*largest)};
}

// Tests each input on its own, so gaps between inputs select nothing: inputs [a..c] and [x..z]
// leave out a table [m..n], which overlapping_refs_for_output_range would include. References that
// no longer resolve are skipped, not refused, and a level past the end gives an empty list.
Result<std::vector<BranchTableRef>, BranchRuntimeError> BranchCompactionPlanner::overlapping_refs_for_input_range(
    std::span<const BranchTableRef> refs, size_t level) const {
  const BranchLevels& levels = state_.levels();
  std::vector<BranchTableRef> out;
  if (level >= levels.size()) return out;
  std::vector<const BranchOwnedTable*> inputs;
  for (const BranchTableRef& ref : refs) {
    if (const BranchOwnedTable* table = resolve_exact(levels, ref, branch_id_)) inputs.push_back(table);
  }
  for (size_t index = 0; index < levels[level].size(); ++index) {
    const BranchOwnedTable& candidate = levels[level][index];
    const bool overlaps = std::ranges::any_of(
        inputs, [&](const BranchOwnedTable* input) { return table_physical_ranges_overlap(*input, candidate); });
    if (!overlaps) continue;
    MORVEX_ASSIGN_OR_RETURN(BranchTableRef ref,
                            branch_table_ref_for_owned(branch_id_, candidate, static_cast<BranchLevel>(level), index));
    out.push_back(std::move(ref));
  }
  return out;
}

// Works on the span including its gaps, since an output table with keys from both sides of a gap
// would straddle a level-1 table lying in it. An input that does not resolve is an error here, as
// is an empty input list.
Result<std::vector<BranchTableRef>, BranchRuntimeError> BranchCompactionPlanner::overlapping_refs_for_output_range(
    std::span<const BranchTableRef> refs) const {
  const BranchLevels& levels = state_.levels();
  if (levels.size() < 2) return std::unexpected(invalid_compaction("compaction target level must exist"));
  MORVEX_ASSIGN_OR_RETURN(auto span, table_refs_physical_key_span(branch_id_, refs));
  std::vector<BranchTableRef> out;
  for (size_t index = 0; index < levels[1].size(); ++index) {
    const BranchOwnedTable& table = levels[1][index];
    if (!has_physical_bounds(table)) return std::unexpected(invalid_compaction(kEmptyBounds));
    // Closed ranges meet when each starts no later than the other ends. For the span c..k, a table
    // k..p is taken because they share k, while l..p is not.
    if (span.first <= table.last_physical_key() && table.first_physical_key() <= span.second) {
      MORVEX_ASSIGN_OR_RETURN(BranchTableRef ref, branch_table_ref_for_owned(branch_id_, table, 1, index));
      out.push_back(std::move(ref));
    }
  }
  return out;
}

uint64_t BranchCompactionPlanner::overlapping_table_bytes_for_input_range(std::span<const BranchTableRef> refs,
                                                                          size_t level) const {
  const BranchLevels& levels = state_.levels();
  // CompactLevel asks about the level two below its source, which may not exist. The 0 returned
  // then keeps the grandparent limit from applying.
  if (level >= levels.size() || refs.empty() || levels[level].empty()) return 0;
  std::vector<const BranchOwnedTable*> inputs;
  for (const BranchTableRef& ref : refs) {
    if (const BranchOwnedTable* table = resolve_exact(levels, ref, branch_id_)) inputs.push_back(table);
  }
  uint64_t sum = 0;
  for (const BranchOwnedTable& table : levels[level]) {
    if (std::ranges::any_of(inputs,
                            [&](const BranchOwnedTable* input) { return table_physical_ranges_overlap(*input, table); })) {
      sum = core::saturating_add(sum, table.facts().byte_count());
    }
  }
  return sum;
}

const BranchOwnedTable* BranchCompactionPlanner::table_for_candidate_ref(const BranchCompactionCandidate& candidate,
                                                                         const BranchTableRef& ref) const {
  const BranchLevels& levels = state_.levels();
  if (ref.level < levels.size() && ref.index < levels[ref.level].size()) {
    const BranchOwnedTable& table = levels[ref.level][ref.index];
    if (owned_table_matches_ref(table, ref, branch_id_, ref.level)) return &table;
  }
  // A newer table joining the front of level 0 shifts the older ones: an input planned at index 2
  // may now be at index 3. Where the candidate permits it, the whole level is searched for the
  // match; deeper levels get only the exact position.
  if (candidate_ref_allows_l0_index_rebase(candidate, ref) && !levels.empty()) {
    for (const BranchOwnedTable& table : levels[0]) {
      if (owned_table_matches_ref(table, ref, branch_id_, 0)) return &table;
    }
  }
  return nullptr;
}

Result<void, BranchRuntimeError> BranchCompactionPlanner::require_candidate_current(
    const BranchCompactionCandidate& candidate) const {
  if (candidate.branch_id != branch_id_) {
    return std::unexpected(invalid_compaction("compaction candidate branch must match branch state"));
  }
  // Overlap tables are checked as strictly as inputs, because a rewrite consumes both. A change to
  // either makes the plan wrong for the present layout.
  for (const auto* refs : {&candidate.input_refs, &candidate.overlap_refs}) {
    for (const BranchTableRef& ref : *refs) {
      const BranchOwnedTable* table = table_for_candidate_ref(candidate, ref);
      if (table == nullptr) {
        // A table that is gone gets its own error kind, unlike the refusals with a message around
        // it.
        return std::unexpected(BranchRuntimeError(
            branch_error::InvalidCompaction{BranchCompactionInvalidity::Kind::StaleCandidate}));
      }
      if (ref.source != BranchTableRefSource::Owned && ref.source != BranchTableRefSource::OwnedMaterialized) {
        return std::unexpected(invalid_compaction("compaction candidate must reference branch-owned tables"));
      }
      // The lookup shows where the table sits; this compares the level the table itself records.
      if (table->level() != ref.level) return std::unexpected(invalid_compaction("compaction candidate table level is stale"));
    }
  }
  return {};
}

std::optional<BranchCompactPointerUpdate> BranchCompactionPlanner::next_compact_pointer_after_success(
    BranchCompactionTargetKind kind, size_t source_level, const BranchCompactionCandidate& candidate) const {
  if (kind != BranchCompactionTargetKind::CompactLevel) return std::nullopt;
  const BranchTableRef* last = nullptr;
  // References are listed in index order, so the last match is the highest index consumed. Overlap
  // references are left out because they belong to the output level, not the one the pointer is
  // for.
  for (const BranchTableRef& ref : candidate.input_refs) {
    if (ref.level == source_level) last = &ref;
  }
  if (last == nullptr) return std::nullopt;
  const BranchOwnedTable* table = table_for_candidate_ref(candidate, *last);
  if (table == nullptr) return std::nullopt;
  TablePhysicalKeyBytes key = table->last_physical_key();
  // Without a usable key there is no update at all, just as when the table cannot be found.
  if (key.bytes().empty()) return std::nullopt;
  return BranchCompactPointerUpdate{static_cast<BranchLevel>(source_level), std::move(key)};
}

Result<BranchCompactionPlan, BranchRuntimeError> BranchCompactionPlanner::plan_branch_compaction(
    const BranchCompactionRequest& request) const {
  MORVEX_TRY(validate_branch_compaction_request(request, branch_id_));
  const BranchLevels& levels = state_.levels();
  // A policy that may drop rows rules out metadata promotion, which moves a table without touching
  // its rows.
  const bool pruning = request.row_policy != BranchCompactionRowPolicy::KeepAll;
  const BranchCompactionTarget& target = request.target;

  switch (target.kind) {
    case BranchCompactionTargetKind::MergeL0: {
      // A branch with no levels is treated like an empty level 0; the test must come first, as
      // levels[0] is read next.
      if (levels.empty() || levels[0].empty()) {
        return no_candidate(request, branch_id_, BranchCompactionNoCandidate::SourceLevelEmpty);
      }
      if (levels[0].size() == 1) return no_candidate(request, branch_id_, BranchCompactionNoCandidate::TooFewTables);
      BranchCompactionCandidate candidate;
      MORVEX_ASSIGN_OR_RETURN(candidate.input_refs, table_refs_at_level(0, 0, levels[0].size()));
      MORVEX_ASSIGN_OR_RETURN(candidate.estimated_rows, table_ref_row_count(branch_id_, candidate.input_refs));
      candidate.branch_id = branch_id_;
      candidate.table_count = candidate.input_refs.size();
      candidate.operation = BranchCompactionOperation::Rewrite;
      // The output stays in level 0, so everything from level 1 down has to be empty.
      candidate.bottommost = levels_empty_from(levels, 1);
      candidate.output_level = 0;
      return with_candidate(request, std::move(candidate));
    }

    case BranchCompactionTargetKind::CompactL0: {
      if (levels.size() < 2) return no_candidate(request, branch_id_, BranchCompactionNoCandidate::NoTargetLevel);
      if (levels[0].empty()) return no_candidate(request, branch_id_, BranchCompactionNoCandidate::SourceLevelEmpty);
      const size_t size = levels[0].size();
      size_t taken = size;
      // Without a budget all of level 0 is taken. With one, the oldest table is taken whatever it
      // overlaps, so a small budget still yields a candidate.
      if (request.level_zero_overlap_budget.has_value()) {
        taken = 1;
        for (size_t j = 2; j <= size; ++j) {
          // Level 0 keeps its oldest tables at the end, so inputs are always a suffix. Taking a
          // newer table and leaving an older one would put newer rows beneath older ones.
          MORVEX_ASSIGN_OR_RETURN(auto oldest, table_refs_at_level(0, size - j, size));
          MORVEX_ASSIGN_OR_RETURN(auto overlaps, overlapping_refs_for_output_range(oldest));
          MORVEX_ASSIGN_OR_RETURN(uint64_t bytes, table_ref_byte_count(branch_id_, overlaps));
          // Each step can only widen the span, so the overlap never shrinks and the first excess
          // ends the search. With four tables, a budget of 100 and overlaps of 60 for two and 120
          // for three, the loop stops at j = 3 and takes indexes 2 and 3. An overlap equal to the
          // budget still fits.
          if (bytes > *request.level_zero_overlap_budget) break;
          taken = j;
        }
      }
      BranchCompactionCandidate candidate;
      candidate.branch_id = branch_id_;
      candidate.output_level = 1;
      MORVEX_ASSIGN_OR_RETURN(candidate.input_refs, table_refs_at_level(0, size - taken, size));
      MORVEX_ASSIGN_OR_RETURN(auto overlaps, overlapping_refs_for_output_range(candidate.input_refs));
      MORVEX_ASSIGN_OR_RETURN(uint64_t overlap_rows, table_ref_row_count(branch_id_, overlaps));
      MORVEX_ASSIGN_OR_RETURN(uint64_t input_rows, table_ref_row_count(branch_id_, candidate.input_refs));
      candidate.estimated_rows = core::saturating_add(overlap_rows, input_rows);
      // Counted from level 2: level 1 is the output, and its tables left out of the rewrite do not
      // meet the input span.
      candidate.bottommost = levels_empty_from(levels, 2);
      // Promotion needs all three: rows kept as they are, nothing in level 1 to merge with, and a
      // single table to move.
      if (!pruning && overlaps.empty() && candidate.input_refs.size() == 1) {
        candidate.operation = BranchCompactionOperation::MetadataPromotion;
        candidate.table_count = 1;
        return with_candidate(request, std::move(candidate));
      }
      candidate.operation = BranchCompactionOperation::Rewrite;
      // The first reason that applies wins: three inputs with overlaps report OverlappingTables.
      // The last arm is reached only with several inputs, since a lone one without overlaps was
      // promoted above.
      candidate.rewrite_reason = pruning            ? BranchCompactionRewriteReason::RowPolicy
                                 : !overlaps.empty() ? BranchCompactionRewriteReason::OverlappingTables
                                                     : BranchCompactionRewriteReason::MultipleInputs;
      // Must be read before the overlaps are moved into the candidate on the next line.
      candidate.table_count = candidate.input_refs.size() + overlaps.size();
      candidate.overlap_refs = std::move(overlaps);
      return with_candidate(request, std::move(candidate));
    }

    case BranchCompactionTargetKind::CompactLevel: {
      const size_t source = target.level;
      if (source == 0) return std::unexpected(invalid_compaction("level-zero compaction requests must use CompactL0"));
      if (source >= levels.size()) {
        return std::unexpected(invalid_compaction("compaction level is outside configured level count"));
      }
      // The final level is a valid source with nowhere to go, so it is no error. With four levels,
      // source 4 is refused, 3 gives NoTargetLevel, and 2 writes level 3.
      if (source + 1 >= levels.size()) return no_candidate(request, branch_id_, BranchCompactionNoCandidate::NoTargetLevel);
      const auto& tables = levels[source];
      if (tables.empty()) return no_candidate(request, branch_id_, BranchCompactionNoCandidate::SourceLevelEmpty);
      if (target.first >= tables.size()) {
        return std::unexpected(invalid_compaction("compaction table index is outside requested level"));
      }
      // Widen [start, end) until the output-level tables it overlaps reach no
      // further source-level table, so the rewrite cuts the key space cleanly.
      size_t start = target.first;
      size_t end = start + 1;
      // Take source tables [a..c], [d..f], [g..i] over output tables [b..e], [h..k], starting at
      // index 0. The first pass finds [b..e], which also reaches [d..f], so the range becomes [0,
      // 2). The second pass finds nothing more and stops, leaving [g..i] alone.
      while (true) {
        MORVEX_ASSIGN_OR_RETURN(auto inputs, table_refs_at_level(source, start, end));
        MORVEX_ASSIGN_OR_RETURN(auto overlaps, overlapping_refs_for_input_range(inputs, source + 1));
        if (overlaps.empty()) break;
        MORVEX_ASSIGN_OR_RETURN(auto span, table_refs_physical_key_span(branch_id_, overlaps));
        std::optional<size_t> first;
        size_t last = 0;
        for (size_t index = 0; index < tables.size(); ++index) {
          // Applies to every table of the source level, including those that would end up outside
          // the range.
          if (!has_physical_bounds(tables[index])) return std::unexpected(invalid_compaction(kEmptyBounds));
          const bool outside =
              tables[index].first_physical_key() > span.second || tables[index].last_physical_key() < span.first;
          if (outside) continue;
          if (!first) first = index;
          last = index;
        }
        const size_t new_start = first ? std::min(start, *first) : start;
        const size_t new_end = first ? std::max(end, last + 1) : end;
        // The new range always contains the old one, so equal size means no change. Otherwise it
        // grows by at least one table and is bounded by the level, which makes the loop end.
        if (new_end - new_start <= end - start) break;
        start = new_start;
        end = new_end;
      }
      BranchCompactionCandidate candidate;
      candidate.branch_id = branch_id_;
      candidate.output_level = static_cast<BranchLevel>(source + 1);
      MORVEX_ASSIGN_OR_RETURN(candidate.input_refs, table_refs_at_level(source, start, end));
      MORVEX_ASSIGN_OR_RETURN(auto overlaps, overlapping_refs_for_input_range(candidate.input_refs, source + 1));
      MORVEX_ASSIGN_OR_RETURN(uint64_t input_rows, table_ref_row_count(branch_id_, candidate.input_refs));
      MORVEX_ASSIGN_OR_RETURN(uint64_t overlap_rows, table_ref_row_count(branch_id_, overlaps));
      candidate.estimated_rows = core::saturating_add(input_rows, overlap_rows);
      const uint64_t grandparent_bytes = overlapping_table_bytes_for_input_range(candidate.input_refs, source + 2);
      MORVEX_ASSIGN_OR_RETURN(uint64_t input_bytes, table_ref_byte_count(branch_id_, candidate.input_refs));
      candidate.bottommost = levels_empty_from(levels, source + 2);
      const uint64_t target_bytes = request.target_output_bytes;
      // The division test keeps target_bytes * 10 from wrapping; a target too large for it is
      // never heavy. With a target of 64, an input of 80 over 700 grandparent bytes is heavy
      // because 700 > 640, but over 600 it is not, nor is an input of exactly 64.
      const bool grandparent_heavy = target_bytes <= UINT64_MAX / 10 && input_bytes > target_bytes &&
                                     grandparent_bytes > target_bytes * 10;
      std::optional<BranchCompactionRewriteReason> reason;
      // Ordered by precedence; grandparent overlap matters only for a lone input that could
      // otherwise be promoted.
      if (pruning) {
        reason = BranchCompactionRewriteReason::RowPolicy;
      } else if (!overlaps.empty()) {
        reason = BranchCompactionRewriteReason::OverlappingTables;
      } else if (candidate.input_refs.size() > 1) {
        reason = BranchCompactionRewriteReason::MultipleInputs;
      } else if (grandparent_heavy) {
        reason = BranchCompactionRewriteReason::GrandparentOverlap;
      }
      // No reason left means one input, no overlaps and all rows kept, hence the fixed count of 1.
      if (!reason.has_value()) {
        candidate.operation = BranchCompactionOperation::MetadataPromotion;
        candidate.table_count = 1;
        return with_candidate(request, std::move(candidate));
      }
      candidate.operation = BranchCompactionOperation::Rewrite;
      candidate.rewrite_reason = reason;
      candidate.table_count = candidate.input_refs.size() + overlaps.size();
      candidate.overlap_refs = std::move(overlaps);
      return with_candidate(request, std::move(candidate));
    }

    case BranchCompactionTargetKind::CompactBottommostRun: {
      const size_t level = target.level;
      if (level == 0) {
        return std::unexpected(invalid_compaction("bottommost compaction requests must target a nonzero level"));
      }
      if (level >= levels.size()) {
        return std::unexpected(invalid_compaction("bottommost compaction level is outside configured level count"));
      }
      if (level + 1 != levels.size()) {
        return std::unexpected(invalid_compaction("bottommost compaction must target the final configured level"));
      }
      if (levels[level].empty()) return no_candidate(request, branch_id_, BranchCompactionNoCandidate::SourceLevelEmpty);
      const uint64_t start = target.first;
      // The second value is a length, not an end index: 3 and 2 select tables 3 and 4.
      const uint64_t length = target.second;
      if (length < 2) return no_candidate(request, branch_id_, BranchCompactionNoCandidate::TooFewTables);
      // Tested by subtraction, since start + length could itself wrap and pass the bounds check
      // below.
      if (start > std::numeric_limits<uint64_t>::max() - length) {
        return std::unexpected(invalid_compaction("bottommost compaction input range overflowed"));
      }
      if (start + length > levels[level].size()) {
        return std::unexpected(invalid_compaction("bottommost compaction input range is outside requested level"));
      }
      BranchCompactionCandidate candidate;
      candidate.branch_id = branch_id_;
      MORVEX_ASSIGN_OR_RETURN(candidate.input_refs, table_refs_at_level(level, start, start + length));
      MORVEX_ASSIGN_OR_RETURN(candidate.estimated_rows, table_ref_row_count(branch_id_, candidate.input_refs));
      candidate.table_count = length;
      candidate.operation = BranchCompactionOperation::Rewrite;
      candidate.rewrite_reason = BranchCompactionRewriteReason::MultipleInputs;
      // Needs no scan, because the level was just shown to be the final one. The output returns to
      // that same level, so there are no overlap references to gather.
      candidate.bottommost = true;
      candidate.output_level = static_cast<BranchLevel>(level);
      return with_candidate(request, std::move(candidate));
    }
  }
  // Every case above returns, so only a kind outside the enumerators handled there arrives here.
  return std::unexpected(invalid_compaction("compaction plan must match request branch and kind"));
}

}  // namespace morvex::storage::branch
