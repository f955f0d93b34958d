// The pieces the exports share: a graph's two file names beside the path
// given, the batch assembly refusal naming its batch, compact JSON text with
// members in byte order, and a path as text with bad bytes replaced.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/arrow/export_helpers.h"

namespace morvex::executor::arrow_export_helpers_test {

using arrow::append_u64_option;
using arrow::ExportColumns;
using arrow::GraphPaths;
using arrow::text_field;
using arrow::u64_field;
using types::arrow::ArrowFileFormat;

TEST(GraphPaths, NameBothFilesBesideThePath) {
  struct Case {
    const char* path;
    ArrowFileFormat format;
    const char* nodes;
    const char* edges;
  };
  const Case cases[] = {
      {"out/g.parquet", ArrowFileFormat::parquet, "out/g_nodes.parquet", "out/g_edges.parquet"},
      {"out/export", ArrowFileFormat::jsonl, "out/export_nodes.jsonl", "out/export_edges.jsonl"},
      {"out/export", ArrowFileFormat::csv, "out/export_nodes.csv", "out/export_edges.csv"},
      // The path's own extension wins over the format.
      {"dump.csv", ArrowFileFormat::parquet, "dump_nodes.csv", "dump_edges.csv"},
      {"data/g.parquet", ArrowFileFormat::csv, "data/g_nodes.parquet", "data/g_edges.parquet"},
      {"a/b.c.jsonl", ArrowFileFormat::parquet, "a/b.c_nodes.jsonl", "a/b.c_edges.jsonl"},
      // A name whose only dot leads has no extension; ".." has no stem.
      {"dir/.parquet", ArrowFileFormat::csv, "dir/.parquet_nodes.csv", "dir/.parquet_edges.csv"},
      {"dir/..", ArrowFileFormat::jsonl, "dir/graph_nodes.jsonl", "dir/graph_edges.jsonl"},
  };
  for (const auto& c : cases) {
    const GraphPaths paths = arrow::graph_paths(c.path, c.format);
    EXPECT_EQ(paths.nodes.string(), c.nodes) << c.path;
    EXPECT_EQ(paths.edges.string(), c.edges) << c.path;
  }
}

TEST(ExportHelpers, JsonTextIsCompactWithMembersInByteOrder) {
  auto content = core::json::parse_content(R"({"b": 1, "a": [true, null, {"y": "é", "x": 2.5}]})");
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(arrow::json_to_string(*content), R"({"a":[true,null,{"x":2.5,"y":"é"}],"b":1})");
  EXPECT_EQ(arrow::json_to_string(nlohmann::json::parse(R"({"z":{},"a":[]})")), R"({"a":[],"z":{}})");
}

// Content in the tree's order is written as it stands; any other goes
// through the tree. Either way the text is the tree's, byte for byte.
TEST(ExportHelpers, JsonTextOfContentIsTheTreesText) {
  const char* const documents[] = {
      R"({"a":1,"b":{"c":[1,2,{"d":null,"e":"x"}]},"f":-0.0})",
      R"({"a":1,"a":2})",
      R"({"b":1,"a":{"d":1,"c":2}})",
      R"({"a":{"y":1,"x":2},"b":3})",
      R"([{"b":1,"a":2},{"a":1,"b":2}])",
      R"({"":0,"A":1,"a":2,"\u00e9":3,"\u00ff":4,"~":5})",
      R"({"\u00e9":1,"z":2})",
      R"({"n":18446744073709551615,"m":-9223372036854775808,"f":1e300,"g":1.5e-7,"h":0.1,"i":100.0})",
      R"({"s":"quote \" back \\ tab \t nul \u0000 \u001f del \u007f snow \u2603"})",
      R"([])", R"({})", R"("text")", R"(12)", R"(null)", R"(true)",
  };
  for (const char* document : documents) {
    auto content = core::json::parse_content(document);
    ASSERT_TRUE(content.has_value()) << document;
    EXPECT_EQ(arrow::json_to_string(*content), core::json::to_compact_text(core::json::to_value_tree(*content)))
        << document;
  }
}

TEST(ExportHelpers, BatchAssemblyRefusalNamesTheBatch) {
  ExportColumns columns({text_field("key"), u64_field("version")});
  columns[0].append_bytes("a");
  columns[0].append_bytes("b");
  columns[1].append_uint(1);
  auto batch = columns.finish("KV");
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().code(), "internal.executor.arrow");
  EXPECT_TRUE(batch.error().message().starts_with("failed to build KV RecordBatch: ")) << batch.error().message();
  // A nullable column takes a null through append_u64_option; a present value is kept.
  ExportColumns good({u64_field("version", true)});
  append_u64_option(good[0], std::nullopt);
  append_u64_option(good[0], 7);
  auto made = good.finish("KV");
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->column(0).is_null(0));
  EXPECT_EQ(made->column(0).uint_at(1), 7u);
}

TEST(ExportHelpers, PathTextReplacesInvalidUtf8) {
  EXPECT_EQ(arrow::path_to_string("out/é.csv"), "out/é.csv");
  EXPECT_EQ(arrow::path_to_string(std::string("out/a\xff\xfe" "b.csv")), "out/a\xEF\xBF\xBD\xEF\xBF\xBD" "b.csv");
  EXPECT_EQ(arrow::path_to_string(std::string("x\xC3")), "x\xEF\xBF\xBD");
}

}  // namespace morvex::executor::arrow_export_helpers_test
