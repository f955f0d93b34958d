/*
 * Checks how a database's control plane is seeded when new, loaded when it exists, and refused
 * when its rows are damaged. bootstrap_or_load does both jobs: its flag says whether the database
 * was just created, and its optional name is the default branch the caller asks for. The tests
 * compare stored rows with the encoders' output, then damage single rows and load again, expecting
 * an error and no repair. The last test follows the loaded plane's health, both as read from
 * storage and after an error has been recorded.
 */
#include "engine/control/control_bootstrap.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/control/control_fixture.h"
#include "engine/control/space_catalog.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::engine::control {
namespace {

using namespace testing;
using branch::BranchCatalogRecord;
using data::kv::ProductSpace;

using Rows = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;

// Compares complete row sets per storage branch and row class, so an unexpected extra row fails as
// surely as a missing one. A new seeded row therefore has to be added here.
TEST(ControlBootstrapTest, NewDatabaseHoldsExactlyTheSeededRows) {
  auto store = open_store(PersistenceTarget::cache());
  // True selects seeding, and nullopt asks for no particular default branch, which yields the name
  // "default".
  ASSERT_OK_AND_ASSIGN(ControlPlane plane, bootstrap_or_load(*store, true, std::nullopt));
  EXPECT_EQ(plane.default_branch().as_str(), "default");
  ASSERT_EQ(plane.list_branches().size(), 1u);
  const BranchCatalogRecord record = plane.list_branches().front();
  EXPECT_EQ(record, BranchCatalogRecord::root(branch_name("default"), 1));

  // The default branch's space rows, first commit.
  const auto default_space = ProductSpace::create("default").value();
  // The index lists only the ordinary space. The reserved "_system_" space has a row of its own
  // among the expected rows but is not listed in the index.
  std::vector<ProductSpace> index = {default_space};
  Rows expected_space_rows = {
      {persistence::space_index_key(), encode_space_index(index).value()},
      {persistence::space_catalog_key("default"), encode_space_record(default_space)},
      {persistence::reserved_space_key("_system_"), encode_reserved_system_space()},
  };
  EXPECT_EQ(rows_of(*store, branch::default_storage_branch_id(), RowClass::SpaceControl), expected_space_rows);
  // Read as a full row, not just a value, because its commit version is compared with that of the
  // control rows further down.
  ASSERT_OK_AND_ASSIGN(auto space_row,
                       store->read_row(RowAddress{persistence::space_index_key(), branch::default_storage_branch_id(),
                                                  RowClass::SpaceControl},
                                       std::nullopt));
  ASSERT_TRUE(space_row.has_value());

  // Then the nine control rows in the control storage branch, one commit.
  const auto control = branch::control_storage_branch_id();
  std::vector<branch::BranchName> names = {branch_name("default")};
  // The identity rows are compared with the encoders' exact bytes, so a change to the stored
  // format shows up here even if encoder and decoder still agree with each other.
  EXPECT_EQ(rows_of(*store, control, RowClass::Identity),
            (Rows{{persistence::database_identity_key(), encode_database_identity(1)},
                  {persistence::local_instance_identity_key(), encode_local_instance_identity(1)}}));
  EXPECT_EQ(rows_of(*store, control, RowClass::Registry),
            (Rows{{persistence::storage_registry_key(), encode_storage_registry()},
                  {persistence::capability_registry_key(), encode_capability_registry()},
                  {persistence::migration_registry_key(), encode_migration_registry()}}));
  // The pending index is seeded as an encoded empty list, not left out, so a later load can tell
  // "nothing pending" from a lost row.
  EXPECT_EQ(rows_of(*store, control, RowClass::BranchControl),
            (Rows{{persistence::branch_index_key(), encode_name_index(kBranchIndexFamily, names).value()},
                  {persistence::branch_default_key(), encode_default_branch(branch_name("default"))},
                  {persistence::branch_pending_index_key(), encode_name_index(kPendingIndexFamily, {}).value()},
                  {persistence::branch_catalog_key("default"), encode_branch_record(record)}}));
  // Each stored row decodes through its own decoder.
  auto value = [&](RowClass row_class, std::vector<uint8_t> key) {
    return read_value(*store, RowAddress{std::move(key), control, row_class});
  };
  // The byte comparison above shows that the rows match the encoders; these calls show that the
  // decoders accept the same bytes.
  EXPECT_OK(decode_database_identity(value(RowClass::Identity, persistence::database_identity_key())));
  EXPECT_OK(decode_local_instance_identity(value(RowClass::Identity, persistence::local_instance_identity_key())));
  EXPECT_OK(decode_storage_registry(value(RowClass::Registry, persistence::storage_registry_key())));
  EXPECT_OK(decode_capability_registry(value(RowClass::Registry, persistence::capability_registry_key())));
  EXPECT_OK(decode_migration_registry(value(RowClass::Registry, persistence::migration_registry_key())));
  ASSERT_OK_AND_ASSIGN(auto stored_index, decode_name_index(value(RowClass::BranchControl, persistence::branch_index_key()),
                                                            kBranchIndexFamily, kBranchIndexLabel));
  EXPECT_EQ(stored_index, names);
  ASSERT_OK_AND_ASSIGN(auto stored_pending,
                       decode_name_index(value(RowClass::BranchControl, persistence::branch_pending_index_key()),
                                         kPendingIndexFamily, kPendingIndexLabel));
  EXPECT_TRUE(stored_pending.empty());
  ASSERT_OK_AND_ASSIGN(auto stored_default, decode_default_branch(value(RowClass::BranchControl,
                                                                        persistence::branch_default_key())));
  EXPECT_EQ(stored_default.as_str(), "default");
  ASSERT_OK_AND_ASSIGN(auto stored_record, decode_branch_record(value(RowClass::BranchControl,
                                                                      persistence::branch_catalog_key("default"))));
  EXPECT_EQ(stored_record, record);
  ASSERT_OK_AND_ASSIGN(auto control_row_read,
                       store->read_row(control_row(RowClass::Identity, persistence::database_identity_key()),
                                       std::nullopt));
  ASSERT_TRUE(control_row_read.has_value());
  // Control rows must be committed after the space rows. A seeding cut off between the two commits
  // then leaves no control plane at all, which a load reports as missing, instead of one that
  // refers to spaces not yet written.
  EXPECT_GT(control_row_read->commit_version, space_row->commit_version);
  // Nothing else: no data-class rows anywhere.
  EXPECT_TRUE(rows_of(*store, control, RowClass::SpaceControl).empty());
  // Each class belongs to one side only: space rows to the branch's own storage and branch rows to
  // the control storage branch.
  EXPECT_TRUE(rows_of(*store, branch::default_storage_branch_id(), RowClass::BranchControl).empty());
}

// Uses "main" instead of the usual name, so the loaded default can only have come from the stored
// rows.
TEST(ControlBootstrapTest, DurableDatabaseLoadsWhatItSeeded) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  // Declared outside the block so that its catalog outlives the first store and can be compared
  // after the reopen. The initial value is a placeholder.
  ControlPlane seeded(branch_name("x"), {});
  {
    auto store = open_store(PersistenceTarget::directory(path));
    // The store's own report says whether the directory was new, and it agrees with the flag
    // passed to the bootstrap on each of the two opens.
    ASSERT_TRUE(store->open_report().created);
    ASSERT_OK_AND_ASSIGN(seeded, bootstrap_or_load(*store, true, branch_name("main")));
    // Makes the seeded database durable before the store closes, since the second half reads it
    // back from the directory.
    ASSERT_OK(store->force_creation_durability());
  }
  {
    auto store = open_store(PersistenceTarget::directory(path));
    ASSERT_FALSE(store->open_report().created);
    ASSERT_OK_AND_ASSIGN(ControlPlane loaded, bootstrap_or_load(*store, false, std::nullopt));
    EXPECT_EQ(loaded.default_branch().as_str(), "main");
    EXPECT_EQ(loaded.catalog(), seeded.catalog());
    // Asking for the name already stored is allowed and changes nothing.
    ASSERT_OK_AND_ASSIGN(ControlPlane requested, bootstrap_or_load(*store, false, branch_name("main")));
    EXPECT_EQ(requested.catalog(), seeded.catalog());
    // The stored default wins over the request. Even "default", the name used when none is given,
    // is refused here because the database was created with "main".
    auto mismatch = bootstrap_or_load(*store, false, branch_name("default"));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().code(), "failed_precondition.engine.default_branch");
    EXPECT_EQ(mismatch.error().message(), "requested default branch does not match the persisted database default");
  }
}

// Each case damages one row of a freshly seeded database; the load must fail
// with the row's own error and leave the damage in place.
TEST(ControlBootstrapTest, DamagedControlRowsFailTheLoadAndStayDamaged) {
  // Valid in itself; the variants below are copies or relatives of it, each wrong in a single
  // respect.
  auto bad_record = BranchCatalogRecord::root(branch_name("default"), 1);
  auto deleted_default = bad_record;
  deleted_default.status = branch::BranchStatus::Deleted;
  // A well-formed record for a different name. Stored under the key of "default", it can only be
  // caught by comparing the record with its index entry.
  auto other_name = BranchCatalogRecord::root(branch_name("other"), 1);
  auto twice = std::vector<branch::BranchName>{branch_name("default"), branch_name("default")};
  auto ghost = std::vector<branch::BranchName>{branch_name("default"), branch_name("ghost")};
  ControlBytes bad_status = encode_branch_record(bad_record);
  // The index adds up what precedes the status byte: the family tag and then 2 + 2 + 7 + 32 + 8 =
  // 51 further bytes. Changing the record layout means changing this sum, or the case would damage
  // some other field and get a different error.
  bad_status[kBranchRecordFamily.size() + 2 + 2 + 7 + 32 + 8] = 2;

  // Pairs one damaged row with the error it must cause. The views in code and message point at
  // string literals, so they stay valid for the whole run.
  struct Case {
    std::string label;
    RowAddress address;
    std::optional<std::vector<uint8_t>> value;  // absent: delete the row
    std::string_view code;
    std::string_view message;
  };
  // The cases cover lost rows, payloads of the wrong family, and rows that decode well but
  // contradict one another. The duplicate and "ghost" indexes are of the last kind: their encoding
  // is valid, and only checks across entries or against the records can refuse them. The space
  // rows are addressed in the default storage branch, so the load is shown to look beyond the
  // control branch.
  const Case cases[] = {
      {"identity missing", control_row(RowClass::Identity, persistence::database_identity_key()), std::nullopt,
       "data_loss.engine.control_plane_missing", "required control-plane row is missing"},
      {"identity family", control_row(RowClass::Identity, persistence::database_identity_key()),
       encode_local_instance_identity(1), "data_loss.engine.control_plane",
       "control-plane row has an unknown payload family"},
      {"registry content", control_row(RowClass::Registry, persistence::storage_registry_key()),
       encode_migration_registry(), "data_loss.engine.control_plane", "control-plane row has an unknown payload family"},
      {"empty branch index", control_row(RowClass::BranchControl, persistence::branch_index_key()),
       encode_name_index(kBranchIndexFamily, {}).value(), "data_loss.engine.branch_catalog",
       "branch catalog index is empty"},
      {"duplicate index entry", control_row(RowClass::BranchControl, persistence::branch_index_key()),
       encode_name_index(kBranchIndexFamily, twice).value(), "data_loss.engine.branch_catalog",
       "branch catalog index contains a duplicate branch name"},
      {"index names a missing record", control_row(RowClass::BranchControl, persistence::branch_index_key()),
       encode_name_index(kBranchIndexFamily, ghost).value(), "data_loss.engine.control_plane_missing",
       "required control-plane row is missing"},
      {"record names another branch", control_row(RowClass::BranchControl, persistence::branch_catalog_key("default")),
       encode_branch_record(other_name), "data_loss.engine.branch_catalog",
       "branch catalog row name does not match its index entry"},
      {"record status", control_row(RowClass::BranchControl, persistence::branch_catalog_key("default")), bad_status,
       "data_loss.engine.branch_catalog", "branch record has an invalid status"},
      {"default deleted", control_row(RowClass::BranchControl, persistence::branch_catalog_key("default")),
       encode_branch_record(deleted_default), "data_loss.engine.branch_catalog",
       "branch catalog is missing the default branch"},
      {"space index missing",
       RowAddress{persistence::space_index_key(), branch::default_storage_branch_id(), RowClass::SpaceControl},
       std::nullopt, "data_loss.engine.space_catalog", "required branch-local space control row is missing"},
      {"reserved space missing",
       RowAddress{persistence::reserved_space_key("_system_"), branch::default_storage_branch_id(),
                  RowClass::SpaceControl},
       std::nullopt, "data_loss.engine.space_catalog", "required branch-local space control row is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new store for each case keeps the damage from adding up, so the error found belongs to
    // this row alone.
    auto store = open_store(PersistenceTarget::cache());
    ASSERT_OK(bootstrap_or_load(*store, true, std::nullopt));
    // An absent value means the row is removed; a present one overwrites it.
    if (c.value) {
      put_row(*store, c.address, *c.value);
    } else {
      delete_row(*store, c.address);
    }
    auto loaded = bootstrap_or_load(*store, false, std::nullopt);
    // Stops this test if the load succeeds, because the checks after it read the error.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code(), c.code);
    EXPECT_EQ(loaded.error().message(), c.message);
    // Never repaired: the damaged row reads back as it was left.
    auto after = store->read(c.address, std::nullopt);
    ASSERT_TRUE(after.has_value());
    // Both sides are optionals, so a deleted row has to be still absent and an overwritten one has
    // to hold the same damaged bytes.
    EXPECT_EQ(*after, c.value);
  }
}

// Covers damage that involves storage branches instead of single rows, first the control branch
// itself and then a branch the catalog names.
TEST(ControlBootstrapTest, MissingControlBranchAndDeletedBranchWithoutStorage) {
  // An existing database with no control rows at all: the half-seeded case.
  auto empty = open_store(PersistenceTarget::cache());
  // False on an unseeded store means "this database should already have a control plane". The load
  // must report it missing and not seed one, or lost data would look like a new database.
  auto missing = bootstrap_or_load(*empty, false, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "data_loss.engine.control_plane_missing");
  EXPECT_EQ(missing.error().message(), "required control-plane storage branch is missing");

  auto store = open_store(PersistenceTarget::cache());
  ASSERT_OK(bootstrap_or_load(*store, true, std::nullopt));
  // Lists "gone" in the index without ever creating a storage branch for it. The record written
  // next decides whether that is allowed.
  std::vector<branch::BranchName> names = {branch_name("default"), branch_name("gone")};
  put_row(*store, control_row(RowClass::BranchControl, persistence::branch_index_key()),
          encode_name_index(kBranchIndexFamily, names).value());
  auto gone = BranchCatalogRecord::root(branch_name("gone"), 1);
  // A deleted branch has had its storage removed, so for this status the absence is expected and
  // the load succeeds.
  gone.status = branch::BranchStatus::Deleted;
  put_row(*store, control_row(RowClass::BranchControl, persistence::branch_catalog_key("gone")),
          encode_branch_record(gone));
  ASSERT_OK_AND_ASSIGN(ControlPlane plane, bootstrap_or_load(*store, false, std::nullopt));
  // The deleted entry stays in the catalog, giving 2, while list_branches counts just the active
  // "default".
  EXPECT_EQ(plane.catalog().size(), 2u);
  EXPECT_EQ(plane.list_branches().size(), 1u);

  // The same name and the same missing storage, with only the status changed, so the refusal below
  // can have no other cause.
  gone.status = branch::BranchStatus::Active;
  put_row(*store, control_row(RowClass::BranchControl, persistence::branch_catalog_key("gone")),
          encode_branch_record(gone));
  auto refused = bootstrap_or_load(*store, false, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  // Only the message is compared here; it is what tells this failure apart from other catalog
  // errors.
  EXPECT_EQ(refused.error().message(), "branch catalog references a missing storage branch");
}

// The steps build on one plane and one store: healthy, then a missing space row, then a recorded
// error. Their order matters, since the later states replace the earlier ones.
TEST(ControlPlaneTest, HealthAndDiagnostics) {
  auto store = open_store(PersistenceTarget::cache());
  ASSERT_OK_AND_ASSIGN(ControlPlane plane, bootstrap_or_load(*store, true, std::nullopt));
  EXPECT_OK(plane.require_healthy());
  auto healthy = plane.diagnostics(*store, branch_name("default"));
  EXPECT_EQ(healthy.branch_count, 1u);
  ASSERT_TRUE(healthy.branch_check.has_value());
  // One space is counted although two space rows exist beside the index; the reserved system space
  // is left out.
  EXPECT_EQ(healthy.branch_check->space_count, 1u);
  // An unknown branch affects only the branch check. The plane's own parts still report Healthy,
  // so a mistyped name does not look like a damaged database.
  auto missing = plane.diagnostics(*store, branch_name("nope"));
  EXPECT_EQ(missing.branch_check->status, ControlComponentStatus::Missing);
  EXPECT_EQ(missing.identity, ControlComponentStatus::Healthy);

  // Removes the space's record while the index still lists it. The plane is not reloaded, so
  // Corrupt can only be found by reading storage during the call.
  delete_row(*store, RowAddress{persistence::space_catalog_key("default"), branch::default_storage_branch_id(),
                                RowClass::SpaceControl});
  EXPECT_EQ(plane.diagnostics(*store, branch_name("default")).branch_check->status, ControlComponentStatus::Corrupt);

  // Leaves the store untouched and marks the plane itself as failed, as happens after an operation
  // whose catalog update did not go through.
  plane.record_error(diagnostics::EngineError::build(
      "unavailable.engine.control_plane",
      "engine control plane is unavailable after branch operation catalog update failed: boom"));
  // Once an error is recorded, require_healthy returns it, so callers see the original code.
  auto recorded = plane.require_healthy();
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().code(), "unavailable.engine.control_plane");
  auto degraded = plane.diagnostics(*store, branch_name("default"));
  EXPECT_EQ(degraded.identity, ControlComponentStatus::Unavailable);
  EXPECT_EQ(degraded.branch_catalog, ControlComponentStatus::Unavailable);
  // The space row is still missing, yet the result is Unavailable and no longer Corrupt: the
  // recorded error takes precedence over what a look at storage would find.
  EXPECT_EQ(degraded.branch_check->status, ControlComponentStatus::Unavailable);
  // The two failures rank differently: an unavailable plane counts as degraded, while corrupt data
  // counts as unhealthy.
  EXPECT_EQ(health_level(ControlComponentStatus::Unavailable), ControlHealthLevel::Degraded);
  EXPECT_EQ(health_level(ControlComponentStatus::Corrupt), ControlHealthLevel::Unhealthy);
}

}  // namespace
}  // namespace morvex::engine::control
