// CSV and JSON-lines reading and writing: our type inference pinned case by
// case, batch sizes, null handling, round trips, and refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "columnar/csv_reader.h"
#include "columnar/jsonl_reader.h"
#include "columnar/number_text.h"
#include "columnar/text_writers.h"

namespace morvex::columnar_text_test {

using columnar::DataType;
using columnar::Schema;
using columnar::TypeId;

// Shared by the inference tests of both formats. The CSV test puts the header in front of `cells`,
// while the JSON-lines test takes `cells` as the whole file. `type` is the text that to_string
// gives for the inferred type.
struct InferenceCase {
  const char* cells;  // one column's cells after the header "c", one per line
  std::string type;
};

TEST(CsvInference, PinsTheTypeOfEveryKindOfColumn) {
  // Integers widen to Float64 when they meet a fraction, an exponent or nan, but a boolean beside
  // a number has no common type except text. One cell that fits nothing narrower turns the whole
  // column into Utf8.
  const InferenceCase cases[] = {
      {"1\n2\n-3\n", "Int64"},
      {"1\n2.5\n", "Float64"},
      {"1e3\n-4\n", "Float64"},
      {"nan\ninf\n1\n", "Float64"},
      {"true\nFALSE\n", "Boolean"},
      {"true\n1\n", "Utf8"},
      {"abc\n1\n", "Utf8"},
      {"\n\n", "Utf8"},                     // blank lines only: no records, no evidence
      {"1\n\"\"\n", "Utf8"},               // a quoted empty text is text
      {"99999999999999999999\n", "Float64"},  // beyond Int64 reads as a number
      {"2024-01-01\n", "Utf8"},            // no temporal inference
      {"0x10\n", "Utf8"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("c\n") + c.cells;
    auto schema = columnar::infer_csv_schema(text);
    ASSERT_TRUE(schema.has_value()) << c.cells << schema.error().message();
    // Has to stop the test, not just record a failure, because the next line indexes the first
    // field.
    ASSERT_EQ(schema->fields.size(), 1u);
    EXPECT_EQ(columnar::to_string(*schema->fields[0].type), c.type) << c.cells;
  }
}

// The 2500 generated rows and the one added after the loop make 2501, cut into 1024, 1024 and 453.
// The last row therefore has index 452 in the third batch.
TEST(CsvReader, CutsBatchesOf1024AndKeepsNullsApartFromEmptyText) {
  std::string text = "key,n\r\n";
  for (int i = 0; i < 2500; ++i) {
    // Row 7 gets nothing at all between line start and comma, which is a null. The other keys hold
    // a comma inside their quotes, so a reader that split on every comma would find three fields.
    text += i == 7 ? "" : "\"k," + std::to_string(i) + "\"";
    text += "," + (i == 9 ? std::string() : std::to_string(i)) + "\r\n";
  }
  // This line ends in a bare newline while the earlier ones end in \r\n, so both endings occur in
  // one file.
  text += "\"\",1\n";  // a quoted empty field: empty text, not null
  auto schema = columnar::infer_csv_schema(text);
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  auto batches = columnar::read_csv(text, std::make_shared<const Schema>(*schema));
  ASSERT_TRUE(batches.has_value()) << batches.error().message();
  ASSERT_EQ(batches->size(), 3u);
  EXPECT_EQ((*batches)[0].num_rows(), 1024u);
  EXPECT_EQ((*batches)[1].num_rows(), 1024u);
  EXPECT_EQ((*batches)[2].num_rows(), 453u);
  const auto& first = (*batches)[0];
  EXPECT_EQ(first.column(0).bytes_at(3), "k,3");
  EXPECT_TRUE(first.column(0).is_null(7));
  EXPECT_TRUE(first.column(1).is_null(9));
  EXPECT_EQ(first.column(1).int_at(10), 10);
  const auto& last = (*batches)[2];
  EXPECT_FALSE(last.column(0).is_null(452));
  EXPECT_EQ(last.column(0).bytes_at(452), "");
}

// A doubled quote inside a quoted field stands for one quote, and a newline there belongs to the
// cell. The text therefore holds one record on two lines, not two records.
TEST(CsvReader, QuotedFieldsSpanLinesAndDoubleTheirQuotes) {
  std::string text = "a,b\n\"x\"\"y\",\"line1\nline2\"\n";
  auto schema = columnar::infer_csv_schema(text);
  ASSERT_TRUE(schema.has_value());
  auto batches = columnar::read_csv(text, std::make_shared<const Schema>(*schema));
  ASSERT_TRUE(batches.has_value());
  EXPECT_EQ((*batches)[0].column(0).bytes_at(0), "x\"y");
  EXPECT_EQ((*batches)[0].column(1).bytes_at(0), "line1\nline2");
}

TEST(CsvReader, HeaderOnlyGivesFieldsAndNoBatches) {
  auto schema = columnar::infer_csv_schema("a,b\n");
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->fields.size(), 2u);
  // A header without records is a success with an empty list, not one batch of zero rows. It
  // differs from an empty file, which is refused below for having no header.
  auto batches = columnar::read_csv("a,b\n", std::make_shared<const Schema>(*schema));
  ASSERT_TRUE(batches.has_value());
  EXPECT_TRUE(batches->empty());
}

TEST(CsvReader, RefusesMalformedInput) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "the file has no header record"},
      {"a,b\n1\n", "incorrect number of fields on line 2: expected 2, found 1"},
      {"a\n\"open\n", "unterminated quoted field starting on line 2"},
  };
  for (const auto& c : cases) {
    auto schema = columnar::infer_csv_schema(c.text);
    ASSERT_FALSE(schema.has_value()) << c.text;
    EXPECT_EQ(schema.error().message(), c.message);
  }
  // A schema forced onto the text refuses a cell that does not parse.
  auto forced = std::make_shared<const Schema>(Schema{{columnar::Field("a", DataType::of(TypeId::int64))}, {}});
  auto batches = columnar::read_csv("a\n1\nx\n", forced);
  ASSERT_FALSE(batches.has_value());
  EXPECT_EQ(batches.error().message(), "could not parse 'x' as Int64 in column 'a' on line 3");
}

TEST(JsonlInference, PinsTheTypeOfEveryKindOfColumn) {
  // 18446744073709551615 is the largest uint64, too big for Int64; next to -1 no integer type
  // holds both, so the column becomes Float64. Nulls do not sway the type, and a column of nulls
  // alone is Utf8. Structs merge their members in the order first met, and lists merge their item
  // types, but an object beside a list falls back to Utf8.
  const InferenceCase cases[] = {
      {"{\"c\":1}\n{\"c\":-2}\n", "Int64"},
      {"{\"c\":1}\n{\"c\":2.5}\n", "Float64"},
      {"{\"c\":18446744073709551615}\n", "UInt64"},
      {"{\"c\":18446744073709551615}\n{\"c\":-1}\n", "Float64"},
      {"{\"c\":true}\n{\"c\":null}\n", "Boolean"},
      {"{\"c\":\"x\"}\n{\"c\":1}\n", "Utf8"},
      {"{\"c\":null}\n", "Utf8"},
      {"{\"c\":[1,2]}\n{\"c\":[3.5]}\n", "List<item: Float64>"},
      {"{\"c\":[]}\n", "List<item: Utf8>"},
      {"{\"c\":{\"a\":1,\"b\":\"x\"}}\n{\"c\":{\"z\":true}}\n", "Struct<a: Int64, b: Utf8, z: Boolean>"},
      {"{\"c\":{\"a\":1}}\n{\"c\":[1]}\n", "Utf8"},
  };
  for (const auto& c : cases) {
    auto schema = columnar::infer_jsonl_schema(c.cells);
    ASSERT_TRUE(schema.has_value()) << c.cells << schema.error().message();
    ASSERT_EQ(schema->fields.size(), 1u);
    EXPECT_EQ(columnar::to_string(*schema->fields[0].type), c.type) << c.cells;
  }
}

TEST(JsonlReader, ReadsColumnsInFirstMetOrderAndKeepsConflictsAsJsonText) {
  // Column "a" is a string first and an object later, so it becomes Utf8 and the object is kept as
  // its JSON text. The blank line gives no row, which leaves two, and a member that a line lacks
  // reads as null: "b" in the second row and "c" in the first.
  std::string text = "{\"b\":1,\"a\":\"x\"}\n\n{\"a\":{\"k\":[1,2]},\"c\":true}\n";
  auto schema = columnar::infer_jsonl_schema(text);
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  ASSERT_EQ(schema->fields.size(), 3u);
  EXPECT_EQ(schema->fields[0].name, "b");
  EXPECT_EQ(schema->fields[1].name, "a");
  EXPECT_EQ(schema->fields[2].name, "c");
  auto batches = columnar::read_jsonl(text, std::make_shared<const Schema>(*schema));
  ASSERT_TRUE(batches.has_value()) << batches.error().message();
  const auto& batch = (*batches)[0];
  EXPECT_EQ(batch.num_rows(), 2u);
  EXPECT_EQ(batch.column(1).bytes_at(0), "x");
  EXPECT_EQ(batch.column(1).bytes_at(1), "{\"k\":[1,2]}");
  EXPECT_TRUE(batch.column(0).is_null(1));
  EXPECT_TRUE(batch.column(2).is_null(0));
}

TEST(JsonlReader, RefusesABadFifthLineAndNonObjects) {
  std::string text = "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n{\"a\":4}\n{\"a\":\n";
  auto schema = columnar::infer_jsonl_schema(text);
  ASSERT_FALSE(schema.has_value());
  // Only the line prefix is pinned; what follows is printed on failure but may change freely.
  EXPECT_TRUE(schema.error().message().starts_with("line 5: ")) << schema.error().message();
  // The line is valid JSON, so this refusal is about its kind and not its syntax.
  auto array_line = columnar::infer_jsonl_schema("[1]\n");
  ASSERT_FALSE(array_line.has_value());
  EXPECT_EQ(array_line.error().message(), "line 1: expected a JSON object, found sequence");
}

// Editors put a UTF-8 byte-order mark before the first line: it is no part
// of the first column's name in either format.
TEST(TextReaders, SkipALeadingByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* format;
    std::string text;
  };
  // In the third case the first line holds nothing but the mark. It has to be dropped before the
  // line is judged blank, or that line would be parsed as JSON and refused.
  const Case cases[] = {
      {"csv", bom + "key,n\na,1\nb,2\n"},
      {"jsonl", bom + "{\"key\":\"a\",\"n\":1}\n{\"key\":\"b\",\"n\":2}\n"},
      {"jsonl", bom + "\n{\"key\":\"a\",\"n\":1}\n{\"key\":\"b\",\"n\":2}\n"},  // a blank first line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + ": " + c.text);
    // Compared through string_view because == on two C strings compares their addresses, not their
    // text.
    const bool csv = std::string_view(c.format) == "csv";
    auto schema = csv ? columnar::infer_csv_schema(c.text) : columnar::infer_jsonl_schema(c.text);
    ASSERT_TRUE(schema.has_value()) << schema.error().message();
    ASSERT_EQ(schema->fields.size(), 2u);
    EXPECT_EQ(schema->fields[0].name, "key");
    EXPECT_EQ(schema->fields[1].type->id, TypeId::int64);
    auto shared = std::make_shared<const Schema>(*schema);
    auto batches = csv ? columnar::read_csv(c.text, shared) : columnar::read_jsonl(c.text, shared);
    ASSERT_TRUE(batches.has_value()) << batches.error().message();
    ASSERT_EQ(batches->size(), 1u);
    EXPECT_EQ((*batches)[0].column(0).bytes_at(0), "a");
    EXPECT_EQ((*batches)[0].column(1).int_at(1), 2);
  }
  // Only at the very start: a mark inside the text is text.
  auto later = columnar::infer_jsonl_schema("{\"a\":1}\n" + bom + "{\"a\":2}\n");
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().message().starts_with("line 2: ")) << later.error().message();
}

// Two columns of one name would be one column of a batch and one member of
// a document, keeping one of the two values without a word: the file is
// refused, naming the column. Inside a JSON value a repeated member keeps
// its later value, as every JSON value this system reads does.
TEST(TextReaders, RefuseAColumnNamedTwice) {
  std::string many = "{";
  // Writes k0 to k19, each followed by a comma, so that the closing piece can add "k7" as the
  // twenty-first member and repeat a name from the middle.
  for (int i = 0; i < 20; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += "\"k7\":0}\n";  // beyond the few keys compared pair by pair
  struct Case {
    const char* format;
    std::string text;
    std::string message;
  };
  const std::string tail = "; every column needs a name of its own";
  const Case cases[] = {
      {"csv", "id,a,a\n1,x,y\n", "the header names the column 'a' twice (columns 2 and 3)" + tail},
      {"csv", "a,b,a\n", "the header names the column 'a' twice (columns 1 and 3)" + tail},
      {"csv", "\"k\",k\n1,2\n", "the header names the column 'k' twice (columns 1 and 2)" + tail},
      {"jsonl", "{\"id\":1,\"a\":\"x\",\"a\":\"y\"}\n", "line 1: the object names the column 'a' twice" + tail},
      {"jsonl", "{\"a\":1}\n\n{\"b\":1,\"b\":null}\n", "line 3: the object names the column 'b' twice" + tail},
      {"jsonl", many, "line 1: the object names the column 'k7' twice" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const bool csv = std::string_view(c.format) == "csv";
    auto schema = csv ? columnar::infer_csv_schema(c.text) : columnar::infer_jsonl_schema(c.text);
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error().kind(), columnar::ColumnarErrorKind::malformed);
    EXPECT_EQ(schema.error().message(), c.message);
  }
  // The reader refuses such a line too, whatever schema it is given.
  auto given = std::make_shared<const Schema>(Schema{{columnar::Field("a", DataType::of(TypeId::int64))}, {}});
  // No inference runs here, so the refusal has to come from read_jsonl itself. The first line is
  // good, which shows that each line is checked and not only the one that opens the file.
  auto read = columnar::read_jsonl("{\"a\":1}\n{\"a\":2,\"a\":3}\n", given);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "line 2: the object names the column 'a' twice" + tail);
  std::string nested = "{\"s\":{\"x\":1,\"x\":2}}\n";
  auto schema = columnar::infer_jsonl_schema(nested);
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  // The repeated member gives one struct field, not two, and the cell checked below holds the
  // later value, 2.
  EXPECT_EQ(columnar::to_string(*schema->fields[0].type), "Struct<x: Int64>");
  auto batches = columnar::read_jsonl(nested, std::make_shared<const Schema>(*schema));
  ASSERT_TRUE(batches.has_value());
  EXPECT_EQ((*batches)[0].column(0).child(0).int_at(0), 2);
}

// Builds one batch of mixed columns, for the writers.
inline columnar::RecordBatch text_writer_sample_batch() {
  using columnar::ArrayBuilder;
  using columnar::Field;
  auto schema = std::make_shared<const Schema>(Schema{
      {Field("key", DataType::of(TypeId::utf8)), Field("n", DataType::of(TypeId::uint64)),
       Field("w", DataType::of(TypeId::float64)), Field("f", DataType::of(TypeId::float32))},
      {}});
  ArrayBuilder key(DataType::of(TypeId::utf8)), n(DataType::of(TypeId::uint64)), w(DataType::of(TypeId::float64)),
      f(DataType::of(TypeId::float32));
  key.append_bytes("a,\"b\"");
  n.append_uint(18446744073709551615ull);
  w.append_float64(1.0);
  f.append_float32(0.1f);
  key.append_bytes("");
  n.append_null();
  w.append_float64(1e300);
  f.append_null();
  key.append_null();
  n.append_uint(0);
  w.append_float64(-2.5);
  f.append_float32(3.0f);
  std::vector<columnar::Array> columns;
  columns.push_back(key.finish());
  columns.push_back(n.finish());
  columns.push_back(w.finish());
  columns.push_back(f.finish());
  auto batch = columnar::RecordBatch::make(schema, std::move(columns));
  // An ASSERT cannot be used here: it returns without a value, which only a void function allows.
  EXPECT_TRUE(batch.has_value());
  return std::move(*batch);
}

TEST(TextWriters, WriteFloatsWithAFractionAndReadBackTheSameTypes) {
  auto batch = text_writer_sample_batch();
  std::vector<columnar::RecordBatch> batches{batch};
  auto csv = columnar::encode_csv(batch.schema(), batches);
  ASSERT_TRUE(csv.has_value());
  // The empty key is written as a quoted empty field and the null key as nothing, the difference
  // the reader relies on. Whole floats keep ".0", and the float32 0.1 is written as 0.1, not with
  // the extra digits it has as a double.
  EXPECT_EQ(*csv, "key,n,w,f\n\"a,\"\"b\"\"\",18446744073709551615,1.0,0.1\n\"\",,1e+300,\n,0,-2.5,3.0\n");
  auto jsonl = columnar::encode_jsonl(batches);
  ASSERT_TRUE(jsonl.has_value());
  // Null cells are left out of their object, so the second row has no "n" or "f" and the third no
  // "key", while the empty key stays as an empty string.
  EXPECT_EQ(*jsonl,
            "{\"key\":\"a,\\\"b\\\"\",\"n\":18446744073709551615,\"w\":1.0,\"f\":0.1}\n"
            "{\"key\":\"\",\"w\":1e+300}\n"
            "{\"n\":0,\"w\":-2.5,\"f\":3.0}\n");
  // Whole floats come back as floats, so a float column stays Float64.
  auto csv_schema = columnar::infer_csv_schema(*csv);
  ASSERT_TRUE(csv_schema.has_value());
  EXPECT_EQ(csv_schema->fields[2].type->id, TypeId::float64);
  // The text carries no float width, so the Float32 column comes back as Float64 here.
  EXPECT_EQ(csv_schema->fields[3].type->id, TypeId::float64);
  auto jsonl_schema = columnar::infer_jsonl_schema(*jsonl);
  ASSERT_TRUE(jsonl_schema.has_value());
  EXPECT_EQ(jsonl_schema->fields[2].type->id, TypeId::float64);
  auto read_back = columnar::read_csv(*csv, std::make_shared<const Schema>(*csv_schema));
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ((*read_back)[0].column(0).bytes_at(0), "a,\"b\"");
  EXPECT_EQ((*read_back)[0].column(0).bytes_at(1), "");
  // Rows 1 and 2 differ only in quotes in the text, yet come back as empty text and as null.
  EXPECT_TRUE((*read_back)[0].column(0).is_null(2));
  EXPECT_EQ((*read_back)[0].column(2).float64_at(1), 1e300);
}

// A UUID cell goes into both formats as its canonical text, which reads
// back as the same text (a Utf8 column).
TEST(TextWriters, WriteUuidCellsAsTheirCanonicalText) {
  auto schema = std::make_shared<const Schema>(Schema{{columnar::Field("u", DataType::of(TypeId::uuid))}, {}});
  columnar::ArrayBuilder column(DataType::of(TypeId::uuid));
  // The length is needed because the last byte is zero, and a string built from the bare literal
  // would stop before it, one byte short of a UUID.
  column.append_bytes(std::string("\x12\x3e\x45\x67\xe8\x9b\x12\xd3\xa4\x56\x42\x66\x14\x17\x40\x00", 16));
  column.append_null();
  column.append_bytes(std::string(16, '\xff'));
  auto batch = columnar::RecordBatch::make(schema, {column.finish()});
  ASSERT_TRUE(batch.has_value());
  std::vector<columnar::RecordBatch> batches{*batch};
  auto csv = columnar::encode_csv(*schema, batches);
  ASSERT_TRUE(csv.has_value()) << csv.error().message();
  // With a single column a null row is an empty line in CSV; in JSON lines it is an empty object.
  EXPECT_EQ(*csv, "u\n123e4567-e89b-12d3-a456-426614174000\n\nffffffff-ffff-ffff-ffff-ffffffffffff\n");
  auto jsonl = columnar::encode_jsonl(batches);
  ASSERT_TRUE(jsonl.has_value()) << jsonl.error().message();
  EXPECT_EQ(*jsonl,
            "{\"u\":\"123e4567-e89b-12d3-a456-426614174000\"}\n{}\n"
            "{\"u\":\"ffffffff-ffff-ffff-ffff-ffffffffffff\"}\n");
}

// encode_csv is handed the schema and can write a header without rows. In JSON lines names appear
// only inside rows, so no rows means no text.
TEST(TextWriters, EmptyBatchGivesHeaderOnlyCsvAndEmptyJsonl) {
  auto schema = std::make_shared<const Schema>(Schema{{columnar::Field("key", DataType::of(TypeId::utf8))}, {}});
  auto batch = columnar::RecordBatch::make(schema, {columnar::null_array(DataType::of(TypeId::utf8), 0)});
  ASSERT_TRUE(batch.has_value());
  std::vector<columnar::RecordBatch> batches{*batch};
  EXPECT_EQ(*columnar::encode_csv(*schema, batches), "key\n");
  EXPECT_EQ(*columnar::encode_jsonl(batches), "");
}

// Text readers read a double. The shortest text of the largest float32,
// 3.4028235e+38, read as a double lies above the float32 range (and the
// vector import refuses it); every finite float32 must read back as itself
// through CSV and JSON lines, within the range, the extremes, subnormals and
// negative zero included, and so must a sweep of random ones.
TEST(TextWriters, EveryFiniteFloat32ReadsBackAsItself) {
  using columnar::ArrayBuilder;
  using columnar::Field;
  // The two largest values must stay first, because the check on the start of the CSV text expects
  // them there. 16777217 is 2^24 + 1, which float32 cannot hold, so the literal itself is already
  // 16777216.
  const float cases[] = {std::numeric_limits<float>::max(),        -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::min(),        std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(), -0.0f,
                         0.1f,                                      16777217.0f,
                         1.17549421e-38f /* largest subnormal */};
  auto schema = std::make_shared<const Schema>(Schema{{Field("f", DataType::of(TypeId::float32))}, {}});
  ArrayBuilder column(DataType::of(TypeId::float32));
  for (float value : cases) column.append_float32(value);
  auto batch = columnar::RecordBatch::make(schema, {column.finish()});
  ASSERT_TRUE(batch.has_value());
  std::vector<columnar::RecordBatch> batches{*batch};
  auto csv = columnar::encode_csv(*schema, batches);
  ASSERT_TRUE(csv.has_value());
  auto jsonl = columnar::encode_jsonl(batches);
  ASSERT_TRUE(jsonl.has_value());
  // The last digit is 4 and not the 5 of the shortest text: 3.4028234e+38 lies just below the
  // largest float32 as a double and still narrows to it.
  EXPECT_TRUE(csv->starts_with("f\n3.4028234e+38\n-3.4028234e+38\n")) << *csv;
  auto csv_schema = columnar::infer_csv_schema(*csv);
  ASSERT_TRUE(csv_schema.has_value());
  auto from_csv = columnar::read_csv(*csv, std::make_shared<const Schema>(*csv_schema));
  ASSERT_TRUE(from_csv.has_value());
  auto jsonl_schema = columnar::infer_jsonl_schema(*jsonl);
  ASSERT_TRUE(jsonl_schema.has_value());
  auto from_jsonl = columnar::read_jsonl(*jsonl, std::make_shared<const Schema>(*jsonl_schema));
  ASSERT_TRUE(from_jsonl.has_value());
  for (size_t row = 0; row < std::size(cases); ++row) {
    // A row number is also the index into `cases`, since the values were appended in order and
    // nine rows fit in the first batch.
    for (const auto* read : {&*from_csv, &*from_jsonl}) {
      const double back = (*read)[0].column(0).floating_at(row);
      // In float32 range as a double, and the same float32 bits once narrowed.
      EXPECT_LE(std::fabs(back), static_cast<double>(std::numeric_limits<float>::max())) << row;
      // Bits are compared because -0.0 == 0.0 holds, so a lost sign would pass an ordinary
      // comparison.
      EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(back)), std::bit_cast<uint32_t>(cases[row])) << row;
    }
  }
  // The fixed start repeats the same sweep on every run, and the unsigned product wraps by
  // definition.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  size_t wrong = 0;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the upper half of the state, as the low bits of such a generator repeat after short
    // periods. Used as raw float bits, it reaches all exponents, subnormals included, and not just
    // one numeric range.
    const float value = std::bit_cast<float>(static_cast<uint32_t>(state >> 32));
    // Some bit patterns are infinities or NaNs, for which the promise of the same bits is not
    // made.
    if (!std::isfinite(value)) continue;
    std::string text;
    // The sweep calls the number writer and parser directly, without building a file for each
    // value.
    columnar::append_float32_text(text, value);
    const auto back = columnar::parse_float(text);
    // The order matters: the first test guards the dereferences, and the range test keeps a double
    // beyond float32 from being narrowed.
    if (!back || std::fabs(*back) > static_cast<double>(std::numeric_limits<float>::max()) ||
        std::bit_cast<uint32_t>(static_cast<float>(*back)) != std::bit_cast<uint32_t>(value)) {
      ++wrong;
    }
  }
  // Failures are counted and checked once, so a broken writer gives one number instead of up to
  // 200000 messages.
  EXPECT_EQ(wrong, 0u);
}

}  // namespace morvex::columnar_text_test
