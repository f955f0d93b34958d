/*
 * Runs whole checkpoints against a fault-wrapped backend and checks what is left in storage after
 * success and after a failure at each stage. A checkpoint checks its request, loads
 * manifest/current, publishes the new active WAL segment there, publishes the snapshot object,
 * then publishes the manifest a second time with the snapshot pair and flush boundary. The fixture
 * creates the first manifest, request() derives a full request from one snapshot id, and hooks on
 * the backend answer or count chosen reads and publishes. Stored state is then compared through
 * the manifest and snapshot services or directly on the inner backend. The last test repeats the
 * failure cases with a forked process and a real file-size limit.
 */
#include "storage/service/checkpoint_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/object_names.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/format/snapshot_rows.h"
#include "storage/format/snapshot_timeline.h"

namespace morvex::storage::service {
namespace {

using namespace morvex::storage::backend;
using morvex::testing::object_name;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using K = CheckpointServiceError::Kind;
namespace timeline_format = format::snapshot_timeline;

// The mismatch tests print this id in full, so its bytes also fix the order in which an id is
// written out.
const DatabaseId kDb = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
// Both manifest publishes of a checkpoint go to this one name, which lets a hook tell them apart
// from the snapshot publish.
const ObjectName kCurrent = object_name("manifest/current");

// A live row, a tombstone and a second key, so a round trip covers both row forms. The version 3
// row of apple stands before its version 2 tombstone, and the decoded section is compared with
// this list in the same order.
std::vector<StorageRow> sample_rows() {
  using namespace morvex::test;
  return {row(pkey("apple"), 3, "red", 1000), tombstone(pkey("apple"), 2, 900), row(pkey("pear"), 4, "green", 1100)};
}

// One branch with two entries that reuse the numbers of sample_rows(): 2 at 900 and 4 at 1100. The
// first entry leaves its optional timestamp absent and the second sets it, so both forms pass
// through the encoder.
std::vector<timeline_format::SnapshotTimelineBranchGroup> sample_timeline() {
  return {{morvex::test::branch(0x11),
           {{std::nullopt, core::CommitVersion(2), core::Timestamp(900)},
            {core::Timestamp(77), core::CommitVersion(4), core::Timestamp(1100)}}}};
}

// Derives the facts from the snapshot id so that each expected value can be worked out by hand: id
// 7 gives segment 8, watermark 70 and creation time 5007. The id must not be 0, since that would
// also make the watermark 0, and both are refused. Tests that need other values overwrite fields
// on the returned request.
CheckpointRequest request(uint64_t snapshot_id, std::optional<uint64_t> flush_boundary = std::nullopt) {
  std::vector<SnapshotSection> sections;
  sections.push_back(format::snapshot_rows::encode_snapshot_row_section(sample_rows()).value());
  sections.push_back(timeline_format::encode_snapshot_timeline_section(sample_timeline()).value());
  return CheckpointRequest{
      .flush_boundary = flush_boundary,
      .codec_id = "identity",
      .sections = std::move(sections),
      .database_id = kDb,
      .active_wal_segment = snapshot_id + 1,
      .snapshot_id = snapshot_id,
      .snapshot_watermark = snapshot_id * 10,
      .created_at = core::Timestamp(5000 + snapshot_id),
  };
}

// Builds the error that a hook hands back in place of a real publish. The optional returned here
// holds a value on every call, so callers dereference it at once.
std::optional<PublishError> publish_failure(const ObjectName& name, PublishFailureKind kind) {
  return PublishError(name, BackendError(BackendErrorKind::Unavailable, "injected"), kind);
}

// The bool parameter picks the backend: false for memory, true for the local filesystem. Each test
// starts from a manifest that create_initial has already published, so publish counts have to be
// compared with a baseline taken inside the test.
class CheckpointServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on the
  // manifest being there.
  void SetUp() override { ASSERT_TRUE(manifests.create_initial(kDb, "identity").has_value()); }

  // Fails the publishes of `manifest/current` from the `nth` one on (counted
  // from the first publish after this call) with the given answer.
  void fail_manifest_publish(int nth, std::function<Result<PublishOutcome, PublishError>(
                                          const ObjectName&, ByteSpan, PublishMode, const testing::FaultBackend&)>
                                          answer) {
    // The count lives behind a shared pointer because the hook captures by value and std::function
    // may copy it; the copies must go on counting together.
    auto seen = std::make_shared<int>(0);
    env.fault->on_publish = [=](const ObjectName& name, ByteSpan bytes, PublishMode mode,
                                const testing::FaultBackend& self)
        -> std::optional<Result<PublishOutcome, PublishError>> {
      // The name is tested first, so a snapshot publish does not advance the count. With nth 2,
      // the segment move counts 1 and passes through, the snapshot passes uncounted, and the final
      // manifest publish counts 2 and gets the answer. Returning nullopt lets the real publish
      // run.
      if (name != kCurrent || ++*seen < nth) return std::nullopt;
      return answer(name, bytes, mode, self);
    };
  }

  DatabaseManifest manifest() const { return manifests.load_required().value(); }
  // Asks the inner backend directly, so an installed hook has no say in the answer.
  bool exists(const ObjectName& name) const { return env.fault->inner().object_metadata(name).has_value(); }

  // Must stay the first member: members are initialised in declaration order, and the three
  // services below are built from env.handle.
  ServiceBackend env = service_backend(GetParam());
  DatabaseManifestService manifests{env.handle};
  SnapshotService snapshots{env.handle};
  CheckpointService service{env.handle};
};

TEST_P(CheckpointServiceTest, PublishesSnapshotAndRecordsItInTheManifest) {
  auto written = service.checkpoint(request(7, 40));
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  const ObjectName object = object_name("snapshots/0000000000000007");
  const CheckpointSnapshot& snapshot = written->snapshot;
  EXPECT_EQ(written->active_wal_segment, 8u);
  EXPECT_EQ(snapshot.snapshot_id, 7u);
  EXPECT_EQ(snapshot.snapshot_watermark, 70u);
  EXPECT_EQ(snapshot.created_at, core::Timestamp(5007));
  EXPECT_EQ(snapshot.object, object);
  EXPECT_EQ(snapshot.section_count, 2u);
  // The reported count must be the size of the object as stored, not the sum of the section
  // payloads.
  EXPECT_EQ(snapshot.byte_count, env.fault->inner().read_object(object).value().size());
  EXPECT_EQ(snapshot.publish_outcome.object, object);
  EXPECT_EQ(snapshot.publish_outcome.durability, PublishDurability::Durable);

  // Both objects read back through their formats and checks.
  const DatabaseManifest stored = manifest();
  // The values after the codec are active segment, snapshot watermark, snapshot id and
  // flushed-through commit. The watermark comes before the id, so 8, 70, 7, 40 belongs to
  // request(7, 40).
  EXPECT_EQ(stored, (DatabaseManifest{kDb, "identity", 8, 70, 7, 40}));
  auto container = snapshots.load_required_for_codec(7, kDb, "identity");
  ASSERT_TRUE(container.has_value()) << container.error().to_string();
  EXPECT_EQ(container->created_at, core::Timestamp(5007));
  ASSERT_EQ(container->sections.size(), 2u);
  // Decoding back to the input shows that the sections are stored in request order, rows first and
  // timeline second, with their payloads unchanged.
  EXPECT_EQ(format::snapshot_rows::decode_snapshot_row_payload(container->sections[0].payload).value(), sample_rows());
  EXPECT_EQ(timeline_format::decode_snapshot_timeline_payload(container->sections[1].payload,
                                                              container->sections[1].kind)
                .value(),
            sample_timeline());

  // A later checkpoint moves the pair; the flushed-through commit never falls,
  // and an absent boundary leaves it.
  ASSERT_TRUE(service.checkpoint(request(9, 12)).has_value());
  // The request offers 12 while 40 is stored, so 40 stays, although segment, watermark and id all
  // move on to 10, 90 and 9.
  EXPECT_EQ(manifest(), (DatabaseManifest{kDb, "identity", 10, 90, 9, 40}));
  ASSERT_TRUE(service.checkpoint(request(11)).has_value());
  EXPECT_EQ(manifest(), (DatabaseManifest{kDb, "identity", 12, 110, 11, 40}));
  ASSERT_TRUE(service.checkpoint(request(12, 95)).has_value());
  // 95 is above the stored 40, so this time the boundary is taken.
  EXPECT_EQ(manifest().flushed_through_commit_id, 95u);
  // Ids 7, 9, 11 and 12 are all still listed: a checkpoint adds a snapshot and leaves the earlier
  // ones in place.
  EXPECT_EQ(snapshots.list_snapshots().value().size(), 4u);
}

TEST_P(CheckpointServiceTest, RefusesZeroFactsBeforeReadingAnything) {
  int reads = 0;
  // Counts reads and returns nullopt so that they would still go through. A count of 0 at the end
  // then means that the refusal came before the manifest was loaded.
  env.fault->on_read = [&](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    ++reads;
    return std::nullopt;
  };
  struct Case {
    uint64_t segment, id, watermark;
    const char* message;
  };
  // Each row also zeroes the facts after the one it names, which pins the order of the checks:
  // segment, then snapshot id, then watermark. In the first row all three are 0 and the segment is
  // reported.
  const Case cases[] = {
      {0, 0, 0, "checkpoint fact active_wal_segment has invalid value 0"},
      {3, 0, 0, "checkpoint fact snapshot_id has invalid value 0"},
      {3, 4, 0, "checkpoint fact snapshot_watermark has invalid value 0"},
  };
  // The fixture has already published the initial manifest, so the count is compared with this
  // baseline and not with 0.
  const int publishes = env.fault->publish_calls;
  for (const Case& c : cases) {
    CheckpointRequest r = request(4);
    r.active_wal_segment = c.segment;
    r.snapshot_id = c.id;
    r.snapshot_watermark = c.watermark;
    auto refused = service.checkpoint(std::move(r));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), K::InvalidCheckpointFact);
    EXPECT_EQ(refused.error().to_string(), c.message);
    EXPECT_EQ(refused.error().value(), 0u);
    // No manifest operation took part in the refusal, so there is no source error to hand out.
    EXPECT_EQ(refused.error().manifest_source(), nullptr);
  }
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(env.fault->publish_calls, publishes);
}

TEST_P(CheckpointServiceTest, ChecksTheManifestBeforeWriting) {
  const DatabaseManifest before = manifest();
  const int publishes = env.fault->publish_calls;
  // Differs from kDb in the first byte alone, so one differing byte must be enough for a mismatch.
  DatabaseId other = kDb;
  other[0] = 200;
  struct Case {
    std::string codec;
    DatabaseId database;
    K kind;
    const char* message;
  };
  const Case cases[] = {
      {"zstd", kDb, K::Manifest,
       "checkpoint failed to load current manifest: database manifest manifest/current codec mismatch: expected "
       "zstd, found identity"},
      // With both wrong, the codec is reported.
      {"zstd", other, K::Manifest,
       "checkpoint failed to load current manifest: database manifest manifest/current codec mismatch: expected "
       "zstd, found identity"},
      {"identity", other, K::DatabaseMismatch,
       "checkpoint database mismatch: expected [200, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6], found [9, 8, 7, "
       "6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6]"},
  };
  for (const Case& c : cases) {
    CheckpointRequest r = request(4);
    r.codec_id = c.codec;
    r.database_id = c.database;
    auto refused = service.checkpoint(std::move(r));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind);
    EXPECT_EQ(refused.error().to_string(), c.message);
    // A wrong codec is found while the manifest is loaded, so it arrives wrapped as a manifest
    // error with its operation. A wrong database is the checkpoint's own check and carries both
    // ids instead: expected is the id in the request, actual the one in the manifest.
    if (c.kind == K::Manifest) {
      EXPECT_EQ(refused.error().operation(), CheckpointManifestOperation::LoadCurrent);
      EXPECT_EQ(refused.error().manifest_source()->kind(), ManifestServiceError::Kind::CodecMismatch);
    } else {
      EXPECT_EQ(refused.error().expected(), other);
      EXPECT_EQ(refused.error().actual(), kDb);
    }
  }
  // An unchanged count shows that even the segment move, the first write of a checkpoint, was not
  // tried.
  EXPECT_EQ(env.fault->publish_calls, publishes);
  EXPECT_EQ(manifest(), before);
  EXPECT_FALSE(exists(object_name("snapshots/0000000000000004")));
}

TEST_P(CheckpointServiceTest, MissingOrUnreadableManifestIsALoadFailure) {
  // Needs a backend of its own, because the fixture's backend already holds a manifest.
  ServiceBackend empty = service_backend(GetParam());
  auto missing = CheckpointService(empty.handle).checkpoint(request(4));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), K::Manifest);
  EXPECT_EQ(missing.error().to_string(),
            "checkpoint failed to load current manifest: database manifest object manifest/current is missing");
  // The debug text nests the source error inside the outer one, while to_string() joins the two
  // with a colon.
  EXPECT_EQ(missing.error().debug_string(),
            "CheckpointServiceError::Manifest { operation: LoadCurrent, source: ManifestServiceError::Missing { role: "
            "Database, object: \"manifest/current\" } }");

  // Answers a read with the bytes of the object's own name. The object is found but cannot be
  // decoded, so the cause must be Decode and not Missing.
  env.fault->on_read = [](const ObjectName& name) -> std::optional<Result<Bytes, BackendError>> {
    return Bytes(name.text().begin(), name.text().end());  // not a manifest
  };
  auto garbled = service.checkpoint(request(4));
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(garbled.error().kind(), K::Manifest);
  EXPECT_EQ(garbled.error().manifest_source()->kind(), ManifestServiceError::Kind::Decode);
}

TEST_P(CheckpointServiceTest, FailedSegmentMoveWritesNothing) {
  const Bytes before = env.fault->inner().read_object(kCurrent).value();
  // The first manifest publish is the segment move. When it fails the checkpoint must stop,
  // because the snapshot is written only after the manifest names the new segment.
  fail_manifest_publish(1, [](const ObjectName& name, ByteSpan, PublishMode, const testing::FaultBackend&) {
    return std::unexpected(*publish_failure(name, PublishFailureKind::FailedBeforeVisibility));
  });
  auto failed = service.checkpoint(request(4));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), K::Manifest);
  EXPECT_EQ(failed.error().operation(), CheckpointManifestOperation::PersistActiveWalSegment);
  EXPECT_EQ(failed.error().to_string(),
            "checkpoint failed to persist active WAL segment: failed to publish database manifest: publish "
            "failed_before_visibility failed for manifest/current: injected");
  // Compares raw bytes, which is stricter than comparing the decoded manifests.
  EXPECT_EQ(env.fault->inner().read_object(kCurrent).value(), before);
  EXPECT_FALSE(exists(object_name("snapshots/0000000000000004")));
}

TEST_P(CheckpointServiceTest, ExistingSnapshotIdFailsAfterTheSegmentMoved) {
  // Leaves segment 5, watermark 40, id 4 and flush boundary 30 as the state to compare with.
  ASSERT_TRUE(service.checkpoint(request(4, 30)).has_value());
  const ObjectName object = object_name("snapshots/0000000000000004");
  const Bytes first = env.fault->inner().read_object(object).value();

  CheckpointRequest again = request(4, 99);
  // The default would be segment 5 again, which would hide the move; 21 makes it visible. The
  // changed creation time below gives the second request different content, so an overwrite of the
  // first snapshot would show in its bytes.
  again.active_wal_segment = 21;
  again.created_at = core::Timestamp(1);
  auto refused = service.checkpoint(std::move(again));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), K::Snapshot);
  // Snapshots are created and not replaced, so a second publish under the same id fails its
  // precondition.
  EXPECT_EQ(refused.error().snapshot_source()->kind(), SnapshotServiceError::Kind::Publish);
  // Checks only the start of the text; what follows the object name is left open.
  EXPECT_TRUE(refused.error().to_string().starts_with("checkpoint failed to publish snapshot: failed to publish "
                                                      "snapshot 4: publish precondition_failed failed for "
                                                      "snapshots/0000000000000004"))
      << refused.error().to_string();
  EXPECT_EQ(env.fault->inner().read_object(object).value(), first);
  // The segment moved; the pair and the flush boundary did not.
  EXPECT_EQ(manifest(), (DatabaseManifest{kDb, "identity", 21, 40, 4, 30}));
}

// The final manifest publish fails in each way a publish can; the snapshot
// stays, and only a publish that may have landed makes the manifest uncertain.
TEST_P(CheckpointServiceTest, FinalManifestFailuresReportThePublishedSnapshot) {
  struct Case {
    std::optional<PublishFailureKind> kind;  // none: lands, but reports another size
    K expected;
    // True means that the pair is not checked afterwards, not that it has to move. For the two
    // uncertain kinds the hook writes nothing, yet a real publish of that kind might have landed.
    bool pair_may_move;
  };
  // The first three kinds mean that the new manifest did not become visible, so the snapshot is an
  // orphan. The next two leave that open. In the last row the manifest lands but its reported size
  // is wrong: the outcome check fails and the error is still OrphanSnapshot, although the stored
  // pair has moved.
  const Case cases[] = {
      {PublishFailureKind::Unsupported, K::OrphanSnapshot, false},
      {PublishFailureKind::PreconditionFailed, K::OrphanSnapshot, false},
      {PublishFailureKind::FailedBeforeVisibility, K::OrphanSnapshot, false},
      {PublishFailureKind::VisibilityUnknown, K::FinalManifestUncertain, true},
      {PublishFailureKind::VisibleDurabilityUnconfirmed, K::FinalManifestUncertain, true},
      {std::nullopt, K::OrphanSnapshot, true},
  };
  // Raised before use, so the cases run with ids 21 to 26 and none meets a snapshot left by an
  // earlier case.
  uint64_t id = 20;
  for (const Case& c : cases) {
    ++id;
    SCOPED_TRACE(id);
    const DatabaseManifest before = manifest();
    // The second manifest publish is the final one; the segment move and the snapshot go through
    // for real.
    fail_manifest_publish(2, [&](const ObjectName& name, ByteSpan bytes, PublishMode mode,
                                 const testing::FaultBackend& self) -> Result<PublishOutcome, PublishError> {
      if (c.kind) return std::unexpected(*publish_failure(name, *c.kind));
      auto landed = self.inner_publish(name, bytes, mode);
      // The bytes are already stored at this point. One byte too many in the reported size is
      // enough for the manifest service to reject the outcome.
      if (landed) landed->metadata.size_bytes += 1;
      return landed;
    });
    // The boundary of 500 is far above what is stored, so a final manifest that landed by mistake
    // would show in the flushed-through commit as well as in the pair.
    auto failed = service.checkpoint(request(id, 500));
    // The hook refers to the current case by reference, so it is removed before the loop moves on.
    env.fault->on_publish = nullptr;
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), c.expected);
    // The error hands over the full snapshot facts, so a caller can still find the object that the
    // manifest may not name.
    const CheckpointSnapshot* snapshot = failed.error().published_snapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->snapshot_id, id);
    EXPECT_EQ(snapshot->byte_count, env.fault->inner().read_object(snapshot->object).value().size());
    const std::string source = failed.error().manifest_source()->to_string();
    EXPECT_EQ(failed.error().to_string(),
              c.expected == K::OrphanSnapshot
                  ? "checkpoint published orphan snapshot " + std::to_string(id) +
                        " before manifest update failed: " + source
                  : "checkpoint published snapshot " + std::to_string(id) +
                        " before final manifest visibility became uncertain: " + source);
    if (!c.kind) {
      EXPECT_EQ(source, "database manifest object manifest/current has invalid publish metadata size_bytes");
    }
    const DatabaseManifest after = manifest();
    // The segment move is a publish of its own and is not rolled back, so it shows in every case:
    // id 21 leaves segment 22.
    EXPECT_EQ(after.active_wal_segment, id + 1);
    if (!c.pair_may_move) {
      EXPECT_EQ(after.snapshot_id, before.snapshot_id);
      EXPECT_EQ(after.flushed_through_commit_id, before.flushed_through_commit_id);
    }
  }
}

TEST_P(CheckpointServiceTest, DebugTextsNameTheFields) {
  EXPECT_EQ(CheckpointServiceError::invalid_checkpoint_fact("snapshot_id", 0).debug_string(),
            "CheckpointServiceError::InvalidCheckpointFact { field: \"snapshot_id\", value: 0 }");
  // The debug form is the enumerator's name. The plain form is a phrase that fits after
  // "checkpoint failed to" in the error text.
  EXPECT_EQ(debug_string(CheckpointManifestOperation::PersistActiveWalSegment), "PersistActiveWalSegment");
  EXPECT_EQ(to_string(CheckpointManifestOperation::PersistActiveWalSegment), "persist active WAL segment");
  DatabaseId zero{};
  EXPECT_EQ(CheckpointServiceError::database_mismatch(kDb, zero).debug_string(),
            "CheckpointServiceError::DatabaseMismatch { expected: [9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6], "
            "actual: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }");
}

// Runs each fixture test once per backend; the same bool selects the backend in the fixture and
// the suffix of the test name here.
INSTANTIATE_TEST_SUITE_P(Backends, CheckpointServiceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

// A real second process runs a checkpoint over the local filesystem and is
// stopped part-way by a file-size limit: at the snapshot (the limit is set
// from the start, above the manifest's size and below the snapshot's) or at
// the final manifest (the limit drops to a few bytes just before it). The
// object the broken publish was replacing or creating must stand as before,
// and a retried checkpoint must succeed.
TEST(CheckpointInterruptedTest, PublishCutByAFileSizeLimitLeavesTheOldObject) {
  for (const bool at_final_manifest : {false, true}) {
    SCOPED_TRACE(at_final_manifest);
    // Has to be the local backend: the parent checks what the child wrote, and after a fork
    // changes to memory are not shared between the two.
    ServiceBackend env = morvex::testing::local_service_backend();
    DatabaseManifestService manifests(env.handle);
    ASSERT_TRUE(manifests.create_initial(kDb, "identity").has_value());
    // Leaves segment 3, watermark 20, id 2 and flush boundary 5. The values checked after the
    // interrupted run come from here, except for the segment.
    ASSERT_TRUE(CheckpointService(env.handle).checkpoint(request(2, 5)).has_value());
    const Bytes manifest_before = env.fault->inner().read_object(kCurrent).value();

    CheckpointRequest big = request(3, 20);
    // 64 KiB of extra payload takes the snapshot well past the 4096-byte limit, while the manifest
    // stays below it.
    big.sections.push_back(SnapshotSection{9, Bytes(64 * 1024, 0x5a)});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ignores SIGXFSZ, whose default action would kill it. A write past the limit then
    // fails with an error that the backend can report. The limits are set in the child alone, so
    // the parent can still write when it retries.
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      int publishes = 0;
      if (!at_final_manifest) {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      } else {
        env.fault->on_publish = [&](const ObjectName&, ByteSpan, PublishMode, const testing::FaultBackend&)
            -> std::optional<Result<PublishOutcome, PublishError>> {
          // Counts publishes of any object: the segment move is 1, the snapshot 2 and the final
          // manifest 3. The limit drops just before the third, and nullopt then lets the real
          // publish run into it.
          if (++publishes == 3) {
            const rlimit limit{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
          }
          return std::nullopt;
        };
      }
      auto result = CheckpointService(env.handle).checkpoint(std::move(big));
      // The exit status is the only result the child passes back: 10 for an unexpected success,
      // otherwise the error kind. _exit skips the destructors and exit handlers, so the child does
      // not run the parent's cleanup or flush its copied output buffers.
      if (result.has_value()) ::_exit(10);
      ::_exit(static_cast<int>(result.error().kind()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child exited by itself and was not ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    const ObjectName snapshot = object_name("snapshots/0000000000000003");
    const DatabaseManifest after = manifests.load_required().value();
    // The pair and the flush boundary are still those of the first checkpoint: 2, 20 and 5, not 3,
    // 30 and 20.
    EXPECT_EQ(after.snapshot_id, 2u);
    EXPECT_EQ(after.snapshot_watermark, 20u);
    EXPECT_EQ(after.flushed_through_commit_id, 5u);
    EXPECT_EQ(after.active_wal_segment, 4u);  // the first step had landed
    if (at_final_manifest) {
      // The cut publish reports that nothing became visible, so the error is the orphan kind and
      // not the uncertain one.
      EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(K::OrphanSnapshot));
      // The orphan snapshot is whole and readable.
      EXPECT_TRUE(SnapshotService(env.handle).load_required_for_codec(3, kDb, "identity").has_value());
    } else {
      EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(K::Snapshot));
      // The cut write must leave nothing under the snapshot's name, not even a partial object.
      EXPECT_EQ(env.fault->inner().object_metadata(snapshot).error().kind(), BackendErrorKind::NotFound);
    }
    EXPECT_NE(env.fault->inner().read_object(kCurrent).value(), manifest_before);  // only the segment differs

    // After a cut at the final manifest, snapshot 3 exists and its id cannot be used again, so the
    // retry takes 4. After a cut at the snapshot, id 3 is still free.
    CheckpointRequest retry = request(at_final_manifest ? 4 : 3, 20);
    auto retried = CheckpointService(env.handle).checkpoint(std::move(retry));
    ASSERT_TRUE(retried.has_value()) << retried.error().to_string();
    // The retry's boundary of 20 is above the stored 5, so it is now recorded.
    EXPECT_EQ(manifests.load_required().value().flushed_through_commit_id, 20u);
  }
}

}  // namespace
}  // namespace morvex::storage::service
