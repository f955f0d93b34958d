// Import files that are damaged, through arrow_import: each refusal names
// what is wrong with the file and where (cut short, bytes missing before the
// footer, a damaged page header or page with its column, row group and
// byte, a codec by its name), under the import's I/O code, and the store
// keeps exactly what it held. The files are DuckDB's own (a Snappy, a GZIP,
// an uncompressed, a BROTLI and an LZ4_RAW copy of the same rows), damaged
// here at places our metadata reader finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "columnar/input_file.h"
#include "columnar/parquet/parquet_metadata.h"
#include "executor/executor_test_support.h"
#include "fixtures/js_peers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::arrow_file_reader_test {

namespace parquet = columnar::parquet;
using executor::testing::run;
using executor::testing::run_ok;

std::string read_bytes(const std::filesystem::path& path) {
  auto bytes = columnar::read_input_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? *bytes : std::string();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The footer of a whole file, and where it starts.
struct Layout {
  parquet::FileMeta meta;
  size_t footer_start = 0;
};

Layout layout_of(const std::string& file) {
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(file[file.size() - 8 + i])) << (8 * i);
  Layout layout;
  layout.footer_start = file.size() - 8 - length;
  auto meta = parquet::read_file_meta(std::string_view(file).substr(layout.footer_start, length));
  EXPECT_TRUE(meta.has_value());
  if (meta) layout.meta = std::move(*meta);
  return layout;
}

int64_t chunk_start(const parquet::ColumnChunkMeta& chunk) {
  return chunk.dictionary_page_offset && *chunk.dictionary_page_offset > 0
             ? std::min(*chunk.dictionary_page_offset, chunk.data_page_offset)
             : chunk.data_page_offset;
}

// The size of the page header at `at`.
size_t header_size(const std::string& file, int64_t at) {
  auto header = parquet::read_page_header(std::string_view(file).substr(static_cast<size_t>(at)));
  EXPECT_TRUE(header.has_value());
  return header ? header->second : 0;
}

class DamagedParquetImports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (auto missing = morvex::testing::js_peers_missing()) {
      skip_reason_ = new std::string(*missing);
      return;
    }
    dir_ = new morvex::testing::ScopedTempDir();
    std::string statements;
    for (const char* codec : {"snappy", "gzip", "uncompressed", "brotli", "lz4_raw"}) {
      statements += " \"COPY (SELECT i::BIGINT AS id, 'key-' || i AS key FROM range(3000) t(i)) TO '" +
                    (dir_->path() / (std::string(codec) + ".parquet")).string() + "' (FORMAT parquet, COMPRESSION '" +
                    codec + "')\"";
    }
    ASSERT_TRUE(morvex::testing::run_js_peer("duckdb_run.mjs", statements)) << "DuckDB could not write the files";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete skip_reason_;
    skip_reason_ = nullptr;
  }
  void SetUp() override {
    if (skip_reason_ != nullptr) GTEST_SKIP() << *skip_reason_;
  }

  static morvex::testing::ScopedTempDir* dir_;
  static std::string* skip_reason_;
};

morvex::testing::ScopedTempDir* DamagedParquetImports::dir_ = nullptr;
std::string* DamagedParquetImports::skip_reason_ = nullptr;

TEST_F(DamagedParquetImports, EachDamageIsNamedAndTheStoreKeepsItsRows) {
  const auto& dir = dir_->path();
  const std::string snappy = read_bytes(dir / "snappy.parquet");
  const std::string gzip = read_bytes(dir / "gzip.parquet");
  const std::string plain = read_bytes(dir / "uncompressed.parquet");
  const Layout snappy_layout = layout_of(snappy);
  const auto& id_chunk = snappy_layout.meta.row_groups.at(0).columns.at(0);
  const auto& key_chunk = snappy_layout.meta.row_groups.at(0).columns.at(1);
  const int64_t key_start = chunk_start(key_chunk);
  const int64_t key_end = key_start + key_chunk.total_compressed_size;
  const int64_t id_start = chunk_start(id_chunk);
  const size_t footer = snappy_layout.footer_start;

  struct Case {
    const char* what;
    std::string file;
    std::string message;
  };
  std::vector<Case> cases;
  auto cut_at = [&](const char* what, size_t at) {
    cases.push_back({what, snappy.substr(0, at),
                     "failed to open Parquet file: file is cut short: its " + std::to_string(at) +
                         " bytes end without the footer and the closing \"PAR1\""});
  };
  cut_at("cut inside the footer", footer + 10);
  cut_at("cut inside a page header", static_cast<size_t>(key_start) + 2);
  cut_at("cut inside a page", static_cast<size_t>(key_start) + header_size(snappy, key_start) + 7);
  // Eight bytes cut out (the rest kept, the footer included) leave the last
  // column chunk reaching into the footer, wherever the cut was.
  const std::string missing_before_footer = "failed to open Parquet file: file lacks 8 bytes before its footer: column "
                                            "'key' in row group 0 ends at byte " +
                                            std::to_string(key_end) + ", past the footer's start at byte " +
                                            std::to_string(footer - 8);
  for (auto [what, at] : {std::pair{"8 bytes cut out before the footer", footer - 8},
                          std::pair{"8 bytes cut out of a page header", static_cast<size_t>(id_start) + 1},
                          std::pair{"8 bytes cut out of a page", static_cast<size_t>(key_start) + 40}}) {
    std::string file = snappy;
    file.erase(at, 8);
    cases.push_back({what, file, missing_before_footer});
  }
  {
    std::string file = snappy;
    file[static_cast<size_t>(key_start)] = '\x0d';  // a field of Thrift type 13, which does not exist
    cases.push_back({"a damaged page header", file,
                     "failed to read Parquet batch: column 'key' in row group 0: page header at byte " +
                         std::to_string(key_start) + " is damaged: unknown Thrift type 13"});
  }
  {
    // The first bytes of a Snappy page give its length.
    std::string file = snappy;
    const size_t data = static_cast<size_t>(key_start) + header_size(snappy, key_start);
    file[data] = static_cast<char>(file[data] ^ 0x40);
    cases.push_back({"a flipped byte in a Snappy page", file,
                     "failed to read Parquet batch: column 'key' in row group 0: page at byte " +
                         std::to_string(key_start) + ": SNAPPY data does not decompress to the size its page header gives"});
  }
  {
    // Deflate data is checked against the CRC-32 in the GZIP trailer.
    const Layout layout = layout_of(gzip);
    const int64_t start = chunk_start(layout.meta.row_groups.at(0).columns.at(1));
    std::string file = gzip;
    const size_t data = static_cast<size_t>(start) + header_size(gzip, start);
    file[data + 20] = static_cast<char>(file[data + 20] ^ 0x01);
    cases.push_back({"a flipped byte in a GZIP page", file,
                     "failed to read Parquet batch: column 'key' in row group 0: page at byte " + std::to_string(start) +
                         ": GZIP data is corrupt"});
  }
  {
    // Without a page checksum only the structure shows damage: a length
    // prefix of PLAIN text grown by one misplaces every value after it.
    const Layout layout = layout_of(plain);
    const int64_t start = chunk_start(layout.meta.row_groups.at(0).columns.at(1));
    std::string file = plain;
    const size_t data = static_cast<size_t>(start) + header_size(plain, start);
    file[data] = static_cast<char>(file[data] + 1);
    cases.push_back({"a flipped byte in an uncompressed page", file,
                     "failed to read Parquet batch: column 'key' in row group 0: page at byte " + std::to_string(start) +
                         ": PLAIN byte array data ends before its values"});
  }
  for (auto [codec, name] : {std::pair{"brotli", "BROTLI"}, std::pair{"lz4_raw", "LZ4_RAW"}}) {
    cases.push_back({name, read_bytes(dir / (std::string(codec) + ".parquet")),
                     std::string("failed to read Parquet batch: column 'id' in row group 0: compression codec ") + name +
                         " is not supported (this reader reads UNCOMPRESSED, SNAPPY, GZIP and ZSTD pages)"});
  }

  auto executor = executor::testing::open();
  run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"dg=="})");
  const std::string good = (dir / "snappy.parquet").string();
  run_ok(executor, R"({"type":"arrow_import","target":"kv","key_column":"key","file_path":")" + good + R"("})");
  const std::string listing = run_ok(executor, R"({"type":"kv_count"})");
  ASSERT_EQ(listing, R"({"type":"uint","data":3001})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "damaged.parquet";
    write_bytes(path, c.file);
    auto result = run(executor, R"({"type":"arrow_import","target":"kv","key_column":"key","file_path":")" +
                                    path.string() + R"("})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "unavailable.executor.arrow_io");
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(run_ok(executor, R"({"type":"kv_count"})"), listing);
  }
}

}  // namespace morvex::executor::arrow_file_reader_test
