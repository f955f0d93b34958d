// What the vector handler tests share: an in-memory executor whose database
// the test can still reach (to write vectors through the engine, whose write
// commands have their own tests), an embedding service that answers from a
// script and keeps every request, and the expectation of one refusal.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/api/database.h"
#include "executor/executor.h"
#include "executor/executor_test_support.h"
#include "executor/inference/inference_service.h"
#include "fixtures/vector_service_values.h"

namespace morvex::executor::executor::testing {

// The executor owns the database; `db` stays valid while it lives.
struct VectorTestExecutor {
  engine::api::Database* db = nullptr;
  Executor executor;
};

inline VectorTestExecutor wrap_vector_database(std::unique_ptr<engine::api::Database> database) {
  engine::api::Database* db = database.get();
  return VectorTestExecutor{db, Executor::from_database(std::move(database))};
}

inline VectorTestExecutor open_vector_executor() { return wrap_vector_database(test::open_vector_test_database()); }

// One vector written by the engine, with optional metadata text; the
// commit's timestamp (0 when the write failed).
inline uint64_t put_vector(engine::api::Database& db, std::string_view collection, std::string key,
                           std::vector<float> values, std::optional<std::string_view> metadata = std::nullopt) {
  auto service = test::vector_service_of(db);
  std::optional<engine::data::vector::VectorMetadata> stored;
  if (metadata) stored = test::vector_metadata(*metadata);
  auto written =
      service.writes().upsert(test::vector_collection(std::string(collection)), test::vector_key(std::move(key)),
                              test::vector_embedding(std::move(values)), std::move(stored));
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().debug_string());
  return written ? written->commit.timestamp.get() : 0;
}

// The key's vector deleted by the engine in one commit.
inline void delete_vector(engine::api::Database& db, std::string_view collection, std::string key) {
  auto service = test::vector_service_of(db);
  auto record = service.branch_record();
  ASSERT_TRUE(record.has_value());
  auto address = service.store().vector_address(*record, test::vector_collection(std::string(collection)),
                                                test::vector_key(std::move(key)));
  ASSERT_TRUE(service.store().commit_batch(*record, {engine::persistence::RowDelete{address}}).has_value());
}

// The `data` of a successful command.
// The effect member of a write result.
inline nlohmann::json effect(bool applied, std::string_view kind, bool matched, uint64_t count) {
  return {{"applied", applied}, {"kind", kind}, {"matched", matched}, {"affected_count", count}};
}

inline nlohmann::json vector_data(Executor& executor, std::string_view text) {
  return nlohmann::json::parse(run_ok(executor, text))["data"];
}

// The command is refused with exactly this code and message.
inline void expect_vector_refusal(Executor& executor, std::string_view text, std::string_view code,
                                  std::string_view message) {
  auto result = run(executor, text);
  ASSERT_FALSE(result.has_value()) << text;
  EXPECT_EQ(result.error().code(), code) << text;
  EXPECT_EQ(result.error().message(), message) << text;
}

// Answers every embeddings call with the scripted items (index by position)
// or the scripted failure, and keeps what it was asked.
class ScriptedEmbeddings final : public InferenceService {
 public:
  struct Call {
    std::string model;
    inference::wire::EmbeddingsRequest request;
  };

  std::vector<std::vector<float>> items;
  std::optional<error::InferenceErrorReport> failure;
  mutable std::vector<Call> calls;

  InferenceResult<inference::wire::EmbeddingsResponse> embeddings(
      std::string_view model, const inference::wire::EmbeddingsRequest& request) const override {
    calls.push_back(Call{std::string(model), request});
    if (failure) return std::unexpected(*failure);
    inference::wire::EmbeddingsResponse response{std::string(model), {}, 0, {}};
    for (size_t i = 0; i < items.size(); ++i) response.data.push_back({static_cast<uint32_t>(i), items[i]});
    if (!items.empty()) response.dimension = items.front().size();
    return response;
  }
};

}  // namespace morvex::executor::executor::testing
