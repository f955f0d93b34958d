// A branch with real table objects behind it, for the tests that publish a
// branch table manifest and read it back: one place builds the tables and the
// catalog that records them, so publication and recovery see the same branch.
// Parameterised over the backend (false: memory, true: local files).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"
#include "storage/table/immutable_table_builder.h"

namespace morvex::storage::lifecycle::testing {

inline const core::BranchId kManifestBranch = test::branch(0x11);
inline const core::BranchId kManifestSource = test::branch(0x22);

// Rows of branch `fill` under keys "k<from>".."k<from+count-1>" at one
// version; every fourth one a tombstone.
inline std::vector<StorageRow> manifest_rows(uint8_t fill, int from, int count, uint64_t version) {
  std::vector<StorageRow> out;
  for (int i = from; i < from + count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%04d", i);
    auto physical = test::pkey(key, "default", 0x20, fill);
    out.push_back(i % 4 == 3 ? test::tombstone(std::move(physical), version, 100 + i)
                             : test::row(std::move(physical), version, "value", 100 + i));
  }
  return out;
}

class TableManifestFixture : public ::testing::TestWithParam<bool> {
 protected:
  morvex::testing::ServiceBackend env = morvex::testing::service_backend(GetParam());
  service::TableObjectService objects{env.handle};
  service::TableManifestService manifests{env.handle};
  // The catalog of the run that writes the tables and the manifest.
  LifecycleDurableTableCatalog catalog;

  // A real table object of `owner` at `level`, recorded in the catalog (flushed
  // unless a layer is given).
  branch::BranchOwnedTable table(const core::BranchId& owner, uint8_t fill, std::string identity, uint8_t level,
                                 int from, int count, uint64_t version = 5,
                                 std::optional<RewriteLayerProvenance> layer = std::nullopt) {
    table::ImmutableTableBuilder builder{10, 4, 1024, format::table::TableBlockCodec::None};
    auto built = builder.build_from_storage_rows(table::TableIdentity::create(identity).value(),
                                                 manifest_rows(fill, from, count, version));
    auto published =
        publish_rewrite_artifact(owner, level, objects, objects, std::move(built).value(), layer, nullptr, nullptr);
    EXPECT_TRUE(published.has_value()) << published.error().to_string();
    EXPECT_TRUE(catalog.record_table_with_provenance(
        identity, published->object_facts,
        layer ? published->provenance : format::table_manifest::TableManifestTableProvenance::flushed()));
    return std::move(published->table);
  }

  branch::BranchLocalState empty_state(core::BranchId id = kManifestBranch) {
    return branch::BranchLocalState::create(id, test::branch_config(4)).value();
  }

  // Own tables at levels 0 and 2 (level 1 empty), one inherited layer with a
  // level-1 table, and a pruned history from timestamp 150.
  branch::BranchLocalState full_state() {
    branch::BranchLocalState state = empty_state();
    branch::BranchLevels parent_levels(4);
    parent_levels[1].push_back(table(kManifestSource, 0x22, "p-1", 1, 0, 12, 3));
    auto layer = branch::BranchInheritedLayer::create(
        {kManifestSource, core::CommitVersion(4), 1, branch::BranchInheritedLayerStatus::Materializing},
        std::move(parent_levels));
    EXPECT_TRUE(layer.has_value()) << layer.error().to_string();
    EXPECT_TRUE(state.attach_inherited_layers({std::move(*layer)}).has_value());
    branch::BranchPlacements(state).append_own_table(0, table(kManifestBranch, 0x11, "l0-new", 0, 0, 10, 9));
    branch::BranchPlacements(state).append_own_table(0, table(kManifestBranch, 0x11, "l0-old", 0, 5, 10, 7));
    branch::BranchPlacements(state).append_own_table(2, table(kManifestBranch, 0x11, "l2-a", 2, 0, 8, 5,
                                    RewriteLayerProvenance{kManifestSource, core::CommitVersion(4)}));
    branch::BranchPlacements(state).append_own_table(2, table(kManifestBranch, 0x11, "l2-b", 2, 20, 7));
    branch::BranchPlacements(state).refresh_observed_row_facts();
    branch::BranchPlacements(state).set_retained_history_floor(core::CommitVersion(6));
    branch::BranchPlacements(state).set_timestamp_coverage(
        branch::BranchTimestampCoverage::retained_from(core::Timestamp(150)));
    return state;
  }
};

}  // namespace morvex::storage::lifecycle::testing
