// Table, branch catalog and pending-releases manifest services.
#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/service_backends.h"
#include "storage/layout.h"
#include "storage/service/catalog_manifest_service.h"
#include "storage/service/table_manifest_service.h"

namespace morvex::storage::service {
namespace manifest_services_test {
namespace {

using namespace morvex::storage::backend;
using morvex::testing::object_name;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using Kind = ManifestServiceError::Kind;
using format::table_manifest::encode_table_manifest;

// Sets bytes 0 and 15 and leaves the rest zero: tag 5 gives 5 and 35. Different tags give
// different ids because byte 0 is the tag itself.
core::BranchId branch(uint8_t tag) {
  core::BranchId::Bytes b{};
  b[0] = tag;
  b[15] = static_cast<uint8_t>(tag * 7);
  return core::BranchId(b);
}

// The manifest is complete and valid for id, so a refusal in these tests comes from the branch it
// is used with and not from its content.
TableManifest table_manifest(const core::BranchId& id, uint64_t sequence) {
  return TableManifest::create(id, std::nullopt, sequence, {}, {}, {}).value();
}

// The storage name of a branch's manifest, used to read or plant raw bytes without going through
// the service.
ObjectName manifest_object(const core::BranchId& id) {
  return ObjectLayout::branch_table_manifest(core::to_string(id)).value();
}

// The sequence is not checked here, which lets a test pass 0 and reach the encoder's refusal.
BranchCatalogManifest catalog(uint64_t sequence) {
  BranchCatalogManifest m;
  m.owner_id[0] = 9;
  m.sequence = sequence;
  m.entries.push_back({branch(1), 1, format::branch_catalog_manifest::BranchCatalogEntryStatus::Active, 0,
                       std::nullopt, std::nullopt, std::nullopt});
  return m;
}

// Runs its tests on the memory backend (false) and on local files (true). The three services share
// env.handle, so a hook set on env.fault acts on all of them, while env.fault->inner() reaches the
// storage without passing the hooks. env must stay the first member, because the services are
// built from its handle.
class ManifestServicesTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = service_backend(GetParam());
  TableManifestService tables{env.handle};
  BranchCatalogManifestService catalogs{env.handle};
  PendingReleasesManifestService releases{env.handle};
};

TEST_P(ManifestServicesTest, TableManifestRoundTripsAndIsRemoved) {
  const core::BranchId b = branch(1);
  // A missing manifest is a successful result holding nullopt, not an error.
  EXPECT_EQ(tables.load_current(b).value(), std::nullopt);
  auto written = tables.publish_replace_manifest(b, table_manifest(b, 1));
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(written->outcome.object, manifest_object(b));
  // The stored object is exactly the encoding, with nothing wrapped around it.
  EXPECT_EQ(env.fault->inner().read_object(manifest_object(b)).value(),
            encode_table_manifest(table_manifest(b, 1)).value());
  ASSERT_TRUE(tables.publish_replace_manifest(b, table_manifest(b, 2)).has_value());
  EXPECT_EQ(tables.load_current(b).value()->manifest_sequence(), 2u);
  ASSERT_TRUE(tables.remove_manifest(b).has_value());
  EXPECT_EQ(tables.load_current(b).value(), std::nullopt);
  ASSERT_TRUE(tables.remove_manifest(b).has_value());  // already gone still counts as done
}

// The branch id inside the manifest must match the branch in the object's name. It is compared
// before a publish and again after a load, so both a wrong argument and a misplaced object are
// refused.
TEST_P(ManifestServicesTest, TableManifestOfAnotherBranchIsRefusedBothWays) {
  const core::BranchId mine = branch(1), other = branch(2);
  auto refused = tables.publish_replace_manifest(mine, table_manifest(other, 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::InvalidRecoveryFact);
  EXPECT_EQ(env.fault->publish_calls, 0);

  // A manifest stored under another branch's name never loads.
  ASSERT_TRUE(env.fault->inner()
                  .write_object(manifest_object(mine), encode_table_manifest(table_manifest(other, 1)).value())
                  .has_value());
  // The bytes decode without error; the refusal comes from comparing the decoded branch id with
  // the name.
  auto loaded = tables.load_current(mine);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(),
            "table manifest object " + manifest_object(mine).text() + " has invalid recovery fact branch_id");
  EXPECT_EQ(tables.load_all_current().error().kind(), Kind::InvalidRecoveryFact);
}

TEST_P(ManifestServicesTest, LoadAllIsSortedAndSkipsTableData) {
  EXPECT_TRUE(tables.load_all_current().value().empty());
  for (uint8_t tag : {5, 1, 3}) ASSERT_TRUE(tables.publish_replace_manifest(branch(tag), table_manifest(branch(tag), tag)));
  // A table object shares the tables/ prefix with the manifests. Its two bytes are no manifest, so
  // trying to decode it would fail the whole load.
  ASSERT_TRUE(env.fault->inner()
                  .write_object(ObjectLayout::table_object(core::to_string(branch(1)), 0, "t1").value(), Bytes{1, 2})
                  .has_value());
  // Whatever order the backend lists in, the result follows the names.
  env.fault->on_list = [&](const ObjectPrefix& prefix) -> std::optional<Result<std::vector<ObjectName>, BackendError>> {
    // Goes to inner() because listing through the hooked backend would call this hook again.
    auto names = env.fault->inner().list_prefix(prefix).value();
    std::reverse(names.begin(), names.end());
    return names;
  };
  auto all = tables.load_all_current();
  ASSERT_TRUE(all.has_value()) << all.error().to_string();
  ASSERT_EQ(all->size(), 3u);
  // Strict order also rules out the same manifest appearing twice.
  for (size_t i = 1; i < all->size(); ++i) {
    EXPECT_LT(manifest_object((*all)[i - 1].branch_id()), manifest_object((*all)[i].branch_id()));
  }
  // The memory backend has no temporary files, so the leftover is planted for local files alone;
  // the count must stay 3 on both.
  if (env.is_local()) env.leftover_temporary(manifest_object(branch(3)), "half a manifest");
  EXPECT_EQ(tables.load_all_current().value().size(), 3u);
}

TEST_P(ManifestServicesTest, ListedManifestGoneWhenReadIsMissingForLoadAllOnly) {
  ASSERT_TRUE(tables.publish_replace_manifest(branch(1), table_manifest(branch(1), 1)).has_value());
  // Reads fail with NotFound while listing still reports the object, as when it is deleted between
  // the two steps.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::NotFound, "vanished"));
  };
  auto all = tables.load_all_current();
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().to_string(), "table manifest object " + manifest_object(branch(1)).text() + " is missing");
  // The same NotFound is an ordinary absence here, because no listing promised the object.
  EXPECT_EQ(tables.load_current(branch(1)).value(), std::nullopt);

  // The read hook is still set; the listing error appears because listing comes first.
  env.fault->on_list = [](const ObjectPrefix&) -> std::optional<Result<std::vector<ObjectName>, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::Unavailable, "offline"));
  };
  EXPECT_EQ(tables.load_all_current().error().to_string(), "failed to list table manifest objects under tables/: offline");
}

TEST_P(ManifestServicesTest, DeleteFailureIsReported) {
  // An unknown removal has to surface: unlike an object that is already gone, this one may still
  // exist.
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<DeleteOutcome, DeleteError>> {
    return std::unexpected(DeleteError::removal_unknown(name, BackendError(BackendErrorKind::Unknown, "io")));
  };
  auto removed = tables.remove_manifest(branch(1));
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind(), Kind::Delete);
  EXPECT_EQ(removed.error().to_string(),
            "failed to delete table manifest: delete removal_unknown failed for " + manifest_object(branch(1)).text() +
                ": io");
}

TEST_P(ManifestServicesTest, CatalogReplacesWithoutSequenceChecks) {
  EXPECT_EQ(catalogs.load_current().value(), std::nullopt);
  // Sequence 2 will replace 5, so keeping sequences in order is left to the caller.
  ASSERT_TRUE(catalogs.publish_replace(catalog(5)).has_value());
  auto older = catalogs.publish_replace(catalog(2));
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->manifest, catalog(2));
  EXPECT_EQ(older->outcome.object, object_name("manifest/branch-catalog"));
  EXPECT_EQ(catalogs.load_current().value(), catalog(2));

  // Taken before the refused call, since the two publishes above have already moved the counter.
  const int publishes = env.fault->publish_calls;
  auto refused = catalogs.publish_replace(catalog(0));  // the codec refuses sequence 0
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::Encode);
  EXPECT_EQ(refused.error().source_as<format::FormatError>()->name(), "branch_catalog_manifest_sequence");
  EXPECT_EQ(env.fault->publish_calls, publishes);
}

TEST_P(ManifestServicesTest, PendingReleasesRoundTripAndCorruptionIsDecode) {
  using namespace format::pending_releases_manifest;
  auto entry = PendingReleasesEntry::create(branch(2), {"t1", "t2"}).value();
  auto manifest = PendingReleasesManifest::create({}, 3, {entry}).value();
  auto written = releases.publish_replace(manifest);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(releases.load_current().value(), manifest);

  const ObjectName name = object_name("manifest/pending-releases");
  Bytes image = env.fault->inner().read_object(name).value();
  // XOR with a nonzero mask is certain to change the byte, and writing through inner() stores the
  // damage without encoding it again.
  image[image.size() / 2] ^= 0x40;
  ASSERT_TRUE(env.fault->inner().write_object(name, image).has_value());
  auto loaded = releases.load_current();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), Kind::Decode);
  EXPECT_TRUE(loaded.error().to_string().starts_with(
      "failed to decode pending releases manifest manifest/pending-releases: "));
}

TEST_P(ManifestServicesTest, InterruptedCatalogReplaceKeepsTheOldCatalog) {
  ASSERT_TRUE(catalogs.publish_replace(catalog(1)).has_value());
  // Reports a failed publish without touching the stored catalog. VisibilityUnknown does not say
  // which catalog is current, so the load at the end has to settle it.
  env.fault->on_publish = [&](const ObjectName& name, ByteSpan bytes, PublishMode, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    // The temporary file holds the whole new catalog and would decode, so the load has to go by
    // the object's name to return the old one.
    if (env.is_local()) env.leftover_temporary(name, format::as_text(bytes));
    return std::unexpected(PublishError(name, BackendError(BackendErrorKind::Interrupted, "rename failed"),
                                        PublishFailureKind::VisibilityUnknown));
  };
  auto failed = catalogs.publish_replace(catalog(2));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::Publish);
  EXPECT_EQ(catalogs.load_current().value(), catalog(1));
}

INSTANTIATE_TEST_SUITE_P(Backends, ManifestServicesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

TEST(ManifestRoleTest, DisplayTexts) {
  EXPECT_EQ(to_string(ManifestRole::Database), "database manifest");
  EXPECT_EQ(to_string(ManifestRole::Table), "table manifest");
  EXPECT_EQ(to_string(ManifestRole::BranchCatalog), "branch catalog manifest");
  EXPECT_EQ(to_string(ManifestRole::PendingReleases), "pending releases manifest");
  // The role text opens the message and the object name manifest/current follows, hence the word
  // manifest twice in a row.
  EXPECT_EQ(ManifestServiceError::codec_mismatch(object_name("manifest/current"), "a", "b").to_string(),
            "database manifest manifest/current codec mismatch: expected a, found b");
}

}  // namespace
}  // namespace manifest_services_test
}  // namespace morvex::storage::service
