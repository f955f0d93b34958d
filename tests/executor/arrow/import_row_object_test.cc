// An import's row object written straight from the record batch is the one
// the value tree gave: the same compact bytes for a KV value, the same
// content for a document, for every kind of cell, and the same refusal.
#include "executor/arrow/import_row_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "columnar/array.h"
#include "core/json/json_writer.h"
#include "executor/arrow/import_mapping.h"

namespace morvex::executor::import_row_object_test {

using columnar::DataType;
using columnar::Field;
using columnar::TimeUnit;
using columnar::TypeId;

// Rows 0 to 2 carry values and the last row is null in every column, so the loop that fills the
// values stops one row short.
constexpr size_t kRows = 4;

// One column per kind of cell, names out of order, one name given twice and
// names that need escapes; every column has a null in its last row.
columnar::RecordBatch every_kind() {
  // The position of a field is its builder's index below and the column number in the test's
  // choices, so a new field belongs at the end unless both are renumbered.
  std::vector<Field> fields = {
      Field("zeta", DataType::of(TypeId::boolean)),
      Field("i32", DataType::of(TypeId::int32)),
      Field("i64", DataType::of(TypeId::int64)),
      Field("u64", DataType::of(TypeId::uint64)),
      Field("f32", DataType::of(TypeId::float32)),
      Field("f64", DataType::of(TypeId::float64)),
      Field("text \"quoted\"\n", DataType::of(TypeId::utf8)),
      Field("bin", DataType::of(TypeId::binary)),
      Field("day", DataType::of(TypeId::date32)),
      Field("at", DataType::timestamp_of(TimeUnit::microsecond)),
      Field("at_ns", DataType::timestamp_of(TimeUnit::nanosecond)),
      Field("price", DataType::decimal_of(10, 2)),
      Field("list", DataType::list_of(Field("item", DataType::of(TypeId::float64)))),
      Field("point", DataType::structure_of({Field("y", DataType::of(TypeId::int64)), Field("x", DataType::of(TypeId::utf8))})),
      Field("i64", DataType::of(TypeId::utf8)),  // the same name again: its cell is the one kept
      Field("\xc3\xa9t\xc3\xa9", DataType::of(TypeId::int64)),
      Field("A", DataType::of(TypeId::null)),
      Field("clock", DataType::time_of(TimeUnit::microsecond, "UTC")),
      Field("span", DataType::duration_of(TimeUnit::millisecond)),
      Field("gap", DataType::of(TypeId::interval)),
      Field("at_utc", DataType::timestamp_of(TimeUnit::second, "UTC")),
  };
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{fields, {}});
  std::vector<columnar::ArrayBuilder> builders;
  // Each builder takes its type from its field, which keeps columns and schema in step.
  for (const auto& field : fields) builders.emplace_back(field.type);
  const double doubles[] = {0.1, -0.0, 1e300, 5e-324};
  const float floats[] = {0.1f, -2.5f, 3.4e38f, 1e-45f};
  const char* texts[] = {"plain", "tab\there \xe2\x82\xac", "\x01\x1f ctl", ""};
  for (size_t row = 0; row + 1 < kRows; ++row) {
    builders[0].append_boolean(row % 2 == 0);
    builders[1].append_int(-7 * static_cast<int64_t>(row));
    // Row 1 is the lowest int64 and, in the next column, row 2 is the highest uint64: both lie
    // beyond what a double can hold exactly, so a writer that went through one would be caught, at
    // least for the uint64.
    builders[2].append_int(row == 1 ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(row) * 1000);
    builders[3].append_uint(row == 2 ? std::numeric_limits<uint64_t>::max() : row);
    builders[4].append_float32(floats[row]);
    builders[5].append_float64(doubles[row]);
    builders[6].append_bytes(texts[row]);
    // The explicit length keeps the leading zero byte, which would otherwise end the string before
    // it began.
    builders[7].append_bytes(std::string("\x00\xff", 2) + texts[row]);
    builders[8].append_int(static_cast<int64_t>(row) * 10000 - 700);
    builders[9].append_int(static_cast<int64_t>(row) * 1'234'567'891 - 5);
    builders[10].append_int(static_cast<int64_t>(row) * 1'000'000'007);
    // A decimal is appended as its unscaled integer. With scale 2, row 0 is -0.99 and row 1, from
    // 12345 - 99 = 12246, is 122.46.
    builders[11].append_int(static_cast<int64_t>(row) * 12345 - 99);
    // The list's length equals the row number, so row 0 is an empty list, distinct from the null
    // of the last row. The items go into the child first, and append_list then closes them off as
    // one cell.
    for (size_t i = 0; i < row; ++i) builders[12].child(0).append_float64(doubles[i]);
    builders[12].append_list();
    builders[13].child(0).append_int(static_cast<int64_t>(row));
    builders[13].child(1).append_bytes(texts[row]);
    builders[13].append_struct();
    // Takes the texts in reverse, so this second i64 column differs from the integers of the first
    // and it shows which of the two was written.
    builders[14].append_bytes(texts[2 - row]);
    builders[15].append_int(static_cast<int64_t>(row) - 1);
    builders[16].append_null();
    builders[17].append_int(static_cast<int64_t>(row) * 3'600'000'123);
    builders[18].append_int(static_cast<int64_t>(row) * 90'000'500 - 1);
    // The layout is months, days and milliseconds with the lowest byte first. Row 1 has 14 months,
    // 1 day and 0x055d4c74 = 90000500 milliseconds, which is 25 hours and half a second.
    const char gap[12] = {static_cast<char>(14 * row), 0, 0, 0, static_cast<char>(row), 0, 0, 0, 0x74, 0x4c, 0x5d, 0x05};
    builders[19].append_bytes(std::string(gap, 12));
    // Row 0 is one second before the start of year 1, so its date falls in BC; the later rows add
    // 40 billion seconds each.
    builders[20].append_int(static_cast<int64_t>(row) * 40'000'000'000 - 62'135'596'801);
  }
  for (auto& builder : builders) {
    // A null struct still takes a place in each of its children, so they get a null as well. A
    // null list needs none, since it just covers no items.
    if (builder.type().id == TypeId::structure) {
      builder.child(0).append_null();
      builder.child(1).append_null();
    }
    builder.append_null();
  }
  std::vector<columnar::Array> columns;
  for (auto& builder : builders) columns.push_back(builder.finish());
  auto batch = columnar::RecordBatch::make(schema, std::move(columns));
  EXPECT_TRUE(batch.has_value());
  return std::move(*batch);
}

// The value tree from row_to_json_object is the reference. For each choice of columns and each
// row, the written text and the built content must both agree with it, so no expected output is
// spelled out here.
TEST(ImportRowObjectTest, WritesTheValueTreesTextAndContent) {
  const auto batch = every_kind();
  std::vector<size_t> indices;
  std::vector<std::string> names;
  for (size_t c = 0; c < batch.num_columns(); ++c) {
    indices.push_back(c);
    names.push_back(batch.schema().fields[c].name);
  }
  // All columns, none, and a few in another order.
  const std::vector<std::vector<size_t>> choices = {indices, {}, {13, 2, 14, 5}, {6}};
  // The third choice takes both columns named i64, with others around them, so the rule for a
  // repeated name is tested apart from the full set. The empty choice must give an empty object,
  // and column 6 alone has a name that needs escapes.
  for (const auto& choice : choices) {
    std::vector<std::string> chosen_names;
    for (size_t c : choice) chosen_names.push_back(names[c]);
    // Built once per choice and used for every row, so nothing from one row may linger into the
    // next.
    const arrow::ImportRowObject object(choice, chosen_names);
    for (size_t row = 0; row < kRows; ++row) {
      auto tree = arrow::row_to_json_object(batch, row, choice, chosen_names);
      ASSERT_TRUE(tree.has_value()) << row;
      // The prefix proves that write_text appends to the string and does not replace what is
      // there.
      std::string text = "kept ";
      ASSERT_TRUE(object.write_text(batch, row, text).has_value()) << row;
      EXPECT_EQ(text, "kept " + core::json::to_compact_text(*tree)) << row;
      auto content = object.content(batch, row);
      ASSERT_TRUE(content.has_value()) << row;
      EXPECT_EQ(*content, core::json::from_value_tree(*tree)) << row;
    }
  }
}

TEST(ImportRowObjectTest, RefusesANonFiniteFloatAsTheTreeDoes) {
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("a", DataType::of(TypeId::float64)), Field("b", DataType::of(TypeId::float32))}, {}});
  columnar::ArrayBuilder a(DataType::of(TypeId::float64)), b(DataType::of(TypeId::float32));
  a.append_float64(std::numeric_limits<double>::infinity());
  b.append_float32(std::nanf(""));
  std::vector<columnar::Array> columns;
  columns.push_back(a.finish());
  columns.push_back(b.finish());
  auto batch = columnar::RecordBatch::make(schema, std::move(columns));
  ASSERT_TRUE(batch.has_value());
  // Each column is chosen alone, so the infinity in the float64 and the NaN in the float32 are
  // refused separately and neither hides the other.
  for (const std::vector<size_t>& choice : {std::vector<size_t>{0}, std::vector<size_t>{1}}) {
    std::vector<std::string> chosen_names = {choice[0] == 0 ? "a" : "b"};
    const arrow::ImportRowObject object(choice, chosen_names);
    // The tree's refusal is the yardstick: code and message of both write_text and content are
    // compared with it, so a change of wording in one path alone fails here.
    auto tree = arrow::row_to_json_object(*batch, 0, choice, chosen_names);
    ASSERT_FALSE(tree.has_value());
    std::string text;
    auto written = object.write_text(*batch, 0, text);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().status().code, tree.error().status().code);
    EXPECT_EQ(written.error().status().message, tree.error().status().message);
    auto content = object.content(*batch, 0);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().status().code, tree.error().status().code);
    EXPECT_EQ(content.error().status().message, tree.error().status().message);
  }
}

}  // namespace morvex::executor::import_row_object_test
