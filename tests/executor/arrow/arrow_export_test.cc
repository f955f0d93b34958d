// The JSON export's rows are what json_get of each listed key's root answers:
// the document column the compact text, members in byte order, of the value
// json_get gives, and its version, timestamp and document version; over
// documents set whole and by path, overwritten and deleted, with numbers,
// escapes and members sent out of order, under a prefix and a limit. The
// KV export's rows are what kv_scan pages answer, each byte cell the text of
// valid UTF-8 or the Base64 the page gives, and its refusals are kv_scan's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json/json_writer.h"
#include "engine/data/text_rules.h"
#include "executor/arrow/arrow_file_reader.h"
#include "executor/executor_test_support.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::arrow_export_test {

using executor::testing::run_ok;

// Equality is defaulted, so comparing two vectors of rows checks every field and the row order
// too. The fields stand in the order of the export's columns 0 to 4.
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
  // The listing is a single request and no cursor is followed, so the test's keys must fit in
  // 1000. The caller's limit is applied in the loop below instead.
  nlohmann::json list = {{"type", "json_list"}, {"limit", 1000}};
  if (!prefix.empty()) list["prefix"] = prefix;
  const auto keys = nlohmann::json::parse(run_ok(executor, list.dump()))["data"]["items"];
  std::vector<Row> rows;
  for (const auto& key : keys) {
    // The limit counts rows kept, not keys visited: a key skipped below for having no root value
    // uses up none of it.
    if (rows.size() >= limit) break;
    const auto got = nlohmann::json::parse(
        run_ok(executor, nlohmann::json({{"type", "json_get"}, {"key", key}, {"path", "$"}}).dump()))["data"];
    if (!got["found"].get<bool>()) continue;
    const auto& value = got["value"];
    // The answer nests twice: got["value"] holds the versions and the timestamp, and its own
    // "value" member is the document.
    rows.push_back(Row{key.get<std::string>(), core::json::to_compact_text(value["value"]),
                       value["version"].get<uint64_t>(), value["timestamp"].get<uint64_t>(),
                       value["document_version"].get<uint64_t>()});
  }
  return rows;
}

// Runs the export, then reads the file back and flattens its batches into one list, taking columns
// by position. A change in the export's column order would therefore show up here as wrong rows.
std::vector<Row> exported_rows(executor::Executor& executor, const std::string& path, const std::string& prefix,
                               size_t limit) {
  nlohmann::json request = {{"type", "arrow_export"}, {"primitive", "json"}, {"format", "parquet"}, {"path", path},
                            {"limit", limit}};
  if (!prefix.empty()) request["prefix"] = prefix;
  run_ok(executor, request.dump());
  auto table = arrow::read_file(path, types::arrow::ArrowFileFormat::parquet);
  // ASSERT_TRUE needs a function returning void, so the failure is recorded here and the check
  // below returns before the missing table is used.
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
  // Of the eight documents left, seven start with "doc-", so the cases expect 8, 7, 3 and 0 rows.
  // The last one also requires an export without rows to succeed and leave a readable file.
  const Case cases[] = {{"", 1000}, {"doc-", 1000}, {"doc-", 3}, {"none", 1000}};
  for (const Case& c : cases) {
    const auto expected = rows_by_json_get(db, c.prefix, c.limit);
    // All cases write to the same path, so an export must replace the file before it: rows left
    // over from the 7-row case would fail the 3-row one. Nothing writes to the store between the
    // two reads, which lets versions and timestamps be compared exactly.
    const auto exported = exported_rows(db, (dir.path() / "out.parquet").string(), c.prefix, c.limit);
    EXPECT_EQ(exported, expected) << "prefix " << c.prefix << " limit " << c.limit;
  }
  // Fixes the count, since the comparisons above would also pass if both sides lost the same rows.
  EXPECT_EQ(rows_by_json_get(db, "", 1000).size(), 8u);
}

// A key or value takes two columns, its text and the name of its encoding, which makes six columns
// in this field order.
struct KvRow {
  std::string key;
  std::string key_encoding;
  std::string value;
  std::string value_encoding;
  uint64_t version = 0;
  uint64_t timestamp = 0;
  bool operator==(const KvRow&) const = default;
};

// A byte cell from the Base64 a kv_scan page writes: the text itself when
// it is valid UTF-8, else that Base64 as it stands.
std::pair<std::string, std::string> byte_cell(const std::string& base64) {
  auto bytes = core::base64_decode(base64);
  EXPECT_TRUE(bytes.has_value()) << base64;
  if (!bytes) return {};
  std::string text(bytes->begin(), bytes->end());
  // The bytes E2 98 83 form one valid character and go out as text. C3 28 does not, because 28
  // cannot continue the sequence C3 opens, so that cell keeps its Base64.
  if (engine::data::is_valid_utf8(text)) return {text, "utf8"};
  return {base64, "base64"};
}

std::string scoped(nlohmann::json command, const std::string& branch) {
  // An empty branch leaves the member out altogether, rather than sending an empty name.
  if (!branch.empty()) command["branch"] = branch;
  return command.dump();
}

// The rows the whole-space export read through kv_scan pages, as it did
// before.
std::vector<KvRow> rows_by_kv_scan(executor::Executor& executor, const std::string& branch, size_t limit) {
  std::vector<KvRow> rows;
  std::optional<std::string> start;
  while (rows.size() < limit) {
    // Pages of 7 make the loop cross page boundaries: the 38 rows of the default branch take five
    // full pages and one of 3. With a limit of 0 the loop body does not run and no scan is sent.
    nlohmann::json scan = {{"type", "kv_scan"}, {"limit", 7}};
    if (start) scan["start"] = *start;
    const auto page = nlohmann::json::parse(run_ok(executor, scoped(scan, branch)))["data"];
    for (const auto& item : page["items"]) {
      if (rows.size() >= limit) break;
      auto [key, key_encoding] = byte_cell(item["key"].get<std::string>());
      auto [value, value_encoding] = byte_cell(item["value"].get<std::string>());
      rows.push_back(KvRow{key, key_encoding, value, value_encoding, item["version"].get<uint64_t>(),
                           item["timestamp"].get<uint64_t>()});
    }
    if (!page.value("has_more", false)) break;
    // The cursor goes back unchanged as the next start and no item is dropped from the new page,
    // so it has to point past the last row already returned. A repeated row would break the counts
    // checked at the end of the test.
    start = page["cursor"].get<std::string>();
  }
  return rows;
}

std::string kv_export_command(const std::string& path, const std::string& branch, std::optional<size_t> limit) {
  nlohmann::json request = {{"type", "arrow_export"}, {"primitive", "kv"}, {"format", "parquet"}, {"path", path}};
  // This tests whether a limit is present, not its value, so a limit of 0 is still sent and must
  // export no rows.
  if (limit) request["limit"] = *limit;
  return scoped(request, branch);
}

std::vector<KvRow> exported_kv_rows(executor::Executor& executor, const std::string& path, const std::string& branch,
                                    std::optional<size_t> limit) {
  run_ok(executor, kv_export_command(path, branch, limit));
  auto table = arrow::read_file(path, types::arrow::ArrowFileFormat::parquet);
  EXPECT_TRUE(table.has_value());
  std::vector<KvRow> rows;
  if (!table) return rows;
  for (const auto& batch : table->batches) {
    for (size_t r = 0; r < batch.num_rows(); ++r) {
      rows.push_back(KvRow{std::string(batch.column(0).bytes_at(r)), std::string(batch.column(1).bytes_at(r)),
                           std::string(batch.column(2).bytes_at(r)), std::string(batch.column(3).bytes_at(r)),
                           batch.column(4).uint_at(r), batch.column(5).uint_at(r)});
    }
  }
  return rows;
}

TEST(ArrowExportTest, KvRowsAreWhatKvScanPagesAnswer) {
  morvex::testing::ScopedTempDir dir;
  auto db = executor::testing::open();
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) {
    // Adding 100 gives every number three digits, k100 to k139, so byte order and numeric order
    // agree.
    const std::string text = "k" + std::to_string(100 + i);
    std::string encoded;
    core::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        encoded);
    entries.push_back({{"key", encoded}, {"value", i % 4 == 0 ? "" : "dmFsdWU="}});
  }
  // These two entries give their bytes as arrays of numbers instead of Base64. They bring the
  // batch to 42 entries and cover cells that are not valid UTF-8.
  entries.push_back({{"key", nlohmann::json::array({0, 255, 0})}, {"value", nlohmann::json::array({0xC3, 0x28})}});
  entries.push_back({{"key", nlohmann::json::array({0xE2, 0x98, 0x83})}, {"value", nlohmann::json::array({0xFF})}});
  run_ok(db, nlohmann::json({{"type", "kv_batch_put"}, {"entries", entries}}).dump());
  // The fork must come after the batch and before the writes below: "side" keeps all 42 entries
  // while the default branch goes on to change.
  run_ok(db, R"({"type":"branch_fork_current","source":"default","branch":"side"})");
  run_ok(db, R"({"type":"kv_put","key":"azEwNQ==","value":"c2lkZQ=="})");  // k105 again, on main only
  run_ok(db, R"({"type":"kv_batch_delete","keys":["azEwMA==","azEwMQ==","azEwMg==","azEzOQ=="]})");
  // A write to another space, which must appear in neither the scan nor the export; the counts
  // below leave it out.
  run_ok(db, R"({"type":"kv_put","key":"b3RoZXI=","value":"eA==","space":"elsewhere"})");
  run_ok(db, R"({"type":"kv_put","key":"c2lkZQ==","value":"eQ==","branch":"side"})");
  struct Case {
    std::string branch;
    std::optional<size_t> limit;
  };
  // The limits sit around the edges: none, zero, one, exactly one scan page (7), one row past it
  // (8), one short of all 38 rows (37), and far more than there are.
  const Case cases[] = {{"", std::nullopt}, {"", 0}, {"", 1}, {"", 7}, {"", 8}, {"", 37}, {"", 1000},
                        {"side", std::nullopt}, {"side", 3}};
  for (const Case& c : cases) {
    // A missing limit becomes SIZE_MAX for the paging loop, while the export request simply omits
    // it.
    const auto expected = rows_by_kv_scan(db, c.branch, c.limit.value_or(SIZE_MAX));
    const auto exported = exported_kv_rows(db, (dir.path() / "kv.parquet").string(), c.branch, c.limit);
    EXPECT_EQ(exported, expected) << "branch " << c.branch << " limit " << c.limit.value_or(0);
  }
  // 42 entries less the four deleted give 38, as overwriting k105 adds no row. The branch has its
  // 42 plus the one key put on it, 43.
  EXPECT_EQ(rows_by_kv_scan(db, "", SIZE_MAX).size(), 38u);
  EXPECT_EQ(rows_by_kv_scan(db, "side", SIZE_MAX).size(), 43u);

  // A branch that does not exist refuses the export as kv_scan refuses.
  auto scan = executor::testing::run(db, R"({"type":"kv_scan","branch":"gone"})");
  auto exported = executor::testing::run(db, kv_export_command((dir.path() / "gone.parquet").string(), "gone", {}));
  // Both results must be failures before error() is read from them, hence ASSERT and not EXPECT.
  ASSERT_FALSE(scan.has_value());
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().to_string(), scan.error().to_string());
}

}  // namespace morvex::executor::arrow_export_test
