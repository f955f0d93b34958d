/*
 * Publishes, loads, lists and prunes snapshots on a memory and a local file backend, and checks
 * what each call refuses. A snapshot is published once under a name derived from its id; a load
 * then checks the stored identity against what the caller expects, and a prune works from the
 * listing. Faults set on the shared environment stay in force until replaced, so later steps in a
 * test run under them. Refusals are checked by error kind or text and, for bad requests, by a
 * publish count of zero.
 */
#include "storage/service/snapshot_service.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/service_backends.h"

namespace morvex::storage::service {
namespace snapshot_service_test {
namespace {

using namespace morvex::storage::backend;
using morvex::testing::object_name;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using K = SnapshotServiceError::Kind;

const SnapshotDatabaseId kDb = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// The watermark is ten times the id, so snapshot 26 carries 260. An id of 0 makes both values
// zero, and the error must then name snapshot_id, the one checked first.
SnapshotCreateRequest request(uint64_t id, std::string codec = "identity") {
  return SnapshotCreateRequest{std::move(codec), {SnapshotSection{1, Bytes{1, 2, 3}}}, id, id * 10,
                               core::Timestamp(1234), kDb};
}

// Keeps the order of the input, so a comparison checks the sorting as well as the members.
std::vector<uint64_t> ids(const std::vector<SnapshotObject>& objects) {
  std::vector<uint64_t> out;
  for (const auto& o : objects) out.push_back(o.snapshot_id);
  return out;
}

class SnapshotServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  // Declared before service, which is constructed from its handle.
  ServiceBackend env = service_backend(GetParam());
  SnapshotService service{env.handle};
};

TEST_P(SnapshotServiceTest, PublishesCreateOnlyAndLoads) {
  auto written = service.publish_create(request(26));
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  // The id is written as sixteen hex digits, lower case and zero padded: 26 is 1a.
  EXPECT_EQ(written->outcome.object.text(), "snapshots/000000000000001a");
  EXPECT_EQ(written->container.snapshot_watermark, 260u);
  auto loaded = service.load_required_for_codec(26, kDb, "identity");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(*loaded, written->container);

  const Bytes before = env.handle.read_object(written->outcome.object).value();
  // The other codec would produce different bytes, so finding the old ones afterwards shows that
  // nothing was overwritten.
  auto again = service.publish_create(request(26, "other"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), K::Publish);
  EXPECT_EQ(env.handle.read_object(written->outcome.object).value(), before);
}

TEST_P(SnapshotServiceTest, RefusesBadRequestsBeforeWriting) {
  EXPECT_EQ(service.publish_create(request(0)).error().to_string(), "snapshot 0 has invalid fact snapshot_id");
  SnapshotCreateRequest no_watermark = request(3);
  no_watermark.snapshot_watermark = 0;
  EXPECT_EQ(service.publish_create(no_watermark).error().to_string(), "snapshot 3 has invalid fact snapshot_watermark");
  // One byte over the limit, an embedded NUL, and an empty name. The explicit length 3 is needed,
  // because a plain literal would end at the NUL and give just "a".
  for (std::string codec : {std::string(256, 'c'), std::string("a\0b", 3), std::string()}) {
    auto refused = service.publish_create(request(3, codec));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), K::Encode);
    EXPECT_EQ(refused.error().source_as<format::FormatError>()->name(), "codec_id");
  }
  EXPECT_EQ(env.fault->publish_calls, 0);
  // 255 is the longest codec name accepted, one less than the refused case above.
  EXPECT_TRUE(service.publish_create(request(3, std::string(255, 'c'))).has_value());
}

TEST_P(SnapshotServiceTest, LoadChecksIdentityInOrder) {
  EXPECT_EQ(service.load_required_for_codec(5, kDb, "identity").error().to_string(),
            "snapshot 5 object snapshots/0000000000000005 is missing");
  ASSERT_TRUE(service.publish_create(request(5)).has_value());
  SnapshotDatabaseId other = kDb;
  other[0] = 5;
  // Both the database and the codec are wrong here, and the database must be the one reported.
  auto wrong_db = service.load_required_for_codec(5, other, "zstd");
  ASSERT_FALSE(wrong_db.has_value());
  EXPECT_EQ(wrong_db.error().kind(), K::DatabaseMismatch);
  EXPECT_EQ(wrong_db.error().to_string(),
            "snapshot 5 object snapshots/0000000000000005 database mismatch: expected [5, 4, 4, 4, 4, 4, 4, 4, 4, 4, "
            "4, 4, 4, 4, 4, 4], found [4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4]");
  EXPECT_EQ(service.load_required_for_codec(5, kDb, "zstd").error().to_string(),
            "snapshot 5 object snapshots/0000000000000005 codec mismatch: expected zstd, found identity");

  // Stored under another id's name.
  const Bytes bytes = env.handle.read_object(object_name("snapshots/0000000000000005")).value();
  ASSERT_TRUE(env.handle.write_object(object_name("snapshots/0000000000000006"), bytes).has_value());
  // The name says 6 but the content says 5. The load trusts neither alone and reports the
  // difference.
  EXPECT_EQ(service.load_required_for_codec(6, kDb, "identity").error().to_string(),
            "snapshot object snapshots/0000000000000006 id mismatch: expected 6, found 5");
  Bytes corrupt = bytes;
  corrupt[corrupt.size() / 2] ^= 1;
  ASSERT_TRUE(env.handle.write_object(object_name("snapshots/0000000000000007"), corrupt).has_value());
  EXPECT_EQ(service.load_required_for_codec(7, kDb, "identity").error().kind(), K::Decode);
}

TEST_P(SnapshotServiceTest, ListsInIdOrderAndRefusesStrangeNames) {
  // Published out of order, so the sorted result cannot be an accident of insertion.
  for (uint64_t id : {3, 1, 2}) ASSERT_TRUE(service.publish_create(request(id)).has_value());
  // An unfinished temporary file for snapshot 4 must not show up in the listing, nor make it fail.
  if (env.is_local()) env.leftover_temporary(object_name("snapshots/0000000000000004"), "partial");
  EXPECT_EQ(ids(service.list_snapshots().value()), (std::vector<uint64_t>{1, 2, 3}));
  // The name has the right shape, but 0 is not a valid id. One such object fails the whole
  // listing; it is not skipped.
  ASSERT_TRUE(env.handle.write_object(object_name("snapshots/0000000000000000"), Bytes{1}).has_value());
  auto listed = service.list_snapshots();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().to_string(),
            "snapshot listing contains invalid object snapshots/0000000000000000: invalid snapshot object name in "
            "listing");
}

TEST_P(SnapshotServiceTest, PruneKeepsTheNewestAndTheLive) {
  for (uint64_t id = 1; id <= 5; ++id) ASSERT_TRUE(service.publish_create(request(id)).has_value());
  // The first argument is the live snapshot and the second is how many of the newest to keep. Of 1
  // to 5, the newest two are 4 and 5, and 2 is live, so 1 and 3 are deleted.
  auto report = service.prune_snapshots(2, 2);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(ids(report->deleted), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(ids(report->retained), (std::vector<uint64_t>{2, 4, 5}));
  EXPECT_EQ(report->outcomes.size(), 2u);
  EXPECT_EQ(ids(service.list_snapshots().value()), (std::vector<uint64_t>{2, 4, 5}));

  // A snapshot gone since the listing counts as deleted; an unconfirmed delete
  // is a failure, and the prune goes on.
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<DeleteOutcome, DeleteError>> {
    if (name.view().ends_with("2")) {
      return std::unexpected(
          DeleteError(name, BackendError(BackendErrorKind::NotFound, "gone"), DeleteFailureKind::FailedBeforeRemoval));
    }
    return DeleteOutcome{name, false, PublishDurability::NonDurable};
  };
  // No live snapshot and a count of 0, yet 5 is retained: the newest one stays even then. Of the
  // other two, 2 counts as deleted and 4 ends up among the failures, not among the retained.
  report = service.prune_snapshots(std::nullopt, 0);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(ids(report->deleted), std::vector<uint64_t>{2});
  EXPECT_TRUE(report->outcomes[0].outcome.already_absent);
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].snapshot_id, 4u);
  EXPECT_EQ(report->failures[0].error.source().message(), "durable cleanup requires a durable delete outcome");
  EXPECT_EQ(ids(report->retained), std::vector<uint64_t>{5});
  // Without a live snapshot the caller passes nullopt; 0 is refused as an invalid id.
  EXPECT_EQ(service.prune_snapshots(0, 1).error().to_string(), "snapshot 0 has invalid fact snapshot_id");
}

TEST_P(SnapshotServiceTest, InterruptedPublishLeavesNoSnapshot) {
  // Nothing is published under the real name; on the local backend only a temporary file stays
  // behind.
  env.fault->on_publish = [&](const ObjectName& name, ByteSpan bytes, PublishMode, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    if (env.is_local()) env.leftover_temporary(name, format::as_text(bytes));
    return std::unexpected(PublishError(name, BackendError(BackendErrorKind::Interrupted, "crash"),
                                        PublishFailureKind::FailedBeforeVisibility));
  };
  EXPECT_EQ(service.publish_create(request(9)).error().kind(), K::Publish);
  EXPECT_TRUE(service.list_snapshots().value().empty());
  // The leftover must read as Missing, not as a damaged snapshot, which would be Decode.
  EXPECT_EQ(service.load_required_for_codec(9, kDb, "identity").error().kind(), K::Missing);
}

INSTANTIATE_TEST_SUITE_P(Backends, SnapshotServiceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

TEST(SnapshotServiceCapabilityTest, RefusesMissingCapabilities) {
  auto env = morvex::testing::memory_service_backend();
  SnapshotService service(env.handle);
  env.fault->set_capabilities({BackendCapability::ListPrefix});
  EXPECT_EQ(service.load_required_for_codec(1, kDb, "identity").error().to_string(),
            "backend does not support read_object");
  // Listing is supported here, but a prune without delete support is refused up front.
  EXPECT_EQ(service.prune_snapshots(std::nullopt, 1).error().to_string(), "backend does not support delete_object");
  // This replaces the earlier set, so listing is no longer available.
  env.fault->set_capabilities({BackendCapability::ReadObject});
  EXPECT_EQ(service.list_snapshots().error().to_string(), "backend does not support list_prefix");
}

}  // namespace
}  // namespace snapshot_service_test
}  // namespace morvex::storage::service
