// arrow_file_bench: our columnar layer writing and reading whole files, one
// thread, files in a temporary directory.
//
//   arrow_file_bench [--num N]
//
// Workloads (N defaults to 1,000,000 rows):
//   kv_<format>_write / kv_<format>_read   N rows of a 16-byte key (Utf8), a
//       100-byte value (Utf8) and a UInt64, in batches of 1,024 rows, encoded
//       and written through the replacing file write, then read and decoded
//       back into batches, for parquet (Snappy), csv and jsonl
//   vectors_<format>_write / vectors_<format>_read   N/10 rows of a key and
//       a FixedSizeList of 128 Float32, for parquet and jsonl (CSV holds no
//       lists)
// Prints `NAME ops_per_sec X peak_rss_mb Y` (rows per second) after a line
// stating the workload. Then, in the same run, bench/arrow_peer.mjs has
// DuckDB read the same files (one thread and its default) and write the same
// rows, where node and the packages of tests/js are installed; `--no-peer`
// leaves it out.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "bench_temp_dir.h"
#include "columnar/csv_reader.h"
#include "columnar/file_io.h"
#include "columnar/jsonl_reader.h"
#include "columnar/parquet/parquet_reader.h"
#include "columnar/parquet/parquet_writer.h"
#include "columnar/text_writers.h"

namespace {

using namespace morvex;
using columnar::DataType;
using columnar::Field;
using columnar::TypeId;

std::vector<columnar::RecordBatch> kv_batches(uint64_t rows) {
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("key", DataType::of(TypeId::utf8)), Field("value", DataType::of(TypeId::utf8)),
       Field("n", DataType::of(TypeId::uint64))},
      {}});
  std::vector<columnar::RecordBatch> batches;
  for (uint64_t start = 0; start < rows; start += columnar::kBatchRows) {
    columnar::ArrayBuilder key(DataType::of(TypeId::utf8)), value(DataType::of(TypeId::utf8)),
        n(DataType::of(TypeId::uint64));
    for (uint64_t i = start; i < std::min(rows, start + columnar::kBatchRows); ++i) {
      auto k = bench::decimal_key(i);
      auto v = bench::letter_value(i, 100);
      key.append_bytes(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
      value.append_bytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
      n.append_uint(i * 2654435761u);
    }
    batches.push_back(*columnar::RecordBatch::make(schema, {key.finish(), value.finish(), n.finish()}));
  }
  return batches;
}

std::vector<columnar::RecordBatch> vector_batches(uint64_t rows) {
  auto vector_type = DataType::fixed_size_list_of(Field("item", DataType::of(TypeId::float32)), 128);
  auto schema = std::make_shared<const columnar::Schema>(
      columnar::Schema{{Field("key", DataType::of(TypeId::utf8)), Field("embedding", vector_type)}, {}});
  std::vector<columnar::RecordBatch> batches;
  for (uint64_t start = 0; start < rows; start += columnar::kBatchRows) {
    columnar::ArrayBuilder key(DataType::of(TypeId::utf8)), embedding(vector_type);
    for (uint64_t i = start; i < std::min(rows, start + columnar::kBatchRows); ++i) {
      auto k = bench::decimal_key(i);
      key.append_bytes(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
      for (int d = 0; d < 128; ++d) embedding.child(0).append_float32(static_cast<float>((i * 31 + d) % 1000) / 999.0f);
      embedding.append_list();
    }
    batches.push_back(*columnar::RecordBatch::make(schema, {key.finish(), embedding.finish()}));
  }
  return batches;
}

enum class Format { parquet, csv, jsonl };

Result<std::string, columnar::ColumnarError> encode(Format format, const std::vector<columnar::RecordBatch>& batches) {
  switch (format) {
    case Format::parquet: return columnar::parquet::encode_parquet(batches[0].schema(), batches);
    case Format::csv: return columnar::encode_csv(batches[0].schema(), batches);
    case Format::jsonl: return columnar::encode_jsonl(batches);
  }
  return std::string();
}

size_t read_rows(Format format, const std::string& path) {
  auto bytes = columnar::read_whole_file(path);
  if (!bytes) return 0;
  size_t rows = 0;
  auto count = [&](const std::vector<columnar::RecordBatch>& batches) {
    for (const auto& batch : batches) rows += batch.num_rows();
  };
  if (format == Format::parquet) {
    auto table = columnar::parquet::read_parquet(*bytes);
    if (table) count(table->batches);
  } else if (format == Format::csv) {
    auto schema = columnar::infer_csv_schema(*bytes);
    if (schema) {
      auto batches = columnar::read_csv(*bytes, std::make_shared<const columnar::Schema>(*schema));
      if (batches) count(*batches);
    }
  } else {
    auto schema = columnar::infer_jsonl_schema(*bytes);
    if (schema) {
      auto batches = columnar::read_jsonl(*bytes, std::make_shared<const columnar::Schema>(*schema));
      if (batches) count(*batches);
    }
  }
  return rows;
}

void run(const std::string& name, Format format, const std::vector<columnar::RecordBatch>& batches, uint64_t rows,
         const std::string& path) {
  auto start = bench::BenchClock::now();
  auto bytes = encode(format, batches);
  if (!bytes || !columnar::write_file(path, *bytes).has_value()) {
    std::printf("%s_write failed\n", name.c_str());
    return;
  }
  bench::report_since(name + "_write", rows, start);
  start = bench::BenchClock::now();
  size_t read = read_rows(format, path);
  if (read != rows) {
    std::printf("%s_read read %zu rows of %llu\n", name.c_str(), read, static_cast<unsigned long long>(rows));
    return;
  }
  bench::report_since(name + "_read", rows, start);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t rows = 1000000;
  bool peer = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--num" && i + 1 < argc) rows = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--no-peer") peer = false;
  }
  bench::BenchTempDir dir;
  std::printf("workload: %llu rows of key (16 B Utf8), value (100 B Utf8), UInt64; %llu rows of key and "
              "FixedSizeList(128 x Float32); one thread, files in %s\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(rows / 10), dir.path().c_str());
  const auto kv = kv_batches(rows);
  run("kv_parquet", Format::parquet, kv, rows, dir.path() + "/kv.parquet");
  run("kv_csv", Format::csv, kv, rows, dir.path() + "/kv.csv");
  run("kv_jsonl", Format::jsonl, kv, rows, dir.path() + "/kv.jsonl");
  const auto vectors = vector_batches(rows / 10);
  run("vectors_parquet", Format::parquet, vectors, rows / 10, dir.path() + "/vectors.parquet");
  run("vectors_jsonl", Format::jsonl, vectors, rows / 10, dir.path() + "/vectors.jsonl");
  if (!peer) return 0;
  const std::filesystem::path source(MORVEX_SOURCE_DIR);
  if (std::system("command -v node >/dev/null 2>&1") != 0 ||
      !std::filesystem::exists(source / "tests" / "js" / "node_modules" / "@duckdb" / "node-api")) {
    std::printf("peer: DuckDB not run (node or the packages of tests/js are missing; run scripts/install-deps)\n");
    return 0;
  }
  std::fflush(stdout);
  const std::string command = "node '" + (source / "bench" / "arrow_peer.mjs").string() + "' '" + dir.path() + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
