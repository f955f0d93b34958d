// Reference order, snapshot checks, and the snapshot of one branch state.
#include "storage/branch/branch_reachability.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/enum_names.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

namespace {

// Needs nothing but operator< on T, so ids, versions and plain integers share one helper, and two
// values of which neither is less count as equal.
template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Splits the four sources into the two counts of a snapshot. Whatever is not listed here is
// counted as inherited, so a new kind of own table must be added to this test.
bool is_owned(BranchTableRefSource source) {
  return source == BranchTableRefSource::Owned || source == BranchTableRefSource::OwnedMaterialized;
}

}  // namespace

constexpr core::EnumName<BranchTableRefSource> kBranchTableRefSourceNames[] = {
    {BranchTableRefSource::Owned, "owned"},
    {BranchTableRefSource::OwnedMaterialized, "owned_materialized"},
    {BranchTableRefSource::Inherited, "inherited"},
    {BranchTableRefSource::InheritedMaterializing, "inherited_materializing"},
};
std::string_view name(BranchTableRefSource source) {
  return core::enum_name(kBranchTableRefSourceNames, source, "unknown");
}

// Fills only what the table's tag calls for and leaves the rest at the struct's defaults. Without
// a tag the source stays Owned with a zero source branch and fork version 0. With one, both are
// taken from the tag, but layer_index stays 0 and table_branch_id is still the owning branch.
BranchTableRef owned_table_ref(const core::BranchId& branch_id, const BranchOwnedTable& table, BranchLevel level,
                               uint64_t index) {
  BranchTableRef ref;
  if (const auto& tag = table.materialization_layer()) {
    ref.source = BranchTableRefSource::OwnedMaterialized;
    ref.source_branch_id = tag->source_branch_id;
    ref.fork_version = tag->fork_version;
  }
  ref.table_identity = table.identity();
  ref.owner_branch_id = branch_id;
  ref.table_branch_id = branch_id;
  ref.index = index;
  ref.level = level;
  return ref;
}

// The first differing field decides: identity "a" reached as Inherited sorts before identity "b"
// reached as Owned, although Owned has the lower rank. All nine fields of BranchTableRef take
// part, so zero means the same as operator==. A field added to the struct must be added here too,
// or equal references might no longer end up side by side.
int stable_cmp(const BranchTableRef& a, const BranchTableRef& b) {
  // std::string_view compares as unsigned bytes through char_traits<char>::compare.
  if (int c = std::string_view(a.table_identity).compare(b.table_identity); c != 0) return c < 0 ? -1 : 1;
  if (int c = three_way(static_cast<uint8_t>(a.source), static_cast<uint8_t>(b.source)); c != 0) return c;
  if (int c = three_way(a.owner_branch_id.bytes(), b.owner_branch_id.bytes()); c != 0) return c;
  if (int c = three_way(a.table_branch_id.bytes(), b.table_branch_id.bytes()); c != 0) return c;
  if (int c = three_way(a.source_branch_id.bytes(), b.source_branch_id.bytes()); c != 0) return c;
  if (int c = three_way(a.fork_version.get(), b.fork_version.get()); c != 0) return c;
  if (int c = three_way(a.layer_index, b.layer_index); c != 0) return c;
  if (int c = three_way(a.level, b.level); c != 0) return c;
  return three_way(a.index, b.index);
}

Result<BranchReachabilitySnapshot, BranchRuntimeError> BranchReachabilitySnapshot::create(
    core::BranchId branch_id, std::vector<BranchTableRef> references) {
  std::stable_sort(references.begin(), references.end(),
                   [](const BranchTableRef& a, const BranchTableRef& b) { return stable_cmp(a, b) < 0; });
  BranchReachabilitySnapshot snapshot;
  // Views into the strings of `references`, which therefore must not change or be reordered while
  // the set is in use.
  std::set<std::string_view> identities;
  for (size_t i = 0; i < references.size(); ++i) {
    const BranchTableRef& ref = references[i];
    if (ref.owner_branch_id != branch_id) {
      return std::unexpected(
          branch_error::InvalidReachability{"snapshot table reference owner branch must match snapshot branch"});
    }
    // Comparing neighbours is enough, because sorting has put equal references next to each other.
    // The same identity at another position or through another layer differs in some field and
    // passes.
    if (i > 0 && references[i - 1] == ref) {
      return std::unexpected(branch_error::InvalidReachability{"snapshot table references must be unique"});
    }
    if (is_owned(ref.source)) {
      ++snapshot.owned_reference_count_;
    } else {
      ++snapshot.inherited_reference_count_;
    }
    identities.insert(ref.table_identity);
  }
  // One identity held in an own level and also reached through two inherited layers gives an owned
  // count of 1, an inherited count of 2 and a distinct count of 1.
  snapshot.distinct_table_identity_count_ = identities.size();
  snapshot.branch_id_ = branch_id;
  snapshot.references_ = std::move(references);
  return snapshot;
}

// Gathers own tables first, then those of the inherited layers. The first error drops everything
// gathered so far, so no partial snapshot is returned.
Result<BranchReachabilitySnapshot, BranchRuntimeError> BranchLocalState::reachability_snapshot() const {
  constexpr std::string_view kEmptyIdentity = "table reference identity must not be empty";
  std::vector<BranchTableRef> refs;
  const BranchLevels& levels = layout_.levels();
  for (size_t level = 0; level < levels.size(); ++level) {
    for (size_t index = 0; index < levels[level].size(); ++index) {
      const BranchOwnedTable& table = levels[level][index];
      if (table.identity().empty()) return std::unexpected(branch_error::InvalidReachability{kEmptyIdentity});
      refs.push_back(owned_table_ref(branch_id_, table, static_cast<BranchLevel>(level), index));
    }
  }
  for (size_t layer_index = 0; layer_index < inherited_.size(); ++layer_index) {
    const BranchInheritedLayer& layer = inherited_.at(layer_index);
    BranchTableRefSource source = BranchTableRefSource::Inherited;
    switch (layer.status()) {
      // Here `continue` moves on to the next layer, while `break` only leaves the switch. A
      // skipped layer still uses up its index: with layer 0 Materialized and layer 1 Available,
      // the references carry layer_index 1.
      case BranchInheritedLayerStatus::Materialized: continue;
      // Fails the whole snapshot, even if this layer holds no tables.
      case BranchInheritedLayerStatus::Unavailable:
        return std::unexpected(branch_error::InvalidInheritedLayer{"unavailable inherited layers cannot emit reachability"});
      case BranchInheritedLayerStatus::Available: source = BranchTableRefSource::Inherited; break;
      case BranchInheritedLayerStatus::Materializing: source = BranchTableRefSource::InheritedMaterializing; break;
    }
    const BranchLevels& layer_levels = layer.owned_levels();
    for (size_t level = 0; level < layer_levels.size(); ++level) {
      for (size_t index = 0; index < layer_levels[level].size(); ++index) {
        const BranchOwnedTable& table = layer_levels[level][index];
        if (table.identity().empty()) return std::unexpected(branch_error::InvalidReachability{kEmptyIdentity});
        // Sits inside the table loop, so it is reached only for a layer that has a table, and
        // after that table's identity check.
        if (layer.source_branch_id() == branch_id_) {
          return std::unexpected(
              branch_error::InvalidReachability{"inherited table reference source must differ from owner branch"});
        }
        BranchTableRef ref;
        ref.source = source;
        ref.source_branch_id = layer.source_branch_id();
        ref.fork_version = layer.fork_version();
        ref.layer_index = layer_index;
        ref.table_identity = table.identity();
        ref.owner_branch_id = branch_id_;
        // Unlike an own table's reference, this names the layer's source branch, under which the
        // rows are still stored.
        ref.table_branch_id = layer.source_branch_id();
        ref.index = index;
        ref.level = static_cast<BranchLevel>(level);
        refs.push_back(std::move(ref));
      }
    }
  }
  return BranchReachabilitySnapshot::create(branch_id_, std::move(refs));
}

// Prints all nine fields whatever the source, so a plain own table shows its zero source branch,
// fork version 0 and layer index 0 as well.
std::string debug_string(const BranchTableRef& ref) {
  return "BranchTableRef { source: " + std::string(name(ref.source)) + ", identity: " + ref.table_identity +
         ", owner: " + core::to_string(ref.owner_branch_id) + ", table_branch: " +
         core::to_string(ref.table_branch_id) + ", source_branch: " + core::to_string(ref.source_branch_id) +
         ", fork_version: " + std::to_string(ref.fork_version.get()) + ", layer_index: " +
         std::to_string(ref.layer_index) + ", level: " + std::to_string(ref.level) +
         ", index: " + std::to_string(ref.index) + " }";
}

}  // namespace morvex::storage::branch
