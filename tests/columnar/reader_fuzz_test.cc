// The three readers fed damaged copies of valid files: each returns a table
// or an error, never a crash or an out-of-bounds read (run under the
// sanitizers). Bounded and seeded, so a failure reproduces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "columnar/csv_reader.h"
#include "columnar/file_io.h"
#include "columnar/jsonl_reader.h"
#include "columnar/parquet/parquet_reader.h"
#include "fixtures/codec_fuzz.h"
#include "fixtures/js_peers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::columnar_fuzz_test {

constexpr int kRounds = 400;

template <class Read>
void mutation_loop(const std::string& seed, uint64_t rng_seed, Read&& read) {
  std::mt19937_64 rng(rng_seed);
  size_t accepted = 0;
  for (int round = 0; round < kRounds; ++round) {
    storage::format::Bytes bytes(seed.begin(), seed.end());
    testing::mutate(bytes, rng);
    std::string text(bytes.begin(), bytes.end());
    if (read(text)) ++accepted;
  }
  // Some mutations keep a readable file; all of them must have returned.
  SUCCEED() << accepted << " of " << kRounds << " damaged copies still read";
}

TEST(ReaderFuzz, CsvSurvivesDamagedFiles) {
  std::string seed = "key,value,n,w\n\"a,b\",x,1,1.5\nc,\"q\"\"\",2,\n,,3,2.0\nd,e,,-1e3\n";
  mutation_loop(seed, 11, [](const std::string& text) {
    auto schema = columnar::infer_csv_schema(text);
    if (!schema) return false;
    return columnar::read_csv(text, std::make_shared<const columnar::Schema>(*schema)).has_value();
  });
}

TEST(ReaderFuzz, JsonlSurvivesDamagedFiles) {
  std::string seed =
      "{\"key\":\"a\",\"n\":1,\"v\":[1.5,2],\"o\":{\"x\":true}}\n{\"key\":null,\"n\":-2,\"v\":[]}\n"
      "{\"key\":\"b\",\"n\":18446744073709551615,\"o\":{\"y\":\"z\"}}\n";
  mutation_loop(seed, 12, [](const std::string& text) {
    auto schema = columnar::infer_jsonl_schema(text);
    if (!schema) return false;
    return columnar::read_jsonl(text, std::make_shared<const columnar::Schema>(*schema)).has_value();
  });
}

TEST(ReaderFuzz, ParquetSurvivesDamagedFiles) {
  if (auto missing = testing::js_peers_missing()) GTEST_SKIP() << *missing;
  testing::ScopedTempDir dir;
  ASSERT_TRUE(testing::run_js_peer("duckdb_files.mjs", dir.path().string()));
  uint64_t rng_seed = 13;
  for (const char* name : {"seed_v1.parquet", "seed_v2.parquet"}) {
    auto seed = columnar::read_whole_file(dir / name);
    ASSERT_TRUE(seed.has_value());
    ASSERT_TRUE(columnar::parquet::read_parquet(*seed).has_value()) << name;
    mutation_loop(*seed, rng_seed++, [](const std::string& text) {
      return columnar::parquet::read_parquet(text).has_value();
    });
  }
}

}  // namespace morvex::columnar_fuzz_test
