// The row cross-checks between manifest-recovered tables and checkpoint rows:
// the seeded-branch preflight and the removal of non-seeded checkpoint rows
// the recovered tables already hold, over real table objects (lazy readers)
// and real in-memory tables.
#include "storage/lifecycle/table_manifest/table_manifest_recovery_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_key.h"

namespace morvex::storage::lifecycle {
namespace table_manifest_recovery_rows_test {
namespace {

using branch::BranchLocalState;
using LKind = LifecycleError::Kind;

const core::BranchId kBranch = test::branch(0x11);

StorageRow key_row(int i, uint64_t version, std::string_view value = "v") {
  char key[16];
  std::snprintf(key, sizeof key, "k%04d", i);
  return test::row(test::pkey(key, "default", 0x20, 0x11), version, value, 100 + i);
}

std::vector<StorageRow> key_rows(int from, int to, uint64_t version) {
  std::vector<StorageRow> out;
  for (int i = from; i <= to; ++i) out.push_back(key_row(i, version));
  return out;
}

format::Bytes internal_key(const StorageRow& row) { return table::TableInternalKeyBytes::from_row(row).to_vector(); }

class TableManifestRecoveryRowsTest : public ::testing::Test {
 protected:
  morvex::testing::ServiceBackend env = morvex::testing::memory_service_backend();
  service::TableObjectService objects{env.handle};
  service::TableManifestService manifests{env.handle};

  BranchLocalState empty_state() { return BranchLocalState::create(kBranch, test::branch_config(4)).value(); }

  // Publishes one level-0 table of `rows` and stages the branch from its manifest.
  LifecycleTableManifestRecoveryStage staged(std::vector<StorageRow> rows) {
    LifecycleDurableTableCatalog writer;
    table::ImmutableTableBuilder builder{10, 4, 1024, format::table::TableBlockCodec::None};
    auto built = builder.build_from_storage_rows(table::TableIdentity::create("m").value(), std::move(rows));
    auto published = publish_rewrite_artifact(kBranch, 0, objects, objects, std::move(built).value(), std::nullopt,
                                              nullptr, nullptr);
    EXPECT_TRUE(published.has_value());
    EXPECT_TRUE(writer.record_table_with_provenance("m", published->object_facts,
                                                    format::table_manifest::TableManifestTableProvenance::flushed()));
    BranchLocalState state = empty_state();
    branch::BranchPlacements(state).append_own_table(0, std::move(published->table));
    branch::BranchPlacements(state).refresh_observed_row_facts();
    EXPECT_TRUE(publish_table_manifest_for_branch_with_budget(state, manifests, writer, nullptr).has_value());
    auto stage = stage_table_manifest_for_branch(empty_state(), manifests, objects, LifecycleDurableTableCatalog(), nullptr);
    EXPECT_TRUE(stage.has_value());
    return std::move(stage).value();
  }

  // A branch state holding the checkpoint rows as in-memory tables at levels 0 and 1.
  BranchLocalState checkpoint_state(std::vector<StorageRow> level0, std::vector<StorageRow> level1 = {}) {
    BranchLocalState state = empty_state();
    if (!level0.empty())
      branch::BranchPlacements(state).append_own_table(0, test::owned_table(kBranch, "c0", level0, 0));
    if (!level1.empty())
      branch::BranchPlacements(state).append_own_table(1, test::owned_table(kBranch, "c1", level1, 1));
    branch::BranchPlacements(state).refresh_observed_row_facts();
    return state;
  }

  ObjectName staged_object() { return objects.list_inventory().value().front().first; }

  // A published table of `rows` at `level`, read lazily from its object.
  branch::BranchOwnedTable published(const std::string& name, std::vector<StorageRow> rows, uint8_t level) {
    table::ImmutableTableBuilder builder{4, 4, 1024, format::table::TableBlockCodec::None};
    auto built = builder.build_from_storage_rows(table::TableIdentity::create(name).value(), std::move(rows));
    auto out = publish_rewrite_artifact(kBranch, level, objects, objects, std::move(built).value(), std::nullopt,
                                        nullptr, nullptr);
    EXPECT_TRUE(out.has_value());
    return std::move(out->table);
  }
};

// What the finder must answer: the row of the first own table, levels in
// order, whose exact lookup holds the internal key; every table is read.
std::optional<StorageRow> first_exact_row(const BranchLocalState& state, const StorageRow& row) {
  for (const auto& level : state.levels()) {
    for (const auto& table : level) {
      auto found = table.reader().try_get_exact(internal_key(row));
      EXPECT_TRUE(found.has_value());
      if (found && found->has_value()) return (*found)->row();
    }
  }
  return std::nullopt;
}

TEST_F(TableManifestRecoveryRowsTest, FinderAnswersAsAnExactLookupInEveryTable) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    // Level 0: three overlapping tables over version bands that partly
    // overlap; level 1: two key-disjoint tables over older versions. Some
    // internal keys repeat in a later table with other bytes, so the first
    // table in level order must be the one answering.
    BranchLocalState state = empty_state();
    std::vector<StorageRow> stored;
    std::map<format::Bytes, StorageRow> earlier;
    const auto table_rows = [&](int first_key, int last_key, uint64_t low, uint64_t high) {
      std::map<format::Bytes, StorageRow> rows;
      for (int n = 0; n < 40; ++n) {
        const int key = first_key + static_cast<int>(random() % static_cast<uint64_t>(last_key - first_key + 1));
        const uint64_t version = low + random() % (high - low + 1);
        StorageRow row = random() % 5 == 0 ? test::tombstone(key_row(key, version).physical_key, version, 100 + key)
                                           : key_row(key, version, random() % 2 ? "a" : "b");
        if (!earlier.empty() && random() % 6 == 0) {
          // An internal key an earlier table holds, with other bytes.
          auto it = earlier.begin();
          std::advance(it, static_cast<long>(random() % earlier.size()));
          row = it->second;
          row.value = test::bytes_of("other");
          row.is_tombstone = false;
        }
        rows.insert_or_assign(internal_key(row), row);
      }
      std::vector<StorageRow> out;
      for (auto& [key, row] : rows) {
        out.push_back(row);
        earlier.insert_or_assign(key, row);
        stored.push_back(row);
      }
      return out;
    };
    branch::BranchPlacements(state).append_own_table(
        0, published("a" + std::to_string(seed), table_rows(0, 119, 30, 45), 0));
    branch::BranchPlacements(state).append_own_table(
        0, published("b" + std::to_string(seed), table_rows(20, 90, 20, 35), 0));
    branch::BranchPlacements(state).append_own_table(
        0, published("c" + std::to_string(seed), table_rows(50, 119, 25, 40), 0));
    branch::BranchPlacements(state).append_own_table(
        1, published("d" + std::to_string(seed), table_rows(0, 59, 1, 24), 1));
    branch::BranchPlacements(state).append_own_table(
        1, published("e" + std::to_string(seed), table_rows(60, 119, 1, 24), 1));
    branch::BranchPlacements(state).refresh_observed_row_facts();

    // Every stored row, the same keys at neighbouring versions, and keys no
    // table holds; asked in key order (as recovery asks) and shuffled.
    std::vector<StorageRow> asked = stored;
    for (const StorageRow& row : stored) {
      StorageRow newer = row;
      newer.commit_version = core::CommitVersion(row.commit_version.get() + 1);
      asked.push_back(std::move(newer));
    }
    for (int key = 120; key < 125; ++key) asked.push_back(key_row(key, 30));
    std::sort(asked.begin(), asked.end(),
              [](const StorageRow& a, const StorageRow& b) { return internal_key(a) < internal_key(b); });
    std::vector<StorageRow> shuffled = asked;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const std::vector<StorageRow>* order : {&asked, &shuffled}) {
      OwnTableRowFinder finder(state);
      for (const StorageRow& row : *order) {
        auto found = finder.find(row);
        ASSERT_TRUE(found.has_value()) << found.error().to_string();
        EXPECT_EQ(*found, first_exact_row(state, row));
      }
      for (const StorageRow& row : stored) EXPECT_TRUE(finder.find(row).value().has_value());
    }
  }
}

TEST_F(TableManifestRecoveryRowsTest, PreflightComparesRowsPresentOnBothSides) {
  LifecycleTableManifestRecoveryStage stage = staged(key_rows(0, 9, 5));

  // Disjoint rows share nothing; overlapping equal rows (in either level) do.
  auto disjoint = preflight_table_manifest_with_checkpoint(checkpoint_state(key_rows(20, 25, 6)), stage);
  ASSERT_TRUE(disjoint.has_value());
  EXPECT_FALSE(*disjoint);
  auto shared = preflight_table_manifest_with_checkpoint(checkpoint_state(key_rows(20, 25, 6), key_rows(8, 12, 5)), stage);
  ASSERT_TRUE(shared.has_value()) << shared.error().to_string();
  EXPECT_TRUE(*shared);

  // The same internal key with another value is a conflict.
  auto conflict = preflight_table_manifest_with_checkpoint(checkpoint_state({key_row(3, 5, "other")}), stage);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().kind(), LKind::TableManifestCheckpointConflict);
  EXPECT_EQ(conflict.error().to_string(),
            "table manifest conflicts with checkpoint: manifest row bytes diverge from checkpoint at internal key");

  // A newer version of a key is another internal key, not a conflict.
  auto newer = preflight_table_manifest_with_checkpoint(checkpoint_state({key_row(3, 6, "other")}), stage);
  ASSERT_TRUE(newer.has_value());
  EXPECT_FALSE(*newer);

  // Once the staged tables cannot be read, a lookup that must read them
  // reports it ...
  ASSERT_TRUE(env.handle.delete_object(staged_object()).has_value());
  auto unreadable = preflight_table_manifest_with_checkpoint(checkpoint_state(key_rows(3, 4, 5)), stage);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), LKind::TableManifestRecoveryMismatch);
  EXPECT_EQ(unreadable.error().reason(), "table manifest verify cursor scan failed");
  // ... but a checkpoint state without tables never reads the stage.
  auto no_tables = preflight_table_manifest_with_checkpoint(empty_state(), stage);
  ASSERT_TRUE(no_tables.has_value());
  EXPECT_FALSE(*no_tables);
}

TEST_F(TableManifestRecoveryRowsTest, NonSeededRowsAlreadyInTheTablesAreDropped) {
  LifecycleTableManifestRecoveryStage stage = staged(key_rows(0, 9, 5));
  const table::ImmutableTableReader& reader = stage.branch_state.levels()[0][0].reader();

  PendingCheckpointRows pending;
  for (const StorageRow& row : {key_row(2, 5), key_row(7, 5), key_row(7, 8), key_row(40, 5)}) {
    pending.emplace(internal_key(row), row);
  }
  ASSERT_TRUE(remove_reader_rows_from_pending_checkpoint_rows(reader, pending).has_value());
  std::vector<StorageRow> left;
  for (const auto& [key, row] : pending) left.push_back(row);
  EXPECT_EQ(left, (std::vector<StorageRow>{key_row(7, 8), key_row(40, 5)}));

  // A pending row under a table row's key with other bytes stops the walk; it was removed.
  pending.emplace(internal_key(key_row(4, 5)), key_row(4, 5, "diverged"));
  auto conflict = remove_reader_rows_from_pending_checkpoint_rows(reader, pending);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().kind(), LKind::TableManifestCheckpointConflict);
  EXPECT_EQ(conflict.error().reason(), "non-seeded checkpoint row bytes diverge from the manifest-recovered base");
  EXPECT_FALSE(pending.contains(internal_key(key_row(4, 5))));
  EXPECT_EQ(pending.size(), 2u);

  ASSERT_TRUE(env.handle.delete_object(staged_object()).has_value());
  auto unreadable = remove_reader_rows_from_pending_checkpoint_rows(reader, pending);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().reason(), "table manifest verify cursor scan failed");
  EXPECT_EQ(pending.size(), 2u);
}

}  // namespace
}  // namespace table_manifest_recovery_rows_test
}  // namespace morvex::storage::lifecycle
