// Parquet files written by DuckDB (pages v1 and v2, each codec, dictionary
// and delta encodings, nulls, dates, timestamps, decimals, UInt64, lists,
// structs, lists of structs and maps) read by our reader hold exactly the
// rows DuckDB reads from the same file; deeper nesting, cut and damaged files
// are refused, and damaged copies never crash the reader; forged row counts
// that a few bytes of RLE runs could claim are refused before allocating;
// forged files pin page checksums, UUID columns, a column named twice, a
// struct naming a field twice and a codec the format does not define.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "columnar/file_io.h"
#include "columnar/parquet/parquet_reader.h"
#include "columnar/parquet/thrift_compact.h"
#include "storage/format/crc32.h"
#include "columnar/mutation_loop.h"
#include "columnar/table_jsonl.h"
#include "fixtures/js_peers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::columnar_parquet_test {

using columnar::TypeId;
using columnar_testing::table_as_jsonl;

class DuckDbParquetFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (auto missing = testing::js_peers_missing()) {
      skip_reason_ = new std::string(*missing);
      return;
    }
    dir_ = new testing::ScopedTempDir();
    ASSERT_TRUE(testing::run_js_peer("duckdb_files.mjs", dir_->path().string())) << "DuckDB could not write the files";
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

  static testing::ScopedTempDir* dir_;
  static std::string* skip_reason_;
};

testing::ScopedTempDir* DuckDbParquetFiles::dir_ = nullptr;
std::string* DuckDbParquetFiles::skip_reason_ = nullptr;

TEST_F(DuckDbParquetFiles, EveryVariantHoldsTheRowsDuckDbReads) {
  for (const char* name : {"v1_snappy", "v1_gzip", "v1_zstd", "v1_none", "v2_snappy", "v2_zstd", "small_groups"}) {
    SCOPED_TRACE(name);
    auto bytes = columnar::read_whole_file(*dir_ / (std::string(name) + ".parquet"));
    ASSERT_TRUE(bytes.has_value());
    auto table = columnar::parquet::read_parquet(*bytes);
    ASSERT_TRUE(table.has_value()) << table.error().error.message();
    ASSERT_EQ(table->batches.size(), 3u);
    EXPECT_EQ(table->batches[0].num_rows(), 1024u);
    EXPECT_EQ(table->batches[2].num_rows(), 452u);
    const auto& fields = table->schema->fields;
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[4].type->id, TypeId::uint64);
    EXPECT_EQ(fields[8].type->id, TypeId::date32);
    EXPECT_EQ(fields[9].type->id, TypeId::timestamp);
    EXPECT_EQ(fields[10].type->id, TypeId::decimal);
    auto expected = columnar::read_whole_file(*dir_ / (std::string(name) + ".expected.jsonl"));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(table_as_jsonl(*table), *expected);
  }
}

TEST_F(DuckDbParquetFiles, NestedColumnsHoldTheirNulls) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"lists_v1", {"Int64", "List<element: Float64>", "List<element: Utf8>", "Struct<a: Int32, b: Utf8>"}},
      {"lists_v2", {"Int64", "List<element: Float64>", "List<element: Utf8>", "Struct<a: Int32, b: Utf8>"}},
      {"maps_v1", {"Int64", "List<key_value: Struct<key: Utf8, value: Int64>>", "List<element: Struct<x: Int32, y: Utf8>>"}},
      {"maps_v2", {"Int64", "List<key_value: Struct<key: Utf8, value: Int64>>", "List<element: Struct<x: Int32, y: Utf8>>"}},
  };
  for (const auto& [name, types] : files) {
    SCOPED_TRACE(name);
    auto bytes = columnar::read_whole_file(*dir_ / (name + ".parquet"));
    ASSERT_TRUE(bytes.has_value());
    auto table = columnar::parquet::read_parquet(*bytes);
    ASSERT_TRUE(table.has_value()) << table.error().error.message();
    ASSERT_EQ(table->batches.size(), 2u);
    ASSERT_EQ(table->schema->fields.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(columnar::to_string(*table->schema->fields[i].type), types[i]);
    auto expected = columnar::read_whole_file(*dir_ / (name + ".expected.jsonl"));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(table_as_jsonl(*table), *expected);
  }
}

TEST_F(DuckDbParquetFiles, DeeperNestingIsRefusedByName) {
  auto bytes = columnar::read_whole_file(*dir_ / "list_of_lists.parquet");
  ASSERT_TRUE(bytes.has_value());
  auto table = columnar::parquet::read_parquet(*bytes);
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().stage, columnar::parquet::ParquetReadError::Stage::open);
  EXPECT_EQ(table.error().error.kind(), columnar::ColumnarErrorKind::unsupported);
  EXPECT_EQ(table.error().error.message(), "nested Parquet column 'll' is not supported");
}

TEST_F(DuckDbParquetFiles, RefusesCutAndDamagedFiles) {
  auto bytes = columnar::read_whole_file(*dir_ / "v1_snappy.parquet");
  ASSERT_TRUE(bytes.has_value());
  struct Case {
    std::string file;
    columnar::parquet::ParquetReadError::Stage stage;
    std::string message;
  };
  std::string long_footer = *bytes;
  long_footer[long_footer.size() - 5] = '\x7f';  // footer length far beyond the file
  const Case cases[] = {
      {"PAR1", columnar::parquet::ParquetReadError::Stage::open,
       "file is cut short: its 4 bytes end without the footer and the closing \"PAR1\""},
      {bytes->substr(0, 100), columnar::parquet::ParquetReadError::Stage::open,
       "file is cut short: its 100 bytes end without the footer and the closing \"PAR1\""},
      {"a,b\n1,2\n", columnar::parquet::ParquetReadError::Stage::open,
       "file is not a Parquet file: it does not start with \"PAR1\""},
      {long_footer, columnar::parquet::ParquetReadError::Stage::open, ""},
  };
  for (const auto& c : cases) {
    auto table = columnar::parquet::read_parquet(c.file);
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().stage, c.stage);
    if (!c.message.empty()) {
      EXPECT_EQ(table.error().error.message(), c.message);
    }
  }
}

TEST_F(DuckDbParquetFiles, SurvivesDamagedFiles) {
  uint64_t rng_seed = 13;
  for (const char* name : {"seed_v1.parquet", "seed_v2.parquet", "seed_nested.parquet"}) {
    auto seed = columnar::read_whole_file(*dir_ / name);
    ASSERT_TRUE(seed.has_value());
    ASSERT_TRUE(columnar::parquet::read_parquet(*seed).has_value()) << name;
    columnar_fuzz::mutation_loop(*seed, rng_seed++, 150, [](const std::string& text) {
      return columnar::parquet::read_parquet(text).has_value();
    });
  }
}

void put_u32(std::string& out, size_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

// The header of an uncompressed v1 data page of `rows` values in
// `body_size` bytes (PLAIN values, RLE levels), with the page checksum a
// writer may store.
std::string plain_page_header(int64_t rows, size_t body_size, std::optional<uint32_t> crc = std::nullopt) {
  std::string header;
  columnar::parquet::ThriftWriter page(header);
  page.i32(1, 0);
  page.i32(2, static_cast<int64_t>(body_size));
  page.i32(3, static_cast<int64_t>(body_size));
  if (crc) page.i32(4, static_cast<int32_t>(*crc));
  page.begin(5);
  page.i32(1, rows);
  page.i32(2, 0);
  page.i32(3, 3);
  page.i32(4, 3);
  page.end();
  return header + '\0';
}

// A file's body closed by its footer, the footer's length and the magic.
std::string closed_file(std::string file, std::string footer) {
  file += footer + '\0';
  put_u32(file, footer.size() + 1);
  return file + "PAR1";
}

// A file of `columns` nullable Int32 columns in one row group of `rows`
// rows, each chunk one uncompressed page whose definition levels are one
// RLE run of nulls: a handful of bytes whatever `rows` says.
std::string forged_null_runs(size_t columns, int64_t rows) {
  using columnar::parquet::ThriftType;
  using columnar::parquet::ThriftWriter;
  std::string file = "PAR1";
  std::vector<int64_t> offsets, sizes;
  for (size_t c = 0; c < columns; ++c) {
    std::string run;
    for (uint64_t header = static_cast<uint64_t>(rows) << 1; ; header >>= 7) {
      run += static_cast<char>((header & 0x7f) | (header >= 0x80 ? 0x80 : 0));
      if (header < 0x80) break;
    }
    run += '\0';
    std::string body;
    put_u32(body, run.size());
    body += run;
    const std::string header = plain_page_header(rows, body.size());
    offsets.push_back(static_cast<int64_t>(file.size()));
    sizes.push_back(static_cast<int64_t>(header.size() + body.size()));
    file += header + body;
  }
  std::string footer;
  ThriftWriter meta(footer);
  meta.i32(1, 1);
  meta.list(2, ThriftType::structure, columns + 1);
  meta.begin_element();
  meta.binary(4, "schema");
  meta.i32(5, static_cast<int64_t>(columns));
  meta.end();
  for (size_t c = 0; c < columns; ++c) {
    meta.begin_element();
    meta.i32(1, 1);
    meta.i32(3, 1);
    meta.binary(4, "c" + std::to_string(c));
    meta.end();
  }
  meta.i64(3, rows);
  meta.list(4, ThriftType::structure, 1);
  meta.begin_element();
  meta.list(1, ThriftType::structure, columns);
  for (size_t c = 0; c < columns; ++c) {
    meta.begin_element();
    meta.i64(2, offsets[c]);
    meta.begin(3);
    meta.i32(1, 1);
    meta.list(2, ThriftType::i32, 2);
    meta.raw_i32(0);
    meta.raw_i32(3);
    meta.list(3, ThriftType::binary, 1);
    meta.raw_binary("c" + std::to_string(c));
    meta.i32(4, 0);
    meta.i64(5, rows);
    meta.i64(6, sizes[c]);
    meta.i64(7, sizes[c]);
    meta.i64(9, offsets[c]);
    meta.end();
    meta.end();
  }
  meta.i64(2, static_cast<int64_t>(file.size()));
  meta.i64(3, rows);
  meta.end();
  return closed_file(std::move(file), std::move(footer));
}

// Each row and each level entry costs memory while the file is read, so
// they are held to a budget of 1,048,576 plus 4,096 per byte of file; a few
// hundred bytes claiming billions of nulls, or many columns of a million,
// are refused from the footer.
TEST(ParquetReaderBounds, ForgedNullRunsAreRefusedBeyondTheFileSize) {
  struct Case {
    size_t columns;
    int64_t rows;
    std::string held;  // empty: the file reads
  };
  const Case cases[] = {
      {1, 1000, ""},
      {2, 70000, ""},
      {1, 2147483647, "2147483647 rows"},
      {0, int64_t{1} << 40, "1099511627776 rows"},
      {8, 1000000, "more than {} values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns of " + std::to_string(c.rows) + " rows");
    const std::string file = forged_null_runs(c.columns, c.rows);
    auto table = columnar::parquet::read_parquet(file);
    if (c.held.empty()) {
      ASSERT_TRUE(table.has_value()) << table.error().error.message();
      ASSERT_EQ(table->num_rows(), static_cast<size_t>(c.rows));
      ASSERT_EQ(table->schema->fields.size(), c.columns);
      EXPECT_TRUE(table->batches.back().column(c.columns - 1).is_null(0));
      continue;
    }
    ASSERT_FALSE(table.has_value());
    const std::string budget = std::to_string(1048576 + 4096 * file.size());
    std::string held = c.held;
    if (auto at = held.find("{}"); at != std::string::npos) held.replace(at, 2, budget);
    EXPECT_EQ(table.error().stage, columnar::parquet::ParquetReadError::Stage::open);
    EXPECT_EQ(table.error().error.message(),
              "row groups hold " + held + "; a file of " + std::to_string(file.size()) + " bytes holds at most " + budget);
  }
}

// A required flat column of a forged file: its Parquet physical type, its
// width for fixed-length bytes, whether it carries the UUID logical type,
// and its PLAIN values.
struct ForgedColumn {
  std::string name;
  int32_t physical = 1;
  int32_t type_length = 0;
  bool uuid = false;
  std::string values;
};

// One row group of `rows` rows, each column one uncompressed PLAIN page
// whose chunk declares `codec` and whose header carries `page_crc` (as
// writers that store page checksums do) or none.
std::string forged_columns(const std::vector<ForgedColumn>& columns, int64_t rows, int32_t codec = 0,
                           std::optional<uint32_t> page_crc = std::nullopt) {
  using columnar::parquet::ThriftType;
  using columnar::parquet::ThriftWriter;
  std::string file = "PAR1";
  std::vector<int64_t> offsets, sizes;
  for (const auto& column : columns) {
    const std::string header = plain_page_header(rows, column.values.size(), page_crc);
    offsets.push_back(static_cast<int64_t>(file.size()));
    sizes.push_back(static_cast<int64_t>(header.size() + column.values.size()));
    file += header + column.values;
  }
  std::string footer;
  ThriftWriter meta(footer);
  meta.i32(1, 1);
  meta.list(2, ThriftType::structure, columns.size() + 1);
  meta.begin_element();
  meta.binary(4, "schema");
  meta.i32(5, static_cast<int64_t>(columns.size()));
  meta.end();
  for (const auto& column : columns) {
    meta.begin_element();
    meta.i32(1, column.physical);
    if (column.type_length > 0) meta.i32(2, column.type_length);
    meta.i32(3, 0);
    meta.binary(4, column.name);
    if (column.uuid) {
      meta.begin(10);  // LogicalType
      meta.begin(14);  // UUID
      meta.end();
      meta.end();
    }
    meta.end();
  }
  meta.i64(3, rows);
  meta.list(4, ThriftType::structure, 1);
  meta.begin_element();
  meta.list(1, ThriftType::structure, columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    meta.begin_element();
    meta.i64(2, offsets[c]);
    meta.begin(3);
    meta.i32(1, columns[c].physical);
    meta.list(2, ThriftType::i32, 1);
    meta.raw_i32(0);
    meta.list(3, ThriftType::binary, 1);
    meta.raw_binary(columns[c].name);
    meta.i32(4, codec);
    meta.i64(5, rows);
    meta.i64(6, sizes[c]);
    meta.i64(7, sizes[c]);
    meta.i64(9, offsets[c]);
    meta.end();
    meta.end();
  }
  int64_t total = 0;
  for (int64_t size : sizes) total += size;
  meta.i64(2, total);
  meta.i64(3, rows);
  meta.end();
  return closed_file(std::move(file), std::move(footer));
}

constexpr int32_t kInt32 = 1, kFixedBytes = 7;

std::string int32_values(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t value : values) put_u32(out, static_cast<uint32_t>(value));
  return out;
}

// One required Int32 column "c" of `values` in one page carrying `crc` or
// no checksum.
std::string forged_int32_page(const std::vector<int32_t>& values, std::optional<uint32_t> crc) {
  std::string body;
  for (int32_t value : values) put_u32(body, static_cast<uint32_t>(value));
  return forged_columns({{"c", kInt32, 0, false, body}}, static_cast<int64_t>(values.size()), 0, crc);
}

// A page checksum, where the writer stored one, is checked before the page
// is decoded: a flipped bit in a value, which nothing else could notice, is
// named with its column, row group and byte.
TEST(ParquetReaderChecksums, APageThatFailsItsChecksumIsRefused) {
  const std::vector<int32_t> values = {7, 8, 9};
  std::string body;
  for (int32_t value : values) put_u32(body, static_cast<uint32_t>(value));
  auto crc_of = [](const std::string& bytes) {
    return morvex::storage::format::crc32(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  const uint32_t crc = crc_of(body);
  for (std::optional<uint32_t> stored : {std::optional<uint32_t>(), std::optional<uint32_t>(crc)}) {
    auto table = columnar::parquet::read_parquet(forged_int32_page(values, stored));
    ASSERT_TRUE(table.has_value()) << table.error().error.message();
    EXPECT_EQ(table->batches.at(0).column(0).int_at(2), 9);
  }
  std::string damaged = forged_int32_page(values, crc);
  std::string damaged_body = body;
  damaged_body[body.size() - 4] = static_cast<char>(damaged_body[body.size() - 4] ^ 0x10);
  damaged.replace(damaged.find(body), body.size(), damaged_body);
  auto table = columnar::parquet::read_parquet(damaged);
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().stage, columnar::parquet::ParquetReadError::Stage::read);
  EXPECT_EQ(table.error().error.kind(), columnar::ColumnarErrorKind::malformed);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "column 'c' in row group 0: page at byte 4 is damaged: its checksum is 0x%08x, its bytes give 0x%08x",
                crc, crc_of(damaged_body));
  EXPECT_EQ(table.error().error.message(), expected);
}


// A UUID column (FIXED_LEN_BYTE_ARRAY(16) with the UUID logical type) reads
// as UUIDs holding the stored bytes; the same bytes without the annotation
// stay binary, and a UUID column of another width is refused by name.
TEST(ParquetReaderForged, UuidColumnsReadAsUuids) {
  const std::string first("\x12\x3e\x45\x67\xe8\x9b\x12\xd3\xa4\x56\x42\x66\x14\x17\x40\x00", 16);
  const std::string second(16, '\0');
  auto table = columnar::parquet::read_parquet(forged_columns(
      {{"u", kFixedBytes, 16, true, first + second}, {"b", kFixedBytes, 16, false, second + first}}, 2));
  ASSERT_TRUE(table.has_value()) << table.error().error.message();
  ASSERT_EQ(table->schema->fields.size(), 2u);
  EXPECT_EQ(columnar::to_string(*table->schema->fields[0].type), "Uuid");
  EXPECT_EQ(columnar::to_string(*table->schema->fields[1].type), "Binary");
  const auto& batch = table->batches.at(0);
  EXPECT_EQ(batch.column(0).bytes_at(0), first);
  EXPECT_EQ(batch.column(0).bytes_at(1), second);
  EXPECT_EQ(batch.column(1).bytes_at(1), first);
  auto narrow = columnar::parquet::read_parquet(forged_columns({{"u", kFixedBytes, 8, true, std::string(8, 'x')}}, 1));
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error().stage, columnar::parquet::ParquetReadError::Stage::open);
  EXPECT_EQ(narrow.error().error.message(), "UUID column 'u' is not 16 bytes wide");
}

// Two top-level columns of one name would be one column of a batch: the
// file is refused before a page is read, naming the column and both places.
TEST(ParquetReaderForged, ASchemaNamingAColumnTwiceIsRefused) {
  auto table = columnar::parquet::read_parquet(forged_columns(
      {{"id", kInt32, 0, false, int32_values({1})}, {"a", kInt32, 0, false, int32_values({2})},
       {"a", kInt32, 0, false, int32_values({3})}},
      1));
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().stage, columnar::parquet::ParquetReadError::Stage::open);
  EXPECT_EQ(table.error().error.kind(), columnar::ColumnarErrorKind::malformed);
  EXPECT_EQ(table.error().error.message(),
            "the schema names the column 'a' twice (columns 2 and 3); every column needs a name of its own");
}

// An element of a forged nested schema, in the schema's depth-first order:
// a group of `children` (physical -1) or an Int32 leaf; `converted` is the
// group's converted type (1 MAP, 3 LIST) or -1.
struct ForgedElement {
  std::string name;
  int32_t repetition = 0;  // 0 required, 2 repeated
  int32_t children = 0;
  int32_t converted = -1;
  int32_t physical = -1;
};

ForgedElement group(std::string name, int32_t children, int32_t converted = -1, int32_t repetition = 0) {
  return {std::move(name), repetition, children, converted, -1};
}
ForgedElement int32_leaf(std::string name) { return {std::move(name), 0, 0, -1, kInt32}; }

// One row group of `rows` rows with the root's `top` children given in
// `elements`, every leaf one uncompressed page of the Int32 values 1..rows
// plus its place among the leaves times 10. A leaf below a repeated group
// (its only level: a list of one item per row) carries repetition levels 0
// and definition levels 1 as one RLE run each.
std::string forged_nested(const std::vector<ForgedElement>& elements, int32_t top, int64_t rows) {
  using columnar::parquet::ThriftType;
  using columnar::parquet::ThriftWriter;
  struct Chunk {
    std::vector<std::string> path;
    int64_t offset = 0, size = 0;
  };
  std::vector<Chunk> chunks;
  std::string file = "PAR1";
  // The groups open above the current element: each one's name, how many
  // of its children are still to come, and whether it repeats.
  struct Open {
    std::string name;
    int32_t left;
    bool repeated;
  };
  std::vector<Open> open;
  auto run = [&](uint8_t level) {
    std::string levels;
    put_u32(levels, 2);
    levels += static_cast<char>(rows << 1);
    levels += static_cast<char>(level);
    return levels;
  };
  for (const auto& element : elements) {
    while (!open.empty() && open.back().left == 0) open.pop_back();
    if (!open.empty()) --open.back().left;
    if (element.physical < 0) {
      open.push_back({element.name, element.children, element.repetition == 2});
      continue;
    }
    Chunk chunk;
    bool repeated = false;
    for (const auto& above : open) {
      chunk.path.push_back(above.name);
      repeated = repeated || above.repeated;
    }
    chunk.path.push_back(element.name);
    std::string body = repeated ? run(0) + run(1) : std::string();
    for (int64_t row = 1; row <= rows; ++row) {
      put_u32(body, static_cast<uint32_t>(row + 10 * static_cast<int64_t>(chunks.size())));
    }
    const std::string header = plain_page_header(rows, body.size());
    chunk.offset = static_cast<int64_t>(file.size());
    chunk.size = static_cast<int64_t>(header.size() + body.size());
    file += header + body;
    chunks.push_back(std::move(chunk));
  }
  std::string footer;
  ThriftWriter meta(footer);
  meta.i32(1, 1);
  meta.list(2, ThriftType::structure, elements.size() + 1);
  meta.begin_element();
  meta.binary(4, "schema");
  meta.i32(5, top);
  meta.end();
  for (const auto& element : elements) {
    meta.begin_element();
    if (element.physical >= 0) meta.i32(1, element.physical);
    meta.i32(3, element.repetition);
    meta.binary(4, element.name);
    if (element.physical < 0) meta.i32(5, element.children);
    if (element.converted >= 0) meta.i32(6, element.converted);
    meta.end();
  }
  meta.i64(3, rows);
  meta.list(4, ThriftType::structure, 1);
  meta.begin_element();
  meta.list(1, ThriftType::structure, chunks.size());
  int64_t total = 0;
  for (const auto& chunk : chunks) {
    meta.begin_element();
    meta.i64(2, chunk.offset);
    meta.begin(3);
    meta.i32(1, kInt32);
    meta.list(2, ThriftType::i32, 2);
    meta.raw_i32(0);
    meta.raw_i32(3);
    meta.list(3, ThriftType::binary, chunk.path.size());
    for (const auto& part : chunk.path) meta.raw_binary(part);
    meta.i32(4, 0);
    meta.i64(5, rows);
    meta.i64(6, chunk.size);
    meta.i64(7, chunk.size);
    meta.i64(9, chunk.offset);
    meta.end();
    meta.end();
    total += chunk.size;
  }
  meta.i64(2, total);
  meta.i64(3, rows);
  meta.end();
  return closed_file(std::move(file), std::move(footer));
}

// A struct naming a member twice would be a document member written twice,
// of which only the later would be kept: such a file is refused before a
// page is read, naming the column, the field and both places, wherever the
// struct stands (a struct column, the items of a list in its three-level
// and older forms, a map's entries). The same files with names of their own
// read, which shows the forged files are good apart from the names; structs
// nested deeper are refused as nesting this reader does not read.
TEST(ParquetReaderForged, AStructNamingAFieldTwiceIsRefused) {
  struct Case {
    std::string name;
    std::vector<ForgedElement> elements;
    int32_t top = 1;
    std::string outcome;  // the rows as JSON lines, or the refusal
    columnar::ColumnarErrorKind kind = columnar::ColumnarErrorKind::malformed;
  };
  const std::string tail = "; every field of a struct needs a name of its own";
  auto list_of_struct = [](std::string a, std::string b) {
    return std::vector<ForgedElement>{group("l", 1, 3), group("list", 1, -1, 2), group("element", 2),
                                      int32_leaf(std::move(a)), int32_leaf(std::move(b))};
  };
  const Case cases[] = {
      {"struct", {group("s", 2), int32_leaf("x"), int32_leaf("y")}, 1,
       "{\"s\":{\"x\":1,\"y\":11}}\n{\"s\":{\"x\":2,\"y\":12}}\n"},
      {"struct, x twice", {group("s", 2), int32_leaf("x"), int32_leaf("x")}, 1,
       "the schema names the field 'x' twice in the struct column 's' (fields 1 and 2)" + tail},
      {"second struct, x twice apart",
       {int32_leaf("id"), group("s", 2), int32_leaf("x"), int32_leaf("y"), group("t", 4), int32_leaf("a"),
        int32_leaf("x"), int32_leaf("b"), int32_leaf("x")},
       3, "the schema names the field 'x' twice in the struct column 't' (fields 2 and 4)" + tail},
      {"list of structs", list_of_struct("x", "y"), 1,
       "{\"l\":[{\"x\":1,\"y\":11}]}\n{\"l\":[{\"x\":2,\"y\":12}]}\n"},
      {"list of structs, x twice", list_of_struct("x", "x"), 1,
       "the schema names the field 'x' twice in the structs of the list column 'l' (fields 1 and 2)" + tail},
      {"older list form, x twice", {group("l", 1, 3), group("array", 2, -1, 2), int32_leaf("x"), int32_leaf("x")}, 1,
       "the schema names the field 'x' twice in the structs of the list column 'l' (fields 1 and 2)" + tail},
      {"map, key twice", {group("m", 1, 1), group("key_value", 2, -1, 2), int32_leaf("key"), int32_leaf("key")}, 1,
       "the schema names the field 'key' twice in the structs of the list column 'm' (fields 1 and 2)" + tail},
      {"struct in a struct, x twice", {group("s", 1), group("t", 2), int32_leaf("x"), int32_leaf("x")}, 1,
       "nested Parquet column 's' is not supported", columnar::ColumnarErrorKind::unsupported},
      {"struct in a list in a struct, x twice",
       {group("s", 1), group("l", 1, 3), group("list", 1, -1, 2), group("element", 2), int32_leaf("x"),
        int32_leaf("x")},
       1, "nested Parquet column 's' is not supported", columnar::ColumnarErrorKind::unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = columnar::parquet::read_parquet(forged_nested(c.elements, c.top, 2));
    if (c.outcome.starts_with("{")) {
      ASSERT_TRUE(table.has_value()) << table.error().error.message();
      EXPECT_EQ(table_as_jsonl(*table), c.outcome);
      continue;
    }
    ASSERT_FALSE(table.has_value()) << table_as_jsonl(*table);
    EXPECT_EQ(table.error().stage, columnar::parquet::ParquetReadError::Stage::open);
    EXPECT_EQ(table.error().error.kind(), c.kind);
    EXPECT_EQ(table.error().error.message(), c.outcome);
  }
}

// A codec the format does not define is named by its number, once.
TEST(ParquetReaderForged, AnUnknownCodecIsNamedByItsNumber) {
  const std::string supported = " is not supported (this reader reads UNCOMPRESSED, SNAPPY, GZIP and ZSTD pages)";
  for (auto [codec, name] : {std::pair{42, "42"}, std::pair{5, "LZ4"}, std::pair{3, "LZO"}}) {
    auto table =
        columnar::parquet::read_parquet(forged_columns({{"c", kInt32, 0, false, int32_values({7})}}, 1, codec));
    ASSERT_FALSE(table.has_value()) << name;
    EXPECT_EQ(table.error().stage, columnar::parquet::ParquetReadError::Stage::read);
    EXPECT_EQ(table.error().error.message(),
              std::string("column 'c' in row group 0: compression codec ") + name + supported);
  }
}

}  // namespace morvex::columnar_parquet_test
