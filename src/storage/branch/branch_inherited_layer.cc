// Inherited layer construction (with the fork-visible facts) and the
// inherited-layer queries.
#include "storage/branch/branch_inherited_layer.h"

#include <algorithm>
#include <set>

#include "core/enum_names.h"

namespace morvex::storage::branch {

namespace {

// An empty optional means nothing has been folded yet, so the first value is taken as it is:
// folding 5, 3, 9 gives 5, 5, 9.
template <class T>
void fold_max(std::optional<T>& into, T value) {
  if (!into || value > *into) into = value;
}
template <class T>
void fold_min(std::optional<T>& into, T value) {
  if (!into || value < *into) into = value;
}

// Every row of `table` at or before the fork version, read once.
Result<void, BranchRuntimeError> fold_rows_at_or_before(const BranchOwnedTable& table, core::CommitVersion fork,
                                                        BranchForkVisibleFacts& facts) {
  auto cursor = table.reader().table_rows().cursor(std::nullopt, false);
  if (!cursor.seek_to_first().has_value()) {
    return std::unexpected(branch_error::InvalidBranchState{"reader cursor seek failed"});
  }
  while (cursor.is_valid()) {
    const table::TableRow* row = cursor.current();
    if (row == nullptr) break;
    // A row past the fork is skipped rather than ending the scan, since rows after it may still be
    // at or before the fork.
    if (row->row().commit_version <= fork) {
      fold_max(facts.max_commit_version, row->row().commit_version);
      fold_min(facts.timestamp_min, row->row().timestamp);
      fold_max(facts.timestamp_max, row->row().timestamp);
    }
    if (!cursor.advance().has_value()) {
      return std::unexpected(branch_error::InvalidBranchState{"reader cursor advance failed"});
    }
  }
  return {};
}

}  // namespace

constexpr core::EnumName<BranchInheritedLayerStatus> kBranchInheritedLayerStatusNames[] = {
    {BranchInheritedLayerStatus::Available, "Available"},
    {BranchInheritedLayerStatus::Materializing, "Materializing"},
    {BranchInheritedLayerStatus::Materialized, "Materialized"},
    {BranchInheritedLayerStatus::Unavailable, "Unavailable"},
};
std::string_view name(BranchInheritedLayerStatus status) {
  return core::enum_name(kBranchInheritedLayerStatusNames, status, "Unknown");
}

std::optional<BranchInheritedLayerStatus> inherited_layer_status_from_byte(uint8_t byte) {
  // The cast alone would accept any byte, so this bound is what keeps out values without a status:
  // 3 passes, 4 gives nullopt. A new status with a higher value is refused until the bound is
  // raised.
  if (byte > 3) return std::nullopt;
  return static_cast<BranchInheritedLayerStatus>(byte);
}

Result<BranchInheritedLayer, BranchRuntimeError> BranchInheritedLayer::create(BranchInheritedLayerDescriptor descriptor,
                                                                              BranchLevels tables) {
  using branch_error::InvalidInheritedLayer;
  if (level_table_count(tables) != descriptor.table_count) {
    return std::unexpected(InvalidInheritedLayer{"inherited layer table count must match descriptor"});
  }
  MORVEX_TRY(validate_owned_levels(tables));
  // One set spans all levels, so the same table listed in two different levels is refused too.
  std::set<std::string_view> identities;
  for (const auto& level : tables) {
    for (const auto& table : level) {
      if (!identities.insert(table.identity()).second) {
        return std::unexpected(
            InvalidInheritedLayer{"inherited layer tables must not contain duplicate table identities"});
      }
    }
  }
  const core::BranchId source = descriptor.source_branch_id;
  const core::CommitVersion fork = descriptor.fork_version;
  bool extends_past_fork = false;
  for (const auto& level : tables) {
    for (const auto& table : level) {
      if (table.branch_id() != source) {
        return std::unexpected(InvalidInheritedLayer{"inherited table branch id must match source branch"});
      }
      // Only the two end keys are checked, without reading rows: in bytewise key order, whatever
      // sorts between two keys with the same prefix shares that prefix.
      const auto& range = table.facts().key_range();
      if (!key_starts_with_branch(range.first_key(), source) || !key_starts_with_branch(range.last_key(), source)) {
        return std::unexpected(InvalidInheritedLayer{"inherited table rows must match source branch"});
      }
      // The copy-on-write fork leaves out tables by this same comparison, so the two must stay in
      // step, or a fork would select tables that are refused here.
      if (core::CommitVersion(table.facts().commit_min()) > fork) {
        return std::unexpected(InvalidInheritedLayer{"inherited table has no rows at or before the fork version"});
      }
      if (core::CommitVersion(table.facts().commit_max()) > fork) extends_past_fork = true;
    }
  }
  std::optional<BranchForkVisibleFacts> fork_facts;
  // Facts are computed only when some table runs past the fork. Otherwise they stay nullopt, as
  // every row of the layer is then visible and the tables' own facts already describe it.
  if (extends_past_fork) {
    BranchForkVisibleFacts facts;
    for (const auto& level : tables) {
      for (const auto& table : level) {
        // A table that ends at or before the fork is folded from its stored facts; only one that
        // crosses it is read row by row. With fork 10, a table of commits 3 to 8 gives 8 unread,
        // while one holding 6, 9 and 14 is scanned and gives 9, so the layer's maximum is 9.
        if (core::CommitVersion(table.facts().commit_max()) <= fork) {
          fold_max(facts.max_commit_version, core::CommitVersion(table.facts().commit_max()));
          if (table.summary().min_timestamp) fold_min(facts.timestamp_min, core::Timestamp(*table.summary().min_timestamp));
          if (table.summary().max_timestamp) fold_max(facts.timestamp_max, core::Timestamp(*table.summary().max_timestamp));
        } else {
          MORVEX_TRY(fold_rows_at_or_before(table, fork, facts));
        }
      }
    }
    fork_facts = facts;
  }
  return BranchInheritedLayer(descriptor, std::move(tables), fork_facts);
}

bool BranchInheritedLayer::contains_table_identity(std::string_view identity) const {
  for (const auto& level : tables_) {
    for (const auto& table : level) {
      if (table.identity() == identity) return true;
    }
  }
  return false;
}

// The facts print only as present or not; None is the normal state of a layer whose tables all end
// at or before the fork.
std::string debug_string(const BranchInheritedLayer& layer) {
  return "BranchInheritedLayer { source_branch_id: " + core::debug_string(layer.source_branch_id()) +
         ", fork_version: " + core::debug_string(layer.fork_version()) +
         ", table_count: " + std::to_string(layer.table_count()) + ", status: " + std::string(name(layer.status())) +
         ", fork_visible_facts: " + (layer.fork_visible_facts() ? "Some" : "None") + " }";
}

bool inherited_layers_contain_identity(const std::vector<BranchInheritedLayer>& layers, std::string_view identity) {
  return std::any_of(layers.begin(), layers.end(),
                     [&](const BranchInheritedLayer& layer) { return layer.contains_table_identity(identity); });
}

// Gives an upper bound from table facts alone, without reading rows. With fork version 10 and a
// version cap of 7, a table of commits 3 to 14 counts as 7 even if its nearest visible row is at
// 5. The result is therefore never too low, but it may name a version that no row has. It is
// nullopt when no readable layer from first_layer on has a table starting within its cap.
std::optional<core::CommitVersion> max_commit_for_inherited_layers(const std::vector<BranchInheritedLayer>& layers,
                                                                   size_t first_layer,
                                                                   std::optional<core::CommitVersion> version_cap) {
  std::optional<core::CommitVersion> best;
  for (size_t i = first_layer; i < layers.size(); ++i) {
    const auto& layer = layers[i];
    if (!is_readable(layer.status())) continue;
    // The cap is worked out per layer, because each has its own fork version and a read bound can
    // only lower it.
    core::CommitVersion cap = version_cap ? std::min(layer.fork_version(), *version_cap) : layer.fork_version();
    for (const auto& level : layer.owned_levels()) {
      for (const auto& table : level) {
        // Without this skip, the min below would report the cap for a table whose rows are all
        // above it.
        if (core::CommitVersion(table.facts().commit_min()) > cap) continue;
        fold_max(best, std::min(core::CommitVersion(table.facts().commit_max()), cap));
      }
    }
  }
  return best;
}

// The layer at first_layer is itself included, so a caller that has finished with layer i passes i
// + 1; an index at or past the end gives nullopt.
std::optional<core::CommitVersion> remaining_max_commit_after_inherited_layer(
    const std::vector<BranchInheritedLayer>& layers, size_t first_layer, const BranchReadBound& bound) {
  return max_commit_for_inherited_layers(layers, first_layer, bound.version_cap());
}

}  // namespace morvex::storage::branch
