// Our Parquet files beside three independent Parquet implementations: the
// rows we write (a FixedSizeList, a list with nulls and empty lists, a
// struct, UInt64, non-nullable fields) read back equal in DuckDB, in arrow-rs
// (through parquet-wasm) and in hyparquet, and arrow-rs takes the Arrow
// schema we embed, also over dictionary pages and the PLAIN pages that
// follow a dictionary grown past its limit; files written by arrow-rs and by hyparquet-writer read
// in our reader as DuckDB reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "columnar/file_io.h"
#include "columnar/parquet/parquet_metadata.h"
#include "columnar/parquet/parquet_reader.h"
#include "columnar/parquet/parquet_writer.h"
#include "columnar/table_jsonl.h"
#include "core/json/json_parser.h"
#include "fixtures/js_peers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::columnar_parquet_peers_test {

using columnar::ArrayBuilder;
using columnar::DataType;
using columnar::Field;
using columnar::TypeId;
using columnar_testing::batches_as_jsonl;
using columnar_testing::table_as_jsonl;

// Rows are built in memory, encoded to Parquet bytes and saved in a temporary directory, where the
// peer scripts open the file by path. The JSON lines of the in-memory batches are the expected
// text, so a mistake shared by our writer and our reader still shows against a peer. Peers answer
// through files, whose JSON lines are compared byte for byte or, for hyparquet, as parsed values.
// The schema and the batch builder must agree on field order, because builders and schema checks
// address columns by position. The file hyparquet writes has no source batch here, so DuckDB's
// reading of it is the reference.
std::shared_ptr<const columnar::Schema> peer_schema() {
  return std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("id", DataType::of(TypeId::int64), false), Field("key", DataType::of(TypeId::utf8), false),
       Field("n", DataType::of(TypeId::uint64)), Field("w", DataType::of(TypeId::float64)),
       Field("vec", DataType::fixed_size_list_of(Field("item", DataType::of(TypeId::float32), false), 4)),
       Field("tags", DataType::list_of(Field("item", DataType::of(TypeId::utf8)))),
       Field("s", DataType::structure_of({Field("a", DataType::of(TypeId::int32)), Field("b", DataType::of(TypeId::utf8))})),
       Field("day", DataType::of(TypeId::date32)),
       Field("ts", DataType::timestamp_of(columnar::TimeUnit::microsecond))},
      {}});
}

// Every value and every null follows from the row number alone, through a different modulus per
// column, so nulls fall in different rows of each column and the chunk statistics can be worked
// out by hand. Changing a modulus or a formula here changes the minima, maxima and null counts the
// first test expects.
std::vector<columnar::RecordBatch> peer_batches(size_t rows) {
  auto schema = peer_schema();
  std::vector<columnar::RecordBatch> batches;
  // Batches hold 1000 rows and the last one takes what is left: 2500 rows give 1000, 1000 and 500.
  // Row numbers run on across batches, and zero rows give no batch at all.
  for (size_t start = 0; start < rows; start += 1000) {
    std::vector<ArrayBuilder> b;
    for (const auto& field : schema->fields) b.emplace_back(field.type);
    for (size_t r = start; r < std::min(rows, start + 1000); ++r) {
      b[0].append_int(static_cast<int64_t>(r));
      b[1].append_bytes("key-" + std::to_string(r));
      // Counting down from the largest uint64 keeps these values above the int64 range, so a
      // signed reading or a signed comparison in the statistics would show. Row 1 holds
      // 18446744073709551614.
      if (r % 13 == 0) b[2].append_null(); else b[2].append_uint(18446744073709551615ull - r);
      if (r % 7 == 0) b[3].append_null(); else b[3].append_float64(static_cast<double>(r) * 0.5);
      if (r % 10 == 0) {
        b[4].append_null();  // appends its own null items
      } else {
        // The four items go to the child builder before append_list closes them into one row.
        // Quarters are exact in a float, so the printed text cannot differ by rounding: row 1
        // holds 0.25, 0.5, 0.75 and 1.
        for (int i = 0; i < 4; ++i) b[4].child(0).append_float32(static_cast<float>(r + i) / 4);
        b[4].append_list();
      }
      if (r % 5 == 0) {
        b[5].append_null();
      } else {
        // The remainder picks one of three shapes: 0 is a null list, 1 an empty list, and 2 to 4 a
        // list of three items with a null in the middle. Null list, empty list and null item need
        // different definition levels, so a reader that merges two of them fails here.
        if (r % 5 > 1) {
          b[5].child(0).append_bytes("t" + std::to_string(r));
          b[5].child(0).append_null();
          b[5].child(0).append_bytes("u");
        }
        b[5].append_list();  // r % 5 == 1: an empty list
      }
      if (r % 4 == 0) {
        b[6].append_null();
      } else {
        // A null field inside a present struct is kept apart from a null struct: row 3 has a null
        // `a` under a present `s`, while row 4 has no struct at all. Both children must be
        // appended before append_struct closes the row.
        if (r % 3 == 0) b[6].child(0).append_null(); else b[6].child(0).append_int(static_cast<int64_t>(r) - 700);
        b[6].child(1).append_bytes("s" + std::to_string(r % 17));
        b[6].append_struct();
      }
      // The day column and the timestamp column start at the same instant: 19723 days of 86400
      // seconds are 1704067200 seconds. The day repeats after 400 rows, while the timestamp grows
      // by one millisecond per row.
      b[7].append_int(19723 + static_cast<int64_t>(r % 400));
      b[8].append_int(1704067200000000 + static_cast<int64_t>(r) * 1000);
    }
    std::vector<columnar::Array> columns;
    for (auto& builder : b) columns.push_back(builder.finish());
    auto batch = columnar::RecordBatch::make(schema, std::move(columns));
    EXPECT_TRUE(batch.has_value()) << batch.error().message();
    batches.push_back(std::move(*batch));
  }
  return batches;
}

// DuckDB's reading of a Parquet file, as JSON lines with dates as days and
// timestamps as microseconds since the epoch.
std::string duckdb_rows(const std::filesystem::path& file, const std::filesystem::path& out, const std::string& columns) {
  EXPECT_TRUE(testing::run_js_peer("duckdb_run.mjs", "\"COPY (SELECT " + columns + " FROM read_parquet('" + file.string() +
                                                         "')) TO '" + out.string() + "' (FORMAT json)\""));
  auto text = columnar::read_whole_file(out);
  // A missing output file becomes a text of its own, so the line comparison fails and prints it
  // instead of the helper having to stop the test.
  return text ? *text : std::string("DuckDB wrote nothing");
}

// The AS names matter as much as the conversions: without them DuckDB would name the columns after
// the expressions, and the JSON keys would not match ours.
const std::string kPeerColumns =
    "id, key, n, w, vec, tags, s, (day - DATE '1970-01-01') AS day, epoch_us(ts) AS ts";

// Two texts of JSON lines, naming the first line that differs.
void expect_same_lines(const std::string& ours, const std::string& theirs) {
  // One offset serves both texts, because the loop moves on only after two equal lines, which have
  // the same length.
  size_t at = 0, line = 0;
  while (at < ours.size() && at < theirs.size()) {
    const size_t a_end = ours.find('\n', at), b_end = theirs.find('\n', at);
    if (ours.compare(at, a_end - at, theirs, at, b_end - at) != 0) {
      // Only the first difference is reported, since one lost row would make every later line
      // differ as well.
      ADD_FAILURE() << "line " << line << ": " << ours.substr(at, a_end - at) << "\n against " << theirs.substr(at, b_end - at);
      return;
    }
    at = a_end + 1;
    ++line;
  }
  // The loop ends with the shorter text, so the sizes catch rows that only one side has after a
  // common beginning.
  EXPECT_EQ(ours.size(), theirs.size()) << "after line " << line;
}

// Lines of JSON compared as values (hyparquet's numbers are JavaScript's:
// 2.0 comes as 2).
void expect_same_values(const std::string& ours, const std::string& theirs) {
  std::vector<std::string> left, right;
  for (const std::string* text : {&ours, &theirs}) {
    // The address tells which text is being split, so one loop fills both vectors.
    auto& lines = text == &ours ? left : right;
    size_t at = 0;
    while (at < text->size()) {
      size_t end = text->find('\n', at);
      lines.push_back(text->substr(at, end - at));
      at = end + 1;
    }
  }
  // A failed ASSERT leaves this helper only, not the test that called it. The equal counts are
  // also what makes indexing `right` by the size of `left` valid.
  ASSERT_EQ(left.size(), right.size());
  for (size_t i = 0; i < left.size(); ++i) {
    auto a = core::json::parse_value_tree(left[i]);
    auto b = core::json::parse_value_tree(right[i]);
    ASSERT_TRUE(a.has_value() && b.has_value()) << "line " << i;
    ASSERT_EQ(*a, *b) << "line " << i << ": " << left[i] << " against " << right[i];
  }
}

class ParquetPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests can assume that the peer
    // scripts are available.
    if (auto missing = testing::js_peers_missing()) GTEST_SKIP() << *missing;
  }
  // GoogleTest builds a new fixture object for each test, so each has its own directory and names
  // such as duck.jsonl can be used again.
  testing::ScopedTempDir dir_;
};

TEST_F(ParquetPeers, OurFileReadsBackEqualInDuckDbArrowRsHyparquetAndOurReader) {
  const auto batches = peer_batches(2500);
  auto bytes = columnar::parquet::encode_parquet(*peer_schema(), batches);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  const auto ours = dir_ / "ours.parquet";
  ASSERT_TRUE(columnar::write_file(ours, *bytes).has_value());
  // The expected text comes from the batches, not from the encoded file, so it does not depend on
  // the writer or the reader under test.
  const std::string expected = batches_as_jsonl(batches);

  auto table = columnar::parquet::read_parquet(*bytes);
  ASSERT_TRUE(table.has_value()) << table.error().error.message();
  EXPECT_EQ(table->schema->fields, peer_schema()->fields);
  expect_same_lines(table_as_jsonl(*table), expected);

  expect_same_lines(duckdb_rows(ours, dir_ / "duck.jsonl", kPeerColumns), expected);

  // Chunk statistics as DuckDB reads them: unsigned order for UInt64, the
  // leaf of a fixed-size list, null counts over the leaf's level entries.
  const auto stats = dir_ / "stats.jsonl";
  ASSERT_TRUE(testing::run_js_peer(
      "duckdb_run.mjs", "\"COPY (SELECT path_in_schema AS path, stats_min_value AS min, stats_max_value AS max, "
                        "stats_null_count AS nulls FROM parquet_metadata('" + ours.string() + "') WHERE path_in_schema "
                        "IN ('n', 'vec, list, item', 's, a')) TO '" + stats.string() + "' (FORMAT json)\""));
  auto stats_text = columnar::read_whole_file(stats);
  ASSERT_TRUE(stats_text.has_value());
  // One line per leaf means all 2500 rows share one row group. For `n`, rows 0, 13, ... 2496 make
  // 193 nulls, and row 2499 gives the minimum. For `vec`, 250 null rows count one level entry
  // each, not four, and the last item of row 2499 is 2502 / 4 = 625.5. For `s, a`, 625 null
  // structs and 625 null fields in present structs make 1250; row 2499 has a null `a`, so the
  // maximum is 2498 - 700 = 1798.
  EXPECT_EQ(*stats_text,
            "{\"path\":\"n\",\"min\":\"18446744073709549116\",\"max\":\"18446744073709551614\",\"nulls\":193}\n"
            "{\"path\":\"vec, list, item\",\"min\":\"0.25\",\"max\":\"625.5\",\"nulls\":250}\n"
            "{\"path\":\"s, a\",\"min\":\"-699\",\"max\":\"1798\",\"nulls\":1250}\n");

  // arrow-rs's schema is the one we embedded: a Parquet LIST alone would not
  // say that `vec` has four items per row.
  ASSERT_TRUE(testing::run_js_peer("arrow_rs_peer.mjs", "schema '" + ours.string() + "' '" + (dir_ / "schema.json").string() + "'"));
  auto schema_text = columnar::read_whole_file(dir_ / "schema.json");
  ASSERT_TRUE(schema_text.has_value());
  auto schema = core::json::parse_value_tree(*schema_text);
  ASSERT_TRUE(schema.has_value());
  const auto& fields = (*schema)["fields"];
  ASSERT_EQ(fields.size(), 9u);
  // These are format strings of the Arrow C data interface in schema order, each with the
  // nullability that peer_schema declares; "+w:4" carries the list size, and "tsu:" is
  // microseconds with an empty time zone.
  const std::vector<std::pair<std::string, bool>> formats = {
      {"l", false}, {"u", false}, {"L", true}, {"g", true}, {"+w:4", true}, {"+l", true}, {"+s", true}, {"tdD", true}, {"tsu:", true}};
  for (size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(fields[i]["format"], formats[i].first) << fields[i].dump();
    EXPECT_EQ(fields[i]["nullable"], formats[i].second) << fields[i].dump();
  }
  EXPECT_EQ(fields[4]["children"][0]["format"], "f");
  EXPECT_EQ(fields[4]["children"][0]["nullable"], false);
  EXPECT_EQ(fields[6]["children"][1]["name"], "b");

  // arrow-rs reads the rows and writes them again; DuckDB and our reader see
  // the same rows in its file.
  const auto rewritten = dir_ / "arrow_rs.parquet";
  ASSERT_TRUE(testing::run_js_peer("arrow_rs_peer.mjs", "rewrite '" + ours.string() + "' '" + rewritten.string() + "'"));
  expect_same_lines(duckdb_rows(rewritten, dir_ / "duck_rs.jsonl", kPeerColumns), expected);
  auto rs_bytes = columnar::read_whole_file(rewritten);
  ASSERT_TRUE(rs_bytes.has_value());
  auto rs_table = columnar::parquet::read_parquet(*rs_bytes);
  ASSERT_TRUE(rs_table.has_value()) << rs_table.error().error.message();
  // The rows alone could not show this: a list of four items and a fixed-size list of four print
  // the same JSON.
  EXPECT_EQ(rs_table->schema->fields[4].type->id, TypeId::fixed_size_list);
  expect_same_lines(table_as_jsonl(*rs_table), expected);

  ASSERT_TRUE(testing::run_js_peer("hyparquet_peer.mjs", "read '" + ours.string() + "' '" + (dir_ / "hy.jsonl").string() + "'"));
  auto hy = columnar::read_whole_file(dir_ / "hy.jsonl");
  ASSERT_TRUE(hy.has_value());
  expect_same_values(expected, *hy);
}

// Per leaf column of a file's first row group: "D" for a dictionary page,
// then one letter per data page, "d" indices into the dictionary, "p" PLAIN.
std::vector<std::string> page_kinds(std::string_view file) {
  // A Parquet file ends with the footer length in four little-endian bytes and then the four-byte
  // magic. Going through uint8_t keeps a byte above 127 from being sign-extended, and the top byte
  // is widened to uint32_t before its shift so that it cannot run into the sign bit of an int.
  const uint32_t length = static_cast<uint8_t>(file[file.size() - 8]) | static_cast<uint8_t>(file[file.size() - 7]) << 8 |
                          static_cast<uint8_t>(file[file.size() - 6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(file[file.size() - 5])) << 24;
  // The metadata sits just before those eight bytes: in a 1000-byte file with a length of 300 it
  // starts at 692.
  auto meta = columnar::parquet::read_file_meta(file.substr(file.size() - 8 - length, length));
  EXPECT_TRUE(meta.has_value());
  std::vector<std::string> kinds;
  // EXPECT_TRUE does not stop the function, so unreadable metadata ends it here with an empty
  // result, which the caller's size check then refuses.
  if (!meta || meta->row_groups.empty()) return kinds;
  for (const auto& chunk : meta->row_groups[0].columns) {
    std::string kind;
    // A dictionary page comes before the data pages of its chunk, so the walk starts there when
    // there is one. The chunk's total size covers the page headers too, which makes `end` the
    // first byte after the last page.
    size_t at = static_cast<size_t>(chunk.dictionary_page_offset.value_or(chunk.data_page_offset));
    const size_t end = at + static_cast<size_t>(chunk.total_compressed_size);
    while (at < end) {
      auto header = columnar::parquet::read_page_header(file.substr(at));
      if (!header) {
        ADD_FAILURE() << header.error().message();
        // Without a header the size of the page is unknown, so the walk cannot go on to the next
        // one.
        break;
      }
      using columnar::parquet::Encoding;
      if (header->first.type == columnar::parquet::PageType::dictionary_page) {
        kind += 'D';
      } else {
        kind += header->first.encoding == Encoding::rle_dictionary ? 'd' : header->first.encoding == Encoding::plain ? 'p' : '?';
      }
      // The compressed size counts the page body only, so the length of the header just read is
      // added to reach the next page.
      at += header->second + static_cast<size_t>(header->first.compressed_size);
    }
    kinds.push_back(kind);
  }
  return kinds;
}

// A few distinct strings and numbers take dictionary pages; 40,000 distinct
// 40-byte texts outgrow the 1 MiB dictionary, whose pages stay and whose
// later pages are PLAIN; booleans and a column without values stay PLAIN.
TEST_F(ParquetPeers, DictionaryPagesAndTheirPlainFallbackReadBackInEveryPeer) {
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("cat", DataType::of(TypeId::utf8)), Field("n", DataType::of(TypeId::int64), false),
       Field("wide", DataType::of(TypeId::utf8), false), Field("flag", DataType::of(TypeId::boolean)),
       Field("none", DataType::of(TypeId::int32))},
      {}});
  // The empty string is a dictionary entry like the others and must not come back as a null, which
  // this column also holds.
  const std::vector<std::string> cats = {"alpha", "beta", "gamma", "delta", ""};
  std::vector<columnar::RecordBatch> batches;
  for (size_t start = 0; start < 40000; start += 8000) {
    std::vector<ArrayBuilder> b;
    for (const auto& field : schema->fields) b.emplace_back(field.type);
    for (size_t r = start; r < start + 8000; ++r) {
      if (r % 11 == 0) b[0].append_null(); else b[0].append_bytes(cats[(r / 3) % cats.size()]);
      b[1].append_int(static_cast<int64_t>(r % 300) - 150);
      std::string wide = "wide-" + std::to_string(r * 7919);
      // The longest number, 39999 * 7919, has nine digits, so the prefix is at most 14 characters
      // and the padding length cannot wrap below zero. As PLAIN bytes each text takes 44, a
      // four-byte length and 40 of text, so about 23,831 distinct values fit in 1 MiB. Another
      // width or row count would move the page pattern expected below.
      b[2].append_bytes(wide + std::string(40 - wide.size(), '.'));
      b[3].append_boolean(r % 3 == 0);
      b[4].append_null();
    }
    std::vector<columnar::Array> columns;
    for (auto& builder : b) columns.push_back(builder.finish());
    batches.push_back(*columnar::RecordBatch::make(schema, std::move(columns)));
  }
  auto bytes = columnar::parquet::encode_parquet(*schema, batches);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  const auto kinds = page_kinds(*bytes);
  ASSERT_EQ(kinds.size(), 5u);
  // Pages of 20,000 rows split the 40,000 rows into two data pages, here both made of indices
  // behind one dictionary page.
  EXPECT_EQ(kinds[0], "Ddd");
  EXPECT_EQ(kinds[1], "Ddd");
  // 20,000 rows fill a page with 880,000 bytes of dictionary; the second
  // page ends as the dictionary passes 1 MiB, the rest is one PLAIN page.
  EXPECT_EQ(kinds[2], "Dddp");
  EXPECT_EQ(kinds[3], "pp");
  EXPECT_EQ(kinds[4], "pp");

  const auto ours = dir_ / "dictionary.parquet";
  ASSERT_TRUE(columnar::write_file(ours, *bytes).has_value());
  const std::string expected = batches_as_jsonl(batches);
  auto table = columnar::parquet::read_parquet(*bytes);
  ASSERT_TRUE(table.has_value()) << table.error().error.message();
  expect_same_lines(table_as_jsonl(*table), expected);
  const std::string columns = "cat, n, wide, flag, \"none\"";
  expect_same_lines(duckdb_rows(ours, dir_ / "duck.jsonl", columns), expected);

  // The footer names the dictionary encoding where it was used.
  const auto meta = dir_ / "meta.jsonl";
  ASSERT_TRUE(testing::run_js_peer(
      "duckdb_run.mjs", "\"COPY (SELECT path_in_schema AS path, encodings, dictionary_page_offset IS NOT NULL AS dict "
                        "FROM parquet_metadata('" + ours.string() + "')) TO '" + meta.string() + "' (FORMAT json)\""));
  auto meta_text = columnar::read_whole_file(meta);
  ASSERT_TRUE(meta_text.has_value());
  // PLAIN is listed even for `cat`, whose data pages are all indices, because the dictionary page
  // itself is PLAIN. `wide` therefore reads the same as `cat` here, and only the page walk above
  // shows its fallback.
  EXPECT_EQ(*meta_text,
            "{\"path\":\"cat\",\"encodings\":\"PLAIN, RLE, RLE_DICTIONARY\",\"dict\":true}\n"
            "{\"path\":\"n\",\"encodings\":\"PLAIN, RLE, RLE_DICTIONARY\",\"dict\":true}\n"
            "{\"path\":\"wide\",\"encodings\":\"PLAIN, RLE, RLE_DICTIONARY\",\"dict\":true}\n"
            "{\"path\":\"flag\",\"encodings\":\"PLAIN, RLE\",\"dict\":false}\n"
            "{\"path\":\"none\",\"encodings\":\"PLAIN, RLE\",\"dict\":false}\n");

  const auto rewritten = dir_ / "arrow_rs.parquet";
  ASSERT_TRUE(testing::run_js_peer("arrow_rs_peer.mjs", "rewrite '" + ours.string() + "' '" + rewritten.string() + "'"));
  expect_same_lines(duckdb_rows(rewritten, dir_ / "duck_rs.jsonl", columns), expected);

  ASSERT_TRUE(testing::run_js_peer("hyparquet_peer.mjs", "read '" + ours.string() + "' '" + (dir_ / "hy.jsonl").string() + "'"));
  auto hy = columnar::read_whole_file(dir_ / "hy.jsonl");
  ASSERT_TRUE(hy.has_value());
  expect_same_values(expected, *hy);
}

TEST_F(ParquetPeers, HyparquetWriterFileReadsAsDuckDbReadsIt) {
  const auto file = dir_ / "hy.parquet";
  ASSERT_TRUE(testing::run_js_peer("hyparquet_peer.mjs", "write '" + file.string() + "'"));
  auto bytes = columnar::read_whole_file(file);
  ASSERT_TRUE(bytes.has_value());
  auto table = columnar::parquet::read_parquet(*bytes);
  ASSERT_TRUE(table.has_value()) << table.error().error.message();
  // Two empty texts would compare equal, so the row count is checked before the rows.
  ASSERT_EQ(table->num_rows(), 2500u);
  EXPECT_EQ(table->batches.size(), 3u);
  // The timestamps are taken in milliseconds here, not in microseconds as in kPeerColumns, because
  // that is the unit in which our reading of this file prints `seen`.
  expect_same_lines(table_as_jsonl(*table),
                    duckdb_rows(file, dir_ / "duck.jsonl", "id, key, small, weight, flag, category, epoch_ms(seen) AS seen"));
}

}  // namespace morvex::columnar_parquet_peers_test
