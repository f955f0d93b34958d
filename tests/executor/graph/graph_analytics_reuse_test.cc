// The adjacency index graph analytics reuse between commands: a seeded model
// of random node and edge writes and deletes, other data models' commits,
// bulk loads, graphs deleted and created again, forks, promotes and `as_of`
// reads interleaved with every analytics command and with neighbor listings
// walked page by page, each answer (or refusal) compared with the one the
// same command gives when the database's indexes are bypassed and it builds
// its own; and the indexes' memory bound with more graphs than fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "executor/graph/graph_handler_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace graph_analytics_reuse_test {

using testing::batch_text;
using testing::create_graph;
using testing::delete_edge_op;
using testing::delete_node_op;
using testing::upsert_edge_op;
using testing::upsert_node_op;

std::string outcome_text(Executor& executor, std::string_view text) {
  auto result = testing::run(executor, text);
  return result ? result->to_text() : "refused: " + result.error().to_string();
}

// Runs `text` against the reused indexes, then with them bypassed, and
// expects one answer; returns it.
std::string expect_same_answer(Executor& executor, engine::api::Database& database, const std::string& text) {
  const std::string reused = outcome_text(executor, text);
  database.graph_adjacency().set_bypassed(true);
  const std::string rebuilt = outcome_text(executor, text);
  database.graph_adjacency().set_bypassed(false);
  EXPECT_EQ(reused, rebuilt) << text;
  return reused;
}

// Ids that take the byte-level edge read and ids that the writer escapes,
// which take the full decoder.
const std::vector<std::string> kNodeIds = {"a", "b", "c", "d", "e", "f", "g1", "h\\\\x", "q\\\"y", "\u00e9t\u00e9"};
const std::vector<std::string> kEdgeData = {"{}", R"({"weight":2.5})", R"({"weight":-1})", R"({"weight":0.125})",
                                            R"({"weight":3,"properties":{"k":1}})", R"({"weight":1e-3})"};

std::string analytics_command(std::mt19937_64& rng, const std::string& branch, const std::string& graph,
                              std::optional<uint64_t> as_of) {
  const std::string& start = kNodeIds[rng() % kNodeIds.size()];
  const std::vector<std::string> bodies = {
      R"("type":"graph_bfs","start":")" + start + R"(","direction":"both")",
      R"("type":"graph_bfs","start":")" + start + R"(","edge_types":["x"])",
      R"("type":"graph_sssp","source":")" + start + R"(")",
      R"("type":"graph_sssp","source":")" + start + R"(","direction":"incoming","edge_types":["y"])",
      R"("type":"graph_wcc")",
      R"("type":"graph_lcc")",
      R"("type":"graph_cdlp","max_iterations":3)",
      R"("type":"graph_pagerank","max_iterations":5)",
      R"("type":"graph_pagerank","personalization":{")" + start + R"(":1})",
      R"("type":"graph_wcc","budget":{"max_nodes":4})",
      R"("type":"graph_lcc","budget":{"max_edges":6})",
  };
  std::string text = "{" + bodies[rng() % bodies.size()] + R"(,"graph":")" + graph + R"(","branch":")" + branch + "\"";
  if (as_of) text += R"(,"as_of":)" + std::to_string(*as_of);
  return text + "}";
}

// The continuation cursor of a neighbor page, if it hands one out.
std::optional<std::string> next_neighbor_cursor(const std::string& answer) {
  auto data = nlohmann::json::parse(answer, nullptr, false);
  if (data.is_discarded() || !data.contains("data")) return std::nullopt;
  const auto& page = data["data"];
  if (!page.is_object() || !page.contains("cursor") || !page["cursor"].is_string()) return std::nullopt;
  return page["cursor"].get<std::string>();
}

// Pages compared past the first of their walk: proof the cursors were followed.
uint64_t neighbor_continued_pages = 0;

// Walks one node's neighbors page by page (small limits, so that pages end
// inside an edge type and inside a leg), comparing every page.
void expect_same_neighbor_pages(Executor& executor, engine::api::Database& database, std::mt19937_64& rng,
                                const std::string& branch, const std::string& graph, std::optional<uint64_t> as_of) {
  const std::vector<std::string> directions = {"incoming", "outgoing", "both"};
  const std::vector<std::string> types = {"", "x", "y", "z"};
  const std::vector<uint64_t> limits = {1, 2, 3, 100};
  std::string text = R"({"type":"graph_neighbors","graph":")" + graph + R"(","branch":")" + branch +
                     R"(","node_id":")" + kNodeIds[rng() % kNodeIds.size()] + R"(","direction":")" +
                     directions[rng() % directions.size()] + R"(","limit":)" +
                     std::to_string(limits[rng() % limits.size()]);
  if (const std::string& type = types[rng() % types.size()]; !type.empty()) {
    text += R"(,"edge_type":")" + type + "\"";
  }
  if (as_of) text += R"(,"as_of":)" + std::to_string(*as_of);
  std::optional<std::string> cursor;
  for (int page = 0; page < 25; ++page) {
    std::string paged = text;
    if (cursor) {
      paged += R"(,"cursor":)" + nlohmann::json(*cursor).dump();
      ++neighbor_continued_pages;
    }
    cursor = next_neighbor_cursor(expect_same_answer(executor, database, paged + "}"));
    if (!cursor) return;
  }
  ADD_FAILURE() << "neighbor pages did not end: " << text;
}

TEST(GraphAnalyticsReuse, EveryAnswerEqualsOneFromAFreshIndexAcrossSeededHistories) {
  for (const uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_OK_AND_ASSIGN(auto opened, engine::api::Database::open_cache({}));
    engine::api::Database& database = *opened;
    Executor executor = Executor::from_database(std::move(opened));
    std::mt19937_64 rng(seed);
    std::vector<std::string> branches = {"default"};
    std::vector<uint64_t> versions;
    for (const char* graph : {"g", "h"}) create_graph(executor, graph);
    uint64_t forks = 0;
    for (int step = 0; step < 160; ++step) {
      const std::string& branch = branches[rng() % branches.size()];
      const std::string graph = rng() % 4 == 0 ? "h" : "g";
      const std::string& a = kNodeIds[rng() % kNodeIds.size()];
      const std::string& b = kNodeIds[rng() % kNodeIds.size()];
      const std::string type = rng() % 3 == 0 ? "y" : "x";
      std::string write;
      switch (rng() % 12) {
        case 0:
        case 1:
          write = batch_text({upsert_node_op(a), upsert_node_op(b)}, graph);
          break;
        case 2:
        case 3:
        case 4:
          write = batch_text({upsert_node_op(a), upsert_node_op(b),
                              upsert_edge_op(a, type, b, kEdgeData[rng() % kEdgeData.size()])},
                             graph);
          break;
        case 5:
          write = batch_text({delete_edge_op(a, type, b)}, graph);
          break;
        case 6:
          write = R"({"type":"graph_remove_node","graph":")" + graph + R"(","node_id":")" + a + R"("})";
          break;
        case 7:
          // Another data model's commit moves the branch without touching the graph.
          write = R"({"type":"kv_put","key":"aw==","value":"dg=="})";
          break;
        case 8:
          if (forks < 3) {
            const std::string name = "f" + std::to_string(++forks);
            write = R"({"type":"branch_fork_current","source":")" + branch + R"(","branch":")" + name + "\"}";
            branches.push_back(name);
          }
          break;
        case 10:
          // Bulk loading commits each item on its own.
          write = R"({"type":"graph_bulk_insert","graph":")" + graph + R"(","nodes":[{"node_id":")" + a +
                  R"("},{"node_id":")" + b + R"("}],"edges":[{"src":")" + a + R"(","edge_type":")" + type +
                  R"(","dst":")" + b + R"(","weight":0.75}],"chunk_size":1})";
          break;
        case 11:
          // The graph deleted and created again: the same name over new rows.
          if (rng() % 2 == 0) {
            // Refused where the graph is not on this branch, like any other write of the run.
            auto deleted = testing::run(executor, R"({"type":"graph_delete","graph":")" + graph +
                                                      R"(","force":true,"branch":")" + branch + "\"}");
            (void)deleted;
            write = R"({"type":"graph_create","graph":")" + graph + "\"}";
          }
          break;
        default:
          if (branches.size() > 1) {
            write = R"({"type":"branch_merge","source":")" + branches.back() +
                    R"(","target":"default","strategy":"source_wins"})";
          }
          break;
      }
      if (!write.empty()) {
        if (write.find("\"branch\"") == std::string::npos && write.find("\"source\"") == std::string::npos) {
          write.insert(write.size() - 1, R"(,"branch":")" + branch + "\"");
        }
        auto written = testing::run(executor, write);
        if (written) {
          auto data = nlohmann::json::parse(written->to_text());
          const auto& version = data["data"]["commit"]["version"];
          if (version.is_number_unsigned()) versions.push_back(version.get<uint64_t>());
        }
      }
      // Two or three commands after each write: the second finds the index the first left.
      for (int n = 2 + static_cast<int>(rng() % 2); n > 0; --n) {
        std::optional<uint64_t> as_of;
        if (!versions.empty() && rng() % 5 == 0) as_of = versions[rng() % versions.size()];
        const std::string& read_branch = branches[rng() % branches.size()];
        if (rng() % 3 == 0) {
          expect_same_neighbor_pages(executor, database, rng, read_branch, graph, as_of);
        } else {
          expect_same_answer(executor, database, analytics_command(rng, read_branch, graph, as_of));
        }
      }
    }
    const auto stats = database.graph_adjacency().stats();
    EXPECT_GT(neighbor_continued_pages, 0u);
    EXPECT_GT(stats.hits, 0u);
    EXPECT_GT(stats.builds, 0u);
  }
}

TEST(GraphAnalyticsReuse, MemoryBoundHoldsWithMoreGraphsThanFitAndAnswersSurviveEviction) {
  // On disk, so that a budget small enough to evict indexes still holds
  // every graph's rows.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("graph_adjacency_bound_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  engine::api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{4} << 20;
  ASSERT_OK_AND_ASSIGN(auto opened, engine::api::Database::open_local(dir.string(), settings));
  engine::api::Database& database = *opened;
  Executor executor = Executor::from_database(std::move(opened));
  const auto& cache = database.graph_adjacency();
  constexpr int kGraphs = 6;
  constexpr int kNodes = 900;
  for (int g = 0; g < kGraphs; ++g) {
    const std::string graph = "g" + std::to_string(g);
    create_graph(executor, graph);
    std::string nodes;
    std::string edges;
    for (int i = 0; i < kNodes; ++i) {
      const std::string id = "node" + std::to_string(i);
      nodes += std::string(nodes.empty() ? "" : ",") + R"({"node_id":")" + id + "\"}";
      for (int step : {1, 7, 31, 101}) {
        edges += std::string(edges.empty() ? "" : ",") + R"({"src":")" + id + R"(","edge_type":"e","dst":"node)" +
                 std::to_string((i * (g + 2) + step) % kNodes) + "\"}";
      }
    }
    testing::run_ok(executor, R"({"type":"graph_bulk_insert","graph":")" + graph + R"(","nodes":[)" + nodes +
                                  R"(],"edges":[)" + edges + R"(],"chunk_size":200})");
  }
  // Two passes over every graph: the second finds most of the first's
  // indexes evicted, and each answer still equals a fresh one.
  std::vector<std::string> first_answers;
  for (int pass = 0; pass < 2; ++pass) {
    for (int g = 0; g < kGraphs; ++g) {
      for (const char* type : {"graph_wcc", "graph_pagerank"}) {
        const std::string text =
            std::string(R"({"type":")") + type + R"(","graph":"g)" + std::to_string(g) + "\"}";
        const std::string answer = expect_same_answer(executor, database, text);
        if (pass == 0) first_answers.push_back(answer);
        else EXPECT_EQ(answer, first_answers[static_cast<size_t>(g) * 2 + (type[6] == 'w' ? 0 : 1)]) << text;
        EXPECT_LE(cache.stats().used_bytes, cache.stats().budget_bytes);
      }
    }
  }
  const auto stats = cache.stats();
  EXPECT_EQ(stats.budget_bytes, (uint64_t{4} << 20) / 4);
  EXPECT_GT(stats.evictions, 0u);
  EXPECT_LT(stats.indexes, static_cast<uint64_t>(kGraphs));
  EXPECT_GT(stats.indexes, 0u);
  // The pagerank after each wcc found that graph's index.
  EXPECT_GE(stats.hits, static_cast<uint64_t>(kGraphs));
  ASSERT_TRUE(executor.close().has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace graph_analytics_reuse_test
}  // namespace morvex::executor::executor
