// Hub protocol workloads, each on one thread:
//   blake3_256mib                 our BLAKE3 over one 256 MiB seeded buffer (ops: MiB hashed)
//   b3sum_one_thread_256mib       `b3sum --num-threads 1` over the same bytes in a file (page cache warm)
//   b3sum_default_threads_256mib  `b3sum` with its default threads over that file
//   manifest_10000_objects        a manifest of 10,000 objects read and validated (ops: manifests)
//   page_200_summaries            a page of 200 dataset summaries read (ops: pages)
// Each prints `NAME ops_per_sec X peak_rss_mb Y`; the b3sum lines are
// skipped (with a note) where b3sum is not installed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "hub/protocol/blake3_hasher.h"
#include "hub/protocol/manifest.h"
#include "hub/protocol/manifest_validation.h"
#include "hub/protocol/pagination_envelope.h"

namespace {

using morvex::bench::BenchClock;

// 256 shifted left by 20 is 268,435,456 bytes. The reports in bench_blake3 pass a literal 256 as
// their MiB count, so a change here must be made there too.
constexpr size_t kHashBytes = size_t{256} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// Runs b3sum over `path`; the digest printed, or empty when it did not run.
std::string run_b3sum(const std::string& flags, const std::string& path, double& seconds) {
  // The path goes to the shell in single quotes, so it must not contain one itself. Discarding
  // stderr keeps the shell's "not found" message out of the results.
  const std::string command = "b3sum --no-names " + flags + " '" + path + "' 2>/dev/null";
  const auto start = BenchClock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  // Room for the 64 hex digits of a default BLAKE3 digest, the newline and the terminator.
  char line[128] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  // pclose waits for the child to exit, so the time taken below covers shell start, hashing and
  // process exit.
  const int status = ::pclose(pipe);
  seconds = morvex::bench::seconds_since(start);
  // `seconds` is already set when this returns empty, so callers must go by the digest and not by
  // the time.
  if (!read || status != 0) return {};
  std::string digest(line);
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  // The prefix puts the digest in the form that bench_blake3 compares with `ours.text()`.
  return "blake3:" + digest;
}

// Hashes the buffer in memory first, then writes the same bytes to a temporary file for b3sum, so
// that the two digests can be compared as well as the two rates.
void bench_blake3() {
  std::vector<uint8_t> bytes(kHashBytes);
  // The fixed seed gives the same bytes on every run.
  std::mt19937_64 rng(72);
  // Fills one 8-byte word per draw. The size is a multiple of 8, so 33,554,432 draws leave no tail
  // unfilled.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = rng();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  const auto start = BenchClock::now();
  const morvex::hub::protocol::Hash ours = morvex::hub::protocol::hash_bytes(bytes);
  const double seconds = morvex::bench::seconds_since(start);
  std::printf("workload blake3_256mib: one buffer of 256 MiB, one thread; ops_per_sec is MiB per second\n");
  morvex::bench::report("blake3_256mib", 256, seconds);

  char path_template[] = "/tmp/hub-protocol-bench-XXXXXX";
  // mkstemp replaces the X's in place, which is why the template is a writable array and is copied
  // into `path` only afterwards.
  const int fd = ::mkstemp(path_template);
  if (fd < 0) {
    std::printf("note: no temporary file for b3sum; its lines are skipped\n");
    return;
  }
  ::close(fd);
  const std::string path = path_template;
  {
    // The inner scope closes the stream, so its buffered bytes are flushed before b3sum opens the
    // file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  double warm = 0;
  run_b3sum("--num-threads 1", path, warm);  // brings the file into the page cache
  const struct {
    const char* name;
    const char* flags;
  } runs[] = {{"b3sum_one_thread_256mib", "--num-threads 1"}, {"b3sum_default_threads_256mib", ""}};
  for (const auto& run : runs) {
    double run_seconds = 0;
    const std::string digest = run_b3sum(run.flags, path, run_seconds);
    if (digest.empty()) {
      std::printf("note: b3sum did not run (scripts/install-deps installs it); %s skipped\n", run.name);
      // Moves on to the next run instead of returning, so the temporary file is still removed
      // below.
      continue;
    }
    // A mismatch only prints a note; the rate is still reported.
    if (digest != ours.text()) std::printf("note: b3sum digest %s differs from ours %s\n", digest.c_str(), ours.text().c_str());
    std::printf("workload %s: the same 256 MiB from a file in the page cache, process start included\n", run.name);
    morvex::bench::report(run.name, 256, run_seconds);
  }
  std::remove(path.c_str());
}

// The totals agree with the entries: 10,000 objects of 1000 bytes each give a total_size_bytes of
// 10,000,000.
std::string manifest_text(size_t objects) {
  std::string text = R"({"manifest_format_version":1,"bundle_hash_algorithm":"blake3","created":"2024-05-01T10:00:00Z",)"
                     R"("engine_compatibility":{"required_engine_version":">=0.3","capability_registry_version":1,)"
                     R"("required_capabilities":["kv","vectors"]},"default_branch":"main",)"
                     R"("branches":[{"name":"main","head_commit":"c1"}],"total_size_bytes":)" +
                     std::to_string(objects * 1000) + R"(,"object_count":)" + std::to_string(objects) + R"(,"objects":[)";
  for (size_t i = 0; i < objects; ++i) {
    if (i) text += ',';
    // Each hash is that of the index written in decimal, so every object has its own hash and
    // path.
    text += R"({"hash":")" + morvex::hub::protocol::hash_bytes(std::to_string(i)).text() + R"(","path":"data/part-)" +
            std::to_string(i) + R"(.bin","size_bytes":1000,"content_type":"application/octet-stream"})";
  }
  return text + "]}";
}

void bench_manifest() {
  // Built before the clock starts, so hashing the object names is not timed.
  const std::string text = manifest_text(10000);
  const int rounds = 30;
  const auto start = BenchClock::now();
  for (int i = 0; i < rounds; ++i) {
    auto manifest = morvex::hub::protocol::Manifest::read(text);
    // Exits instead of reporting a rate for manifests that were rejected.
    if (!manifest || !manifest->validate()) {
      std::fprintf(stderr, "manifest did not read and validate\n");
      std::exit(1);
    }
  }
  std::printf("workload manifest_10000_objects: a %zu-byte manifest read and validated %d times\n", text.size(), rounds);
  morvex::bench::report_since("manifest_10000_objects", rounds, start);
}

void bench_page() {
  // The limit matches the 200 items added below and the count checked after each read; the total
  // describes a larger listing.
  std::string text = R"({"total":100000,"offset":0,"limit":200,"items":[)";
  for (int i = 0; i < 200; ++i) {
    if (i) text += ',';
    text += R"({"name":"dataset-)" + std::to_string(i) +
            R"(","description":"a dataset of trips","size_bytes":123456789,"downloads":42,)"
            R"("primitives":["kv","json","vectors"],"tasks":["retrieval"],"tags":["geo","city"],"license":"mit",)"
            R"("default_branch":"main","last_updated":"2024-05-01T10:00:00.123Z","badge":"community"})";
  }
  text += "]}";
  const int rounds = 500;
  const auto start = BenchClock::now();
  for (int i = 0; i < rounds; ++i) {
    auto page = morvex::hub::protocol::PaginationEnvelope::read(text);
    if (!page || page->items.size() != 200) {
      std::fprintf(stderr, "page did not read\n");
      std::exit(1);
    }
  }
  std::printf("workload page_200_summaries: a %zu-byte page read %d times\n", text.size(), rounds);
  morvex::bench::report_since("page_200_summaries", rounds, start);
}

}  // namespace

// A failed manifest read ends the process with status 1 before the page workload, whereas a
// missing b3sum still leads to status 0.
int main() {
  bench_blake3();
  bench_manifest();
  bench_page();
  return 0;
}
