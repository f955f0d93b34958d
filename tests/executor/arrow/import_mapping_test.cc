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

namespace morvex::executor::arrow_mapping_test {

using columnar::DataType;
using columnar::Field;
using columnar::TypeId;
using types::arrow::ArrowFileFormat;
using types::arrow::ArrowImportTarget;

TEST(DetectFormat, FollowsTheExtensionRules) {
  struct Case {
    const char* path;
    std::optional<ArrowFileFormat> format;
    const char* message;
  };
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

inline columnar::Schema mapping_schema(std::vector<std::string> names) {
  columnar::Schema schema;
  for (auto& name : names) schema.fields.emplace_back(name, DataType::of(TypeId::utf8));
  return schema;
}

TEST(ResolveMapping, PicksKeyValueAndExtrasByName) {
  auto id_name_age = arrow::resolve_mapping(mapping_schema({"id", "name", "age"}), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(id_name_age.has_value());
  EXPECT_EQ(id_name_age->key_index, 0u);
  EXPECT_FALSE(id_name_age->value_index);
  EXPECT_EQ(id_name_age->extra_names, (std::vector<std::string>{"name", "age"}));

  auto payload = arrow::resolve_mapping(mapping_schema({"key", "payload"}), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->value_index, 1u);
  EXPECT_TRUE(payload->extra_indices.empty());

  auto version = arrow::resolve_mapping(mapping_schema({"key", "version"}), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->value_index, 1u);

  auto first_default = arrow::resolve_mapping(mapping_schema({"_id", "key", "value"}), ArrowImportTarget::json, {}, {});
  ASSERT_TRUE(first_default.has_value());
  EXPECT_EQ(first_default->key_index, 1u);
  EXPECT_EQ(first_default->value_index, 2u);
  EXPECT_EQ(first_default->extra_names, (std::vector<std::string>{"_id"}));

  auto only_id = arrow::resolve_mapping(mapping_schema({"id"}), ArrowImportTarget::json, {}, {});
  ASSERT_TRUE(only_id.has_value());
  EXPECT_FALSE(only_id->value_index);
  EXPECT_TRUE(only_id->extra_indices.empty());
}

TEST(ResolveMapping, RefusesWithTheAvailableColumns) {
  struct Case {
    std::vector<std::string> names;
    ArrowImportTarget target;
    std::optional<std::string> key, value;
    const char* code;
    const char* message;
  };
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
    ASSERT_FALSE(mapping.has_value()) << c.message;
    EXPECT_EQ(mapping.error().status().code, c.code);
    EXPECT_EQ(mapping.error().status().message, c.message);
  }
}

inline columnar::RecordBatch mapping_batch() {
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
  encoding.append_bytes(" BASE64");
  key.append_bytes("ab");
  encoding.append_bytes("hex");
  key.append_bytes("plain");
  encoding.append_bytes("  ");
  key.append_bytes("aG\nk=");
  encoding.append_bytes("base64");
  for (int i = 0; i < 4; ++i) {
    n.append_int(42);
    w.append_float32(i == 3 ? std::nanf("") : 0.1f);
    bin.append_bytes("\x01\x02");
    s.child(0).append_int(1);
    s.child(1).append_bytes("x");
    s.append_struct();
  }
  std::vector<columnar::Array> columns;
  for (auto* builder : {&key, &encoding, &n, &w, &bin, &s}) columns.push_back(builder->finish());
  return *columnar::RecordBatch::make(schema, std::move(columns));
}

TEST(CellConversion, KeysFollowTheirEncodingCells) {
  auto batch = mapping_batch();
  auto mapping = arrow::resolve_mapping(batch.schema(), ArrowImportTarget::kv, {}, {});
  ASSERT_TRUE(mapping.has_value());
  auto hi = arrow::key_bytes(batch, *mapping, 0);
  ASSERT_TRUE(hi.has_value());
  EXPECT_EQ(**hi, (std::vector<uint8_t>{'h', 'i'}));
  auto hex = arrow::key_bytes(batch, *mapping, 1);
  ASSERT_FALSE(hex.has_value());
  EXPECT_EQ(hex.error().status().message, "unsupported cell encoding 'hex'; expected 'utf8' or 'base64'");
  auto plain = arrow::key_bytes(batch, *mapping, 2);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string((*plain)->begin(), (*plain)->end()), "plain");
  auto broken = arrow::key_bytes(batch, *mapping, 3);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().status().code, "invalid_argument.executor.arrow_base64");
  // An Int64 cell as bytes is its decimal text.
  auto forty_two = arrow::cell_to_bytes(batch.column(2), 0, std::nullopt);
  ASSERT_TRUE(forty_two.has_value());
  EXPECT_EQ(std::string(forty_two->begin(), forty_two->end()), "42");
}

TEST(CellConversion, JsonValuesOfEachType) {
  auto batch = mapping_batch();
  auto object = arrow::row_to_json_object(batch, 0, {2, 3, 4, 5}, {"n", "w", "bin", "s"});
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->dump(), R"({"bin":"AQI=","n":42,"s":{"a":"x","b":1},"w":0.10000000149011612})");
  auto nan = arrow::row_to_json_object(batch, 3, {3}, {"w"});
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().status().message, "a float column holds a non-finite value (NaN) that JSON cannot represent");
  columnar::ArrayBuilder documents(DataType::of(TypeId::utf8));
  for (const char* text : {"[1,2]", "plain", "42 x", " {\"a\":1} "}) documents.append_bytes(text);
  auto column = documents.finish();
  const char* expected[] = {"[1,2]", "\"plain\"", "\"42 x\"", "{\"a\":1}"};
  for (size_t row = 0; row < 4; ++row) {
    auto document = arrow::cell_to_json_document(column, row);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->dump(), expected[row]);
  }
}

}  // namespace morvex::executor::arrow_mapping_test
