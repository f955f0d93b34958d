// What the graph edge, query and batch handler tests add to the shared graph
// test helpers: graphs and nodes written through the executor's own
// commands, and result texts with their commit-dependent numbers masked so
// whole records can be compared exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "executor/executor_test_support.h"
#include "executor/graph/graph_test_support.h"

namespace morvex::executor::executor::testing {

// One commit receipt as a result text gave it.
struct SeenReceipt {
  uint64_t version = 0;
  uint64_t timestamp = 0;
  uint64_t puts = 0;
  uint64_t deletes = 0;
};

// Every commit receipt replaced by "$C" (its members checked for order and
// kept in `receipts`), then every other version and timestamp pair (those of
// nodes, edges and bindings) by "$V" and "$T".
inline std::string masked(const std::string& text, std::vector<SeenReceipt>* receipts = nullptr) {
  static const std::regex receipt(
      R"re(\{"version":(\d+),"timestamp":(\d+),"committed_at":(?:\d+|null),"durability":"not_durable",)re"
      R"re("put_count":(\d+),"delete_count":(\d+)\})re");
  static const std::regex point(R"re("version":\d+,"timestamp":\d+)re");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), receipt);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& match = *it;
    out += text.substr(last, static_cast<size_t>(match.position(0)) - last) + "$C";
    last = static_cast<size_t>(match.position(0) + match.length(0));
    if (receipts != nullptr) {
      receipts->push_back(SeenReceipt{std::stoull(match[1].str()), std::stoull(match[2].str()),
                                      std::stoull(match[3].str()), std::stoull(match[4].str())});
    }
  }
  out += text.substr(last);
  return std::regex_replace(out, point, R"("version":$$V,"timestamp":$$T)");
}

inline void create_graph(Executor& executor, std::string_view graph) {
  run_ok(executor, R"({"type":"graph_create","graph":")" + std::string(graph) + "\"}");
}

// `extra` is spliced into the command object, e.g. `,"properties":{"n":1}`.
inline void add_node(Executor& executor, std::string_view graph, std::string_view node_id,
                     std::string_view extra = "") {
  run_ok(executor, R"({"type":"graph_add_node","graph":")" + std::string(graph) + R"(","node_id":")" +
                       std::string(node_id) + "\"" + std::string(extra) + "}");
}

// A "graph_batch_write" text and its operations' texts.
inline std::string batch_text(const std::vector<std::string>& operations, std::string_view graph = "g") {
  std::string text = R"({"type":"graph_batch_write","graph":")" + std::string(graph) + R"(","operations":[)";
  for (size_t i = 0; i < operations.size(); ++i) text += (i == 0 ? "" : ",") + operations[i];
  return text + "]}";
}
inline std::string upsert_node_op(const std::string& id, std::string_view data = "{}") {
  return R"({"type":"upsert_node","node_id":")" + id + R"(","data":)" + std::string(data) + "}";
}
inline std::string delete_node_op(const std::string& id) { return R"({"type":"delete_node","node_id":")" + id + "\"}"; }
inline std::string upsert_edge_op(const std::string& src, std::string_view edge_type, const std::string& dst,
                                  std::string_view data = "{}") {
  return R"({"type":"upsert_edge","src":")" + src + R"(","edge_type":")" + std::string(edge_type) + R"(","dst":")" +
         dst + R"(","data":)" + std::string(data) + "}";
}
inline std::string delete_edge_op(const std::string& src, std::string_view edge_type, const std::string& dst) {
  return R"({"type":"delete_edge","src":")" + src + R"(","edge_type":")" + std::string(edge_type) + R"(","dst":")" +
         dst + "\"}";
}

// The commit version of a successful write command (0, and a failed test, otherwise).
inline uint64_t write_version(Executor& executor, std::string_view text) {
  const nlohmann::json version = graph_data(executor, text)["commit"]["version"];
  return version.is_number_unsigned() ? version.get<uint64_t>() : 0;
}

}  // namespace morvex::executor::executor::testing
