// A dataset clone from a hub on 127.0.0.1, as users run it: a 256 MiB bundle
// (one branch whose KV section is cut into 64 chunk objects of 4 MiB, plus the
// control file) cloned into a new durable database through the transport's
// default settings. Reported: the download phase (Resolved to Importing),
// the import phase (Importing to Done: hash checks, the engine build, the
// reopen, the rename and the origin record) and the whole clone; beside it in
// the same run a plain libcurl download of the same objects over one reused
// handle, and the clone's download phase again with every object's body cut
// once halfway (each object then costs one backoff wait and a ranged request).
//
// With `--write-bundle DIR` it writes the same bundle to DIR by endpoint path
// (for a hub served by another program, as bench/python_hub.py does) and ends.
//
// Each line: `NAME ops_per_sec X peak_rss_mb Y`, X in MB/s (MiB per second
// of bundle bytes). Peak RSS is the process's: it includes the served copy
// of the bundle (256 MiB) besides the clone's own in-memory objects.
#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench_temp_dir.h"
#include "fixtures/hub_bundle.h"
#include "fixtures/loopback_http_server.h"
#include "core/structured_log.h"
#include "hub/client_transport.h"
#include "hub/clone/dataset_clone.h"

namespace {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunkBytes = 4u << 20;
constexpr size_t kRows = 64 * 1024;
constexpr size_t kValueBytes = 4067;  // with its key and framing, 64 chunks of at most 4 MiB
constexpr size_t kBatch = 4000;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report(const char* name, uint64_t bytes, Clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("%s ops_per_sec %.1f peak_rss_mb %.1f\n", name, static_cast<double>(bytes) / (1u << 20) / seconds,
              peak_rss_mb());
  std::fflush(stdout);
}

size_t on_curl_body(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), data, data + size * count);
  return size * count;
}

morvex::testing::HubBundle make_bundle() {
  auto db = morvex::engine::api::Database::open_cache({}).value();
  const auto main = morvex::engine::branch::BranchName::create("main").value();
  if (!db->require_branch(main)) (void)db->branches().value().create(main).value();
  const auto space = morvex::engine::data::kv::ProductSpace::create("rows").value();
  (void)db->spaces(main).value().create(space).value();
  auto kv = db->kv(main, space).value();
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (size_t done = 0; done < kRows; done += kBatch) {
    std::vector<std::pair<morvex::engine::data::kv::KvKey, morvex::engine::data::kv::KvValue>> pairs;
    for (size_t i = done; i < std::min(kRows, done + kBatch); ++i) {
      morvex::engine::data::kv::KvValue value(kValueBytes);
      for (size_t j = 0; j + 8 <= kValueBytes; j += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(value.data() + j, &state, 8);
      }
      pairs.emplace_back(morvex::engine::data::kv::KvKey::from_text("row-" + std::to_string(i)).value(),
                         std::move(value));
    }
    (void)kv.put_batch(std::move(pairs)).value();
  }
  morvex::testing::HubBundleOptions options;
  options.branches = {"main"};
  options.chunk_bytes = kChunkBytes;
  return morvex::testing::build_hub_bundle(*db, options);
}

}  // namespace

int main(int argc, char** argv) {
  const auto bundle = make_bundle();
  if (argc == 3 && std::string_view(argv[1]) == "--write-bundle") {
    bundle.write_to(argv[2]);
    std::printf("%s\n%s\n%s\n", bundle.options.dataset.c_str(), bundle.options.default_branch.c_str(),
                bundle.manifest_hash.text().c_str());
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: hub_clone_bench [--write-bundle DIR]\n");
    return 2;
  }
  std::printf("workload: clone of %zu objects, %.1f MiB, from 127.0.0.1, one after another\n",
              bundle.objects.size(), static_cast<double>(bundle.total_bytes()) / (1u << 20));

  std::atomic<bool> cut{false};
  std::mutex cut_mutex;
  std::set<std::string> already_cut;
  LoopbackHttpServer server([&](const RecordedRequest& request) {
    auto answer = bundle.answer(request);
    if (cut.load() && request.target.starts_with("/v1/objects/") && !request.header("Range")) {
      std::lock_guard lock(cut_mutex);
      if (already_cut.insert(request.target).second) answer.cut_after = answer.body.size() / 2;
    }
    return answer;
  });

  auto plain_libcurl = [&]() -> bool {
    CURL* easy = curl_easy_init();
    uint64_t bytes = 0;
    const auto start = Clock::now();
    for (const auto& object : bundle.objects) {
      std::vector<uint8_t> body;
      const std::string url = server.base_url() + "/v1/objects/" + object.hash.text();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_curl_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(easy) != CURLE_OK || body.size() != object.body.size()) {
        std::fprintf(stderr, "plain libcurl download failed\n");
        return false;
      }
      bytes += body.size();
    }
    report("plain_libcurl_download_mb_per_sec", bytes, Clock::now() - start);
    curl_easy_cleanup(easy);
    return true;
  };

  // The cut run's resume warnings (one per object) are counted, not printed.
  std::atomic<size_t> warnings{0};
  morvex::core::set_log_sink([&](const morvex::core::LogEvent&) { warnings.fetch_add(1); });
  morvex::bench::BenchTempDir dir;
  auto clone_once = [&](bool cut_bodies, int round) -> bool {
    cut.store(cut_bodies);
    warnings.store(0);
    {
      std::lock_guard lock(cut_mutex);
      already_cut.clear();
    }
    auto transport = morvex::hub::ClientTransport::create(*morvex::core::Url::parse(server.base_url()));
    if (!transport) return false;
    const auto dest = std::filesystem::path(dir.path()) / ("clone-" + std::to_string(round));
    const morvex::hub::clone::CloneRequest request{*morvex::hub::protocol::DatasetName::parse("trips"), dest,
                                                   std::nullopt};
    Clock::time_point resolved, importing, done;
    const auto start = Clock::now();
    auto outcome = morvex::hub::clone::clone_dataset(**transport, request, [&](morvex::hub::clone::CloneProgress p) {
      if (std::holds_alternative<morvex::hub::clone::Resolved>(p)) resolved = Clock::now();
      if (std::holds_alternative<morvex::hub::clone::Importing>(p)) importing = Clock::now();
      if (std::holds_alternative<morvex::hub::clone::Done>(p)) done = Clock::now();
    });
    const auto end = Clock::now();
    if (!outcome) {
      std::fprintf(stderr, "clone failed: %s\n", outcome.error().to_string().c_str());
      return false;
    }
    if (cut_bodies) {
      report("hub_clone_download_cut_halfway_mb_per_sec", bundle.total_bytes(), importing - resolved);
    } else {
      report("hub_clone_download_mb_per_sec", bundle.total_bytes(), importing - resolved);
      report("hub_clone_import_mb_per_sec", bundle.total_bytes(), done - importing);
      report("hub_clone_total_mb_per_sec", bundle.total_bytes(), end - start);
    }
    if (cut_bodies) std::printf("resume warnings: %zu\n", warnings.load());
    std::filesystem::remove_all(dest);
    return true;
  };

  // Alternating rounds, so neither side has the warm caches to itself.
  for (int round = 0; round < 2; ++round) {
    if (!plain_libcurl() || !clone_once(false, round)) return 1;
  }
  const bool cut_ok = clone_once(true, 2);
  morvex::core::set_log_sink(nullptr);
  return cut_ok ? 0 : 1;
}
