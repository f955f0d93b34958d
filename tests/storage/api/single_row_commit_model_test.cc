// The single-row commit path checked against a plain model of the history, in
// an in-memory runtime and in a durable one (real temp dir): seeded single-row
// commits mixed with batches, deletes and rewrites of few keys, read back by
// point reads and by whole-space scans (which show deletions as tombstones) at
// several versions (the memtable's rows keep their keys in place of copies),
// and for the durable runtime again after a reopen. A batch refused for
// repeating a key leaves nothing behind.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "fixtures/key_history.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace single_row_commit_model_test {

using commit::CommitRequest;
using commit::CommitDelete;
using commit::CommitMutation;
using commit::CommitOptions;
using commit::CommitPut;

constexpr uint8_t kSpace = 0x21;

core::BranchId main_branch() {
  core::BranchId::Bytes bytes{};
  bytes.fill(0x01);
  return core::BranchId(bytes);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

using History = morvex::testing::KeyHistory;


// Seeded commits: mostly one row, every sixth a batch of up to six rows; a
// quarter of the rows delete; 40 keys, so most writes rewrite a key.
uint64_t fill(StorageRuntime& runtime, History& history, uint64_t seed, int commits) {
  std::mt19937_64 random(seed);
  uint64_t last = 0;
  for (int i = 0; i < commits; ++i) {
    const size_t rows = i % 6 == 5 ? 2 + random() % 5 : 1;
    std::vector<CommitMutation> mutations;
    std::map<std::string, std::optional<std::string>> writes;
    for (size_t r = 0; r < rows; ++r) {
      const std::string key = "k" + std::to_string(random() % 40);
      if (writes.contains(key)) continue;
      if (random() % 4 == 0) {
        mutations.push_back(CommitDelete{StorageSpaceId(kSpace), bytes_of(key)});
        writes[key] = std::nullopt;
      } else {
        const std::string value = key + "#" + std::to_string(i) + std::string(random() % 64, 'x');
        mutations.push_back(CommitPut{StorageSpaceId(kSpace), bytes_of(key), bytes_of(value), std::nullopt});
        writes[key] = value;
      }
    }
    auto batch = CommitRequest::create(main_branch(), std::move(mutations), CommitOptions{});
    EXPECT_TRUE(batch.has_value());
    auto summary = runtime.commit(*batch);
    EXPECT_TRUE(summary.has_value()) << summary.error().to_string();
    if (!summary) return last;
    EXPECT_GT(summary->version.get(), last);
    last = summary->version.get();
    for (auto& [key, value] : writes) history[key][last] = value;
  }
  return last;
}

// Point reads of every key and one whole-space scan, at every `stride`-th version and at the newest.
void expect_reads_match(const StorageRuntime& runtime, const History& history, uint64_t last, uint64_t stride,
                        const std::string& when) {
  for (uint64_t version = 1; version <= last + stride; version += stride) {
    const uint64_t at = std::min(version, last);
    const auto bound = StorageReadBound::version(core::CommitVersion(at));
    // Every key written at or below the bound, with its value then (none: deleted).
    std::map<std::string, std::optional<std::string>> newest;
    for (const auto& [key, writes] : history) {
      auto read = runtime.read_point(PointReadRequest{bound, {kSpace}, bytes_of(key), main_branch()});
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      std::optional<std::string> got;
      if (read->has_value() && (*read)->value) got = text_of(*(*read)->value);
      const std::optional<std::string> expected = morvex::testing::value_at(history, key, at);
      ASSERT_EQ(got, expected) << when << ": key " << key << " at version " << at;
      if (writes.begin()->first <= at) newest[key] = expected;
    }
    auto scanned =
        runtime.scan_prefix(PrefixScanReadRequest{std::nullopt, std::nullopt, bound, {kSpace}, {}, main_branch()});
    ASSERT_TRUE(scanned.has_value()) << scanned.error().to_string();
    // The scan gives each key's newest version under the bound, a deletion as a tombstone.
    std::map<std::string, std::optional<std::string>> seen;
    std::string previous;
    for (const StorageReadRow& row : scanned->rows) {
      const std::string key = text_of(row.key);
      ASSERT_TRUE(seen.empty() || previous < key) << when << ": scan out of order at " << key;
      ASSERT_EQ(row.is_tombstone, !row.value.has_value()) << when << ": key " << key;
      previous = key;
      seen[key] = row.value ? std::optional(text_of(*row.value)) : std::nullopt;
    }
    ASSERT_EQ(seen, newest) << when << ": scan at version " << at;
  }
}

TEST(SingleRowCommitModelTest, SeededCommitsReadBackAsTheModelSaysInMemoryAndDurableAcrossAReopen) {
  const struct {
    StorageOpenMode mode;
    uint64_t seed;
  } cases[] = {{StorageOpenMode::Cache, 11}, {StorageOpenMode::DurableLocalStandard, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    morvex::testing::ScopedTempDir dir;
    const std::string path = dir.path().string();
    const bool durable = c.mode != StorageOpenMode::Cache;
    History history;
    uint64_t last = 0;
    {
      auto opened = durable ? open_durable_local_owned_with_options(path, testing::valid_options(c.mode))
                            : StorageRuntime::open(testing::valid_options(c.mode));
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      StorageRuntime& runtime = opened->runtime;
      last = fill(runtime, history, c.seed, 360);
      ASSERT_GT(last, 0u);

      // A batch repeating a key is refused whole; the next commit still reads as the model says.
      std::vector<CommitMutation> repeated = {
          CommitPut{StorageSpaceId(kSpace), bytes_of("k1"), bytes_of("never"), std::nullopt},
          CommitDelete{StorageSpaceId(kSpace), bytes_of("k1")}};
      EXPECT_FALSE(CommitRequest::create(main_branch(), std::move(repeated), CommitOptions{}).has_value());

      expect_reads_match(runtime, history, last, 29, "open");
      if (durable) {
        ASSERT_TRUE(runtime.close().has_value());
      }
    }
    if (!durable) continue;
    auto reopened = open_durable_local_owned_with_options(path, testing::valid_options(c.mode));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    expect_reads_match(reopened->runtime, history, last, 29, "reopened");
  }
}

}  // namespace single_row_commit_model_test
}  // namespace morvex::storage::api
