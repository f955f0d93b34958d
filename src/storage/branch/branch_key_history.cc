/*
 * Gathers the versions of a key from the active memtable, the frozen ones, the branch's own levels
 * and then the readable inherited layers, and only afterwards sorts and filters them. Every source
 * passes through push_history_rows, which applies the version cap and moves inherited rows into
 * the reading branch. An error from any source ends the gathering without a partial result. The
 * services that need all rows of a table share one cursor loop, walk_reader, which a visitor can
 * stop with an error.
 */
#include "storage/branch/branch_key_history.h"

#include <algorithm>

#include "storage/branch/branch_identity.h"
#include "storage/branch/branch_point_read.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::branch {

namespace {

// Rows of `key` from level 0 (every table) and the one candidate table of each deeper level.
Result<void, BranchRuntimeError> push_level_rows(const BranchLevels& levels, const PhysicalKey& key,
                                                 const BranchSelectionCaps& caps,
                                                 const std::optional<core::BranchId>& inherited_from,
                                                 const core::BranchId& reading_branch, size_t layer_index,
                                                 std::vector<BranchHistoryRow>& out) {
  // The encoded form serves only the table choice in deeper levels; rows are looked up by the
  // physical key. For an inherited layer the caller passes the key already rewritten to the source
  // branch, as the layer's tables store it.
  const std::vector<uint8_t> encoded = format::encode_physical_key(key);
  auto push_table = [&](const BranchOwnedTable& table, size_t index) -> Result<void, BranchRuntimeError> {
    auto rows = table.reader().try_physical_key_rows(key);
    if (!rows) return std::unexpected(BranchRuntimeError(std::move(rows).error()));
    BranchRowSource source = inherited_from ? BranchRowSource::inherited_layer(layer_index, *inherited_from)
                                            : BranchRowSource::own_table(table.level(), index);
    return push_history_rows(*rows, {std::move(source), inherited_from, reading_branch}, caps, out);
  };
  for (size_t level = 0; level < levels.size(); ++level) {
    const auto& tables = levels[level];
    // Tables of level 0 can overlap, so each may hold versions of the key. In a deeper level at
    // most one table can, and finding none is a normal answer that adds no rows.
    if (level == 0) {
      for (size_t i = 0; i < tables.size(); ++i) MORVEX_TRY(push_table(tables[i], i));
    } else if (!tables.empty()) {
      MORVEX_ASSIGN_OR_RETURN(auto position, select_nonzero_level_point_table(tables, encoded));
      if (position) MORVEX_TRY(push_table(tables[*position], *position));
    }
  }
  return {};
}

Result<void, BranchRuntimeError> walk_reader(const table::ImmutableTableReader& reader,
                                             const std::function<Result<void, BranchRuntimeError>(const table::TableRow&)>& visitor) {
  auto cursor = reader.table_rows().cursor(std::nullopt, false);
  if (!cursor.seek_to_first()) return std::unexpected(branch_state_error("reader cursor seek failed"));
  while (cursor.is_valid()) {
    MORVEX_TRY(visitor(*cursor.current()));
    if (!cursor.advance()) return std::unexpected(branch_state_error("reader cursor advance failed"));
  }
  return {};
}

}  // namespace

// Rows are appended as they pass, so after a failed rewrite `out` still holds the earlier ones;
// collect_history drops the whole list in that case.
Result<void, BranchRuntimeError> push_history_rows(const std::vector<table::TableRow>& rows, const HistoryRowTag& tag,
                                                   const BranchSelectionCaps& caps,
                                                   std::vector<BranchHistoryRow>& out) {
  for (const table::TableRow& row : rows) {
    // The caps are judged on the stored row before any rewrite, so a row newer than the fork
    // version can never cause a rewrite error.
    if (!caps.admits(row.row())) continue;
    if (!tag.inherited_from) {
      out.push_back({row.row(), tag.source});
      continue;
    }
    auto moved = rewrite_row_branch(row.row(), *tag.inherited_from, tag.reading_branch);
    if (!moved)
      return std::unexpected(
          BranchRuntimeError(branch_error::InvalidInheritedLayer{"inherited row branch rewrite failed"}));
    out.push_back({std::move(*moved), tag.source});
  }
  return {};
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> collect_history(
    const BranchReadView& view, const PhysicalKey& key, const BranchHistoryOptions& options,
    std::optional<core::CommitVersion> version_cap) {
  if (key.branch_id() != view.branch_id())
    return std::unexpected(BranchRuntimeError(
        branch_error::InvalidBranchRow{"read target branch id does not match read view branch"}));
  std::vector<BranchHistoryRow> gathered;
  // Zero needs its own exit, since the loop at the end tests the limit only after adding a row and
  // would return one. The branch check comes first, so a key of another branch is refused even
  // with limit 0.
  if (options.limit && *options.limit == 0) return gathered;
  const core::BranchId& reading = view.branch_id();
  const table::MutableTable active = view.active().capture_view();
  const BranchSelectionCaps caps{version_cap, std::nullopt, std::nullopt};

  MORVEX_TRY(push_history_rows(active.physical_key_rows(key), {BranchRowSource::active_memtable(), std::nullopt, reading},
                               caps, gathered));
  for (size_t i = 0; i < view.frozen().size(); ++i)
    MORVEX_TRY(push_history_rows(view.frozen()[i].physical_key_rows(key),
                                 {BranchRowSource::frozen_memtable(i), std::nullopt, reading}, caps, gathered));
  MORVEX_TRY(push_level_rows(view.levels(), key, caps, std::nullopt, reading, 0, gathered));
  for (size_t index = 0; index < view.inherited().size(); ++index) {
    const BranchInheritedLayer& layer = view.inherited()[index];
    // Rows of a Materialized layer are own tables by now, and reading the layer as well would
    // return them twice. Skipped layers still count in `index`, so a row's source names the
    // layer's position in the view.
    if (!is_readable(layer.status())) continue;
    auto source_key = rewrite_physical_key_branch(key, layer.source_branch_id());
    if (!source_key)
      return std::unexpected(
          BranchRuntimeError(branch_error::InvalidInheritedLayer{"inherited point key rewrite failed"}));
    // The lower of the two caps wins: with fork version 40, a version cap of 55 gives 40 and a
    // version cap of 30 gives 30. Without a version cap the fork version alone applies.
    core::CommitVersion cap = layer.fork_version();
    if (version_cap) cap = std::min(cap, *version_cap);
    MORVEX_TRY(push_level_rows(layer.owned_levels(), *source_key, {cap, std::nullopt, std::nullopt},
                               layer.source_branch_id(), reading, index, gathered));
  }

  // Sorting must come before the limit, or the limit would keep rows by source instead of by age.
  // Skipped rows do not use it up: with versions 9, 7 (a tombstone), 5 and 3, before_version 9,
  // tombstones excluded and limit 1, the loop skips 9 and 7, keeps 5 and stops.
  sort_candidates_newest_first(gathered);
  std::vector<BranchHistoryRow> result;
  for (auto& row : gathered) {
    if (options.before_version && row.row.commit_version >= *options.before_version) continue;
    if (row.row.is_tombstone && !options.include_tombstones) continue;
    result.push_back(std::move(row));
    if (options.limit && result.size() >= *options.limit) break;
  }
  return result;
}

Result<std::map<core::CommitVersion, core::Timestamp>, BranchRuntimeError> own_commit_timestamps(
    const BranchReadView& view) {
  std::map<core::CommitVersion, core::Timestamp> out;
  // Since emplace leaves an existing entry alone, the visiting order decides which timestamp
  // stays: active memtable, frozen memtables, then the tables level by level. Rows with version 0
  // or another branch id are left out.
  auto record = [&](const StorageRow& row) {
    if (row.physical_key.branch_id() == view.branch_id() && row.commit_version.get() != 0)
      out.emplace(row.commit_version, row.timestamp);
  };
  const table::MutableTable active = view.active().capture_view();
  for (const auto& row : active.iter()) record(row->row());
  for (const auto& frozen : view.frozen())
    for (const auto& row : frozen.iter()) record(row->row());
  for (const auto& level : view.levels())
    for (const auto& table : level)
      MORVEX_TRY(walk_reader(table.reader(), [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
        record(row.row());
        return {};
      }));
  return out;
}

Result<void, BranchRuntimeError> try_for_each_reader_row(
    const table::ImmutableTableReader& reader,
    const std::function<Result<void, BranchRuntimeError>(const table::TableRow&)>& visitor) {
  return walk_reader(reader, visitor);
}

Result<void, ReaderWalkFailure> for_each_reader_row(const table::ImmutableTableReader& reader,
                                                    const std::function<void(const table::TableRow&)>& visitor) {
  // The wrapped visitor always reports success, so an error coming back can only be a failed seek
  // or advance of the cursor.
  auto walked = walk_reader(reader, [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
    visitor(row);
    return {};
  });
  if (!walked) return std::unexpected(ReaderWalkFailure{std::move(walked).error()});
  return {};
}

}  // namespace morvex::storage::branch
