// Range, prefix and streamed reads of a durable runtime against a plain model
// of every committed version, on seeded random data spread over the active
// memtable, level-0 tables and deeper levels: deletion markers, one key
// rewritten many times with values large enough that its versions span data
// blocks and tables, user keys holding 0x00 and 0xFF bytes, bounded ranges,
// limits, seeks from every key, reads as of earlier versions and a fork that
// reads its parent's tables as inherited layers; with table blocks stored
// plain and compressed.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/maintain_until_done.h"
#include "storage/api/storage_branch_action.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace storage_runtime_scan_model_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kSpace = 0x20;

// (key, value or none for a deletion marker, commit version)
using Row = std::tuple<Bytes, std::optional<Bytes>, uint64_t>;

// Every committed version of every key, newest last.
class Model {
 public:
  void record(const Bytes& key, std::optional<Bytes> value, uint64_t version) {
    versions_[key].emplace_back(version, std::move(value));
  }
  // What a read at `version` (none: the newest) returns for [start, end), tombstones included.
  std::vector<Row> read(std::optional<uint64_t> version, const std::optional<Bytes>& start,
                        const std::optional<Bytes>& end, const Bytes& prefix = {}) const {
    std::vector<Row> out;
    for (const auto& [key, history] : versions_) {
      if ((start && key < *start) || (end && !(key < *end))) continue;
      if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) continue;
      for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (version && it->first > *version) continue;
        out.emplace_back(key, it->second, it->first);
        break;
      }
    }
    return out;
  }
  std::vector<Bytes> keys() const {
    std::vector<Bytes> out;
    for (const auto& entry : versions_) out.push_back(entry.first);
    return out;
  }

 private:
  std::map<Bytes, std::vector<std::pair<uint64_t, std::optional<Bytes>>>> versions_;
};

std::vector<Row> rows_of(const ScanReadOutcome& outcome) {
  std::vector<Row> out;
  for (const StorageReadRow& row : outcome.rows) {
    EXPECT_EQ(row.is_tombstone, !row.value.has_value());
    out.emplace_back(row.key, row.value, row.commit_version.get());
  }
  return out;
}

std::vector<Row> first(std::vector<Row> rows, std::optional<uint64_t> limit) {
  if (limit && rows.size() > *limit) rows.resize(*limit);
  return rows;
}

// (seed, whether table blocks are compressed): compressed blocks are read from
// their decoded form in the block cache, plain ones from their cached frames.
class ScanModelTest : public ::testing::TestWithParam<std::tuple<uint64_t, bool>> {
 protected:
  void SetUp() override {
    StorageOpenOptions options = testing::valid_options(StorageOpenMode::DurableLocalStandard);
    options.data_block_bytes = StorageOpenOptions::kMinDataBlockBytes;
    options.compress_table_blocks = std::get<1>(GetParam());
    auto opened = open_durable_local_owned_with_options(dir.path().string() + "/db", options);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened->runtime));
  }

  Bytes random_key() {
    // A small key space so keys meet again across phases; some keys hold 0x00 or 0xFF bytes.
    const uint32_t n = random() % 160;
    Bytes key{'k', static_cast<uint8_t>('a' + n / 26), static_cast<uint8_t>('a' + n % 26)};
    if (n % 11 == 0) key.push_back(0x00);
    if (n % 13 == 0) key.push_back(0xFF);
    if (n % 17 == 0) key.insert(key.begin() + 1, 0x00);
    return key;
  }
  Bytes random_value(size_t most) {
    Bytes value(1 + random() % most);
    for (auto& b : value) b = static_cast<uint8_t>(random());
    return value;
  }

  // One commit of a few puts and deletions of distinct keys; returns its version.
  uint64_t commit(std::vector<std::pair<Bytes, std::optional<Bytes>>> writes) {
    std::vector<commit::CommitMutation> mutations;
    for (const auto& [key, value] : writes) {
      if (value) {
        mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), key, *value, std::nullopt});
      } else {
        mutations.push_back(commit::CommitDelete{StorageSpaceId(kSpace), key});
      }
    }
    auto batch = commit::CommitRequest::create(branch, std::move(mutations), commit::CommitOptions{});
    EXPECT_TRUE(batch.has_value());
    auto committed = runtime->commit(*batch);
    EXPECT_TRUE(committed.has_value()) << committed.error().to_string();
    const uint64_t version = committed->version.get();
    for (auto& [key, value] : writes) model.record(key, std::move(value), version);
    return version;
  }

  void random_commits(int count) {
    for (int i = 0; i < count; ++i) {
      std::map<Bytes, std::optional<Bytes>> writes;
      const int n = 1 + static_cast<int>(random() % 4);
      for (int w = 0; w < n; ++w) {
        const bool erase = random() % 5 == 0;
        writes[random_key()] = erase ? std::nullopt : std::optional(random_value(400));
      }
      commit({writes.begin(), writes.end()});
    }
    // One key rewritten with large values: its versions fill several blocks of one table.
    for (int i = 0; i < 12; ++i) commit({{hot, random_value(900)}});
  }

  void maintain(StorageMaintenanceKind kind) { testing::maintain_until_done(*runtime, branch, kind); }

  ScanReadRequest range(std::optional<uint64_t> limit, std::optional<uint64_t> version, std::optional<Bytes> start,
                        std::optional<Bytes> end) const {
    auto scan_range = ScanRange::create(std::move(start), std::move(end));
    EXPECT_TRUE(scan_range.has_value());
    std::optional<StorageReadBound> bound;
    if (version) bound = StorageReadBound::version(core::CommitVersion(*version));
    return ScanReadRequest{limit, bound, {kSpace}, *scan_range, branch};
  }

  // The collected and the streamed read of `request` against the model.
  void expect_range(const ScanReadRequest& request, std::optional<uint64_t> version) {
    const auto expected = first(model.read(version, request.range.start(), request.range.end()), request.limit);
    auto collected = runtime->scan_range(request);
    ASSERT_TRUE(collected.has_value()) << collected.error().to_string();
    EXPECT_EQ(rows_of(*collected), expected);
    std::vector<Row> streamed;
    auto each = runtime->scan_range_each(request, [&](const StorageReadRowRef& row) {
      EXPECT_EQ(row.is_tombstone, row.value.empty());
      streamed.emplace_back(Bytes(row.key.begin(), row.key.end()),
                            row.is_tombstone ? std::nullopt : std::optional(Bytes(row.value.begin(), row.value.end())),
                            row.commit_version.get());
      return true;
    });
    ASSERT_TRUE(each.has_value()) << each.error().to_string();
    EXPECT_EQ(streamed, expected);
  }

  // Reads at the newest version and at every earlier checkpoint, over whole, bounded and
  // open-ended ranges, with and without limits, prefix reads and a short seek from every key.
  void expect_every_read(const std::vector<uint64_t>& checkpoints) {
    std::vector<std::optional<uint64_t>> versions{std::nullopt};
    for (uint64_t v : checkpoints) versions.emplace_back(v);
    const std::vector<Bytes> keys = model.keys();
    for (const auto& version : versions) {
      for (const std::optional<uint64_t> limit : {std::optional<uint64_t>(), std::optional<uint64_t>(1),
                                                   std::optional<uint64_t>(7)}) {
        SCOPED_TRACE(::testing::Message() << "version " << version.value_or(0) << " limit " << limit.value_or(0));
        expect_range(range(limit, version, std::nullopt, std::nullopt), version);
        for (int i = 0; i < 3; ++i) {
          Bytes a = keys[random() % keys.size()], b = random_key();
          if (a == b) continue;
          if (b < a) std::swap(a, b);
          expect_range(range(limit, version, a, b), version);
          expect_range(range(limit, version, a, std::nullopt), version);
        }
        const Bytes prefix{'k', static_cast<uint8_t>('a' + random() % 7)};
        auto prefixed = runtime->scan_prefix(
            PrefixScanReadRequest{limit, std::nullopt,
                                  version ? std::optional(StorageReadBound::version(core::CommitVersion(*version)))
                                          : std::nullopt,
                                  {kSpace}, prefix, branch});
        ASSERT_TRUE(prefixed.has_value()) << prefixed.error().to_string();
        EXPECT_EQ(rows_of(*prefixed), first(model.read(version, std::nullopt, std::nullopt, prefix), limit));
      }
    }
    for (const Bytes& key : keys) expect_range(range(3, std::nullopt, key, std::nullopt), std::nullopt);
  }

  morvex::testing::ScopedTempDir dir;
  std::optional<StorageRuntime> runtime;
  // The branch written and read: the seeded one, or a fork of it.
  core::BranchId branch = lifecycle::StorageSeededBranch::default_branch_id();
  Model model;
  std::mt19937_64 random{std::get<0>(GetParam())};
  const Bytes hot{'k', 'c', 'c'};
};

TEST_P(ScanModelTest, ReadsAgreeWithTheModelAcrossMemtableLevelZeroAndDeeperLevels) {
  std::vector<uint64_t> checkpoints;
  random_commits(120);
  checkpoints.push_back(commit({{random_key(), std::nullopt}}));
  maintain(StorageMaintenanceKind::Flush);
  maintain(StorageMaintenanceKind::Compaction);
  random_commits(80);
  checkpoints.push_back(commit({{hot, std::nullopt}}));
  maintain(StorageMaintenanceKind::Flush);
  random_commits(60);
  maintain(StorageMaintenanceKind::Flush);
  random_commits(40);  // stays in the active memtable
  expect_every_read(checkpoints);

  // Everything pushed down, then read again: the same answers from the deeper levels alone.
  maintain(StorageMaintenanceKind::Flush);
  maintain(StorageMaintenanceKind::Compaction);
  expect_every_read(checkpoints);
}

TEST_P(ScanModelTest, AForkReadsItsParentsTablesThroughInheritedLayers) {
  random_commits(80);
  maintain(StorageMaintenanceKind::Flush);
  maintain(StorageMaintenanceKind::Compaction);
  random_commits(30);
  maintain(StorageMaintenanceKind::Flush);
  core::BranchId::Bytes child_bytes{};
  child_bytes.fill(0x33);
  const core::BranchId child(child_bytes);
  auto forked = runtime->branch({std::nullopt, StorageBranchAction::fork(branch), child});
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  // The model goes on as the child's: every parent row up to the fork, then the child's own.
  branch = child;
  random_commits(40);
  maintain(StorageMaintenanceKind::Flush);
  random_commits(20);
  expect_every_read({});
}

TEST_P(ScanModelTest, StreamedReadStopsWhenTheVisitorDeclines) {
  random_commits(30);
  maintain(StorageMaintenanceKind::Flush);
  random_commits(10);
  const auto expected = model.read(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_GT(expected.size(), 5u);
  std::vector<Bytes> seen;
  auto each = runtime->scan_range_each(range(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                                       [&](const StorageReadRowRef& row) {
                                         seen.emplace_back(row.key.begin(), row.key.end());
                                         return seen.size() < 5;
                                       });
  ASSERT_TRUE(each.has_value()) << each.error().to_string();
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::get<0>(expected[i]));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScanModelTest, ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Bool()));

}  // namespace
}  // namespace storage_runtime_scan_model_test
}  // namespace morvex::storage::api
