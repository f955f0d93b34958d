// A directory a kill left early in a database's life: the first checkpoint
// published above a flush watermark that another branch's tables carry,
// while the seeded branch had never flushed. Earlier releases refused it on
// every strict open though it holds every commit; it must open strictly with
// all of them, and agree with a lossy open, which replays the whole log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace {

// The writer that left the state put its rows in this space: for commit t on
// some branch, rows r/<t>/<i> for i below k, each saying "t=<t> i=<i> k=<k>".
constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kCommits = 51;

using Rows = std::map<std::tuple<std::string, std::string, uint64_t>, std::string>;

Rows all_rows(const StorageRuntime& runtime) {
  Rows rows;
  auto branches = runtime.list_branches(false);
  EXPECT_TRUE(branches.has_value()) << branches.error().to_string();
  if (!branches) return rows;
  for (const auto& branch : *branches) {
    PrefixScanReadRequest request;
    request.storage_space = StorageSpaceBytes{kSpace};
    request.branch_id = branch.branch_id;
    auto scanned = runtime.scan_prefix(request);
    EXPECT_TRUE(scanned.has_value()) << scanned.error().to_string();
    if (!scanned) continue;
    for (const auto& row : scanned->rows) {
      rows[{core::to_string(branch.branch_id), std::string(row.key.begin(), row.key.end()),
            row.commit_version.get()}] = row.value ? std::string(row.value->begin(), row.value->end()) : "";
    }
  }
  return rows;
}

// The number after `name=` in a row's text.
uint64_t field(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + "=");
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + name.size() + 1, nullptr, 10);
}

TEST(YoungCheckpointRecoveryTest, KeptStateOpensStrictlyWithEveryCommit) {
  morvex::testing::ScopedTempDir dir;
  const std::string unpack = std::string("tar xzf '") + MORVEX_TEST_DATA_DIR +
                             "/crash-states/young-checkpoint-refused.tar.gz' -C '" + dir.path().string() + "'";
  ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
  StorageOpenOptions options = testing::valid_options(StorageOpenMode::DurableLocalAlways);

  Rows strict_rows;
  {
    auto strict = open_durable_local_owned_with_options(dir.path().string(), options);
    ASSERT_TRUE(strict.has_value()) << strict.error().to_string();
    EXPECT_EQ(strict->report.recovery_health_state, 0) << debug_string(strict->report);
    EXPECT_EQ(strict->report.recovered_visible_version, core::CommitVersion(kCommits));
    strict_rows = all_rows(strict->runtime);
  }

  // Every commit is there whole, on the branch that made it.
  std::map<uint64_t, std::map<std::string, uint64_t>> parts;  // commit -> branch -> rows found
  for (const auto& [key, value] : strict_rows) {
    const auto& [branch, name, version] = key;
    if (!name.starts_with("r/")) continue;
    EXPECT_EQ(field(value, "t"), version) << name;
    ++parts[version][branch];
  }
  for (uint64_t t = 1; t <= kCommits; ++t) {
    SCOPED_TRACE("commit " + std::to_string(t));
    ASSERT_EQ(parts[t].size(), 1u) << "the commit's rows are on one branch";
    const auto& [branch, found] = *parts[t].begin();
    const auto first = strict_rows.find({branch, "r/" + std::string(16 - std::to_string(t).size(), '0') +
                                                    std::to_string(t) + "/0", t});
    ASSERT_NE(first, strict_rows.end());
    EXPECT_EQ(found, field(first->second, "k"));
  }

  // A lossy open replays the whole log instead of resting on the checkpoint,
  // and finds the same rows.
  options.strict_recovery = false;
  auto lossy = open_durable_local_owned_with_options(dir.path().string(), options);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  EXPECT_EQ(all_rows(lossy->runtime), strict_rows);
}

}  // namespace
}  // namespace morvex::storage::api
