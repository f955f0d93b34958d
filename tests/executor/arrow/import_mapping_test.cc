// Format detection and the column mapping of import files: the extension
// rules, which column becomes the key, the value or document, the encodings
// and the extras, and the cell conversions with their refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "columnar/array.h"
#include "executor/arrow/arrow_file_reader.h"
#include "executor/arrow/import_mapping.h"
#include "executor/arrow/import_row_object.h"

namespace morvex::executor::arrow_mapping_test {

using columnar::DataType;
using columnar::Field;
using columnar::TypeId;
using types::arrow::ArrowFileFormat;
using types::arrow::ArrowImportTarget;

// Each row is one path, judged by its last extension without regard to case: "archive.tar.csv" is
// csv because what stands before the last dot plays no part, and a dot in a directory name
// ("dir.d/x.JSONL") does no harm.
TEST(DetectFormat, FollowsTheExtensionRules) {
  struct Case {
    const char* path;
    std::optional<ArrowFileFormat> format;
    const char* message;
  };
  // Three rows share this text. A bare name, a path ending in a slash and a file whose name starts
  // with its only dot ("dir/.csv") all count as having no extension, whereas "data." has an empty
  // one and gets the unrecognized message instead.
  const char* kNone = "file has no extension; specify the Arrow file format";
  const Case cases[] = {
      {"rows.parquet", ArrowFileFormat::parquet, ""},
      {"ROWS.PARQUET", ArrowFileFormat::parquet, ""},
      {"a.Csv", ArrowFileFormat::csv, ""},
      {"archive.tar.csv", ArrowFileFormat::csv, ""},
      {"x.json", ArrowFileFormat::jsonl, ""},
      {"dir.d/x.JSONL", ArrowFileFormat::jsonl, ""},
      {"data", std::nullopt, kNone},
      {"dir/.csv", std::nullopt, kNone},
      {"dir/", std::nullopt, kNone},
      {"data.", std::nullopt, "unrecognized file extension '.'; expected .parquet, .csv, .jsonl, or .json"},
      {"table.TSV", std::nullopt, "unrecognized file extension '.tsv'; expected .parquet, .csv, .jsonl, or .json"},
  };
  for (const auto& c : cases) {
    auto format = arrow::detect_format(c.path);
    // The format decides which half of the row is checked: with one set the message is ignored,
    // without one both the code and the full text must match. The text quotes the extension in
    // lower case, so "table.TSV" is reported as '.tsv'.
    if (c.format) {
      ASSERT_TRUE(format.has_value()) << c.path;
      EXPECT_EQ(*format, *c.format) << c.path;
    } else {
      ASSERT_FALSE(format.has_value()) << c.path;
      EXPECT_EQ(format.error().status().code, "invalid_argument.executor.arrow_format") << c.path;
      EXPECT_EQ(format.error().status().message, c.message) << c.path;
    }
  }
}

// Every column is Utf8, so the tests that use this schema vary only in names and order. The
// refusal texts below rely on that too, since they print each column as "name (Utf8)".
inline columnar::Schema mapping_schema(std::vector<std::string> names) {
  columnar::Schema schema;
  for (auto& name : names) schema.fields.emplace_back(name, DataType::of(TypeId::utf8));
  return schema;
}

TEST(ResolveMapping, PicksKeyValueAndExtrasByName) {
  // With no column called key, id serves as the key at index 0. Two columns remain and neither is
  // picked as the value, so value_index stays empty and both go to the extras in schema order.
  auto id_name_age = arrow::resolve_mapping(mapping_schema({"id", "name", "age"}), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(id_name_age.has_value());
  EXPECT_EQ(id_name_age->key_index, 0u);
  EXPECT_FALSE(id_name_age->value_index);
  EXPECT_EQ(id_name_age->extra_names, (std::vector<std::string>{"name", "age"}));

  // The one column left beside the key becomes the value though it is not called value, and
  // nothing remains for the extras. The version schema below resolves the same way.
  auto payload = arrow::resolve_mapping(mapping_schema({"key", "payload"}), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->value_index, 1u);
  EXPECT_TRUE(payload->extra_indices.empty());

  auto version = arrow::resolve_mapping(mapping_schema({"key", "version"}), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->value_index, 1u);

  // The name key wins over _id even though _id comes first in the schema, so the choice follows a
  // preference among names and not position. The column that lost, _id, is not dropped but kept as
  // an extra.
  auto first_default = arrow::resolve_mapping(mapping_schema({"_id", "key", "value"}), ArrowImportTarget::json, {}, {});
  ASSERT_TRUE(first_default.has_value());
  EXPECT_EQ(first_default->key_index, 1u);
  EXPECT_EQ(first_default->value_index, 2u);
  EXPECT_EQ(first_default->extra_names, (std::vector<std::string>{"_id"}));

  // For a json target a lone key column is enough: the mapping succeeds with neither a document
  // column nor extras.
  auto only_id = arrow::resolve_mapping(mapping_schema({"id"}), ArrowImportTarget::json, {}, {});
  ASSERT_TRUE(only_id.has_value());
  EXPECT_FALSE(only_id->value_index);
  EXPECT_TRUE(only_id->extra_indices.empty());
}

// The full message is compared, not just the code, because the list of columns with their types is
// part of what the user is told.
TEST(ResolveMapping, RefusesWithTheAvailableColumns) {
  struct Case {
    std::vector<std::string> names;
    ArrowImportTarget target;
    // These are the column names a caller asks for outright; an empty optional leaves the choice
    // to resolve_mapping.
    std::optional<std::string> key, value;
    const char* code;
    const char* message;
  };
  // Two rows show less obvious rules. In the third, key_encoding describes the key and does not
  // count as a value column, so a kv target is left with nothing to store. In the fourth, the
  // column asked for is called a document column, not a value column, because the target is json.
  const Case cases[] = {
      {{"a", "b"}, ArrowImportTarget::kv, {}, {}, "invalid_argument.executor.arrow_key_column",
       "no key column found; available columns: a (Utf8), b (Utf8)"},
      {{"key"}, ArrowImportTarget::kv, "k", {}, "invalid_argument.executor.arrow_key_column",
       "key column 'k' not found; available columns: key (Utf8)"},
      {{"key", "key_encoding"}, ArrowImportTarget::kv, {}, {}, "invalid_argument.executor.arrow_value_column",
       "no value column found; provide a `value` column, pass --value-column, or include value columns. available "
       "columns: key (Utf8), key_encoding (Utf8)"},
      {{"key"}, ArrowImportTarget::json, {}, "d", "invalid_argument.executor.arrow_value_column",
       "document column 'd' not found; available columns: key (Utf8)"},
      {{"key"}, ArrowImportTarget::graph, {}, {}, "internal.executor.arrow",
       "graph Arrow import does not use single-column mapping"},
  };
  for (const auto& c : cases) {
    auto mapping = arrow::resolve_mapping(mapping_schema(c.names), c.target, c.key, c.value);
    // The message labels a failure here because the first two rows share one code, as do the next
    // two.
    ASSERT_FALSE(mapping.has_value()) << c.message;
    EXPECT_EQ(mapping.error().status().code, c.code);
    EXPECT_EQ(mapping.error().status().message, c.message);
  }
}

// A key column of lists or structs has a display but no text to be a key
// by: refused whole for every target, naming it, before any row is read. A
// UUID key column has its text.
TEST(ResolveMapping, RefusesAKeyColumnWithoutATextForm) {
  const DataType list = DataType::list_of(Field("item", DataType::of(TypeId::int64)));
  // This type is used twice: as one of the key types to be refused and as the type of the
  // embedding column in every schema below.
  const DataType fixed = DataType::fixed_size_list_of(Field("item", DataType::of(TypeId::float32)), 2);
  const DataType members = DataType::structure_of({Field("a", DataType::of(TypeId::utf8))});
  for (const DataType& type : {list, fixed, members}) {
    // The refusal must not depend on the target, so each of the three types is tried with each of
    // the three targets, nine combinations in all.
    for (auto target : {ArrowImportTarget::kv, ArrowImportTarget::json, ArrowImportTarget::vector}) {
      columnar::Schema schema;
      schema.fields = {Field("k", type), Field("embedding", fixed)};
      SCOPED_TRACE(columnar::to_string(type));
      // The key is named outright, so the failure comes from its type and not from a search that
      // found no key.
      auto mapping = arrow::resolve_mapping(schema, target, std::string("k"), {});
      ASSERT_FALSE(mapping.has_value());
      EXPECT_EQ(mapping.error().status().code, "invalid_argument.executor.arrow_key_column");
      // The type and the column list are rendered by the same helpers the message is compared
      // against, so this checks the wording around them and leaves the spelling of nested types to
      // other tests.
      EXPECT_EQ(mapping.error().status().message,
                "key column 'k' has type " + columnar::to_string(type) +
                    ", which has no text form to be a key; available columns: " + arrow::format_columns(schema.fields));
    }
  }
  columnar::Schema uuid_key;
  uuid_key.fields = {Field("key", DataType::of(TypeId::uuid)), Field("value", DataType::of(TypeId::utf8))};
  // A UUID column passes the same check, here with the key found by its name instead of being
  // asked for.
  EXPECT_TRUE(arrow::resolve_mapping(uuid_key, ArrowImportTarget::json, {}, {}).has_value());
}

// Both conversion tests below read this batch by position: 0 is key, 1 key_encoding, 2 n, 3 w, 4
// bin and 5 s. Moving a field means changing the indices they pass.
inline columnar::RecordBatch mapping_batch() {
  // The struct declares member b before a on purpose: the JSON test can then tell sorted members
  // from members in declaration order.
  auto schema = std::make_shared<const columnar::Schema>(columnar::Schema{
      {Field("key", DataType::of(TypeId::utf8)), Field("key_encoding", DataType::of(TypeId::utf8)),
       Field("n", DataType::of(TypeId::int64)), Field("w", DataType::of(TypeId::float32)),
       Field("bin", DataType::of(TypeId::binary)),
       Field("s", DataType::structure_of({Field("b", DataType::of(TypeId::int64)), Field("a", DataType::of(TypeId::utf8))}))},
      {}});
  columnar::ArrayBuilder key(DataType::of(TypeId::utf8)), encoding(DataType::of(TypeId::utf8)),
      n(DataType::of(TypeId::int64)), w(DataType::of(TypeId::float32)), bin(DataType::of(TypeId::binary)),
      s(*schema->fields[5].type);
  // Row 0: a base64 key, " BASE64" encoding; row 1: hex; row 2: blank encoding; row 3: a line break in base64.
  key.append_bytes("aGk=");
  // The leading space and the capitals must both be tolerated, since row 0 is expected to decode:
  // "aGk=" is base64 for the two bytes "hi".
  encoding.append_bytes(" BASE64");
  key.append_bytes("ab");
  encoding.append_bytes("hex");
  key.append_bytes("plain");
  // An encoding cell of spaces alone counts as no encoding, so the key of this row is taken as the
  // text it is.
  encoding.append_bytes("  ");
  key.append_bytes("aG\nk=");
  encoding.append_bytes("base64");
  for (int i = 0; i < 4; ++i) {
    n.append_int(42);
    // Only row 3 holds a NaN, which leaves row 0 usable for a successful object and row 3 for the
    // refusal. Both come from the same column.
    w.append_float32(i == 3 ? std::nanf("") : 0.1f);
    bin.append_bytes("\x01\x02");
    // Each member gets its value before append_struct completes the row, so the children and the
    // struct stay at the same length.
    s.child(0).append_int(1);
    s.child(1).append_bytes("x");
    s.append_struct();
  }
  std::vector<columnar::Array> columns;
  // The builders are finished in the order of the schema's fields, because the batch matches
  // columns to fields by position.
  for (auto* builder : {&key, &encoding, &n, &w, &bin, &s}) columns.push_back(builder->finish());
  return *columnar::RecordBatch::make(schema, std::move(columns));
}

TEST(CellConversion, KeysFollowTheirEncodingCells) {
  auto batch = mapping_batch();
  // No column is named here, so key_encoding is picked up by its name alone; key_bytes then
  // consults it through the mapping for every row.
  auto mapping = arrow::resolve_mapping(batch.schema(), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(mapping.has_value());
  auto hi = arrow::key_bytes(batch, *mapping, 0);
  ASSERT_TRUE(hi.has_value());
  // The first dereference unwraps the result and the second the key held inside it.
  EXPECT_EQ(**hi, (std::vector<uint8_t>{'h', 'i'}));
  auto hex = arrow::key_bytes(batch, *mapping, 1);
  ASSERT_FALSE(hex.has_value());
  // The message quotes the cell's own text, and the whole key is refused: "ab" would be valid
  // hexadecimal, but it is neither decoded nor passed through as text.
  EXPECT_EQ(hex.error().status().message, "unsupported cell encoding 'hex'; expected 'utf8' or 'base64'");
  auto plain = arrow::key_bytes(batch, *mapping, 2);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string((*plain)->begin(), (*plain)->end()), "plain");
  auto broken = arrow::key_bytes(batch, *mapping, 3);
  ASSERT_FALSE(broken.has_value());
  // The line break inside the base64 text is an error and is not skipped, unlike the space around
  // the name of the encoding.
  EXPECT_EQ(broken.error().status().code, "invalid_argument.executor.arrow_base64");
  // An Int64 cell as bytes is its decimal text.
  auto forty_two = arrow::cell_to_bytes(batch.column(2), 0, std::nullopt);
  ASSERT_TRUE(forty_two.has_value());
  EXPECT_EQ(std::string(forty_two->begin(), forty_two->end()), "42");
}

TEST(CellConversion, JsonValuesOfEachType) {
  auto batch = mapping_batch();
  // The indices and the names are parallel lists: column 2 is written as n, column 3 as w, and so
  // on. The key columns 0 and 1 are left out by not being listed.
  auto object = arrow::row_to_json_object(batch, 0, {2, 3, 4, 5}, {"n", "w", "bin", "s"});
  ASSERT_TRUE(object.has_value());
  // Members come out sorted by name at both levels, whatever order was asked for. Binary becomes
  // base64 (01 02 gives "AQI="), and the float32 0.1 is widened to a double first, which is why
  // its nearest value 0.10000000149011612 is printed and not 0.1.
  EXPECT_EQ(object->dump(), R"({"bin":"AQI=","n":42,"s":{"a":"x","b":1},"w":0.10000000149011612})");
  // One NaN refuses the whole object; it is not turned into null.
  auto nan = arrow::row_to_json_object(batch, 3, {3}, {"w"});
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().status().message, "a float column holds a non-finite value (NaN) that JSON cannot represent");
  columnar::ArrayBuilder documents(DataType::of(TypeId::utf8));
  // A text cell is parsed when all of it is JSON and is otherwise kept as a string. "42 x" begins
  // with a number but does not end there, so it stays text, while the spaces around the last one
  // are allowed and vanish in the parse.
  for (const char* text : {"[1,2]", "plain", "42 x", " {\"a\":1} "}) documents.append_bytes(text);
  auto column = documents.finish();
  const char* expected[] = {"[1,2]", "\"plain\"", "\"42 x\"", "{\"a\":1}"};
  for (size_t row = 0; row < 4; ++row) {
    auto document = arrow::cell_to_json_document(column, row);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->dump(), expected[row]);
  }
}

// Temporal cells become text in DuckDB's forms, whatever the column's unit:
// the columns as our Parquet reader makes them of DuckDB's TIME
// (INT64 TIME(MICROS)), TIMETZ (the same, adjusted to UTC), DATE, the
// TIMESTAMP family, INTERVAL (12 bytes) and arrow-rs's Time32 and Duration
// (plain integers named by the embedded Arrow schema). The texts are what
// DuckDB prints for the same values (node: SELECT TIME '...'::VARCHAR).
TEST(CellConversion, TemporalCellsAreTheirText) {
  using columnar::TimeUnit;
  // Builds the 12 bytes of an interval cell: months, days and milliseconds, each as four bytes
  // with the lowest first. For example 14 months starts with 0e 00 00 00.
  auto interval = [](uint32_t months, uint32_t days, uint32_t millis) {
    std::string bytes;
    for (uint32_t word : {months, days, millis}) {
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(word >> (8 * i));
    }
    return bytes;
  };
  struct Case {
    DataType type;
    // Holds the count in the column's unit (days for date32) for every type but interval, whose
    // rows leave it 0 and use the bytes.
    int64_t value;
    std::string bytes;  // interval cells
    const char* text;
  };
  // Fractions lose their trailing zeros: 43200500000 microseconds is 12:00:00.5. Counts below zero
  // step back from 1970, so -1 second is 23:59:59 of the day before. The year before 0001 is
  // written 0001 (BC), as there is no year 0. Hours are not carried into days: 90000.5 seconds is
  // 25:00:00.5, in a duration and an interval alike. Months do carry into years, 14 giving 1 year
  // 2 months, and they are signed, so -13 gives -1 year -1 month.
  const Case cases[] = {
      {DataType::time_of(TimeUnit::microsecond), 86399999999, "", "23:59:59.999999"},
      {DataType::time_of(TimeUnit::microsecond), 43200500000, "", "12:00:00.5"},
      {DataType::time_of(TimeUnit::microsecond), 0, "", "00:00:00"},
      {DataType::time_of(TimeUnit::microsecond, "UTC"), 43200000000, "", "12:00:00+00"},
      {DataType::time_of(TimeUnit::millisecond), 1, "", "00:00:00.001"},
      {DataType::time_of(TimeUnit::second), 3661, "", "01:01:01"},
      {DataType::time_of(TimeUnit::nanosecond), 86399999999999, "", "23:59:59.999999999"},
      {DataType::of(TypeId::date32), 19782, "", "2024-02-29"},
      {DataType::of(TypeId::date32), -1, "", "1969-12-31"},
      {DataType::of(TypeId::date32), -735160, "", "0044-03-15 (BC)"},
      {DataType::of(TypeId::date32), 2932896, "", "9999-12-31"},
      {DataType::timestamp_of(TimeUnit::microsecond), 1709251199500000, "", "2024-02-29 23:59:59.5"},
      {DataType::timestamp_of(TimeUnit::microsecond, "UTC"), 1709251199999999, "", "2024-02-29 23:59:59.999999+00"},
      {DataType::timestamp_of(TimeUnit::millisecond), 1704067200120, "", "2024-01-01 00:00:00.12"},
      {DataType::timestamp_of(TimeUnit::second), -1, "", "1969-12-31 23:59:59"},
      {DataType::timestamp_of(TimeUnit::nanosecond), -1, "", "1969-12-31 23:59:59.999999999"},
      {DataType::timestamp_of(TimeUnit::microsecond), -62167219200000000, "", "0001-01-01 (BC) 00:00:00"},
      {DataType::duration_of(TimeUnit::microsecond), 90000500000, "", "25:00:00.5"},
      {DataType::duration_of(TimeUnit::millisecond), -3600000, "", "-01:00:00"},
      {DataType::of(TypeId::interval), 0, interval(14, 1, 90000500), "1 year 2 months 1 day 25:00:00.5"},
      {DataType::of(TypeId::interval), 0, interval(1, 2, 0), "1 month 2 days"},
      {DataType::of(TypeId::interval), 0, interval(0, 0, 0), "00:00:00"},
      {DataType::of(TypeId::interval), 0, interval(static_cast<uint32_t>(-13), 0, 0), "-1 year -1 month"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(columnar::to_string(c.type) + " " + c.text);
    columnar::ArrayBuilder builder(c.type);
    // Interval cells are appended as raw bytes and all the other types here as integers, so the
    // builder call follows the type.
    if (c.type.id == TypeId::interval) {
      builder.append_bytes(c.bytes);
    } else {
      builder.append_int(c.value);
    }
    auto column = builder.finish();
    auto json = arrow::cell_to_json(column, 0);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, nlohmann::json(c.text));
    // The bytes must spell the same text as the JSON string, so a temporal cell reads alike as a
    // KV value and in a document.
    auto bytes = arrow::cell_to_bytes(column, 0, std::nullopt);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.text);
  }
}

// A UUID cell is its canonical text (8-4-4-4-12 lower-case hexadecimal
// digits of its bytes in order) wherever it becomes text, bytes or JSON: a
// KV key or value, a document or a member of one.
TEST(CellConversion, UuidCellsAreTheirCanonicalText) {
  const std::string texts[] = {"123e4567-e89b-12d3-a456-426614174000", "00000000-0000-0000-0000-000000000000",
                               "ffffffff-ffff-ffff-ffff-ffffffffffff"};
  // The lengths are given because the first value ends in a zero byte, at which a string built
  // from the bare literal would stop one byte short.
  const std::string bytes[] = {std::string("\x12\x3e\x45\x67\xe8\x9b\x12\xd3\xa4\x56\x42\x66\x14\x17\x40\x00", 16),
                               std::string(16, '\0'), std::string(16, '\xff')};
  auto schema = std::make_shared<const columnar::Schema>(
      columnar::Schema{{Field("key", DataType::of(TypeId::uuid)), Field("ref", DataType::of(TypeId::uuid))}, {}});
  columnar::ArrayBuilder keys(DataType::of(TypeId::uuid)), refs(DataType::of(TypeId::uuid));
  for (size_t i = 0; i < 3; ++i) {
    keys.append_bytes(bytes[i]);
    // The second column runs backwards, so row 0 pairs the first UUID with the last. A conversion
    // that read the wrong column would show in rows 0 and 2; row 1 has the same UUID in both.
    refs.append_bytes(bytes[2 - i]);
  }
  auto batch = columnar::RecordBatch::make(schema, {keys.finish(), refs.finish()});
  ASSERT_TRUE(batch.has_value());
  // The value column is asked for by name, which leaves only the key to be found.
  auto mapping = arrow::resolve_mapping(batch->schema(), ArrowImportTarget::kv, {}, std::string("ref"));
  ASSERT_TRUE(mapping.has_value());
  // One writer serves all three rows: it holds the column choice and the names, and is handed the
  // batch and the row on each call.
  const arrow::ImportRowObject row_object({1}, {"ref"});
  for (size_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(texts[row]);
    auto key = arrow::key_bytes(*batch, *mapping, row);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(std::string((*key)->begin(), (*key)->end()), texts[row]);
    auto value = arrow::cell_to_bytes(batch->column(1), row, std::nullopt);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::string(value->begin(), value->end()), texts[2 - row]);
    EXPECT_EQ(*arrow::cell_to_string(batch->column(0), row), texts[row]);
    EXPECT_EQ(*arrow::cell_to_json_document(batch->column(0), row), nlohmann::json(texts[row]));
    // The object is expected in compact form, without spaces, from the value tree and from the
    // direct writer alike.
    const std::string object = "{\"ref\":\"" + texts[2 - row] + "\"}";
    EXPECT_EQ(arrow::row_to_json_object(*batch, row, {1}, {"ref"})->dump(), object);
    std::string written;
    ASSERT_TRUE(row_object.write_text(*batch, row, written).has_value());
    EXPECT_EQ(written, object);
    // A UUID column counts as a text column, so text_cell can be used on it and must give the
    // canonical form, not the 16 raw bytes.
    EXPECT_TRUE(arrow::is_text_column(batch->column(0).type()));
    EXPECT_EQ(arrow::text_cell(batch->column(0), row), texts[row]);
  }
}

// A text column of a CSV or Parquet file holds any bytes; a JSON value may
// hold UTF-8 only, so text that is not UTF-8 is refused before a document is
// built of it (in a cell, a struct member name or a column name), while a
// KV value takes the bytes as they are.
TEST(CellConversion, TextThatIsNotUtf8NeverBecomesJson) {
  columnar::ArrayBuilder texts(DataType::of(TypeId::utf8));
  texts.append_bytes("caf\xc3\xa9");
  // Two valid bytes stand before the bad one, so the offset in the message can be told from a
  // constant 0.
  texts.append_bytes("ab\xff");
  texts.append_bytes("\xed\xa0\x80");  // an encoded surrogate
  auto column = texts.finish();
  const std::string refused = "invalid_argument.executor.arrow_encoding";
  auto fine = arrow::cell_to_json_document(column, 0);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(*fine, nlohmann::json("caf\xc3\xa9"));
  struct Case {
    size_t row;
    const char* message;
  };
  for (const Case& c : {Case{1, "a text cell is not valid UTF-8 (byte 0xff at offset 2), and JSON holds UTF-8 text only"},
                        Case{2, "a text cell is not valid UTF-8 (byte 0xed at offset 0), and JSON holds UTF-8 text only"}}) {
    // Both conversions have the same signature and must refuse with the same code and message, so
    // one loop covers them.
    for (auto convert : {arrow::cell_to_json_document, arrow::cell_to_json}) {
      auto json = convert(column, c.row);
      ASSERT_FALSE(json.has_value());
      EXPECT_EQ(json.error().status().code, refused);
      EXPECT_EQ(json.error().status().message, c.message);
    }
    // The very cells refused above convert to bytes unchanged, with no check of their encoding.
    auto bytes = arrow::cell_to_bytes(column, c.row, std::nullopt);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string(column.bytes_at(c.row)));
  }
  // The second column's name holds c0 af, an overlong form that UTF-8 forbids, right after the n;
  // hence offset 1 in the message. Its cell "v" is fine, so only the name can cause the refusal.
  auto schema = std::make_shared<const columnar::Schema>(
      columnar::Schema{{Field("key", DataType::of(TypeId::utf8)), Field("n\xc0\xaf", DataType::of(TypeId::utf8))}, {}});
  columnar::ArrayBuilder keys(DataType::of(TypeId::utf8)), values(DataType::of(TypeId::utf8));
  keys.append_bytes("k");
  values.append_bytes("v");
  auto batch = columnar::RecordBatch::make(schema, {keys.finish(), values.finish()});
  ASSERT_TRUE(batch.has_value());
  auto object = arrow::row_to_json_object(*batch, 0, {1}, {"n\xc0\xaf"});
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error().status().message,
            "a column name is not valid UTF-8 (byte 0xc0 at offset 1), and JSON holds UTF-8 text only");
}

}  // namespace morvex::executor::arrow_mapping_test
