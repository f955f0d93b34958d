/*
 * Checks how the manifest service creates, loads and rewrites the single object manifest/current,
 * and which error each kind of failure gives. The persist calls for flush watermark and snapshot
 * facts start from the stored manifest, while the active segment call starts from a copy that the
 * caller passes in. Each of them publishes a complete new image and then checks the reported
 * outcome. Hooks on the fault-wrapped backend replace reads and publishes, and the raw stored
 * bytes show whether a refused or failed call changed anything.
 */
#include "storage/service/database_manifest_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fixtures/object_names.h"
#include "fixtures/service_backends.h"

namespace morvex::storage::service {
namespace database_manifest_service_test {
namespace {

using namespace morvex::storage::backend;
using morvex::testing::object_name;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using Kind = ManifestServiceError::Kind;

const DatabaseId kDatabase = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The one name the service reads and publishes under; error texts and outcomes are checked against
// it.
const ObjectName kCurrent = object_name("manifest/current");

// Creates no manifest by itself, so a test can look at the empty state and publish counts start at
// 0. A test that needs a manifest calls create_initial first.
class DatabaseManifestServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = service_backend(GetParam());
  DatabaseManifestService service{env.handle};

  // Reads the image beneath the service, without decoding it, so it also works for a corrupt
  // manifest. The object must exist.
  Bytes stored() const { return env.fault->inner().read_object(kCurrent).value(); }
};

TEST_P(DatabaseManifestServiceTest, CreateInitialThenLoad) {
  // An absent manifest is a normal answer for load_current, which returns nullopt. load_required
  // turns the same state into a Missing error.
  EXPECT_EQ(service.load_current().value(), std::nullopt);
  auto missing = service.load_required();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Kind::Missing);
  EXPECT_EQ(missing.error().to_string(), "database manifest object manifest/current is missing");

  auto created = service.create_initial(kDatabase, "identity");
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->outcome.object, kCurrent);
  EXPECT_EQ(created->outcome.metadata.size_bytes, 72u);
  // A new database starts at segment 1, since 0 is refused as a segment, and the three recovery
  // facts are absent rather than 0.
  EXPECT_EQ(created->manifest.active_wal_segment, 1u);
  EXPECT_FALSE(created->manifest.snapshot_id || created->manifest.snapshot_watermark ||
               created->manifest.flushed_through_commit_id);
  const Bytes image = stored();
  // The object holds exactly the encoder's output; the service adds nothing around it.
  EXPECT_EQ(image, encode_database_manifest(created->manifest).value());
  EXPECT_EQ(service.load_required().value(), created->manifest);

  // Create-only: a second creation fails and leaves the first untouched.
  auto again = service.create_initial(DatabaseId{}, "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Kind::Publish);
  // The outer kind says only that a publish failed. The typed source tells that the cause was an
  // object already there.
  EXPECT_EQ(again.error().source_as<PublishError>()->kind(), PublishFailureKind::PreconditionFailed);
  EXPECT_EQ(stored(), image);
}

// The codec id is checked while the manifest is encoded, which comes before the publish. That is
// why the error is Encode with a format error as its source, the publish count stays 0, and a
// later load finds nothing.
TEST_P(DatabaseManifestServiceTest, CreateInitialRefusesABadCodecBeforeWriting) {
  auto created = service.create_initial(kDatabase, "");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), Kind::Encode);
  EXPECT_EQ(created.error().source_as<format::FormatError>()->name(), "codec_id");
  EXPECT_EQ(env.fault->publish_calls, 0);
  EXPECT_EQ(service.load_current().value(), std::nullopt);
}

TEST_P(DatabaseManifestServiceTest, PersistsFlushWatermarkAsGivenEvenWhenLower) {
  ASSERT_TRUE(service.create_initial(kDatabase, "identity").has_value());
  // 0 is not a valid watermark; a manifest without one leaves the field absent. The publish count
  // below stays at 1, which is the creation.
  auto zero = service.persist_flush_watermark(0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(),
            "database manifest object manifest/current has invalid recovery fact flushed_through_commit_id");
  EXPECT_EQ(env.fault->publish_calls, 1);

  ASSERT_TRUE(service.persist_flush_watermark(9).has_value());
  auto lowered = service.persist_flush_watermark(4);
  ASSERT_TRUE(lowered.has_value());
  // This call replaces the value and does not keep the higher one: 9 and then 4 leaves 4. A caller
  // that must not go back has to compare first.
  EXPECT_EQ(lowered->manifest.flushed_through_commit_id, 4u);
  EXPECT_EQ(service.load_required()->flushed_through_commit_id, 4u);
}

TEST_P(DatabaseManifestServiceTest, SnapshotFactsNeverLowerTheFlushBoundary) {
  ASSERT_TRUE(service.create_initial(kDatabase, "identity").has_value());
  // Absent stays absent under a boundary of 0.
  auto none = service.persist_snapshot_facts_with_flush_boundary(2, 20, 0);
  // A boundary of 0 is accepted here, unlike in persist_flush_watermark, and counts as nothing to
  // record.
  ASSERT_TRUE(none.has_value()) << none.error().to_string();
  EXPECT_EQ(service.load_required()->flushed_through_commit_id, std::nullopt);
  ASSERT_TRUE(service.persist_snapshot_facts_with_flush_boundary(3, 30, 5).has_value());
  EXPECT_EQ(service.load_required()->flushed_through_commit_id, 5u);
  ASSERT_TRUE(service.persist_flush_watermark(9).has_value());
  ASSERT_TRUE(service.persist_snapshot_facts_with_flush_boundary(4, 40, 5).has_value());
  const DatabaseManifest m = service.load_required().value();
  // The stored 9 wins over the offered 5, while the snapshot pair is still replaced by 4 and 40.
  EXPECT_EQ(m.flushed_through_commit_id, 9u);
  EXPECT_EQ(m.snapshot_id, 4u);
  EXPECT_EQ(m.snapshot_watermark, 40u);
  ASSERT_TRUE(service.persist_snapshot_facts_with_flush_boundary(5, 50, std::nullopt).has_value());
  // Without a boundary the stored value is kept, not cleared.
  EXPECT_EQ(service.load_required()->flushed_through_commit_id, 9u);

  // With both values 0 the error names snapshot_id, so the id is checked before the watermark. The
  // boundary of 1 is valid throughout and cannot be the cause.
  for (auto [id, watermark, field] : {std::tuple{0ull, 1ull, "snapshot_id"}, {0ull, 0ull, "snapshot_id"},
                                      {1ull, 0ull, "snapshot_watermark"}}) {
    auto refused = service.persist_snapshot_facts_with_flush_boundary(id, watermark, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), Kind::InvalidRecoveryFact);
    EXPECT_EQ(refused.error().field(), field);
  }
}

// With Drop, a flushed-through id is recorded only when it lies above the snapshot watermark. An
// id at or below it is left out, because the snapshot already reaches that far.
TEST_P(DatabaseManifestServiceTest, DropRecordsNoFlushedThroughIdTheSnapshotReaches) {
  ASSERT_TRUE(service.create_initial(kDatabase, "identity").has_value());
  // (flushed-through id before, boundary, snapshot watermark, id after).
  struct Case {
    std::optional<uint64_t> before;
    std::optional<uint64_t> boundary;
    uint64_t watermark;
    std::optional<uint64_t> after;
  };
  // Under watermark 30, the stored 4 and the offered 12 both vanish, and so does 30 itself, so
  // equality counts as reached. Under watermark 40, the stored 45 and the offered 50 are above and
  // remain.
  const Case cases[] = {
      {4, std::nullopt, 30, std::nullopt},  // another branch's watermark under the snapshot
      {30, std::nullopt, 30, std::nullopt},
      {std::nullopt, 12, 30, std::nullopt},
      {45, std::nullopt, 40, 45},  // above the snapshot it still says more
      {std::nullopt, 50, 40, 50},
  };
  // Starts at 1 because a snapshot id of 0 is refused. It also numbers the rows in the trace text,
  // which is built before the increment.
  uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("watermark " + std::to_string(c.watermark) + ", case " + std::to_string(id));
    DatabaseManifest manifest = service.load_required().value();
    // The id and the watermark are cleared together, since a manifest holding just one of them
    // cannot be encoded. Publishing this state first keeps a row from depending on the result of
    // the row before.
    manifest.snapshot_id.reset();
    manifest.snapshot_watermark.reset();
    manifest.flushed_through_commit_id = c.before;
    ASSERT_TRUE(service.publish_current(manifest).has_value());
    auto written = service.persist_snapshot_facts_with_flush_boundary(id++, c.watermark, c.boundary,
                                                                      FlushedUnderSnapshot::Drop);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(service.load_required()->flushed_through_commit_id, c.after);
    EXPECT_EQ(service.load_required()->snapshot_watermark, c.watermark);
  }
}

TEST_P(DatabaseManifestServiceTest, ActiveSegmentIsSetOnTheGivenManifestWithoutReloading) {
  auto created = service.create_initial(kDatabase, "identity").value();
  ASSERT_TRUE(service.persist_flush_watermark(9).has_value());
  // The caller's copy predates the flush watermark; it is published as given.
  auto moved = service.persist_active_wal_segment_from_current(created.manifest, 12);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(service.load_required()->active_wal_segment, 12u);
  // The 9 written in between is gone, because the older copy replaced the whole manifest. A caller
  // must therefore pass a manifest it has just loaded, with no other write in between.
  EXPECT_EQ(service.load_required()->flushed_through_commit_id, std::nullopt);
  auto zero = service.persist_active_wal_segment_from_current(created.manifest, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().field(), "active_wal_segment");
  DatabaseManifest half = created.manifest;
  // Sets the id without a watermark. The encoder refuses half a pair, so the call fails before it
  // publishes.
  half.snapshot_id = 3;
  auto refused = service.persist_active_wal_segment_from_current(half, 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::Encode);
  EXPECT_EQ(refused.error().source_as<format::FormatError>()->name(), "snapshot_recovery_pair");
}

TEST_P(DatabaseManifestServiceTest, ChecksThePublishOutcomeInOrder) {
  ASSERT_TRUE(service.create_initial(kDatabase, "identity").has_value());
  // Each row also spoils the fields checked later, so the reported field shows the order: object,
  // then size, then durability.
  struct Case {
    bool other_object, other_size, non_durable;
    const char* field;
  } cases[] = {{true, true, true, "object"}, {false, true, true, "size_bytes"}, {false, false, true, "durability"}};
  for (const Case& c : cases) {
    env.fault->on_publish = [&](const ObjectName& name, ByteSpan bytes, PublishMode mode, const auto& self)
        -> std::optional<Result<PublishOutcome, PublishError>> {
      // Publishes for real and alters only the reported outcome. The new manifest has thus landed
      // although the call returns an error, so an error of this kind does not mean that the stored
      // manifest is unchanged.
      auto outcome = self.inner_publish(name, bytes, mode);
      if (c.other_object) outcome->object = object_name("manifest/elsewhere");
      if (c.other_size) outcome->metadata.size_bytes += 1;
      if (c.non_durable) outcome->durability = PublishDurability::NonDurable;
      return outcome;
    };
    auto result = service.persist_flush_watermark(3);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              std::string("database manifest object manifest/current has invalid publish metadata ") + c.field);
  }
}

TEST_P(DatabaseManifestServiceTest, InterruptedReplaceLeavesTheOldManifestReadable) {
  ASSERT_TRUE(service.create_initial(kDatabase, "identity").has_value());
  ASSERT_TRUE(service.persist_flush_watermark(5).has_value());
  const Bytes before = stored();
  std::filesystem::path leftover;
  // The crash comes after the temporary file is written, before the rename.
  env.fault->on_publish = [&](const ObjectName& name, ByteSpan bytes, PublishMode, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    // Only the local backend writes through a temporary file, so only there is one left behind,
    // holding the first half of the new image.
    if (env.is_local()) leftover = env.leftover_temporary(name, format::as_text(bytes.first(bytes.size() / 2)));
    return std::unexpected(PublishError(name, BackendError(BackendErrorKind::Interrupted, "crashed before rename"),
                                        PublishFailureKind::FailedBeforeVisibility));
  };
  auto failed = service.persist_flush_watermark(6);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::Publish);
  EXPECT_EQ(failed.error().to_string(),
            "failed to publish database manifest: publish failed_before_visibility failed for manifest/current: "
            "crashed before rename");
  // Byte equality shows that the old image was not touched; the load after it shows that it still
  // decodes to 5.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(service.load_required()->flushed_through_commit_id, 5u);

  // The leftover temporary file is never read or listed, and the next publish
  // goes through beside it.
  env.fault->on_publish = nullptr;
  if (env.is_local()) {
    EXPECT_TRUE(std::filesystem::exists(leftover));
    auto prefix = storage::object_prefix({"manifest"}).value();
    // The file exists on disk in the same place, yet the listing returns only the real object.
    EXPECT_EQ(env.handle.list_prefix(prefix).value(), std::vector<ObjectName>{kCurrent});
  }
  ASSERT_TRUE(service.persist_flush_watermark(6).has_value());
  EXPECT_EQ(service.load_required()->flushed_through_commit_id, 6u);
}

TEST_P(DatabaseManifestServiceTest, ReadFailuresOtherThanNotFoundAreReported) {
  ASSERT_TRUE(service.create_initial(kDatabase, "identity").has_value());
  // The object is present, but the read is refused. Treating this as absent could lead a caller to
  // create a database over an existing one, so load_current must return an error.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::PermissionDenied, "denied"));
  };
  auto read = service.load_current();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().to_string(), "failed to read database manifest object manifest/current: denied");
  // NotFound is the one read error that counts as absence: nullopt from load_current, Missing from
  // load_required.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::NotFound, "gone"));
  };
  EXPECT_EQ(service.load_current().value(), std::nullopt);
  EXPECT_EQ(service.load_required().error().kind(), Kind::Missing);
}

TEST_P(DatabaseManifestServiceTest, CorruptStoredManifestIsADecodeErrorAndIsNotRepaired) {
  ASSERT_TRUE(service.create_initial(kDatabase, "identity").has_value());
  Bytes image = stored();
  // Flips a single bit, and the image goes straight to the inner backend below, past the service's
  // encoder. The checksum has to catch it.
  image[30] ^= 1;
  ASSERT_TRUE(env.fault->inner().write_object(kCurrent, image).has_value());
  auto loaded = service.load_current();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), Kind::Decode);
  EXPECT_EQ(loaded.error().source_as<format::FormatError>()->kind(), format::FormatError::Kind::ChecksumMismatch);
  // The persist call loads the stored manifest before it changes it, so it fails with the same
  // Decode error and does not overwrite the damaged image.
  EXPECT_EQ(service.persist_flush_watermark(2).error().kind(), Kind::Decode);
  EXPECT_EQ(stored(), image);
}

TEST(DatabaseManifestServiceCapabilityTest, BackendWithoutDurablePublishWritesNothing) {
  // Uses a plain MemoryBackend in place of the fixture's backend, because that one does support
  // durable publishes. The shared pointer is kept so that the test can look into the backend
  // afterwards.
  auto memory = std::make_shared<MemoryBackend>();
  DatabaseManifestService service(BackendHandle::shared(memory));
  auto created = service.create_initial(kDatabase, "identity");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().to_string(),
            "failed to publish database manifest: publish unsupported failed for manifest/current: backend does not "
            "support durable_publish");
  // The refusal comes before the write. This differs from a publish that reports NonDurable, where
  // the object is already stored when the outcome check fails.
  EXPECT_FALSE(memory->object_metadata(kCurrent).has_value());
}

// Runs the fixture's tests on both backends; the plain capability test above is not part of this
// suite and runs once.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseManifestServiceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

}  // namespace
}  // namespace database_manifest_service_test
}  // namespace morvex::storage::service
