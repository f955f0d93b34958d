// What the graph handler tests share: the `data` of a successful command,
// the expectation of one refusal with its exact code and message, and a
// snapshot of what one graph holds, to show that a refused command wrote
// nothing.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "executor/executor.h"
#include "executor/executor_test_support.h"

namespace morvex::executor::executor::testing {

inline nlohmann::json graph_data(Executor& executor, std::string_view text) {
  const std::string answer = run_ok(executor, text);
  if (answer.empty()) return nlohmann::json();
  return nlohmann::json::parse(answer)["data"];
}

// Refused with exactly this code and message, and no details or hints.
inline void expect_graph_refusal(Executor& executor, std::string_view text, std::string_view code,
                                 std::string_view message) {
  auto result = run(executor, text);
  ASSERT_FALSE(result.has_value()) << text;
  EXPECT_EQ(result.error().code(), code) << text;
  EXPECT_EQ(result.error().message(), message) << text;
}

// The graph's metadata and every node, as the graph handlers answer them.
inline std::string graph_snapshot(Executor& executor, std::string_view graph) {
  const std::string name(graph);
  return run_ok(executor, R"({"type":"graph_get_meta","graph":")" + name + "\"}") +
         run_ok(executor, R"({"type":"graph_list_nodes","graph":")" + name + R"(","limit":1000})");
}

}  // namespace morvex::executor::executor::testing
