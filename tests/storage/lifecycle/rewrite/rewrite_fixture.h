// Shared pieces of the durable rewrite tests: a local-filesystem table object
// service (real files in a temp dir) with a block cache, a table manifest
// service and a durable table catalog over it; branch states whose own tables
// are real published objects recorded in the catalog; and the rows a branch
// shows at a version, for before/after comparisons of installs.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_scan.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_block_cache.h"

namespace morvex::test {

inline std::string rewrite_key(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "k%03d", i);
  return key;
}

struct RewriteEnv {
  morvex::testing::ServiceBackend env = morvex::testing::local_service_backend();
  storage::service::TableObjectService objects{env.handle,
                                               storage::table::TableBlockCache::create(uint64_t{4} << 20).value()};
  storage::service::TableManifestService manifests{env.handle};
  storage::lifecycle::LifecycleDurableTableCatalog catalog;
  storage::lifecycle::InFlightTableOutputs sweep;
  int next_table = 1;

  // `rows` published as a real table object of `owner` at `level` and
  // recorded in the catalog as flushed (or materialized with `layer`).
  storage::branch::BranchOwnedTable publish_table(const core::BranchId& owner, std::vector<storage::StorageRow> rows,
                                                  uint8_t level,
                                                  std::optional<storage::lifecycle::RewriteLayerProvenance> layer = {}) {
    storage::sort_rows_in_table_order(rows);
    const std::string identity = "t" + std::to_string(next_table++);
    storage::table::ImmutableTableBuilder builder{10, 16, 1024, storage::format::table::TableBlockCodec::None};
    auto built = builder.build_from_storage_rows(storage::table::TableIdentity::create(identity).value(), rows);
    EXPECT_TRUE(built.has_value());
    auto published = storage::lifecycle::publish_rewrite_artifact(owner, level, objects, objects,
                                                                  std::move(built).value(), layer, nullptr, nullptr);
    EXPECT_TRUE(published.has_value()) << published.error().to_string();
    EXPECT_TRUE(catalog
                    .record_table_with_provenance(
                        identity, published->object_facts,
                        layer ? published->provenance
                              : storage::format::table_manifest::TableManifestTableProvenance::flushed())
                    .has_value());
    return std::move(published->table);
  }

  // Adds a published table to `state` (level 0 at the front, deeper levels at the end).
  void add(storage::branch::BranchLocalState& state, std::vector<storage::StorageRow> rows, uint8_t level) {
    auto table = publish_table(state.branch_id(), std::move(rows), level);
    if (level == 0) {
      storage::branch::BranchPlacements(state).insert_own_table(0, 0, std::move(table));
    } else {
      storage::branch::BranchPlacements(state).append_own_table(level, std::move(table));
    }
    storage::branch::BranchPlacements(state).refresh_observed_row_facts();
  }
};

// Level 1: eight tables over disjoint spans of keys 0..399, each key at
// version 1 and often 2; level 0: four tables at versions 10..13 over random
// keys of the whole space. Tombstones in both.
inline void fill_random_levels(RewriteEnv& env, storage::branch::BranchLocalState& state, uint32_t seed) {
  std::mt19937 rng(seed);
  auto coin = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  const uint8_t fill = state.branch_id().bytes()[0];
  auto key = [&](int k) { return pkey(rewrite_key(k), "default", 0x20, fill); };
  for (int t = 0; t < 8; ++t) {
    std::vector<storage::StorageRow> rows;
    for (int k = t * 50; k < t * 50 + 50; ++k) {
      for (uint64_t version = 1; version <= 2; ++version) {
        if (version == 2 && !coin(40)) continue;
        rows.push_back(coin(10) ? tombstone(key(k), version, 900 + version)
                                : row(key(k), version, "old-" + std::to_string(rng() % 1000), 900 + version));
      }
    }
    env.add(state, std::move(rows), 1);
  }
  for (uint64_t j = 0; j < 4; ++j) {
    std::vector<storage::StorageRow> rows;
    for (int k = 0; k < 400; ++k) {
      if (!coin(30)) continue;
      rows.push_back(coin(15) ? tombstone(key(k), 10 + j, 1000 + j)
                              : row(key(k), 10 + j, std::string(rng() % 40 + 1, 'n'), 1000 + j));
    }
    env.add(state, std::move(rows), 0);
  }
}

// What the branch shows at `version` (tombstones included), key by key.
inline std::vector<storage::StorageRow> visible_rows_at(const storage::branch::BranchLocalState& state,
                                                        uint64_t version) {
  using namespace storage;
  auto view = state.capture_read_view();
  EXPECT_TRUE(view.has_value()) << view.error().to_string();
  if (!view) return {};
  auto bounds = branch::BranchScanBounds::range(state.branch_id(), "default", StorageSpaceId(0x20),
                                                table::TableKeyBound::unbounded(), table::TableKeyBound::unbounded())
                    .value();
  auto scanned = branch::scan_including_tombstones(
      *view, bounds, branch::BranchReadBound::at_version(core::CommitVersion(version)), std::nullopt);
  EXPECT_TRUE(scanned.has_value()) << scanned.error().to_string();
  std::vector<StorageRow> out;
  if (scanned) {
    for (auto& r : *scanned) out.push_back(std::move(r.row));
  }
  return out;
}

// Every own-table row of the branch, all versions, in table order.
inline std::vector<storage::StorageRow> all_own_rows(const storage::branch::BranchLocalState& state) {
  std::vector<storage::StorageRow> out;
  for (const auto& level : state.levels())
    for (const auto& table : level)
      for (const auto& r : storage::table::TableRowSpan(table.reader().rows().value())) out.push_back(r.row());
  storage::sort_rows_in_table_order(out);
  return out;
}

}  // namespace morvex::test
