// BranchInheritedLayer: the tables of a source branch as a forked branch
// sees them, capped at the fork version, with the layer's status (stored
// unchanged as one byte in branch table manifests). Also the fact-only query
// of the highest version the inherited layers can still contribute to a read,
// and the identity query snapshot installs use. A layer is a value: its owner
// rebuilds it to change its status; views keep the layer they were built with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_read_bound.h"

namespace morvex::storage::branch {

// Available and Materializing layers are read and counted in facts;
// Materialized (its rows are now own tables) and Unavailable ones are not.
enum class BranchInheritedLayerStatus : uint8_t {
  Available = 0,
  Materializing = 1,
  Materialized = 2,
  Unavailable = 3,
};
std::string_view name(BranchInheritedLayerStatus status);
// None for a byte above 3.
std::optional<BranchInheritedLayerStatus> inherited_layer_status_from_byte(uint8_t byte);
inline bool is_readable(BranchInheritedLayerStatus status) {
  return status == BranchInheritedLayerStatus::Available || status == BranchInheritedLayerStatus::Materializing;
}

struct BranchInheritedLayerDescriptor {
  core::BranchId source_branch_id;
  core::CommitVersion fork_version;
  uint64_t table_count = 0;
  BranchInheritedLayerStatus status = BranchInheritedLayerStatus::Available;
  bool operator==(const BranchInheritedLayerDescriptor&) const = default;
};

// Bounds of the rows visible at the fork version, kept when some table of the
// layer holds newer rows (its own facts would overstate the layer).
struct BranchForkVisibleFacts {
  std::optional<core::CommitVersion> max_commit_version;
  std::optional<core::Timestamp> timestamp_min;
  std::optional<core::Timestamp> timestamp_max;
  bool operator==(const BranchForkVisibleFacts&) const = default;
};

class BranchInheritedLayer {
 public:
  // Checks the table count, the level rules, unique identities, each table's
  // source branch and rows and that each has a row at or before the fork
  // version; reads the rows of tables that extend past the fork version once
  // to derive the fork-visible facts. The status is not checked.
  static Result<BranchInheritedLayer, BranchRuntimeError> create(BranchInheritedLayerDescriptor descriptor,
                                                                 BranchLevels tables);

  const core::BranchId& source_branch_id() const { return descriptor_.source_branch_id; }
  core::CommitVersion fork_version() const { return descriptor_.fork_version; }
  uint64_t table_count() const { return descriptor_.table_count; }
  BranchInheritedLayerStatus status() const { return descriptor_.status; }
  const BranchInheritedLayerDescriptor& descriptor() const { return descriptor_; }
  const BranchLevels& owned_levels() const { return tables_; }
  const std::optional<BranchForkVisibleFacts>& fork_visible_facts() const { return fork_visible_facts_; }

  // Whether a table of this layer has the identity.
  bool contains_table_identity(std::string_view identity) const;

 private:
  BranchInheritedLayer(BranchInheritedLayerDescriptor descriptor, BranchLevels tables,
                       std::optional<BranchForkVisibleFacts> fork_facts)
      : descriptor_(descriptor), tables_(std::move(tables)), fork_visible_facts_(std::move(fork_facts)) {}

  BranchInheritedLayerDescriptor descriptor_;
  BranchLevels tables_;
  std::optional<BranchForkVisibleFacts> fork_visible_facts_;
};

std::string debug_string(const BranchInheritedLayer& layer);

// Whether any table of any layer, whatever its status, has the identity.
bool inherited_layers_contain_identity(const std::vector<BranchInheritedLayer>& layers, std::string_view identity);

// The highest commit version the readable layers from `first_layer` on can
// contribute under `bound` (each capped at its fork version, and at v under
// AtVersion(v)); none when nothing can. Reads only table facts.
std::optional<core::CommitVersion> remaining_max_commit_after_inherited_layer(
    const std::vector<BranchInheritedLayer>& layers, size_t first_layer, const BranchReadBound& bound);
// The fold over those layers.
std::optional<core::CommitVersion> max_commit_for_inherited_layers(const std::vector<BranchInheritedLayer>& layers,
                                                                   size_t first_layer,
                                                                   std::optional<core::CommitVersion> version_cap);

}  // namespace morvex::storage::branch
