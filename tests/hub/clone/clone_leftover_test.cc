// An import killed midway (SIGKILL, so nothing of it runs on the way out)
// leaves no database at the destination; the next clone into the same place
// removes the staging directory it left and succeeds, while the staging
// directory of an import still alive beside it (its lock held) survives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/database.h"
#include "fixtures/hub_bundle.h"
#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_temp_dir.h"
#include "hub/client_transport.h"
#include "hub/clone/bundle_import.h"
#include "hub/clone/dataset_clone.h"

namespace morvex::hub::clone {
namespace clone_leftover_test {

namespace fs = std::filesystem;

// A source large enough that its import takes a while: many KV rows in
// batches, beside the usual seeded branch.
morvex::testing::HubBundle large_bundle() {
  auto db = morvex::testing::seeded_hub_source();
  const auto main = engine::branch::BranchName::create("main").value();
  auto kv = db->kv(main, engine::data::kv::ProductSpace::create("places").value()).value();
  for (int batch = 0; batch < 8; ++batch) {
    std::vector<std::pair<engine::data::kv::KvKey, engine::data::kv::KvValue>> pairs;
    for (int i = 0; i < 4000; ++i) {
      pairs.emplace_back(engine::data::kv::KvKey::from_text("bulk-" + std::to_string(batch) + "-" + std::to_string(i)).value(),
                         engine::data::kv::KvValue(600, static_cast<uint8_t>('a' + (i % 26))));
    }
    (void)kv.put_batch(std::move(pairs)).value();
  }
  morvex::testing::HubBundleOptions options;
  options.chunk_bytes = 1 << 20;
  return morvex::testing::build_hub_bundle(*db, options);
}

std::vector<fs::path> staging_dirs(const fs::path& parent) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.path().filename().string().starts_with(kStagingPrefix)) found.push_back(entry.path());
  }
  return found;
}

TEST(CloneLeftoverTest, AKilledImportsStagingIsRemovedByTheNextClone) {
  morvex::testing::ScopedTempDir dir;
  const fs::path dest = dir / "clone";
  const auto bundle = large_bundle();  // its source is closed again: no engine threads at the fork
  const auto fetched = bundle.fetched();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto imported = import_bundle(dest, bundle.manifest, fetched);
    ::_exit(imported ? 0 : 1);
  }
  // Kill it once the engine has started writing in its staging directory.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool writing = false;
  while (!writing && std::chrono::steady_clock::now() < deadline && !fs::exists(dest)) {
    for (const auto& staging : staging_dirs(dir.path())) {
      std::error_code ec;
      if (!fs::is_empty(staging, ec) && !ec) writing = true;
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(writing) << "the import ended before it could be killed";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(dest));
  const auto left = staging_dirs(dir.path());
  ASSERT_EQ(left.size(), 1u);

  // A live import's directory: this process holds its lock.
  const fs::path live = dir / (std::string(kStagingPrefix) + "live42");
  fs::create_directory(live);
  const int live_fd = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live_fd, 0);
  ASSERT_EQ(::flock(live_fd, LOCK_EX | LOCK_NB), 0);

  morvex::testing::LoopbackHttpServer server(
      [&](const morvex::testing::RecordedRequest& r) { return bundle.answer(r); });
  auto transport = ClientTransport::create(*core::Url::parse(server.base_url())).value();
  const CloneRequest request{*protocol::DatasetName::parse("trips"), dest, std::nullopt};
  auto outcome = clone_dataset(*transport, request, [](CloneProgress) {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(staging_dirs(dir.path()), std::vector<fs::path>{live});
  ::close(live_fd);
  auto db = engine::api::Database::open_local(dest.string(), {}).value();
  EXPECT_FALSE(db->created());
  EXPECT_TRUE(db->remote_origin().value().has_value());
}

}  // namespace clone_leftover_test
}  // namespace morvex::hub::clone
