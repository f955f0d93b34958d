// The file command bodies and their results: both body forms with their
// exact refusals, the writer's member order, and the results read back from
// the compact text (declaration order) and the value tree (sorted keys).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_parser.h"
#include "executor/command/command.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::types::arrow_records_test {

using command::Command;

// A command body can be an object with a type key or an array led by the type. Whichever form was
// read, writing gives the object form with its members in a fixed order.
TEST(ArrowCommandBodies, ReadBothFormsAndWriteOnlyWhatIsPresent) {
  auto object = Command::deserialize(R"({"type":"arrow_import","file_path":"a.csv","target":"kv"})");
  ASSERT_TRUE(object.has_value()) << object.error().message();
  // After the type come branch, space, file_path, format and target by position, with null for
  // those not given. The four optional members after target are simply left off the end.
  auto array = Command::deserialize(R"(["arrow_import",null,null,"a.csv",null,"kv"])");
  ASSERT_TRUE(array.has_value()) << array.error().message();
  EXPECT_EQ(*object, *array);
  std::string text;
  ASSERT_TRUE(object->serialize(text).has_value());
  EXPECT_EQ(text, R"({"type":"arrow_import","file_path":"a.csv","target":"kv"})");

  // The members arrive out of order, and the two enum values use the map form, with null or an
  // empty object as the unit content.
  auto full = Command::deserialize(
      R"({"type":"arrow_export","limit":0,"primitive":{"event":null},"format":{"csv":{}},"path":"o","prefix":"p","graph":"g"})");
  ASSERT_TRUE(full.has_value()) << full.error().message();
  // Emptied so that the comparison below sees the second command alone.
  text.clear();
  ASSERT_TRUE(full->serialize(text).has_value());
  // Enum values come out as plain strings and the members in the writer's own order. A limit of 0
  // is written, since it is present; only absent members are dropped.
  EXPECT_EQ(text, R"({"type":"arrow_export","primitive":"event","format":"csv","path":"o","prefix":"p","limit":0,"graph":"g"})");
}

// Command bodies are strict: an unknown key or a repeated key is refused. The bogus case also
// lacks its required members, but the unknown key is what gets reported.
TEST(ArrowCommandBodies, RefuseWithTheReaderMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Array lengths leave out the leading type. The import array holds three members; the optional
  // format at position 3 is filled in as absent, so the refusal comes at target with length 4. The
  // export array also holds three, but its format is required, so it stops at length 3. The
  // overlong import array has eleven members against nine. A limit of 5.0 is refused even though
  // it is a whole number, as the reader goes by the number's type.
  const Case cases[] = {
      {R"({"type":"arrow_import"})", "missing field `file_path`"},
      {R"({"type":"arrow_import","file_path":"a"})", "missing field `target`"},
      {R"({"type":"arrow_export"})", "missing field `primitive`"},
      {R"({"type":"arrow_export","primitive":"kv"})", "missing field `format`"},
      {R"({"type":"arrow_export","primitive":"kv","format":null,"path":"p"})",
       "invalid type: null, expected string or map"},
      {R"({"type":"arrow_import","bogus":1})",
       "unknown field `bogus`, expected one of `branch`, `space`, `file_path`, `format`, `target`, `key_column`, "
       "`value_column`, `collection`, `graph`"},
      {R"({"type":"arrow_import","file_path":"a","file_path":"b","target":"kv"})", "duplicate field `file_path`"},
      {R"({"type":"arrow_import","file_path":"a","target":"kv","format":"json"})",
       "unknown variant `json`, expected one of `parquet`, `csv`, `jsonl`"},
      {R"({"type":"arrow_export","primitive":"kv","format":"csv","path":"p","limit":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"arrow_export","primitive":"kv","format":"csv","path":"p","limit":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"type":"arrow_import","file_path":"a","target":{"kv":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"arrow_import","file_path":"a","target":{}})", "invalid value: map, expected map with a single key"},
      {R"(["arrow_import",null,null,"a.csv"])",
       "invalid length 4, expected struct variant Command::ArrowImport with 9 elements"},
      {R"(["arrow_export",null,null,"kv"])",
       "invalid length 3, expected struct variant Command::ArrowExport with 10 elements"},
      {R"(["arrow_import",null,null,"a",null,"kv",null,null,null,null,null,null])",
       "invalid length 11, expected 9 elements in sequence"},
      {R"(["arrow_import",1])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = Command::deserialize(c.text);
    // Stops the test at the first text that is wrongly accepted, because the next line needs an
    // error to read the message from.
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message(), c.message) << c.text;
  }
}

// The same result is read from two sources whose keys come in different orders, so the reader must
// find members by name and not by position.
TEST(ArrowResults, ReadBackFromTextAndFromTheSortedTree) {
  arrow::ArrowImportResult result{arrow::ArrowImportTarget::event, "f.jsonl", 9, 1, 1};
  std::string text;
  core::json::JsonWriter writer(text);
  result.serialize(writer);
  EXPECT_EQ(text, R"({"target":"event","file_path":"f.jsonl","rows_imported":9,"rows_skipped":1,"batches_processed":1})");
  EXPECT_EQ(result.to_value_tree().dump(),
            R"({"batches_processed":1,"file_path":"f.jsonl","rows_imported":9,"rows_skipped":1,"target":"event"})");
  // The parse result is dereferenced without a check, which holds only because the text was just
  // compared with known good JSON.
  auto from_text = arrow::ArrowImportResult::deserialize(*core::json::parse_content(text));
  ASSERT_TRUE(from_text.has_value());
  EXPECT_EQ(*from_text, result);
  // Here the tree goes straight to the reader, with no printing and parsing in between.
  auto from_tree = arrow::ArrowImportResult::deserialize(result.to_value_tree());
  ASSERT_TRUE(from_tree.has_value());
  EXPECT_EQ(*from_tree, result);

  // An export that wrote nothing: the empty path list and the zero counts must come back as they
  // were, not as missing members.
  arrow::ArrowExportResult exported{arrow::ArrowExportPrimitive::graph, arrow::ArrowFileFormat::jsonl, {}, 0, 0};
  auto empty_paths = arrow::ArrowExportResult::deserialize(exported.to_value_tree());
  ASSERT_TRUE(empty_paths.has_value());
  EXPECT_EQ(*empty_paths, exported);

  struct Case {
    const char* text;
    const char* message;
  };
  // Results are more lenient than command bodies about unknown keys: the extra member is passed
  // over and the refusal names the missing rows_skipped. A repeated key is still refused. An array
  // must hold exactly five elements, so four and six both fail, each with its own wording.
  const Case cases[] = {
      {R"({"target":"kv","file_path":"f","rows_imported":1,"batches_processed":1,"extra":[1]})",
       "missing field `rows_skipped`"},
      {R"({"target":"kv","target":"kv","file_path":"f","rows_imported":1,"rows_skipped":0,"batches_processed":1})",
       "duplicate field `target`"},
      {R"(["kv","f",1,2])", "invalid length 4, expected struct ArrowImportResult with 5 elements"},
      {R"(["kv","f",1,2,3,4])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["kv","f",-1,2,3])", "invalid value: integer `-1`, expected u64"},
      {R"(["kv","f",2.5,2,3])", "invalid type: floating point `2.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto read = arrow::ArrowImportResult::deserialize(*core::json::parse_content(c.text));
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message(), c.message) << c.text;
  }
}

}  // namespace morvex::executor::types::arrow_records_test
