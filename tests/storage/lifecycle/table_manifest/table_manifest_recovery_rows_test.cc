// The row cross-checks between manifest-recovered tables and checkpoint rows:
// the seeded-branch preflight and the removal of non-seeded checkpoint rows
// the recovered tables already hold, over real table objects (lazy readers)
// and real in-memory tables.
#include "storage/lifecycle/table_manifest/table_manifest_recovery_rows.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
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

format::Bytes internal_key(const StorageRow& row) { return table::TableInternalKeyBytes::from_row(row).bytes(); }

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
    state.append_own_table(0, std::move(published->table));
    state.refresh_observed_row_facts();
    EXPECT_TRUE(publish_table_manifest_for_branch_with_budget(state, manifests, writer, nullptr).has_value());
    auto stage = stage_table_manifest_for_branch(empty_state(), manifests, objects, LifecycleDurableTableCatalog(), nullptr);
    EXPECT_TRUE(stage.has_value());
    return std::move(stage).value();
  }

  // A branch state holding the checkpoint rows as in-memory tables at levels 0 and 1.
  BranchLocalState checkpoint_state(std::vector<StorageRow> level0, std::vector<StorageRow> level1 = {}) {
    BranchLocalState state = empty_state();
    if (!level0.empty()) state.append_own_table(0, test::owned_table(kBranch, "c0", level0, 0));
    if (!level1.empty()) state.append_own_table(1, test::owned_table(kBranch, "c1", level1, 1));
    state.refresh_observed_row_facts();
    return state;
  }

  ObjectName staged_object() { return objects.list_inventory().value().front().first; }
};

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
