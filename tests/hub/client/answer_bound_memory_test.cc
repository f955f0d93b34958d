// A hub on 127.0.0.1 answering a catalogue request with 512 MiB, through
// the transport the hub commands use (default settings, so the shipped
// 64 MiB bound): the answer is refused naming bound and endpoint, and the
// process's resident memory grows by the bound at most, never by the
// answer's size; with a Content-Length above the bound by next to nothing.
// An answer of exactly the bound is still read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/loopback_http_server.h"
#include "hub/client/client_config.h"
#include "hub/client_transport.h"

namespace morvex::hub {
namespace answer_bound_memory_test {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::ScriptedResponse;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kAnswerBytes = 512 * kMiB;

const std::string kInfo = R"({"protocol_version": "1", "server_implementation": "hub", "server_version": "0.9",
  "hash_algorithm": "blake3", "max_object_size_bytes": 1, "max_manifest_size_bytes": 1,
  "max_dataset_size_bytes": 2, "supported_object_content_types": [], "telemetry_endpoint_enabled": false})";
const std::string kProblem =
    R"({"type":"about:blank","title":"Busy","status":503,"error_code":"MORVEX-API-SERVER-OVERLOADED"})";

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size_pages = 0, resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return resident_pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The most resident memory of the process while it lives: the kernel's
// high-water mark, reset at the start, or where the kernel refuses the
// reset, a sampler thread's.
class PeakResident {
 public:
  PeakResident() : start_(resident_bytes()) {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (clear && high_water_mark() <= start_ + kMiB) return;
    sampled_ = true;
    sampler_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        uint64_t now = resident_bytes();
        for (uint64_t seen = peak_.load(); now > seen && !peak_.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  // Growth over the resident size at the start.
  uint64_t growth() {
    if (sampled_) {
      sampler_.request_stop();
      sampler_.join();
    }
    const uint64_t peak = sampled_ ? std::max(peak_.load(), resident_bytes()) : high_water_mark();
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  static uint64_t high_water_mark() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
      if (word == "VmHWM:") {
        uint64_t kib = 0;
        status >> kib;
        return kib * 1024;
      }
    }
    return 0;
  }

  uint64_t start_;
  bool sampled_ = false;
  std::atomic<uint64_t> peak_{0};
  std::jthread sampler_;
};

ScriptedResponse streamed(uint16_t status, const std::string& body, uint64_t size, bool chunked, bool length) {
  ScriptedResponse r;
  r.status = status;
  r.body = body;
  r.filler_bytes = size - body.size();
  r.chunked = chunked;
  r.add_content_length = length;
  return r;
}

std::string refusal(const std::string& path) {
  return "protocol violation: answer to `" + path + "` is larger than " + std::to_string(client::kMaxAnswerBytes) +
         " bytes, the bound on a hub answer read whole";
}

}  // namespace answer_bound_memory_test

TEST(HubAnswerBoundMemory, A512MiBAnswerIsRefusedWithinTheBoundsMemory) {
  namespace t = answer_bound_memory_test;
  ASSERT_EQ(client::kMaxAnswerBytes, 64 * t::kMiB);
  t::LoopbackHttpServer server;
  auto transport = ClientTransport::create(*core::Url::parse(server.base_url()));
  ASSERT_TRUE(transport.has_value());
  const auto dataset = *protocol::DatasetName::parse("trips");
  struct Case {
    std::string name;
    t::ScriptedResponse response;
    bool info;  // else the ref list
    uint64_t most_growth;
  };
  // Streamed answers are read up to the bound, into a buffer that past its
  // first MiB takes room for the whole bound and never moves: what is held
  // is the bound, plus the runtime's own; an answer read whole would be
  // 512 MiB, twice that for a moment while its buffer grows.
  const uint64_t streamed_growth = client::kMaxAnswerBytes + 16 * t::kMiB;
  const Case cases[] = {
      {"announced", t::streamed(200, t::kInfo, t::kAnswerBytes, false, true), true, 8 * t::kMiB},
      {"chunked", t::streamed(200, t::kInfo, t::kAnswerBytes, true, false), true, streamed_growth},
      {"until close", t::streamed(200, "{", t::kAnswerBytes, false, false), false, streamed_growth},
      {"refused, chunked", t::streamed(503, t::kProblem, t::kAnswerBytes, true, false), false, streamed_growth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.response);
    t::PeakResident peak;
    const auto start = std::chrono::steady_clock::now();
    std::optional<client::ClientError> error;
    if (c.info) {
      if (auto info = (*transport)->info(); !info) error = info.error();
    } else if (auto refs = (*transport)->list_refs(dataset); !refs) {
      error = refs.error();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    const uint64_t growth = peak.growth();
    std::printf("[ answer ] %s: 512 MiB answer %s in %lld ms, resident growth %llu KiB\n", c.name.c_str(),
                error ? "refused" : "read",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                static_cast<unsigned long long>(growth / 1024));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and quarantine make the resident size
    // say nothing about the client's.
    EXPECT_LE(growth, c.most_growth) << "resident growth " << growth / 1024 << " KiB";
#endif
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->to_string(), t::refusal(c.info ? "/v1/info" : "/v1/datasets/trips/refs"));
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Under the sanitizer 64 MiB of blanks take seconds to decode; the bound
// itself is the same there and read at its edge by the unit tests.
TEST(HubAnswerBoundMemory, AnAnswerOfExactlyTheBoundIsRead) {
  namespace t = answer_bound_memory_test;
  t::LoopbackHttpServer server;
  server.enqueue(t::streamed(200, t::kInfo, client::kMaxAnswerBytes, true, false));
  auto transport = ClientTransport::create(*core::Url::parse(server.base_url()));
  ASSERT_TRUE(transport.has_value());
  auto info = (*transport)->info();
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->server_version, "0.9");
}
#endif

}  // namespace morvex::hub
