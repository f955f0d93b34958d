#include "storage/branch/branch_point_read.h"

#include <algorithm>
#include <cstdint>

#include "storage/branch/branch_identity.h"
#include "storage/branch/branch_read_coverage.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::branch {

namespace {


constexpr std::string_view kKeyRewriteFailed = "inherited point key rewrite failed";
constexpr std::string_view kRowRewriteFailed = "inherited row branch rewrite failed";

// The highest commit version the frozen memtables can still contribute under the cap.
std::optional<core::CommitVersion> frozen_bound(const std::vector<table::FrozenTable>& frozen,
                                                std::optional<core::CommitVersion> cap) {
  std::optional<core::CommitVersion> best;
  for (const auto& f : frozen) {
    const auto& facts = f.facts();
    if (!facts.commit_min || !facts.commit_max) continue;
    core::CommitVersion contribution(*facts.commit_max);
    if (cap) {
      if (core::CommitVersion(*facts.commit_min) > *cap) continue;
      contribution = std::min(contribution, *cap);
    }
    if (!best || contribution > *best) best = contribution;
  }
  return best;
}

std::optional<core::CommitVersion> larger(std::optional<core::CommitVersion> a, std::optional<core::CommitVersion> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Passes when the group is not empty, a candidate is kept, and the group can
// contribute nothing newer than it. The group's bound walks the facts of every
// source left, so it is asked for only once a candidate is kept.
template <class BoundOf>
bool stop_test(bool group_has_sources, const PointSelection& selection, BoundOf bound_of) {
  if (!group_has_sources || !selection.kept()) return false;
  const std::optional<core::CommitVersion> bound = bound_of();
  return !bound || *bound <= selection.kept()->storage_row().commit_version;
}

// One past the deepest level holding a table. A branch keeps empty levels
// below its deepest one; a walk ends here instead of visiting each of them, and
// asks "any table left?" as one comparison rather than a pass over the rest.
size_t levels_in_use(const BranchLevels& levels) {
  size_t end = levels.size();
  while (end > 0 && levels[end - 1].empty()) --end;
  return end;
}

// Probes one table for `key`, which `lookup` was prepared from; a found row
// becomes a candidate with `source`.
Result<void, BranchRuntimeError> probe_table(const BranchOwnedTable& table, table::TablePreparedPointLookup& lookup,
                                             const PhysicalKey& key, BranchRowSource source,
                                             std::optional<core::BranchId> inherited_from, PointSelection& selection) {
  auto seek = table.reader().table_rows().try_seek_prepared_point_candidate(lookup, &key);
  if (!seek) return std::unexpected(BranchRuntimeError(std::move(seek).error()));
  if (!seek->row) return {};
  table::TablePointLookupRow& found = *seek->row;
  if (!selection.would_keep(found.row().commit_version, source)) return {};
  if (StorageRow* owned = found.owned()) {
    selection.keep(std::move(*owned), std::move(source), inherited_from);
  } else {
    selection.keep(found.borrowed(), std::move(source), inherited_from);
  }
  return {};
}

// Probes every table of level 0 and the one candidate table of each deeper
// level; `after_level` runs after each level and may end the walk (true).
template <class SourceOf, class AfterLevel>
Result<void, BranchRuntimeError> probe_levels(const BranchLevels& levels, table::TablePreparedPointLookup& lookup,
                                              const PhysicalKey& key, std::optional<core::BranchId> inherited_from,
                                              PointSelection& selection, SourceOf source_of, AfterLevel after_level) {
  const size_t in_use = levels_in_use(levels);
  for (size_t level = 0; level < in_use; ++level) {
    const auto& tables = levels[level];
    if (level == 0) {
      for (size_t i = 0; i < tables.size(); ++i)
        MORVEX_TRY(probe_table(tables[i], lookup, key, source_of(tables[i], i), inherited_from, selection));
    } else if (!tables.empty()) {
      MORVEX_ASSIGN_OR_RETURN(auto position, select_nonzero_level_point_table(tables, lookup.physical_key_bytes()));
      if (position)
        MORVEX_TRY(probe_table(tables[*position], lookup, key, source_of(tables[*position], *position), inherited_from,
                               selection));
    }
    if (after_level(level)) break;
  }
  return {};
}

Result<std::optional<BranchVisibleRow>, BranchRuntimeError> checked_select(const BranchReadView& view,
                                                                           const PhysicalKey& key,
                                                                           const BranchReadBound& bound) {
  if (key.branch_id() != view.branch_id())
    return std::unexpected(BranchRuntimeError(
        branch_error::InvalidBranchRow{"read target branch id does not match read view branch"}));
  MORVEX_TRY(check_read_timestamp_coverage(view, bound));
  return select_ordered_visible_point_candidate(view.branch_id(), view.active(), view.frozen(), view.levels(),
                                                view.inherited(), key, bound);
}

// One return of one named result: the answer is built where the caller wants it, not moved there.
Result<std::optional<BranchVisibleRow>, BranchRuntimeError> read_entry(const BranchReadView& view,
                                                                       const PhysicalKey& key,
                                                                       const BranchReadBound& bound,
                                                                       bool keep_tombstone) {
  Result<std::optional<BranchVisibleRow>, BranchRuntimeError> found = checked_select(view, key, bound);
  if (found && *found) {
    const StorageRow& row = (*found)->row;
    const std::optional<core::Timestamp> t = bound.timestamp_cap();
    const bool expired = t && !row.is_tombstone && row.expiry.get() != 0 && row.expiry <= *t;
    if (expired || (row.is_tombstone && !keep_tombstone)) found->reset();
  }
  return found;
}

}  // namespace

const StorageRow& PointCandidate::storage_row() const {
  if (const auto* shared = std::get_if<table::SharedTableRow>(&row)) return (*shared)->row();
  if (const auto* borrowed = std::get_if<const table::TableRow*>(&row)) return (*borrowed)->row();
  return std::get<StorageRow>(row);
}

bool source_ranks_before(const BranchRowSource& a, const BranchRowSource& b) {
  return a < b;
}

bool PointSelection::would_keep(core::CommitVersion version, const BranchRowSource& source) const {
  if (!kept_) return true;
  const auto kept_version = kept_->storage_row().commit_version;
  return version > kept_version || (version == kept_version && source_ranks_before(source, kept_->source));
}

void PointSelection::consider_candidate(PointCandidate candidate) {
  if (would_keep(candidate.storage_row().commit_version, candidate.source)) kept_ = std::move(candidate);
}

Result<std::optional<BranchVisibleRow>, BranchRuntimeError> PointSelection::finish(
    const core::BranchId& view_branch) && {
  // Every path returns `out`, so the answer is built in the caller's place and
  // never moved there; the kept candidate is taken apart in place: the row moves
  // (or, when borrowed, is copied) once, straight into the answer.
  Result<std::optional<BranchVisibleRow>, BranchRuntimeError> out(std::in_place);
  if (!kept_) return out;
  PointCandidate& candidate = *kept_;
  if (candidate.inherited_from) {
    auto moved = rewrite_row_branch(candidate.storage_row(), *candidate.inherited_from, view_branch);
    if (moved) {
      out->emplace(std::move(*moved), std::move(candidate.source));
    } else {
      out = std::unexpected(BranchRuntimeError(branch_error::InvalidInheritedLayer{kRowRewriteFailed}));
    }
    return out;
  }
  if (StorageRow* owned = std::get_if<StorageRow>(&candidate.row)) {
    out->emplace(std::move(*owned), std::move(candidate.source));
  } else {
    out->emplace(candidate.storage_row(), std::move(candidate.source));
  }
  return out;
}

Result<std::optional<size_t>, BranchRuntimeError> select_nonzero_level_point_table(
    std::span<const BranchOwnedTable> tables, table::KeySpan physical_key) {
  // The search compares the physical parts of the facts' end keys in place;
  // only the table it settles on has its end keys checked as canonical keys,
  // which keeps a probe free of copies and decodes while a table with
  // malformed end keys is still refused before it is read.
  size_t lo = 0, hi = tables.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const auto& range = tables[mid].facts().key_range();
    if (range.first_key().size() < format::kMinInternalKeyBytes ||
        range.last_key().size() < format::kMinInternalKeyBytes) {
      MORVEX_TRY(table_fact_physical_key_parts(tables[mid]));
      MORVEX_CHECK(false, "end keys shorter than an internal key never pass the canonical check");
    }
    if (table::compare_key_bytes(physical_key, table::physical_key_part(range.first_key())) < 0) {
      hi = mid;
    } else if (table::compare_key_bytes(physical_key, table::physical_key_part(range.last_key())) > 0) {
      lo = mid + 1;
    } else {
      MORVEX_TRY(table_fact_physical_key_parts(tables[mid]));
      return std::optional<size_t>(mid);
    }
  }
  return std::optional<size_t>();
}

Result<std::optional<BranchVisibleRow>, BranchRuntimeError> select_ordered_visible_point_candidate(
    const core::BranchId& view_branch, const table::MutableTable& active, const std::vector<table::FrozenTable>& frozen,
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& inherited,
    const PhysicalKey& key, const BranchReadBound& bound) {
  const std::optional<core::CommitVersion> version_cap = bound.version_cap();
  const std::optional<core::Timestamp> timestamp_cap = bound.timestamp_cap();
  PointSelection selection;
  table::TablePreparedPointLookup lookup(key, version_cap, timestamp_cap);

  // Own phase; a passed stop test jumps to the inherited phase.
  bool own_done = false;
  auto seek = active.seek_prepared_point(lookup);
  if (seek.row) selection.consider_candidate({seek.row, BranchRowSource::active_memtable(), std::nullopt});

  const size_t own_levels = levels_in_use(levels);
  const bool any_own_table = own_levels > 0;
  if (stop_test(!frozen.empty() || any_own_table, selection, [&] {
        return larger(frozen_bound(frozen, version_cap), max_commit_for_owned_levels(levels, 0, version_cap));
      })) {
    own_done = true;
  }
  if (!own_done) {
    for (size_t i = 0; i < frozen.size(); ++i) {
      auto found = frozen[i].seek_prepared_point(lookup);
      if (found.row) selection.consider_candidate({found.row, BranchRowSource::frozen_memtable(i), std::nullopt});
    }
    own_done = stop_test(any_own_table, selection, [&] { return max_commit_for_owned_levels(levels, 0, version_cap); });
  }
  if (!own_done) {
    MORVEX_TRY(probe_levels(
        levels, lookup, key, std::nullopt, selection,
        [](const BranchOwnedTable& t, size_t i) { return BranchRowSource::own_table(t.level(), i); },
        [&](size_t level) {
          return stop_test(level + 1 < own_levels, selection,
                           [&] { return max_commit_for_owned_levels(levels, level + 1, version_cap); });
        }));
  }

  // Inherited phase.
  auto readable_after = [&](size_t from) {
    for (size_t i = from; i < inherited.size(); ++i)
      if (is_readable(inherited[i].status())) return true;
    return false;
  };
  if (!stop_test(readable_after(0), selection,
                 [&] { return remaining_max_commit_after_inherited_layer(inherited, 0, bound); })) {
    for (size_t index = 0; index < inherited.size(); ++index) {
      const BranchInheritedLayer& layer = inherited[index];
      if (!is_readable(layer.status())) continue;
      const core::BranchId source = layer.source_branch_id();
      auto source_key = rewrite_physical_key_branch(key, source);
      if (!source_key) return std::unexpected(BranchRuntimeError(branch_error::InvalidInheritedLayer{kKeyRewriteFailed}));
      core::CommitVersion cap = layer.fork_version();
      if (version_cap) cap = std::min(cap, *version_cap);
      table::TablePreparedPointLookup layer_lookup(*source_key, cap, timestamp_cap);
      MORVEX_TRY(probe_levels(
          layer.owned_levels(), layer_lookup, *source_key, source, selection,
          [&](const BranchOwnedTable&, size_t) { return BranchRowSource::inherited_layer(index, source); },
          [](size_t) { return false; }));
      if (stop_test(readable_after(index + 1), selection,
                    [&] { return remaining_max_commit_after_inherited_layer(inherited, index + 1, bound); }))
        break;
    }
  }
  return std::move(selection).finish(view_branch);
}

Result<std::optional<BranchVisibleRow>, BranchRuntimeError> read_point(const BranchReadView& view,
                                                                       const PhysicalKey& key,
                                                                       const BranchReadBound& bound) {
  return read_entry(view, key, bound, false);
}

Result<std::optional<BranchVisibleRow>, BranchRuntimeError> read_point_or_tombstone(const BranchReadView& view,
                                                                                    const PhysicalKey& key,
                                                                                    const BranchReadBound& bound) {
  return read_entry(view, key, bound, true);
}

}  // namespace morvex::storage::branch
