// Batches written as Parquet read back equal through our reader and through
// DuckDB; a batch without rows gives a file with the schema and no rows;
// columns nested deeper than one level are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "columnar/file_io.h"
#include "core/blake3.h"
#include "columnar/jsonl_reader.h"
#include "columnar/parquet/parquet_reader.h"
#include "columnar/parquet/parquet_writer.h"
#include "fixtures/js_peers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::columnar_parquet_writer_test {

using columnar::ArrayBuilder;
using columnar::DataType;
using columnar::Field;
using columnar::TypeId;

// Builds test batches whose values depend only on the row number, so a test can work out any cell
// by hand. Rows are cut every per_batch: 2500 rows at 700 give batches of 700, 700, 700 and 400.
// With zero rows the loop still runs once, so callers can always take the schema from batches[0].
// per_batch must be above zero, or start would never advance.
inline std::vector<columnar::RecordBatch> writer_batches(size_t rows, size_t per_batch) {
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("key", DataType::of(TypeId::utf8), false), Field("value", DataType::of(TypeId::binary)),
       Field("n", DataType::of(TypeId::uint64)), Field("i", DataType::of(TypeId::int64)),
       Field("w", DataType::of(TypeId::float64)), Field("f", DataType::of(TypeId::float32)),
       Field("b", DataType::of(TypeId::boolean)), Field("day", DataType::of(TypeId::date32))},
      {}});
  std::vector<columnar::RecordBatch> batches;
  for (size_t start = 0; start < rows || batches.empty(); start += per_batch) {
    std::vector<ArrayBuilder> builders;
    for (const auto& field : schema->fields) builders.emplace_back(field.type);
    // r is the row number over all batches, not within one, so the same row holds the same values
    // however the batches are cut. std::min ends the last batch early.
    for (size_t r = start; r < std::min(rows, start + per_batch); ++r) {
      builders[0].append_bytes("key-" + std::to_string(r));
      if (r % 9 == 0) {
        builders[1].append_null();
      } else {
        // The explicit length 2 is needed: built from a plain C string, the prefix would stop at
        // its leading zero byte and be empty. Together with 0xff it makes values that are not
        // valid UTF-8 text.
        builders[1].append_bytes(std::string("\0\xff", 2) + std::to_string(r));
      }
      // Counts down from the largest 64-bit unsigned value, which a signed integer cannot hold and
      // a double cannot hold exactly.
      builders[2].append_uint(18446744073709551615ull - r);
      // The cast comes before the subtraction, so rows 0 to 499 give negative numbers instead of
      // wrapping around as size_t.
      builders[3].append_int(static_cast<int64_t>(r) - 500);
      if (r % 7 == 0) {
        builders[4].append_null();
      } else {
        // Halves here and quarters below are exact in binary at these row counts, so tests can
        // compare floats for equality.
        builders[4].append_float64(static_cast<double>(r) * 0.5);
      }
      builders[5].append_float32(static_cast<float>(r) / 4);
      builders[6].append_boolean(r % 2 == 0);
      builders[7].append_int(static_cast<int64_t>(r));
    }
    std::vector<columnar::Array> columns;
    for (auto& builder : builders) columns.push_back(builder.finish());
    batches.push_back(*columnar::RecordBatch::make(schema, std::move(columns)));
    if (rows == 0) break;
  }
  return batches;
}

TEST(ParquetWriter, BatchesReadBackEqualThroughOurReader) {
  auto batches = writer_batches(2500, 700);
  auto bytes = columnar::parquet::encode_parquet(batches[0].schema(), batches);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  auto table = columnar::parquet::read_parquet(*bytes);
  ASSERT_TRUE(table.has_value()) << table.error().error.message();
  ASSERT_EQ(table->num_rows(), 2500u);
  // The reader cuts its own batches at 1024 rows, so 2500 rows come back as 1024, 1024 and 452,
  // not as the four batches written.
  ASSERT_EQ(table->batches.size(), 3u);
  // Compare row by row across the different batch cuts.
  for (size_t row = 0; row < 2500; row += 1) {
    // The same row sits at different places on each side: row 1500 is row 476 of batch 1 as read
    // and row 100 of batch 2 as written.
    const auto& ours = table->batches[row / 1024];
    const auto& source = batches[row / 700];
    for (size_t c = 0; c < ours.num_columns(); ++c) {
      // Each cell is copied into a one-element array of its own type, so a single comparison
      // covers both the value and whether it is null, whatever the column type.
      ArrayBuilder left(ours.column(c).type()), right(source.column(c).type());
      left.append_from(ours.column(c), row % 1024);
      right.append_from(source.column(c), row % 700);
      ASSERT_TRUE(left.finish() == right.finish()) << "row " << row << " column " << c;
    }
  }
  EXPECT_EQ(table->schema->fields, batches[0].schema().fields);
}

// Columns that reach every encoding road: dictionaries of every index width
// up to 16 bits, one that outgrows its size limit and goes on PLAIN, runs
// long and short, nulls at every level of lists and structs, booleans.
std::vector<columnar::RecordBatch> encoding_batches() {
  const Field item("item", DataType::of(TypeId::int32));
  const Field member_a("a", DataType::of(TypeId::utf8));
  const Field member_b("b", DataType::of(TypeId::float64), false);
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("distinct", DataType::of(TypeId::binary), false), Field("few", DataType::of(TypeId::utf8)),
       Field("word", DataType::of(TypeId::uint64)), Field("runs", DataType::of(TypeId::int32)),
       Field("flag", DataType::of(TypeId::boolean)), Field("list", DataType::list_of(item)),
       Field("pair", DataType::structure_of({member_a, member_b}))},
      {}});
  std::vector<columnar::RecordBatch> batches;
  // Runs on across batches, which start at rows 0, 1, 8 and 9008 and end at 40008 rows in total.
  // The patterns below therefore do not restart with each batch.
  size_t row = 0;
  for (size_t size : {1u, 7u, 9000u, 31000u}) {
    std::vector<ArrayBuilder> builders;
    for (const auto& field : schema->fields) builders.emplace_back(field.type);
    for (size_t end = row + size; row < end; ++row) {
      // Adding 100000 keeps the number at six digits for all 40008 rows, so the values are
      // distinct but equally long.
      builders[0].append_bytes("distinct value of forty bytes, row " + std::to_string(100000 + row));
      if (row % 5 == 3) {
        builders[1].append_null();
      } else {
        // The number of distinct strings grows with the row: only "few-0" before row 4000, up to
        // eleven values from row 40000. Row 9001 gives 9001 % 3, so "few-1".
        builders[1].append_bytes("few-" + std::to_string(row % (1 + row / 4000)));
      }
      // The multiplication scatters neighbouring rows: row 1 gives 35761. From row 20000, inside
      // the last batch, the range shrinks from 70000 to 300 values.
      builders[2].append_uint((row * 2654435761u) % (row < 20000 ? 70000 : 300));
      if (row % 97 == 0) {
        builders[3].append_null();
      } else {
        // Each value holds for 13 rows, apart from the nulls, and steps from -20 to 19 before
        // starting again after 520 rows. Row 26 gives -18.
        builders[3].append_int(static_cast<int64_t>(row / 13 % 40) - 20);
      }
      if (row % 11 == 0) {
        builders[4].append_null();
      } else {
        builders[4].append_boolean(row % 3 == 0);
      }
      // Null and empty lists are separate cases: row 6 is null, while row 4 adds no items and
      // becomes an empty list. Row 3 gives [3, 4, null].
      if (row % 6 == 0) {
        builders[5].append_null();
      } else {
        for (size_t i = 0; i < row % 4; ++i) {
          if ((row + i) % 5 == 0) {
            builders[5].child(0).append_null();
          } else {
            builders[5].child(0).append_int(static_cast<int64_t>(row % 50 + i));
          }
        }
        // Items go into the child first; this call then closes them into one list for the row,
        // also when there are none.
        builders[5].append_list();
      }
      if (row % 10 == 0) {
        builders[6].append_null();  // its members too
      } else {
        // A null member inside a present struct, as in row 8, differs from a null struct, as in
        // row 10.
        if (row % 8 == 0) {
          builders[6].child(0).append_null();
        } else {
          builders[6].child(0).append_bytes(row % 2 == 0 ? "even" : "odd");
        }
        builders[6].child(1).append_float64(static_cast<double>(row % 17) / 4);
        builders[6].append_struct();
      }
    }
    std::vector<columnar::Array> columns;
    for (auto& builder : builders) columns.push_back(builder.finish());
    batches.push_back(*columnar::RecordBatch::make(schema, std::move(columns)));
  }
  return batches;
}

// Turns the BLAKE3 hash of the bytes into lowercase hex, two digits per byte with a leading zero
// where needed, so byte 10 becomes "0a".
std::string digest_of(const std::string& bytes) {
  const auto digest = core::blake3(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  std::string hex;
  for (uint8_t byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

// The bytes of these files are pinned: the writer's encoding loops are fast
// paths of the ones that wrote these digests first, and must write the very
// same files.
TEST(ParquetWriter, WritesTheSameBytesAsEver) {
  const auto rows = writer_batches(2500, 700);
  const auto encodings = encoding_batches();
  struct Case {
    const std::vector<columnar::RecordBatch>* batches;
    const char* digest;
  };
  // The cases point at the two vectors above, which must outlive them. Changing a value made by
  // either builder changes the file and so its digest.
  const Case cases[] = {{&rows, "931f167fb52e6cc4047fcd7aa18a503af08422ed82a7f36f82edfa6d9aa3ae3a"}, {&encodings, "1f3ce5c6e66db4a022f67d62efe6413c58a4a07ac863051b4fc490e7d3376c73"}};
  for (const Case& c : cases) {
    auto bytes = columnar::parquet::encode_parquet((*c.batches)[0].schema(), *c.batches);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    // A mismatch does not stop the test, so the read-back below still shows whether the differing
    // file is readable.
    EXPECT_EQ(digest_of(*bytes), c.digest);
    auto table = columnar::parquet::read_parquet(*bytes);
    ASSERT_TRUE(table.has_value()) << table.error().error.message();
    size_t source_rows = 0;
    for (const auto& batch : *c.batches) source_rows += batch.num_rows();
    EXPECT_EQ(table->num_rows(), source_rows);
  }
}

TEST(ParquetWriter, EmptyBatchGivesSchemaAndNoRowsAndNestedIsRefused) {
  auto empty = writer_batches(0, 10);
  auto bytes = columnar::parquet::encode_parquet(empty[0].schema(), empty);
  ASSERT_TRUE(bytes.has_value());
  auto table = columnar::parquet::read_parquet(*bytes);
  ASSERT_TRUE(table.has_value()) << table.error().error.message();
  // A batch without rows is not read back as an empty batch: the table has no batches at all, and
  // the columns are known only from its schema.
  EXPECT_TRUE(table->batches.empty());
  EXPECT_EQ(table->schema->fields.size(), 8u);

  // One level of nesting is written; a list of lists is not.
  columnar::Schema nested{
      {Field("v", DataType::list_of(Field("item", DataType::fixed_size_list_of(Field("x", DataType::of(TypeId::float32)), 4))))},
      {}};
  // No batches are passed, so the refusal has to come from the schema alone.
  auto refused = columnar::parquet::encode_parquet(nested, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), columnar::ColumnarErrorKind::unsupported);
}

// Parquet has neither a timestamp unit of seconds nor a fixed-size list type, so its own column
// types cannot tell the reader about either. Comparing the fields shows that both are restored.
TEST(ParquetWriter, EmbeddedArrowSchemaRestoresFixedSizeListsAndSeconds) {
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("at", DataType::timestamp_of(columnar::TimeUnit::second, "UTC")),
       Field("vec", DataType::fixed_size_list_of(Field("item", DataType::of(TypeId::float32)), 3), false)},
      {}});
  ArrayBuilder at(schema->fields[0].type), vec(schema->fields[1].type);
  for (int r = 0; r < 50; ++r) {
    if (r % 6 == 0) at.append_null(); else at.append_int(1700000000 + r);
    // Exactly three items per row, nulls included, to match the declared list size. Row 4 gives
    // [0, null, 8].
    for (int i = 0; i < 3; ++i) {
      if ((r + i) % 5 == 0) vec.child(0).append_null(); else vec.child(0).append_float32(static_cast<float>(r * i));
    }
    vec.append_list();
  }
  std::vector<columnar::Array> columns;
  columns.push_back(at.finish());
  columns.push_back(vec.finish());
  std::vector<columnar::RecordBatch> batches;
  batches.push_back(*columnar::RecordBatch::make(schema, std::move(columns)));
  auto bytes = columnar::parquet::encode_parquet(*schema, batches);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  auto table = columnar::parquet::read_parquet(*bytes);
  ASSERT_TRUE(table.has_value()) << table.error().error.message();
  EXPECT_EQ(table->schema->fields, schema->fields);
  // Fifty rows fit in one batch as read, so whole columns can be compared without matching up
  // cuts.
  ASSERT_EQ(table->batches.size(), 1u);
  EXPECT_TRUE(table->batches[0].column(0) == batches[0].column(0));
  EXPECT_TRUE(table->batches[0].column(1) == batches[0].column(1));
}

TEST(ParquetWriter, DuckDbReadsWhatWeWrote) {
  // Without the JavaScript peers this test is skipped with the reason, not failed.
  if (auto missing = testing::js_peers_missing()) GTEST_SKIP() << *missing;
  testing::ScopedTempDir dir;
  auto batches = writer_batches(1500, 1024);
  auto bytes = columnar::parquet::encode_parquet(batches[0].schema(), batches);
  ASSERT_TRUE(bytes.has_value());
  auto path = dir / "ours.parquet";
  ASSERT_TRUE(columnar::write_file(path, *bytes).has_value());
  auto out = dir / "duck.jsonl";
  // The select leaves out value, so output columns are numbered differently from the source: n is
  // 1, i is 2, w is 3, day is 6 and total is 7. Subtracting the epoch date turns day back into a
  // plain day count. The SQL uses single quotes inside because double quotes wrap it as one
  // argument.
  ASSERT_TRUE(testing::run_js_peer(
      "duckdb_run.mjs", "\"COPY (SELECT key, n, i, w, f, b, (day - DATE '1970-01-01') AS day, "
                        "count(*) OVER () AS total, sum(n % 1000) OVER () AS n_sum FROM '" +
                            path.string() + "') TO '" + out.string() + "' (FORMAT json)\""));
  auto text = columnar::read_whole_file(out);
  ASSERT_TRUE(text.has_value());
  auto schema = columnar::infer_jsonl_schema(*text);
  ASSERT_TRUE(schema.has_value());
  auto read = columnar::read_jsonl(*text, std::make_shared<const columnar::Schema>(*schema));
  ASSERT_TRUE(read.has_value());
  // The JSONL reader also cuts at 1024, so 1500 rows give 1024 and 476. The checks below address
  // rows by position and so rely on DuckDB keeping the written order.
  ASSERT_EQ(read->size(), 2u);
  const auto& first = (*read)[0];
  EXPECT_EQ(first.num_rows(), 1024u);
  // DuckDB sees the UInt64 maximum, the nulls and the dates we wrote.
  EXPECT_EQ(first.column(0).bytes_at(3), "key-3");
  EXPECT_EQ(first.column(1).uint_at(0), 18446744073709551615ull);
  EXPECT_EQ(first.column(2).int_at(0), -500);
  EXPECT_TRUE(first.column(3).is_null(7));
  EXPECT_EQ(first.column(3).float64_at(3), 1.5);
  EXPECT_EQ(first.column(6).int_at(20), 20);
  // The window count repeats the total on each row, so row 0 already shows that DuckDB saw all
  // 1500 rows across both written batches.
  EXPECT_EQ(first.column(7).int_at(0), 1500);
}

}  // namespace morvex::columnar_parquet_writer_test
