// What a lossy open gives back from a damaged directory. Whatever it lost, it
// returns a prefix of the commit order: every commit up to the first one it
// cannot vouch for, whole, and none after it, even where a table or the
// checkpoint still holds later ones; its report says where it stopped and
// how many commits it held above that and set aside. The next open of the
// same directory gives back no more than that and no hole either.
//
// One young database's life (a created branch and a fork of the seeded one,
// flushes of each, two checkpoints, WAL truncation) is recorded, its last
// state before a close taken as a kill leaves it, and each case of the table
// damages a copy of that state as an outside fault would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fixtures/recording_backend.h"
#include "fixtures/torture_reads.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace lossy_open_prefix_test {

using morvex::testing::RecordingBackend;
using View = RecordingBackend::View;
using Buffer = std::remove_const_t<View::mapped_type::element_type>;
using namespace torture_workload;
using namespace torture_reads;

constexpr uint64_t kBatches = 72;

StorageOpenOptions options_for(bool strict) {
  StorageOpenOptions options = testing::inline_background_options(StorageOpenMode::DurableLocalAlways);
  options.wal_segment_size = 4096;
  options.wal_growth = StorageWalGrowthOption::limits(24 * 1024, 4, 1000);
  options.strict_recovery = strict;
  return options;
}

ApiResult<StorageOpened> open_view(const View& view, bool strict) {
  return open_durable_over_backend(backend::BackendHandle::shared(RecordingBackend::holding(view)),
                                   options_for(strict));
}

// The version each batch got; its branch is branch_of(batch).
struct Life {
  View state;
  std::vector<uint64_t> versions;
};

size_t filler_of(uint64_t batch) { return 150 + (batch * 37) % 300; }

// The maintenance after a batch, fixed so the life is the same every run.
std::optional<StorageMaintenanceRequest> maintenance_after(uint64_t batch) {
  switch (batch) {
    case 6:
      return StorageMaintenanceRequest{second_branch(), StorageMaintenanceKind::Flush};
    case 14:
    case 44:
      return StorageMaintenanceRequest{seed_branch(), StorageMaintenanceKind::Flush};
    case 20:
    case 50:
      return StorageMaintenanceRequest{std::nullopt, StorageMaintenanceKind::Checkpoint};
    case 21:
    case 51:
      return StorageMaintenanceRequest{std::nullopt, StorageMaintenanceKind::WalGrowth};
    case 30:
      return StorageMaintenanceRequest{fork_branch(), StorageMaintenanceKind::Flush};
    case 36:
      return StorageMaintenanceRequest{second_branch(), StorageMaintenanceKind::Flush};
    default:
      return std::nullopt;
  }
}

Life live_one_life() {
  Life life;
  const auto recorded = std::make_shared<RecordingBackend>();
  auto opened = open_durable_over_backend(backend::BackendHandle::shared(recorded), options_for(true));
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  if (!opened) return life;
  StorageRuntime& runtime = opened->runtime;
  auto created = runtime.branch({std::nullopt, StorageBranchAction::create(), second_branch()});
  EXPECT_TRUE(created.has_value()) << created.error().to_string();
  for (uint64_t batch = 0; batch < kBatches; ++batch) {
    if (batch == 2) {
      auto forked = runtime.branch({std::nullopt, StorageBranchAction::fork(seed_branch()), fork_branch()});
      EXPECT_TRUE(forked.has_value()) << forked.error().to_string();
    }
    // The fork exists from batch 2 on; before that its turns go to the seeded branch.
    const core::BranchId branch = batch < 2 && batch % kBranches == 2 ? seed_branch() : branch_of(batch);
    commit::CommitOptions commit_options;
    commit_options.durability = commit::CommitDurabilityRequest::Always;
    auto request = commit::CommitRequest::create(branch, batch_mutations(batch, filler_of(batch)), commit_options);
    EXPECT_TRUE(request.has_value());
    if (!request) return life;
    auto committed = runtime.commit(*request);
    EXPECT_TRUE(committed.has_value()) << "batch " << batch << ": " << committed.error().to_string();
    if (!committed) return life;
    life.versions.push_back(committed->version.get());
    if (auto maintenance = maintenance_after(batch)) {
      auto ran = runtime.maintenance(*maintenance);
      EXPECT_TRUE(ran.has_value()) << "after batch " << batch << ": " << ran.error().to_string();
    }
  }
  life.state = *recorded->state(recorded->operations(), RecordingBackend::Crash::Kill);
  auto closed = runtime.close();
  EXPECT_TRUE(closed.has_value()) << closed.error().to_string();
  return life;
}

core::BranchId branch_of_batch(uint64_t batch) {
  return batch < 2 && batch % kBranches == 2 ? seed_branch() : branch_of(batch);
}

// What an open gives back: per batch, how many of its keys are there.
std::vector<int> present_batches(const StorageRuntime& runtime) {
  std::vector<int> present;
  for (uint64_t batch = 0; batch < kBatches; ++batch) {
    int found = 0;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      const auto value = read_back(runtime, branch_of_batch(batch), batch_key(batch, part));
      if (value && *value == batch_value(batch, part, filler_of(batch))) ++found;
    }
    present.push_back(found);
  }
  return present;
}

// The number of leading commits present, or a text naming what breaks the
// prefix (a commit in part, a commit present after a missing one).
struct Prefix {
  uint64_t whole = 0;
  std::string faults;
};

Prefix prefix_of(const std::vector<int>& present, const std::vector<uint64_t>& versions) {
  Prefix prefix;
  std::optional<uint64_t> first_missing;
  for (uint64_t batch = 0; batch < present.size(); ++batch) {
    const std::string which = " commit " + std::to_string(versions[batch]) + " (batch " + std::to_string(batch) + ")";
    if (present[batch] != 0 && present[batch] != kKeysPerBatch) prefix.faults += which + " is there in part;";
    if (present[batch] == 0) {
      if (!first_missing) first_missing = versions[batch];
    } else if (first_missing) {
      prefix.faults += which + " is there but commit " + std::to_string(*first_missing) + " is not;";
    } else {
      ++prefix.whole;
    }
  }
  return prefix;
}

// The names of the seeded branch's table objects and of the WAL segments, in order.
std::vector<std::string> names_under(const View& view, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& [name, content] : view) {
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

std::string seeded_tables() { return "tables/" + core::to_string(seed_branch()) + "/"; }

void erase_under(View& view, const std::string& prefix) {
  for (const std::string& name : names_under(view, prefix)) view.erase(name);
}

void replace(View& view, const std::string& name, const std::function<void(Buffer&)>& change) {
  Buffer buffer = *view.at(name);
  change(buffer);
  view[name] = std::make_shared<const Buffer>(std::move(buffer));
}

struct DamageCase {
  std::string name;
  std::function<void(View&)> damage;
  // The commits the lossy open gives back: all of them when nothing was lost
  // (and then no cut is reported), none when the first commit's rows lived
  // only in what the damage took, all but the last when a log tail is cut.
  uint64_t given_back = 0;
  bool loses_nothing() const { return name == "no damage"; }
};

std::vector<DamageCase> damage_cases() {
  return {
      {"no damage", [](View&) {}, kBatches},
      {"seeded table manifest removed", [](View& view) { view.erase(seeded_tables() + "manifest"); }, 0},
      {"seeded table manifest and tables removed", [](View& view) { erase_under(view, seeded_tables()); }, 0},
      {"a seeded table object removed",
       [](View& view) {
         for (const std::string& name : names_under(view, seeded_tables())) {
           if (!name.ends_with("/manifest")) {
             view.erase(name);
             return;
           }
         }
       },
       0},
      // Every commit of the checkpoint is in a table or the log as well.
      {"checkpoint snapshot removed", [](View& view) { erase_under(view, "snapshots/"); }, kBatches},
      {"newest WAL segment's bytes overwritten",
       [](View& view) {
         const std::string newest = names_under(view, "wal/").back();
         replace(view, newest, [](Buffer& buffer) {
           for (size_t at = buffer.size() / 3; at < buffer.size() / 3 + 64 && at < buffer.size(); ++at) buffer[at] ^= 0x5a;
         });
       },
       kBatches - 1},
      {"newest WAL segment cut inside a frame",
       [](View& view) {
         const std::string newest = names_under(view, "wal/").back();
         replace(view, newest, [](Buffer& buffer) { buffer.resize(buffer.size() - 7); });
       },
       kBatches - 1},
  };
}

TEST(LossyOpenPrefixTest, ADamagedDirectoryGivesBackAPrefixOfTheCommitOrder) {
  const Life life = live_one_life();
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(life.versions.size(), kBatches);
  ASSERT_FALSE(names_under(life.state, "snapshots/").empty());
  ASSERT_GT(names_under(life.state, seeded_tables()).size(), 1u);

  for (const DamageCase& damage : damage_cases()) {
    SCOPED_TRACE(damage.name);
    View state = life.state;
    damage.damage(state);
    // A strict open refuses the damage, or cuts only a log tail and says so.
    if (auto strict = open_view(state, true)) {
      const Prefix held = prefix_of(present_batches(strict->runtime), life.versions);
      EXPECT_EQ(held.faults, "") << "strict: " << debug_string(strict->report);
      if (held.whole < kBatches) {
        EXPECT_TRUE(strict->report.wal_set_aside.has_value()) << "strict open lost commits without a word";
      }
      auto closed = strict->runtime.close();
      EXPECT_TRUE(closed.has_value()) << closed.error().to_string();
    }
    const auto backend = RecordingBackend::holding(state);
    auto opened = open_durable_over_backend(backend::BackendHandle::shared(backend), options_for(false));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    const StorageOpenReport report = opened->report;
    const Prefix prefix = prefix_of(present_batches(opened->runtime), life.versions);
    EXPECT_EQ(prefix.faults, "") << debug_string(report);
    std::printf("%s: %llu of %llu commits, %s\n", damage.name.c_str(),
                static_cast<unsigned long long>(prefix.whole), static_cast<unsigned long long>(kBatches),
                debug_string(report).c_str());
    EXPECT_EQ(prefix.whole, damage.given_back) << debug_string(report);
    if (damage.loses_nothing()) {
      EXPECT_FALSE(report.lossy_prefix.has_value()) << debug_string(report);
    } else {
      // It says where it stopped: every commit up to there is back, none
      // above, and it counts those above that it held and left out.
      ASSERT_TRUE(report.lossy_prefix.has_value()) << debug_string(report);
      const uint64_t through = report.lossy_prefix->through;
      const auto above = static_cast<uint64_t>(std::count_if(
          life.versions.begin(), life.versions.end(), [&](uint64_t version) { return version > through; }));
      EXPECT_EQ(prefix.whole, kBatches - above) << debug_string(report);
      EXPECT_LE(report.lossy_prefix->commits_dropped, above);
      if (prefix.whole == 0) {
        EXPECT_GT(report.lossy_prefix->commits_dropped, 0u) << debug_string(report);
      }
      EXPECT_EQ(report.recovered_visible_version, core::CommitVersion(through));
    }
    auto closed = opened->runtime.close();
    ASSERT_TRUE(closed.has_value()) << closed.error().to_string();

    // What that open and its close left: a second lossy open gives back no
    // more and no hole; a strict one refuses the damage or holds a prefix.
    const View after = backend->live_view();
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "strict reopen" : "lossy reopen");
      auto again = open_view(after, strict);
      if (!again) {
        EXPECT_TRUE(strict && !damage.loses_nothing()) << again.error().to_string();
        continue;
      }
      const Prefix reopened = prefix_of(present_batches(again->runtime), life.versions);
      EXPECT_EQ(reopened.faults, "") << debug_string(again->report);
      EXPECT_LE(reopened.whole, prefix.whole) << debug_string(again->report);
      if (strict) {
        EXPECT_EQ(reopened.whole, prefix.whole) << "a strict open must not lose more";
      }
      auto reclosed = again->runtime.close();
      EXPECT_TRUE(reclosed.has_value()) << reclosed.error().to_string();
    }
  }
}

}  // namespace lossy_open_prefix_test
}  // namespace morvex::storage::api
