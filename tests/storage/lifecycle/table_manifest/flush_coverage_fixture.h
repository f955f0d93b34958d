// Builders for the flush-watermark tests: branch coverages, real owned
// tables holding one row per listed commit version, and the branch table
// manifest that names a state's tables.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/format/table_manifest.h"
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"

namespace morvex::testing {

// Default owner of the tables made by owned(), so a test that does not name a branch gets tables
// of this one.
inline const core::BranchId kCoverageBranch = test::branch(0x10);

// A coverage of test::branch(tag) with every bit, epoch `epoch` and one table.
inline storage::lifecycle::LifecycleTableManifestBranchCoverage coverage(uint8_t tag, uint64_t min, uint64_t max,
                                                                         std::vector<uint64_t> versions,
                                                                         uint64_t epoch = 1) {
  // The tag picks the branch and also ends the manifest object name in decimal, so tag 0x10 gives
  // "manifest/tables/16".
  auto made = storage::lifecycle::LifecycleTableManifestBranchCoverage::new_with_versions(
      test::branch(tag), min, max, std::move(versions), epoch, "manifest/tables/" + std::to_string(tag), 1,
      storage::lifecycle::kCoverageAll);
  EXPECT_TRUE(made.has_value());
  return std::move(made).value();
}

// A real table of `owner` (a test::branch fill) with one row per version,
// keyed "<identity>-<version>".
inline storage::branch::BranchOwnedTable owned(const std::string& identity, std::vector<uint64_t> versions,
                                               uint8_t level = 0, core::BranchId owner = kCoverageBranch) {
  std::vector<storage::StorageRow> rows;
  for (const uint64_t v : versions) {
    char key[64];
    // Padding the version to eight digits makes key order follow version order: 9 becomes 00000009
    // and sorts before 00000010. With eight digits, the identity may be up to 54 characters long
    // before the buffer cuts the key short.
    std::snprintf(key, sizeof key, "%s-%08llu", identity.c_str(), static_cast<unsigned long long>(v));
    // The fill byte of the owner goes into the key, so the rows belong to the same branch as the
    // table that holds them.
    rows.push_back(test::row(test::pkey(key, "default", 0x20, owner.bytes()[0]), v, "v", 100 * v));
  }
  return test::owned_table(owner, identity, std::move(rows), level);
}

// Turns the levels of a branch into manifest entries. Names, row counts and commit ranges come
// from the tables, while the key bounds and the remaining facts are made up.
inline std::vector<storage::format::table_manifest::TableManifestLevel> manifest_levels(
    const core::BranchId& owner, const storage::branch::BranchLevels& levels) {
  namespace tm = storage::format::table_manifest;
  std::vector<tm::TableManifestLevel> out;
  for (size_t i = 0; i < levels.size(); ++i) {
    // Empty levels are left out but the others keep their number: if level 0 is empty and level 1
    // holds a table, the result is a single entry with level 1.
    if (levels[i].empty()) continue;
    std::vector<tm::TableManifestTableRef> refs;
    // Restarts at 0 for each level, so the order numbers count tables within a level.
    uint32_t order = 0;
    for (const auto& table : levels[i]) {
      char level_text[32];
      std::snprintf(level_text, sizeof level_text, "l%04zu", i);
      auto object = storage::ObjectName::create("tables/" + core::to_string(owner) + "/" + level_text + "/" +
                                                table.identity())
                        .value();
      // The bounds derive from the identity and not from the row keys. For "t" they run from "ta"
      // to "tb", so the first stays below the last whatever the table holds.
      const std::string first = table.identity() + "a", last = table.identity() + "b";
      auto bounds = tm::TableManifestTableBounds::create(test::bytes_of(first), test::bytes_of(last),
                                                         test::bytes_of(first + "\x01"), test::bytes_of(last + "\x02"))
                        .value();
      tm::TableManifestTableFacts facts{100, table.row_count(), 1,
                                        {table.facts().commit_min(), table.facts().commit_max()}, std::nullopt};
      refs.push_back(tm::TableManifestTableRef::create(table.identity(), object, order++, facts, bounds,
                                                       tm::TableManifestTableProvenance::flushed())
                         .value());
    }
    out.push_back(tm::TableManifestLevel::create(static_cast<uint8_t>(i), std::move(refs)).value());
  }
  return out;
}

// The manifest of `branch` at `sequence` naming exactly these tables and layers.
inline storage::format::table_manifest::TableManifest manifest_for(
    const core::BranchId& branch, uint64_t sequence, const storage::branch::BranchLevels& levels,
    const std::vector<storage::branch::BranchInheritedLayer>& inherited = {}) {
  namespace tm = storage::format::table_manifest;
  std::vector<tm::TableManifestInheritedLayer> layers;
  // Numbers the inherited layers from 0 in the order given, so the caller's order is the one the
  // manifest records.
  uint32_t order = 0;
  for (const auto& layer : inherited) {
    // The tables of a layer are named under the source branch that owns them, not under the branch
    // the manifest is for.
    layers.push_back(tm::TableManifestInheritedLayer::create(order++, layer.source_branch_id(), std::nullopt,
                                                             layer.fork_version().get(), 0,
                                                             manifest_levels(layer.source_branch_id(),
                                                                             layer.owned_levels()))
                         .value());
  }
  auto manifest = tm::TableManifest::create(branch, std::nullopt, sequence, manifest_levels(branch, levels),
                                            std::move(layers), {});
  EXPECT_TRUE(manifest.has_value()) << manifest.error().to_string();
  return std::move(manifest).value();
}

}  // namespace morvex::testing
