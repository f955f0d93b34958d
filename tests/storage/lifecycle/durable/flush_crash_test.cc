// A flush runner killed at random moments in a real second process: the
// child flushes batch after batch of rows into one directory (each flush
// writes table objects, installs them and republishes the branch table
// manifest) and reports every finished flush's manifest sequence; the parent
// SIGKILLs it, then reads the stored manifest back the way an open would:
// it is at least as new as the last reported flush, and every table it names
// exists and opens with exactly the facts the manifest records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "runtime_fixture.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/durable/maintenance_runners.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::catalog::id;
using test::catalog::r;

constexpr uint8_t kBranch = 0x11;

backend::BackendHandle local(const std::filesystem::path& path) {
  return backend::BackendHandle::shared(std::make_shared<backend::LocalFsBackend>(path.string()));
}

[[noreturn]] void flush_forever(const std::filesystem::path& path, int ack_fd) {
  DurableBranchParts parts = test::durable::open_parts(local(path));
  if (!parts.catalog.create_branch(id(kBranch), 1, std::nullopt)) ::_exit(3);
  branch::BranchLocalState& state = *parts.catalog.branch_state_mut(id(kBranch), 1).value();
  state.mark_complete_from_birth();
  auto runner = DurableFlushMaintenanceRunner::over(parts);
  for (uint64_t version = 1;; ++version) {
    std::vector<StorageRow> rows;
    for (int k = 0; k < 50; ++k) rows.push_back(r(kBranch, "k" + std::to_string(version) + "-" + std::to_string(k), version));
    if (!state.append_committed_rows_atomically(rows)) ::_exit(4);
    auto flushed = runner.run_task(MaintenanceTask{MaintenanceTaskRequest::flush(id(kBranch)), version});
    if (!flushed || !flushed->is_completed() || flushed->manifest_debt) ::_exit(5);
    const uint64_t sequence = parts.durable_tables.next_manifest_sequence() - 1;
    if (::write(ack_fd, &sequence, sizeof sequence) != static_cast<ssize_t>(sizeof sequence)) ::_exit(6);
  }
}

TEST(DurableFlushCrashTest, AStoredManifestNeverNamesATableThatIsNotWhole) {
  std::mt19937 rng(std::random_device{}());
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    morvex::testing::ScopedTempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      flush_forever(dir.path(), fds[1]);
    }
    ::close(fds[1]);
    // The first flush finished: from here on the kill lands anywhere in a flush.
    uint64_t last_acked = 0;
    ASSERT_EQ(::read(fds[0], &last_acked, sizeof last_acked), static_cast<ssize_t>(sizeof last_acked));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with status " << status;
    for (uint64_t sequence = 0; ::read(fds[0], &sequence, sizeof sequence) == static_cast<ssize_t>(sizeof sequence);) {
      last_acked = sequence;
    }
    ::close(fds[0]);

    service::TableManifestService manifests(local(dir.path()));
    auto loaded = manifests.load_current(id(kBranch));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    ASSERT_TRUE(loaded->has_value()) << "flush " << last_acked << " was reported but no manifest is stored";
    const TableManifest& manifest = **loaded;
    EXPECT_GE(manifest.manifest_sequence(), last_acked);
    service::TableObjectService objects(local(dir.path()), nullptr);
    size_t tables = 0;
    for (const auto& ref_wrapper : manifest.tables_in_order()) {
      const auto& ref = ref_wrapper.get();
      const auto& facts = ref.facts();
      const service::TableObjectFacts expected{ref.table_object(), facts.byte_count, facts.row_count,
                                               facts.commit_range.smallest, facts.commit_range.largest,
                                               facts.data_block_count};
      auto reader = objects.open_reader(table::TableIdentity::create(ref.table_identity()).value(), expected, true,
                                        false);
      ASSERT_TRUE(reader.has_value()) << ref.table_object().text() << ": " << reader.error().to_string();
      ++tables;
    }
    // One level-0 table per flush, each manifest naming all of them so far.
    EXPECT_EQ(tables, manifest.manifest_sequence());
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
