// Assembly of a durable open over real directories: the request's checks in
// their order, the database manifest of a new, a reopened and a foreign
// directory, the writer lock against a second opener (in this process and in
// another one), the path refusals, and that every failure after the lock was
// taken leaves it free again.
#include "storage/lifecycle/durable/shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#include "fixtures/scoped_temp_dir.h"
#include "fixtures/self_exec.h"
#include "open_fixture.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/backend/local_fs_paths.h"
#include "storage/layout.h"
#include "storage/lifecycle/durable/manifest_open.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle::durable {
namespace durable_shell_test {
namespace {

using test::durable_open::assemble_at;
using test::durable_open::durable_request;
using test::durable_open::local_backend;

// Where the local backend keeps object `name` under `root`.
std::filesystem::path object_file(const std::filesystem::path& root, std::string_view name) {
  // The suffix is appended to the text of the name before it is joined to the root, so a slash in
  // the name becomes a directory level: "manifest/current" lands in the directory manifest, in a
  // file called "current" plus the suffix.
  return root / (std::string(name) + std::string(backend::local_fs::kObjectSuffix));
}

// Puts bytes on disk behind the backend's back, without its lock or its publish steps. An output
// stream does not create directories, so the parents are made first. Opening the stream truncates
// a file that is already there, which the undecodable segment test relies on. The stream closes on
// return, so an open that follows sees all the bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The lock is free exactly when a fresh acquisition through the backend succeeds.
bool lock_is_free(const std::filesystem::path& path) {
  // The probe uses a backend of its own, and the guard it gets is a temporary that dies with the
  // return statement, so a successful probe does not keep the lock: the tests below open the
  // directory again right after it. Any failure to acquire, not only a held lock, reads as "not
  // free".
  backend::LocalFsBackend fs(path.string());
  return fs.acquire_writer_lock(*ObjectLayout::writer_lock()).has_value();
}

// One change to an otherwise valid request and what validate() must answer. An empty code means
// the request is accepted; an empty message with a code set means only the code is compared.
struct RequestCase {
  std::string name;
  std::function<void(LifecycleDurableLocalOpenRequest&)> change;
  std::string code;     // empty: accepted
  std::string message;  // the error's display
};

// Each case breaks one setting, and the limits are tried from both sides: 256 levels pass and 257
// fail, a segment of 1024 bytes passes and one of 1023 fails. The order of the checks shows in the
// two codec cases, where the same plan codec is refused by a different check depending on the
// WAL's codec.
TEST(DurableOpenRequestTest, ChecksRunInOrderAndNameTheFirstFailure) {
  const std::vector<RequestCase> cases = {
      {"cache mode", [](auto& r) { r.plan.storage_mode = StorageMode::Cache; }, "invalid_argument.lifecycle.open_plan",
       "invalid storage open plan: durable local assembly requires durable local storage mode"},
      {"object durable", [](auto& r) { r.plan.storage_mode = StorageMode::ObjectDurableCandidate; },
       "invalid_argument.lifecycle.open_plan",
       "invalid storage open plan: object-durable mode requires fenced object publication before runtime assembly"},
      {"codec differs from the WAL's",
       [](auto& r) { r.plan.codec_id = *LifecycleCodecId::create("zstd"); }, "invalid_argument.lifecycle.open_plan",
       "invalid storage open plan: durable open plan codec must match WAL codec"},
      {"no levels", [](auto& r) { r.branch_config.max_level_count = 0; },
       "failed_precondition.lifecycle.branch_runtime", ""},
      {"257 levels", [](auto& r) { r.branch_config.max_level_count = 257; },
       "failed_precondition.lifecycle.branch_runtime", ""},
      {"256 levels", [](auto& r) { r.branch_config.max_level_count = 256; }, "", ""},
      {"no inherited layers", [](auto& r) { r.branch_config.max_inherited_layers = 0; },
       "failed_precondition.lifecycle.branch_runtime", ""},
      {"no frozen tables", [](auto& r) { r.branch_config.max_frozen_tables = 0; },
       "failed_precondition.lifecycle.branch_runtime", ""},
      {"no rotation size", [](auto& r) { r.branch_config.active_rotation_bytes = 0; },
       "failed_precondition.lifecycle.branch_runtime", ""},
      {"no mutations per batch", [](auto& r) { r.commit_config.max_mutations_per_batch = 0; },
       "failed_precondition.lifecycle.commit_runtime", ""},
      {"segment of 1023 bytes", [](auto& r) { r.wal_config.segment_size = 1023; },
       "failed_precondition.lifecycle.service", "lifecycle lower layer service failed: WAL service failed"},
      {"segment of 1024 bytes", [](auto& r) { r.wal_config.segment_size = 1024; }, "", ""},
      {"WAL codec other than identity",
       [](auto& r) {
         // Both codecs change together. With the plan alone changed, the comparison of the two
         // codecs would refuse first, as in the third case; here they agree, so the refusal comes
         // from the WAL service's own check.
         r.plan.codec_id = *LifecycleCodecId::create("zstd");
         r.wal_config.codec_id = "zstd";
       },
       "failed_precondition.lifecycle.service", "lifecycle lower layer service failed: WAL service failed"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for every case, so that a change made by one case cannot decide the result of the
    // next.
    LifecycleDurableLocalOpenRequest request = durable_request();
    c.change(request);
    const auto valid = request.validate();
    // The streamed error text is evaluated only when the expectation fails, so error() is not
    // called on an accepted request.
    if (c.code.empty()) {
      EXPECT_TRUE(valid.has_value()) << valid.error().to_string();
      continue;
    }
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error().code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(valid.error().to_string(), c.message);
    }
  }
}

// The code of the outer error tells only which layer refused. The setting at fault is named by the
// typed error underneath, so this test unwraps the source and searches its text for the field and,
// for branch errors, the reason.
TEST(DurableOpenRequestTest, BranchAndWalRefusalsKeepTheFieldInTheirSource) {
  struct FieldCase {
    std::function<void(LifecycleDurableLocalOpenRequest&)> change;
    std::string field;
    std::string reason;  // empty for WAL errors
  };
  const std::vector<FieldCase> cases = {
      {[](auto& r) { r.branch_config.max_level_count = 0; }, "max_level_count", "must be nonzero"},
      {[](auto& r) { r.branch_config.max_level_count = 257; }, "max_level_count", "must fit in BranchLevel"},
      {[](auto& r) { r.branch_config.active_rotation_bytes = 0; }, "active_rotation_bytes", "must be nonzero"},
      {[](auto& r) { r.wal_config.segment_size = 1; }, "segment_size", ""},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.field + " " + c.reason);
    LifecycleDurableLocalOpenRequest request = durable_request();
    c.change(request);
    const auto valid = request.validate();
    ASSERT_FALSE(valid.has_value());
    // The empty reason also selects the type to unwrap: WAL cases carry none and are read as
    // WalServiceError, the others as BranchRuntimeError. source_as is checked for null before use,
    // since a source of another type would give no pointer to read.
    if (c.reason.empty()) {
      const auto* wal = valid.error().source_as<service::WalServiceError>();
      ASSERT_NE(wal, nullptr);
      EXPECT_EQ(wal->kind(), service::WalServiceError::Kind::InvalidConfig);
      EXPECT_NE(wal->to_string().find(c.field), std::string::npos) << wal->to_string();
    } else {
      const auto* branch = valid.error().source_as<branch::BranchRuntimeError>();
      ASSERT_NE(branch, nullptr);
      const std::string text = branch->to_string();
      EXPECT_NE(text.find(c.field), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
  }
}

class DurableShellTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts in a directory of
  // its own, and what one leaves behind is not seen by another.
  morvex::testing::ScopedTempDir dir;
};

// The mode is checked before the backend creates anything, so not even a lock file or an empty
// subdirectory may appear. Both modes run against the same directory, and the single emptiness
// check at the end covers the two.
TEST_F(DurableShellTest, RefusedModesNeverTouchTheDirectory) {
  for (const StorageMode mode : {StorageMode::Cache, StorageMode::ObjectDurableCandidate}) {
    LifecycleDurableLocalOpenRequest request = durable_request();
    request.plan.storage_mode = mode;
    ASSERT_FALSE(assemble_at(dir.path(), std::move(request)).has_value());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// In a directory without a manifest, assembly creates one and reports manifest_loaded as false.
// There is no earlier commit to recover, so the seeded timeline is complete at once, although the
// lifecycle state is still Recovering: assembly ends before recovery has been run.
TEST_F(DurableShellTest, NewDirectoryGetsAManifestAndACompleteSeededTimeline) {
  auto shell = assemble_at(dir.path());
  ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
  const LifecycleDurableAssemblyFacts& facts = shell->facts();
  EXPECT_FALSE(facts.manifest_loaded);
  EXPECT_EQ(facts.database_id, kDurableDatabaseId);
  EXPECT_EQ(facts.codec_id, "identity");
  EXPECT_EQ(facts.writer_lock_name, "locks/writer");
  EXPECT_EQ(facts.active_wal_segment, 1u);
  EXPECT_FALSE(facts.snapshot_id.has_value());
  EXPECT_FALSE(facts.checkpoint_attested_wal_chain_missing);
  EXPECT_EQ(facts.durability_policy, service::WalDurabilityPolicy::Standard);
  EXPECT_EQ(shell->lifecycle_state().state(), LifecycleState::Recovering);
  EXPECT_TRUE(shell->seeded_state().timeline()->complete());
  EXPECT_EQ(shell->seeded_branch_id(), StorageSeededBranch::default_branch_id());
  ASSERT_NE(shell->registry().find(shell->seeded_branch_id()), nullptr);
  EXPECT_EQ(shell->registry().find(shell->seeded_branch_id())->generation, 1u);
  EXPECT_TRUE(std::filesystem::exists(object_file(dir.path(), "manifest/current")));

  // Reads the manifest back through a second backend handle, so the check is about what is on disk
  // and not about the facts the shell keeps in memory. The shell is still alive here: loading a
  // manifest does not need the writer lock.
  const auto stored = service::DatabaseManifestService(local_backend(dir.path())).load_required();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->database_id, kDurableDatabaseId);
}

TEST_F(DurableShellTest, ReopenedDirectoryLoadsItsManifestAndLeavesTheTimelineToRecovery) {
  // The shell is a temporary and is destroyed at the end of this statement, which frees the lock
  // but leaves the manifest and the first WAL segment on disk. Kept in a variable, it would make
  // the second assembly below fail on the writer lock.
  ASSERT_TRUE(assemble_at(dir.path()).has_value());
  // A checkpoint the first run published, as the manifest records it.
  service::DatabaseManifestService manifests(local_backend(dir.path()));
  // The stored manifest is loaded, changed and published again, so its database id and codec stay
  // as they were and the identity checks of the next open still pass.
  service::DatabaseManifest manifest = *manifests.load_required();
  manifest.snapshot_id = 4;
  manifest.snapshot_watermark = 17;
  manifest.flushed_through_commit_id = 21;
  ASSERT_TRUE(manifests.publish_current(manifest).has_value());

  // The mode differs from that of the first open. The durability policy and storage mode in the
  // facts must follow the request, while the checkpoint fields must come from the manifest.
  LifecycleDurableLocalOpenRequest request = durable_request(StorageMode::DurableLocalAlways);
  auto shell = assemble_at(dir.path(), std::move(request));
  ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
  const LifecycleDurableAssemblyFacts& facts = shell->facts();
  EXPECT_TRUE(facts.manifest_loaded);
  EXPECT_EQ(facts.snapshot_id, std::optional<uint64_t>(4));
  EXPECT_EQ(facts.snapshot_watermark, std::optional<uint64_t>(17));
  EXPECT_EQ(facts.flushed_through_commit_id, std::optional<uint64_t>(21));
  EXPECT_EQ(facts.durability_policy, service::WalDurabilityPolicy::Always);
  EXPECT_EQ(facts.storage_mode, StorageMode::DurableLocalAlways);
  // With a loaded manifest there may be commits that only recovery can find, so the timeline must
  // not claim to be complete yet. This is the counterpart of the new directory, where it is
  // complete from the start.
  EXPECT_FALSE(shell->seeded_state().timeline()->complete());
}

TEST_F(DurableShellTest, SecondOpenerInThisProcessIsRefusedUntilTheFirstShellIsDropped) {
  // An optional lets the test end the first shell's life at a chosen line. The result it came from
  // is moved out in an inner block, so that no second object outlives the reset below and could
  // still own the guard.
  std::optional<LifecycleDurableLocalShell> first;
  {
    auto opened = assemble_at(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    first.emplace(std::move(opened).value());
  }
  const auto second = assemble_at(dir.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), "failed_precondition.lifecycle.writer_lock");
  EXPECT_EQ(second.error().kind(), LifecycleError::Kind::WriterLockHeld);

  // Destroying the shell is all it takes to give the lock back; no explicit release is called. The
  // open that follows proves it.
  first.reset();
  EXPECT_TRUE(assemble_at(dir.path()).has_value());
}

// Run in a child process by the test below: exits 0 when assembly of the
// directory in MORVEX_DURABLE_SHELL_DIR is refused because the lock is held.
TEST(DurableShellChild, AssembleWhileAnotherProcessHoldsTheLock) {
  // In an ordinary run of the whole test program the variable is not set and this test skips
  // itself. Without that it would open no directory of use and then end the process for all other
  // tests.
  const char* path = std::getenv("MORVEX_DURABLE_SHELL_DIR");
  if (path == nullptr) GTEST_SKIP() << "runs only as the child of SecondOpenerInAnotherProcessIsRefused";
  const auto refused = assemble_at(path);
  // Being refused is not enough: another failure, such as a bad path, must not pass for a held
  // lock, so the error's kind is compared too.
  const bool held = !refused.has_value() && refused.error().kind() == LifecycleError::Kind::WriterLockHeld;
  // Ends the process at once, without exit handlers or the test framework's own summary, so the
  // exit status carries this one answer to the parent.
  std::_Exit(held ? 0 : 1);
}

TEST_F(DurableShellTest, SecondOpenerInAnotherProcessIsRefused) {
  // Lives to the end of the test, so the parent holds the lock during the whole life of the child.
  auto shell = assemble_at(dir.path());
  ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The variable is set only in the child, so the parent's environment is unchanged. The child
  // then starts the test program afresh: it opens the directory as an independent process and does
  // not go on with a copy of the parent's shell and guard.
  if (child == 0) {
    ::setenv("MORVEX_DURABLE_SHELL_DIR", dir.path().c_str(), 1);
    morvex::testing::exec_self_with_filter("DurableShellChild.AssembleWhileAnotherProcessHoldsTheLock");
  }
  int status = 0;
  // Reaps the child and waits until its attempt is over, so the parent's shell cannot be dropped
  // while the child is still trying.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only for a child that exited by itself; one killed by a signal
  // fails here and is not read as a result.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process was not refused with the writer-lock error";
}

// A bad path is reported as a configuration error on the field "path", not as an I/O failure or a
// held lock. Assembly does not create missing parent directories.
TEST_F(DurableShellTest, PathsThatCannotHoldADatabaseAreRefusedNamingThePath) {
  write_file(dir / "file", "x");
  struct PathCase {
    std::filesystem::path path;
    std::string reason;
  };
  const std::vector<PathCase> cases = {
      {dir / "missing" / "db", "database path or a parent directory does not exist"},
      {dir / "file", "database path is not a directory"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto refused = assemble_at(c.path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "invalid_argument.lifecycle.config");
    EXPECT_EQ(refused.error().field(), "path");
    EXPECT_EQ(refused.error().reason(), c.reason);
  }
}

// Objects that can hold committed data or the traces of it make a missing manifest a corruption,
// because creating a new manifest over them would present old data as a new database. An
// unfinished temporary object or a branch catalog alone does not count as such, and the open goes
// on.
TEST_F(DurableShellTest, DurableObjectsWithoutAManifestAreRefusedAndOtherLeftoversAreNot) {
  struct LeftoverCase {
    std::string object;
    bool refused;
  };
  const std::vector<LeftoverCase> cases = {
      {"wal/0000000000000001", true},       {"snapshots/0000000000000001", true},
      {"quarantine/main/manifest", true},   {"meta/wal-watermark", true},
      {"tables/main/manifest", true},       {"tmp/partial", false},
      {"manifest/branch-catalog", false},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.object);
    // A directory per case: an accepted case creates a manifest, and in a shared directory that
    // would hide the missing manifest from the cases after it.
    morvex::testing::ScopedTempDir fresh;
    write_file(object_file(fresh.path(), c.object), "leftover");
    const auto opened = assemble_at(fresh.path());
    if (!c.refused) {
      EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code(), "corruption.lifecycle.recovery_corruption");
    EXPECT_EQ(opened.error().reason(), "database manifest is missing while durable objects exist");
    // The missing manifest is kept as the typed source of the corruption error, with the name of
    // the object that was looked for.
    const auto* missing = opened.error().source_as<service::ManifestServiceError>();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->kind(), service::ManifestServiceError::Kind::Missing);
    EXPECT_EQ(missing->object(), "manifest/current");
    // The refusal must come before a manifest is written. Had one been left behind, a second
    // attempt would load it and accept the directory that was just refused.
    EXPECT_FALSE(std::filesystem::exists(object_file(fresh.path(), "manifest/current")));
    EXPECT_TRUE(lock_is_free(fresh.path()));
  }
}

TEST_F(DurableShellTest, ForeignManifestsAreRefusedIdentityFirst) {
  struct ForeignCase {
    bool other_id;
    bool other_codec;
    std::string reason;
  };
  // In the first case both the id and the codec differ, and the reason must be the id's: that is
  // what fixes the order of the two comparisons. The other two cases show that each comparison
  // also works alone.
  const std::vector<ForeignCase> cases = {
      {true, true, "database manifest id does not match durable open request"},
      {true, false, "database manifest id does not match durable open request"},
      {false, true, "database manifest codec does not match durable open request"},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.reason);
    morvex::testing::ScopedTempDir foreign;
    service::DatabaseId id = kDurableDatabaseId;
    // Flipping all eight bits of the first byte gives an id that differs from the expected one
    // whatever that byte was; 0x01, for instance, becomes 0xfe.
    if (c.other_id) id[0] ^= 0xff;
    ASSERT_TRUE(service::DatabaseManifestService(local_backend(foreign.path()))
                    .create_initial(id, c.other_codec ? "zstd" : "identity")
                    .has_value());
    const auto opened = assemble_at(foreign.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code(), "invalid_argument.lifecycle.open_plan");
    EXPECT_EQ(opened.error().reason(), c.reason);
    EXPECT_TRUE(lock_is_free(foreign.path()));
  }
}

TEST_F(DurableShellTest, CheckpointWithoutAnyWalSegmentFailsStrictAndIsRecordedWhenLossy) {
  // The manifest is created directly by the service and not by an open, because an open would also
  // create the first WAL segment, and then the chain would not be missing.
  ASSERT_TRUE(service::DatabaseManifestService(local_backend(dir.path()))
                  .create_initial(kDurableDatabaseId, "identity")
                  .has_value());
  service::DatabaseManifestService manifests(local_backend(dir.path()));
  service::DatabaseManifest manifest = *manifests.load_required();
  manifest.snapshot_id = 2;
  manifest.snapshot_watermark = 9;
  ASSERT_TRUE(manifests.publish_current(manifest).has_value());

  // The default request is strict. The refusal changes nothing in the directory, so the lossy open
  // below meets the same state.
  const auto strict = assemble_at(dir.path());
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().code(), "corruption.lifecycle.recovery_corruption");
  EXPECT_EQ(strict.error().reason(), "database manifest attests a checkpoint but no WAL segment objects exist");
  EXPECT_TRUE(lock_is_free(dir.path()));

  // The second argument asks for lossy recovery. The same finding no longer stops the open, but it
  // stays visible in the facts.
  auto lossy = assemble_at(dir.path(), durable_request(StorageMode::DurableLocalStandard, true));
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  EXPECT_TRUE(lossy->facts().checkpoint_attested_wal_chain_missing);
  EXPECT_TRUE(lossy->facts().lossy_recovery);
}

TEST_F(DurableShellTest, ChainCheckListsOnlyForALoadedManifestWithACheckpoint) {
  // An unlistable WAL family would fail the listing: it must not be touched.
  write_file(object_file(dir.path(), "wal/not-a-segment"), "x");
  const backend::BackendHandle handle = local_backend(dir.path());
  // Either condition missing must give the plain answer "not missing" without listing the WAL
  // objects: a database just created has no checkpoint to attest, and a manifest without a
  // snapshot promises no chain.
  for (const auto& [loaded, snapshot] : {std::pair{false, true}, std::pair{true, false}}) {
    const auto answer = checkpoint_attested_wal_chain_missing(loaded, snapshot, handle);
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_FALSE(*answer);
  }
  // With both conditions true the listing does run and fails on the odd name. This shows that the
  // two cases above would have failed as well if they had listed. The result is an error, not an
  // answer of true or false.
  EXPECT_FALSE(checkpoint_attested_wal_chain_missing(true, true, handle).has_value());
}

// The damaged segment is found only when the WAL is opened, after the writer lock has been taken
// and the manifest accepted, so this covers a late failure that has to give the lock back.
TEST_F(DurableShellTest, UndecodableWalSegmentFailsAfterTheLockAndFreesIt) {
  ASSERT_TRUE(assemble_at(dir.path()).has_value());
  const std::filesystem::path segment = object_file(dir.path(), "wal/0000000000000001");
  ASSERT_TRUE(std::filesystem::exists(segment));
  // Replaces the whole segment written by the first open with 64 equal bytes, under the name the
  // next open will read.
  write_file(segment, std::string(64, '\x5a'));

  const auto opened = assemble_at(dir.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "corruption.lifecycle.recovery_corruption");
  EXPECT_EQ(opened.error().reason(), "WAL segment failed to decode while opening the database");
  EXPECT_NE(opened.error().source_as<service::WalServiceError>(), nullptr);
  EXPECT_TRUE(lock_is_free(dir.path()));
}

// A kill during a WAL segment, sidecar, watermark or set-aside tail publish
// leaves its temporary file beside the WAL. An open that holds the writer
// lock removes them; one refused the lock leaves them to the owner, and the
// table families keep theirs (only the WAL directories are cleaned here).
TEST_F(DurableShellTest, UnfinishedWalPublishesAreRemovedByTheOpenThatHoldsTheLock) {
  ASSERT_TRUE(assemble_at(dir.path()).has_value());
  const std::filesystem::path segment = object_file(dir.path(), "wal/0000000000000001");
  ASSERT_TRUE(std::filesystem::exists(segment));
  // At least one leftover in each directory the open cleans. The first two also differ in the
  // numbers passed to temporary_file_name, so the removal may not depend on one particular pair of
  // them.
  const std::filesystem::path leftovers[] = {
      dir.path() / "wal" / backend::LocalFsBackend::temporary_file_name("0000000000000002.object@", 0x1f4a, 2),
      dir.path() / "wal" / backend::LocalFsBackend::temporary_file_name("0000000000000001.object@", 0x77, 9),
      dir.path() / "meta/wal" / backend::LocalFsBackend::temporary_file_name("0000000000000001.object@", 0x1f4a, 3),
      dir.path() / "meta" / backend::LocalFsBackend::temporary_file_name("wal-watermark.object@", 0x1f4a, 5),
      dir.path() / "meta/wal-tail" /
          backend::LocalFsBackend::temporary_file_name("0000000000000001-0000000000000024.object@", 0x1f4a, 6),
  };
  const std::filesystem::path table_leftover =
      dir.path() / "tables/b1" / backend::LocalFsBackend::temporary_file_name("t.object@", 0x1f4a, 4);
  // Not of the form temporary_file_name gives, so it must survive: the cleaning picks files by
  // name and does not clear out all that it does not know.
  const std::filesystem::path foreign = dir.path() / "wal/notes.txt";
  for (const auto& file : leftovers) write_file(file, "cut short");
  write_file(table_leftover, "cut short");
  write_file(foreign, "kept");

  {
    auto owner = assemble_at(dir.path());
    ASSERT_TRUE(owner.has_value()) << owner.error().to_string();
    for (const auto& file : leftovers) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(std::filesystem::exists(segment));
    EXPECT_TRUE(std::filesystem::exists(table_leftover));
    EXPECT_TRUE(std::filesystem::exists(foreign));

    // While the owner holds the lock, a second opener touches nothing.
    write_file(leftovers[0], "cut short");
    // The second opener is refused at the lock, before the cleaning. Removing files earlier could
    // delete a publish the owner is still writing.
    ASSERT_FALSE(assemble_at(dir.path()).has_value());
    EXPECT_TRUE(std::filesystem::exists(leftovers[0]));
  }
  // The owner's shell ended with the block above, so this open gets the lock, and with it the
  // right to remove the file the refused open had to leave.
  ASSERT_TRUE(assemble_at(dir.path()).has_value());
  EXPECT_FALSE(std::filesystem::exists(leftovers[0]));
}

TEST_F(DurableShellTest, ReleasingTheWriterGuardFreesTheLockOnce) {
  auto shell = assemble_at(dir.path());
  ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
  // The probe goes through another backend object in the same process, so the lock also excludes
  // openers that share the process.
  EXPECT_FALSE(lock_is_free(dir.path()));
  EXPECT_TRUE(shell->services().release_writer_guard());
  EXPECT_TRUE(lock_is_free(dir.path()));
  // Nothing is held any more, so a repeated release reports false instead of releasing again.
  EXPECT_FALSE(shell->services().release_writer_guard());
}

TEST(DurableShellMappingTest, WriterLockFailuresMapByWhatHappened) {
  using backend::BackendError;
  using backend::BackendErrorKind;
  // This error and the next have the same kind, Unknown, and differ only in their text. The
  // mapping has to look at the message to tell a path that is no directory from a general I/O
  // failure.
  EXPECT_EQ(writer_lock_open_error(BackendError(BackendErrorKind::Unknown, "Input/output error (os error 5)")).code(),
            "io.lifecycle.backend");
  EXPECT_EQ(writer_lock_open_error(BackendError(BackendErrorKind::Unknown, "Not a directory (os error 20)")).reason(),
            "database path is not a directory");
  EXPECT_EQ(writer_lock_open_error(BackendError(BackendErrorKind::AlreadyExists, "writer lock is held")).to_string(),
            "the database writer lock is held by another opener");
  // A commit runtime error keeps its layer in the code, while the reason is a general sentence
  // that does not name the branch.
  const LifecycleError timeline = commit_error(commit::CommitRuntimeError::branch_not_found(core::BranchId()));
  EXPECT_EQ(timeline.code(), "failed_precondition.lifecycle.commit_runtime");
  EXPECT_EQ(timeline.reason(), "commit runtime failed");
}

}  // namespace
}  // namespace durable_shell_test
}  // namespace morvex::storage::lifecycle::durable
