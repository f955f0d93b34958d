// The walk and analytics results as whole outputs: both writers, read back
// from either key order and the array form, and a null payload refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/output/output.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::output {
namespace {

namespace json = core::json;
using types::graph::GraphBfsData;
using types::graph::GraphCdlpData;
using types::graph::GraphLccData;
using types::graph::GraphPagerankData;
using types::graph::GraphSsspData;
using types::graph::GraphWccData;

// Builds fresh values on each call, one for each analytics kind. The round-trip test picks entry 1
// by index for its exact-text check, so the WCC result has to stay second.
std::vector<Output> analytics_outputs() {
  std::vector<Output> outputs;
  outputs.emplace_back(
      GraphBfsResult{GraphBfsData{"g", "a", {"a", "b"}, {{"a", 0}, {"b", 1}}, {{"a", "b", "t", 2.0}}, false}});
  outputs.emplace_back(GraphWccResult{GraphWccData{"g", {{"a", "a"}, {"b", "a"}}, 1}});
  outputs.emplace_back(GraphLccResult{GraphLccData{"g", {{"a", 0.5}}}});
  // The start node sits at distance 0.0 and the last member is left as {}, so an empty member has
  // to survive the round trip too.
  outputs.emplace_back(
      GraphSsspResult{GraphSsspData{"g", "a", types::graph_input::GraphDirection::outgoing, {{"a", 0.0}}, {}}});
  outputs.emplace_back(GraphPagerankResult{GraphPagerankData{"g", {{"a", 1.0}}, 4, true}});
  outputs.emplace_back(GraphCdlpResult{GraphCdlpData{"g", {{"a", "a"}}}});
  return outputs;
}

TEST(GraphAnalyticsOutputs, EveryResultReadsBackFromBothKeyOrdersAndTheArrayForm) {
  for (const Output& original : analytics_outputs()) {
    SCOPED_TRACE(std::string(original.tag()));
    std::string text = original.to_text();
    ASSERT_OK_AND_ASSIGN(json::JsonContent text_content, json::parse_content(text));
    ASSERT_OK_AND_ASSIGN(Output from_text, Output::deserialize(text_content));
    EXPECT_EQ(from_text, original);

    // The tree's object sorts its keys, so "data" comes before "type" and the reader meets the
    // payload before it has seen which kind it belongs to.
    std::string wire = json::to_compact_text(original.to_value_tree());
    ASSERT_OK_AND_ASSIGN(nlohmann::json tree, json::parse_value_tree(wire));
    ASSERT_OK_AND_ASSIGN(Output from_tree, Output::deserialize(tree));
    EXPECT_EQ(from_tree, original);
    EXPECT_EQ(from_tree.to_text(), text);

    // Positional form applies to the envelope alone here: the payload is taken from the tree and
    // is still an object with named keys.
    nlohmann::json array = nlohmann::json::array({std::string(original.tag()), tree["data"]});
    ASSERT_OK_AND_ASSIGN(Output from_array, Output::deserialize(array));
    EXPECT_EQ(from_array, original);
  }
  // Reading back cannot reveal a key name that writer and reader both spell differently from the
  // wire format, so one result is also held to literal text. Nodes a and b share component "a",
  // hence a component_count of 1.
  EXPECT_EQ(analytics_outputs()[1].to_text(),
            R"({"type":"graph_wcc_result","data":{"graph":"g","components":{"a":"a","b":"a"},"component_count":1}})");
}

TEST(GraphAnalyticsOutputs, ANullPayloadIsRefusedWithTheRecordName) {
  const std::pair<const char*, const char*> cases[] = {
      {"graph_bfs_result", "invalid type: null, expected struct GraphBfsData"},
      {"graph_wcc_result", "invalid type: null, expected struct GraphWccData"},
      {"graph_lcc_result", "invalid type: null, expected struct GraphLccData"},
      {"graph_sssp_result", "invalid type: null, expected struct GraphSsspData"},
      {"graph_pagerank_result", "invalid type: null, expected struct GraphPagerankData"},
      {"graph_cdlp_result", "invalid type: null, expected struct GraphCdlpData"},
  };
  for (const auto& [tag, message] : cases) {
    // For the first case this builds {"data":null,"type":"graph_bfs_result"}. The tag is spliced
    // in without escaping, which works because these names contain no quotes or backslashes.
    ASSERT_OK_AND_ASSIGN(nlohmann::json tree,
                         json::parse_value_tree(std::string(R"({"data":null,"type":")") + tag + "\"}"));
    auto read = Output::deserialize(tree);
    // Ends the test here if the read succeeded, since error() below needs a result that holds an
    // error.
    ASSERT_FALSE(read.has_value()) << tag;
    EXPECT_EQ(read.error().message(), message);
  }
}

}  // namespace
}  // namespace morvex::executor::output
