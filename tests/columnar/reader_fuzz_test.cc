// The three readers fed damaged copies of valid files: each returns a table
// or an error, never a crash or an out-of-bounds read (run under the
// sanitizers). Bounded and seeded, so a failure reproduces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "columnar/csv_reader.h"
#include "columnar/file_io.h"
#include "columnar/jsonl_reader.h"
#include "columnar/mutation_loop.h"

namespace morvex::columnar_fuzz_test {

// The loop itself lives in tests/columnar/mutation_loop.h, shared with the
// Parquet reader's test (whose seed files come from DuckDB).

TEST(ReaderFuzz, CsvSurvivesDamagedFiles) {
  std::string seed = "key,value,n,w\n\"a,b\",x,1,1.5\nc,\"q\"\"\",2,\n,,3,2.0\nd,e,,-1e3\n";
  columnar_fuzz::mutation_loop(seed, 11, 400, [](const std::string& text) {
    auto schema = columnar::infer_csv_schema(text);
    if (!schema) return false;
    return columnar::read_csv(text, std::make_shared<const columnar::Schema>(*schema)).has_value();
  });
}

TEST(ReaderFuzz, JsonlSurvivesDamagedFiles) {
  std::string seed =
      "{\"key\":\"a\",\"n\":1,\"v\":[1.5,2],\"o\":{\"x\":true}}\n{\"key\":null,\"n\":-2,\"v\":[]}\n"
      "{\"key\":\"b\",\"n\":18446744073709551615,\"o\":{\"y\":\"z\"}}\n";
  columnar_fuzz::mutation_loop(seed, 12, 400, [](const std::string& text) {
    auto schema = columnar::infer_jsonl_schema(text);
    if (!schema) return false;
    return columnar::read_jsonl(text, std::make_shared<const columnar::Schema>(*schema)).has_value();
  });
}

}  // namespace morvex::columnar_fuzz_test
