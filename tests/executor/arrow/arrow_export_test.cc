// The JSON export's rows are what json_get of each listed key's root answers:
// the document column the compact text, members in byte order, of the value
// json_get gives, and its version, timestamp and document version; over
// documents set whole and by path, overwritten and deleted, with numbers,
// escapes and members sent out of order, under a prefix and a limit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/json_writer.h"
#include "executor/arrow/arrow_file_reader.h"
#include "executor/executor_test_support.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::arrow_export_test {

using executor::testing::run_ok;

struct Row {
  std::string key;
  std::string document;
  uint64_t version = 0;
  uint64_t timestamp = 0;
  uint64_t document_version = 0;
  bool operator==(const Row&) const = default;
};

// The rows the export read one json_get at a time, as it did before.
std::vector<Row> rows_by_json_get(executor::Executor& executor, const std::string& prefix, size_t limit) {
  nlohmann::json list = {{"type", "json_list"}, {"limit", 1000}};
  if (!prefix.empty()) list["prefix"] = prefix;
  const auto keys = nlohmann::json::parse(run_ok(executor, list.dump()))["data"]["items"];
  std::vector<Row> rows;
  for (const auto& key : keys) {
    if (rows.size() >= limit) break;
    const auto got = nlohmann::json::parse(
        run_ok(executor, nlohmann::json({{"type", "json_get"}, {"key", key}, {"path", "$"}}).dump()))["data"];
    if (!got["found"].get<bool>()) continue;
    const auto& value = got["value"];
    rows.push_back(Row{key.get<std::string>(), core::json::to_compact_text(value["value"]),
                       value["version"].get<uint64_t>(), value["timestamp"].get<uint64_t>(),
                       value["document_version"].get<uint64_t>()});
  }
  return rows;
}

std::vector<Row> exported_rows(executor::Executor& executor, const std::string& path, const std::string& prefix,
                               size_t limit) {
  nlohmann::json request = {{"type", "arrow_export"}, {"primitive", "json"}, {"format", "parquet"}, {"path", path},
                            {"limit", limit}};
  if (!prefix.empty()) request["prefix"] = prefix;
  run_ok(executor, request.dump());
  auto table = arrow::read_file(path, types::arrow::ArrowFileFormat::parquet);
  EXPECT_TRUE(table.has_value());
  std::vector<Row> rows;
  if (!table) return rows;
  for (const auto& batch : table->batches) {
    for (size_t r = 0; r < batch.num_rows(); ++r) {
      rows.push_back(Row{std::string(batch.column(0).bytes_at(r)), std::string(batch.column(1).bytes_at(r)),
                         batch.column(2).uint_at(r), batch.column(3).uint_at(r), batch.column(4).uint_at(r)});
    }
  }
  return rows;
}

TEST(ArrowExportTest, JsonRowsAreWhatJsonGetOfEachRootAnswers) {
  morvex::testing::ScopedTempDir dir;
  auto db = executor::testing::open();
  const char* const sets[] = {
      R"({"type":"json_set","key":"doc-a","path":"$","value":{"z":1,"a":[3,{"y":true,"b":null}],"m":-0.0}})",
      R"({"type":"json_set","key":"doc-b","path":"$","value":{"n":18446744073709551615,"i":-9223372036854775808,"f":1e300,"g":1.5e-7,"h":0.1,"k":100.0}})",
      R"({"type":"json_set","key":"doc-c","path":"$","value":"quote \" back \\ tab \t nul \u0000 snow \u2603"})",
      R"({"type":"json_set","key":"doc-d","path":"$","value":{"a":1}})",
      R"({"type":"json_set","key":"doc-d","path":"$.c","value":{"y":2,"x":[]}})",
      R"({"type":"json_set","key":"doc-d","path":"$.b","value":"added"})",
      R"({"type":"json_set","key":"doc-e","path":"$","value":[1,"two",{"\u00e9":1,"e":2}]})",
      R"({"type":"json_set","key":"doc-e","path":"$","value":{"again":true}})",
      R"({"type":"json_set","key":"gone","path":"$","value":1})",
      R"({"type":"json_delete","key":"gone","path":"$"})",
      R"({"type":"json_set","key":"other","path":"$","value":null})",
      R"({"type":"json_batch_set","entries":[{"key":"doc-f","path":"$","value":{"q":1,"p":2}},{"key":"doc-g","path":"$","value":12}]})",
  };
  for (const char* text : sets) run_ok(db, text);
  struct Case {
    std::string prefix;
    size_t limit;
  };
  const Case cases[] = {{"", 1000}, {"doc-", 1000}, {"doc-", 3}, {"none", 1000}};
  for (const Case& c : cases) {
    const auto expected = rows_by_json_get(db, c.prefix, c.limit);
    const auto exported = exported_rows(db, (dir.path() / "out.parquet").string(), c.prefix, c.limit);
    EXPECT_EQ(exported, expected) << "prefix " << c.prefix << " limit " << c.limit;
  }
  EXPECT_EQ(rows_by_json_get(db, "", 1000).size(), 8u);
}

}  // namespace morvex::executor::arrow_export_test
