// Kill -9 early in a database's life: every round makes a new directory, a
// child process (this test binary run again) opens it through the storage
// API and commits durable batches into the seeded branch, a created branch
// and a fork, with a flush, compaction, checkpoint, WAL-growth or retention
// request now and then, under small WAL segments and growth limits low
// enough that checkpoints and WAL truncation run in the first second. The
// parent kills it at a random moment of its first seconds, starts a second
// child on the same directory and kills that too, then opens the directory
// strictly and checks that every batch either child acknowledged is there
// whole and that the batches present are exactly all batches up to some
// number (no hole, no batch in part). A directory grown by hundreds of kills
// never again passes through its first flush, checkpoint and truncation;
// this one does it twice a round.
//
// A refused open (the second child's or the parent's) fails the round: the
// round, the seed and the refusal are printed, and the directory as the
// kill left it is copied under MORVEX_FRESH_KILL_KEEP (default
// /tmp/morvex-fresh-kill-kept) for inspection, with what a lossy open of a
// copy of it finds. The soak goes on to the next round and counts.
//
// MORVEX_FRESH_KILL_ROUNDS sets the number of rounds (a couple by default,
// so the suite stays fast); MORVEX_FRESH_KILL_SEED fixes the kill moments;
// scripts/fresh-kill-soak runs a long soak.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "fixtures/acking_child.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/self_exec.h"
#include "fixtures/torture_reads.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"

namespace morvex::storage::api {
namespace fresh_directory_crash_test {

using morvex::testing::AckingChild;
using namespace torture_workload;
using namespace torture_reads;

// The value fillers a round picks from: six KiB a batch, so that a 256 KiB
// segment holds about forty and the 2 MiB / 8 segment limits ask for a
// checkpoint within a few hundred commits, or one and a half, so that the
// commit-count limit comes first and the first checkpoint finds the first
// segment still open.
constexpr size_t kValueFillers[] = {2000, 500};
// The first record a child writes: the batch it starts from, marked so it
// cannot be taken for an acknowledgement.
constexpr uint64_t kStartMarker = uint64_t{1} << 63;
// Batches after the newest acknowledged one that are looked for: only one
// commit is ever in flight, so a few cover it.
constexpr uint64_t kScanBeyond = 16;

constexpr const char* kChildDirVariable = "MORVEX_FRESH_KILL_CHILD_DIR";
constexpr const char* kChildAckFdVariable = "MORVEX_FRESH_KILL_CHILD_ACK_FD";
constexpr const char* kChildReportVariable = "MORVEX_FRESH_KILL_CHILD_REPORT";
constexpr const char* kChildSeedVariable = "MORVEX_FRESH_KILL_CHILD_SEED";
constexpr const char* kChildFillerVariable = "MORVEX_FRESH_KILL_CHILD_FILLER";
// How a child's report of a refused open begins.
constexpr std::string_view kOpenRefused = "open refused: ";

StorageOpenOptions fresh_options(bool strict) {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalAlways;
  options.memory_budget_bytes = uint64_t{64} << 20;
  options.wal_segment_size = 256 * 1024;
  options.wal_growth = StorageWalGrowthOption::limits(uint64_t{2} << 20, 8, 400);
  options.background_mode = StorageBackgroundMode::Threaded;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  options.strict_recovery = strict;
  return options;
}

ApiResult<StorageOpened> open_at(const std::filesystem::path& path, bool strict = true) {
  return open_durable_local_owned_with_options(path.string(), fresh_options(strict));
}

// The batch a child goes on from: one past the newest batch any branch's
// counter names, so that the commit order stays one run of numbers.
uint64_t next_batch(const StorageRuntime& runtime) {
  uint64_t next = 0;
  for (uint64_t b = 0; b < kBranches; ++b) {
    if (const auto counter = read_back(runtime, branch_of(b), kCounterKey)) {
      next = std::max<uint64_t>(next, std::strtoull(counter->c_str(), nullptr, 10) + 1);
    }
  }
  return next;
}

// The maintenance a child asks for before its next batch, if any: now and
// then one of the kinds a writer's own requests can bring into play early in
// a database's life, on a random branch where it takes one; sometimes before
// the first batch, so that a checkpoint may find nothing to hold.
std::optional<StorageMaintenanceRequest> maybe_maintenance(std::mt19937_64& rng) {
  if (rng() % 12 != 0) return std::nullopt;
  const core::BranchId branch = branch_of(rng());
  return drawn_maintenance(branch, rng);
}

void write_report(const char* path, const std::string& text) {
  if (path == nullptr) return;
  std::ofstream(path) << text;
}

// Child half of the rounds: opens the parent's directory, makes the branches
// a killed predecessor did not get to, and commits batch after batch,
// acknowledging each to the parent, until killed. A refused open is written
// to the report file and ends the child with status 3.
TEST(FreshDirectoryKillChild, CommitUntilKilled) {
  const char* dir = std::getenv(kChildDirVariable);
  const char* ack_fd_text = std::getenv(kChildAckFdVariable);
  if (dir == nullptr || ack_fd_text == nullptr) GTEST_SKIP() << "runs only as the child of a kill round";
  const int ack_fd = std::atoi(ack_fd_text);
  const char* report = std::getenv(kChildReportVariable);
  const char* seed_text = std::getenv(kChildSeedVariable);
  std::mt19937_64 rng(seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 0);
  const char* filler_text = std::getenv(kChildFillerVariable);
  const size_t filler = filler_text != nullptr ? std::strtoull(filler_text, nullptr, 10) : kValueFillers[0];
  auto opened = open_at(dir);
  if (!opened) {
    write_report(report, std::string(kOpenRefused) + opened.error().to_string());
    std::_Exit(3);
  }
  StorageRuntime& runtime = opened->runtime;
  // Both branches come before the first batch, so the fork never inherits one.
  if (!branch_exists(runtime, second_branch())) {
    auto created = runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::create(), second_branch()});
    if (!created) {
      write_report(report, "create: " + created.error().to_string());
      std::_Exit(4);
    }
  }
  if (!branch_exists(runtime, fork_branch())) {
    auto forked =
        runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::fork(seed_branch()), fork_branch()});
    if (!forked) {
      write_report(report, "fork: " + forked.error().to_string());
      std::_Exit(4);
    }
  }
  const uint64_t first = next_batch(runtime);
  if (!AckingChild::ack(ack_fd, kStartMarker | first)) std::_Exit(5);
  commit::CommitOptions commit_options;
  commit_options.durability = commit::CommitDurabilityRequest::Always;
  for (uint64_t batch = first;; ++batch) {
    // Deferred or refused maintenance is the runtime's business, not the round's.
    if (const auto request = maybe_maintenance(rng)) (void)runtime.maintenance(*request);
    std::vector<commit::CommitMutation> mutations = batch_mutations(batch, filler);
    auto created = commit::CommitRequest::create(branch_of(batch), std::move(mutations), commit_options);
    if (!created) std::_Exit(6);
    // A refused commit (back-pressure) is tried again, so that batch numbers
    // and the commit order stay one run.
    while (!runtime.commit(*created)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!AckingChild::ack(ack_fd, batch)) std::_Exit(5);
  }
}

// One child's life as the parent saw it.
struct ChildRun {
  // The batch it started from; absent when killed before it got that far.
  std::optional<uint64_t> started_at;
  std::vector<uint64_t> acked;
  // Set when the child ended on its own: its status and what it reported.
  std::optional<std::string> ended;
  bool open_refused = false;

  uint64_t acked_end() const { return acked.empty() ? 0 : *std::max_element(acked.begin(), acked.end()) + 1; }
};

ChildRun run_child(const std::filesystem::path& dir, const std::filesystem::path& report,
                   std::chrono::milliseconds kill_after, uint64_t seed, size_t filler) {
  ChildRun run;
  std::error_code ignored;
  std::filesystem::remove(report, ignored);
  // Whatever the parent printed must not be printed again by the child.
  std::fflush(stdout);
  auto child = AckingChild::start([&](int ack_fd) {
    ::setenv(kChildDirVariable, dir.c_str(), 1);
    ::setenv(kChildAckFdVariable, std::to_string(ack_fd).c_str(), 1);
    ::setenv(kChildReportVariable, report.c_str(), 1);
    ::setenv(kChildSeedVariable, std::to_string(seed).c_str(), 1);
    ::setenv(kChildFillerVariable, std::to_string(filler).c_str(), 1);
    ::unsetenv("GTEST_OUTPUT");
    // The child's test banner would drown the soak's own lines.
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout); quiet == nullptr) std::_Exit(126);
    morvex::testing::exec_self_with_filter("FreshDirectoryKillChild.CommitUntilKilled");
  });
  if (!child) {
    run.ended = "the child could not be started";
    return run;
  }
  const bool ran = child->run_until(AckingChild::Clock::now() + kill_after);
  if (!ran) {
    std::ostringstream text;
    text << child->failure();
    std::ifstream in(report);
    std::string reported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!reported.empty()) text << ": " << reported;
    run.ended = text.str();
    run.open_refused = reported.starts_with(kOpenRefused);
  } else if (!child->kill_and_reap()) {
    run.ended = child->failure();
  }
  for (const uint64_t record : child->acked()) {
    if ((record & kStartMarker) != 0) {
      run.started_at = record & ~kStartMarker;
    } else {
      run.acked.push_back(record);
    }
  }
  return run;
}

// What the batches of a reopened database look like against the commit order.
struct Presence {
  // Every batch below `prefix_end` is there whole.
  uint64_t prefix_end = 0;
  // Batches present at or after `prefix_end`, and batches there in part.
  std::vector<uint64_t> beyond_prefix;
  std::vector<uint64_t> partial;
  std::vector<std::string> wrong_counters;
};

Presence survey(const StorageRuntime& runtime, uint64_t scan_end, size_t filler) {
  Presence presence;
  bool in_prefix = true;
  std::optional<uint64_t> newest_on[kBranches];
  for (uint64_t batch = 0; batch < scan_end; ++batch) {
    int present = 0;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      const auto value = read_back(runtime, branch_of(batch), batch_key(batch, part));
      if (value && *value == batch_value(batch, part, filler)) ++present;
    }
    if (present != 0 && present != kKeysPerBatch) presence.partial.push_back(batch);
    if (present == kKeysPerBatch) newest_on[batch % kBranches] = batch;
    if (in_prefix && present == kKeysPerBatch) {
      presence.prefix_end = batch + 1;
    } else {
      in_prefix = false;
      if (present != 0) presence.beyond_prefix.push_back(batch);
    }
  }
  for (uint64_t b = 0; b < kBranches; ++b) {
    const auto counter = read_back(runtime, branch_of(b), kCounterKey);
    const std::optional<std::string> expected =
        newest_on[b] ? std::optional(std::to_string(*newest_on[b])) : std::nullopt;
    if (counter != expected) {
      presence.wrong_counters.push_back("branch " + std::to_string(b) + " counter " + counter.value_or("absent") +
                                        ", newest batch " + expected.value_or("none"));
    }
  }
  return presence;
}

std::string list(const std::vector<uint64_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size() && i < 12; ++i) text += (i == 0 ? "" : ",") + std::to_string(numbers[i]);
  if (numbers.size() > 12) text += ",... (" + std::to_string(numbers.size()) + ")";
  return text;
}

// What a lossy open of a copy of a refused directory finds: whether it
// opens, its report, and how the acknowledged batches fare in it.
std::string lossy_look(const std::filesystem::path& kept, std::optional<uint64_t> newest_acked, uint64_t scan_end,
                       size_t filler) {
  morvex::testing::ScopedTempDir scratch;
  const std::filesystem::path copy = scratch / "db";
  std::error_code error;
  std::filesystem::copy(kept, copy, std::filesystem::copy_options::recursive, error);
  if (error) return "copy failed: " + error.message();
  auto opened = open_at(copy, false);
  if (!opened) return "refused too: " + opened.error().to_string();
  const Presence presence = survey(opened->runtime, scan_end, filler);
  std::ostringstream text;
  text << "opens (" << debug_string(opened->report) << "); batches 0.." << presence.prefix_end << " whole";
  if (newest_acked && presence.prefix_end <= *newest_acked) {
    text << ", acknowledged batch " << *newest_acked << " missing";
  }
  if (!presence.beyond_prefix.empty()) text << ", present past a hole: " << list(presence.beyond_prefix);
  return text.str();
}

struct Tally {
  uint64_t rounds = 0;
  uint64_t acknowledged = 0;
  uint64_t refused_child_opens = 0;
  uint64_t refused_parent_opens = 0;
  uint64_t other_failures = 0;
};

// The directory's state as a kill left it, kept under `keep` (replacing an
// older copy of the same name).
std::filesystem::path keep_copy(const std::filesystem::path& from, const std::filesystem::path& keep,
                                const std::string& name) {
  const std::filesystem::path to = keep / name;
  std::error_code error;
  std::filesystem::create_directories(keep, error);
  std::filesystem::remove_all(to, error);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
  return to;
}

TEST(FreshDirectoryCrashTest, TwoEarlyKillsLeaveADirectoryThatOpensStrictlyWithAPrefix) {
  const uint64_t rounds = env_or("MORVEX_FRESH_KILL_ROUNDS", 2);
  const uint64_t seed = env_or("MORVEX_FRESH_KILL_SEED", static_cast<uint64_t>(std::random_device{}()));
  const char* keep_text = std::getenv("MORVEX_FRESH_KILL_KEEP");
  const std::filesystem::path keep = keep_text != nullptr && *keep_text != '\0'
                                         ? std::filesystem::path(keep_text)
                                         : std::filesystem::path("/tmp/morvex-fresh-kill-kept");
  SCOPED_TRACE("MORVEX_FRESH_KILL_SEED=" + std::to_string(seed));
  std::printf("fresh-kill: %llu rounds, MORVEX_FRESH_KILL_SEED=%llu\n", static_cast<unsigned long long>(rounds),
              static_cast<unsigned long long>(seed));
  Tally tally;
  for (uint64_t round = 0; round < rounds; ++round) {
    if (round > 0 && round % 50 == 0) {
      std::printf("fresh-kill: %llu rounds done, %llu refused opens so far\n", static_cast<unsigned long long>(round),
                  static_cast<unsigned long long>(tally.refused_child_opens + tally.refused_parent_opens));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::mt19937_64 rng(seed + round);
    const std::string label = "round-" + std::to_string(round) + "-seed-" + std::to_string(seed);
    // A failure of this round: counted, printed with the directory kept.
    const auto fail = [&](uint64_t& counter, const std::string& what, const std::filesystem::path& state) {
      ++counter;
      const std::filesystem::path kept = keep_copy(state, keep, label);
      std::printf("fresh-kill: round %llu seed %llu FAILED: %s\n  kept at %s\n",
                  static_cast<unsigned long long>(round), static_cast<unsigned long long>(seed), what.c_str(),
                  kept.c_str());
      ADD_FAILURE() << what << " (kept at " << kept.string() << ")";
      return kept;
    };
    morvex::testing::ScopedTempDir work;
    const std::filesystem::path dir = work / "db";
    const std::filesystem::path after_first_kill = work / "after-first-kill";
    const std::filesystem::path after_second_kill = work / "after-second-kill";
    const std::filesystem::path report = work / "child-report";
    const auto kill_after = [&] { return std::chrono::milliseconds(10 + rng() % 1500); };

    const size_t filler = kValueFillers[rng() % std::size(kValueFillers)];
    const ChildRun first = run_child(dir, report, kill_after(), rng(), filler);
    std::error_code ignored;
    std::filesystem::copy(dir, after_first_kill, std::filesystem::copy_options::recursive, ignored);
    const ChildRun second = run_child(dir, report, kill_after(), rng(), filler);
    std::filesystem::copy(dir, after_second_kill, std::filesystem::copy_options::recursive, ignored);
    ++tally.rounds;
    tally.acknowledged += first.acked.size() + second.acked.size();
    // One past the highest batch either child acknowledged (0 when none was).
    const uint64_t newest_acked = std::max(first.acked_end(), second.acked_end());
    const uint64_t scan_end = std::max(newest_acked, second.started_at.value_or(0)) + kScanBeyond;

    if (first.ended) {
      fail(tally.other_failures, "first child ended on its own: " + *first.ended, after_first_kill);
      continue;
    }
    if (second.ended) {
      // A refused open of a directory the first kill left is the fault this
      // soak hunts; anything else the child did wrong is counted apart.
      const bool refused_open = second.open_refused;
      const auto kept = fail(refused_open ? tally.refused_child_opens : tally.other_failures,
                             std::string(refused_open ? "second child's open refused: " : "second child failed: ") +
                                 *second.ended,
                             after_first_kill);
      if (refused_open) {
        const std::optional<uint64_t> newest_first =
            first.acked.empty() ? std::nullopt : std::optional(first.acked_end() - 1);
        std::printf("  lossy open of the kept state: %s\n", lossy_look(kept, newest_first, scan_end, filler).c_str());
      }
      continue;
    }
    if (second.started_at && *second.started_at < first.acked_end()) {
      fail(tally.other_failures,
           "second child started at batch " + std::to_string(*second.started_at) + " though batch " +
               std::to_string(first.acked_end() - 1) + " was acknowledged",
           after_first_kill);
      continue;
    }

    auto reopened = open_at(dir);
    if (!reopened) {
      const auto kept = fail(tally.refused_parent_opens, "strict open refused: " + reopened.error().to_string(),
                             after_second_kill);
      std::printf("  lossy open of the kept state: %s\n",
                  lossy_look(kept, newest_acked == 0 ? std::nullopt : std::optional(newest_acked - 1), scan_end, filler)
                      .c_str());
      continue;
    }
    const Presence presence = survey(reopened->runtime, scan_end, filler);
    std::string faults;
    if (presence.prefix_end < newest_acked) {
      faults += " acknowledged batch " + std::to_string(newest_acked - 1) + " missing (batches 0.." +
                std::to_string(presence.prefix_end) + " whole);";
    }
    if (second.started_at && presence.prefix_end < *second.started_at) {
      faults += " batches the second child found are gone (it started at " + std::to_string(*second.started_at) + ");";
    }
    if (!presence.beyond_prefix.empty()) faults += " present past a hole: " + list(presence.beyond_prefix) + ";";
    if (!presence.partial.empty()) faults += " in part: " + list(presence.partial) + ";";
    for (const auto& counter : presence.wrong_counters) faults += " " + counter + ";";
    if (!branch_exists(reopened->runtime, second_branch()) && presence.prefix_end > 1) faults += " second branch lost;";
    if (!branch_exists(reopened->runtime, fork_branch()) && presence.prefix_end > 2) faults += " fork lost;";
    if (!faults.empty()) fail(tally.other_failures, "after the strict open:" + faults, after_second_kill);
  }
  std::printf(
      "fresh-kill: %llu rounds, %llu acknowledged commits, %llu refused opens (%llu by the second child, %llu by the "
      "final strict open), %llu other failures\n",
      static_cast<unsigned long long>(tally.rounds), static_cast<unsigned long long>(tally.acknowledged),
      static_cast<unsigned long long>(tally.refused_child_opens + tally.refused_parent_opens),
      static_cast<unsigned long long>(tally.refused_child_opens),
      static_cast<unsigned long long>(tally.refused_parent_opens), static_cast<unsigned long long>(tally.other_failures));
  RecordProperty("acknowledged_commits", std::to_string(tally.acknowledged));
  // Kill moments spread over the first seconds; a run where nothing was
  // ever acknowledged would have proved nothing.
  if (rounds >= 2) {
    EXPECT_GT(tally.acknowledged, 0u);
  }
}

}  // namespace fresh_directory_crash_test
}  // namespace morvex::storage::api
