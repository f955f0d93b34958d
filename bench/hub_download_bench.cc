// Object downloads from a hub on 127.0.0.1, as a clone fetches them: 64
// objects of 4 MiB (256 MiB), one after another, through the transport with
// its default settings (pooled connection, 30 s time-out, jittered retry
// policy). Beside it in the same run: a plain libcurl download of the same
// objects over one reused easy handle into a growing buffer, and the
// transport again with every object's body cut once halfway (each object then
// costs one backoff wait and one ranged request). The server is the scripted
// loopback server of the tests, the same for all three.
//
// Each line: `NAME ops_per_sec X peak_rss_mb Y`, X in MB/s (MiB per second);
// the first two run twice, alternating.
#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fixtures/loopback_http_server.h"
#include "hub/client_transport.h"
#include "hub/protocol/blake3_hasher.h"

namespace {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

constexpr size_t kObjects = 64;
constexpr size_t kObjectBytes = 4u << 20;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report(const char* name, size_t bytes, std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("%s ops_per_sec %.1f peak_rss_mb %.1f\n", name, static_cast<double>(bytes) / (1u << 20) / seconds,
              peak_rss_mb());
}

size_t on_curl_body(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), data, data + size * count);
  return size * count;
}

}  // namespace

int main() {
  std::vector<std::string> bodies(kObjects);
  std::vector<std::string> paths(kObjects);
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i < kObjects; ++i) {
    bodies[i].resize(kObjectBytes);
    for (size_t j = 0; j < kObjectBytes; j += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(bodies[i].data() + j, &state, 8);
    }
    paths[i] = "/v1/objects/" + morvex::hub::protocol::hash_bytes(std::string_view(bodies[i])).text();
  }

  std::atomic<bool> cut_once{false};
  std::mutex cut_mutex;
  std::set<size_t> already_cut;
  LoopbackHttpServer server([&](const RecordedRequest& request) {
    ScriptedResponse answer;
    size_t index = kObjects;
    for (size_t i = 0; i < kObjects; ++i) {
      if (request.target == paths[i]) index = i;
    }
    if (index == kObjects) {
      answer.status = 404;
      return answer;
    }
    if (auto range = request.header("Range")) {
      const size_t from = std::stoul(range->substr(6));
      answer.status = 206;
      answer.body = bodies[index].substr(from);
      return answer;
    }
    answer.body = bodies[index];
    if (cut_once.load()) {
      std::lock_guard lock(cut_mutex);
      if (already_cut.insert(index).second) answer.cut_after = kObjectBytes / 2;
    }
    return answer;
  });

  std::printf("workload: %zu objects of %zu bytes from 127.0.0.1, fetched one after another\n", kObjects,
              kObjectBytes);

  auto transport = morvex::hub::ClientTransport::create(*morvex::core::Url::parse(server.base_url()));
  if (!transport) {
    std::fprintf(stderr, "%s\n", transport.error().to_string().c_str());
    return 1;
  }

  // The plain libcurl peer.
  auto plain_libcurl = [&]() -> bool {
    CURL* easy = curl_easy_init();
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kObjects; ++i) {
      std::vector<uint8_t> body;
      const std::string url = server.base_url() + paths[i];
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_curl_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(easy) != CURLE_OK || body.size() != kObjectBytes) {
        std::fprintf(stderr, "plain libcurl download %zu failed\n", i);
        return false;
      }
      bytes += body.size();
    }
    report("plain_libcurl_download_mb_per_sec", bytes, std::chrono::steady_clock::now() - start);
    curl_easy_cleanup(easy);
    return true;
  };

  auto through_transport = [&](bool cut) -> bool {
    cut_once.store(cut);
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kObjects; ++i) {
      auto hash = morvex::hub::protocol::Hash::parse(paths[i].substr(std::string("/v1/objects/").size()));
      auto body = (*transport)->get_object(*hash, kObjectBytes);
      if (!body || body->size() != kObjectBytes) {
        std::fprintf(stderr, "download %zu failed: %s\n", i, body ? "short body" : body.error().to_string().c_str());
        return false;
      }
      bytes += body->size();
    }
    report(cut ? "hub_download_cut_halfway_mb_per_sec" : "hub_download_mb_per_sec", bytes,
           std::chrono::steady_clock::now() - start);
    return true;
  };

  // Alternating rounds, so neither side has the warm caches to itself.
  for (int round = 0; round < 2; ++round) {
    if (!plain_libcurl() || !through_transport(false)) return 1;
  }
  if (!through_transport(true)) return 1;
  return 0;
}
