// Embedding a vector command's text: the model the collection records (as of
// the command's read point), the request the inference service receives, and
// what becomes of its answer or its failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "executor/vector/vector_handler.h"
#include "executor/vector/vector_test_support.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"
#include "inference/provider/provider_test_support.h"
#include "inference/runtime/runtime_test_support.h"

namespace morvex::executor::executor {
namespace {

using testing::expect_vector_refusal;
using testing::open_vector_executor;
using testing::put_vector;
using testing::run_ok;
using testing::ScriptedEmbeddings;
using testing::vector_data;

namespace wire = inference::wire;

constexpr std::string_view kTextQuery = R"({"type":"vector_query","collection":"docs","k":3,"text":"hello"})";

class VectorEmbeddingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    embeddings_->items = {{1, 0, 0}, {0, 1, 0}};
    vectors_.executor.set_inference_service(embeddings_);
    run_ok(executor(), R"({"type":"vector_create_collection","collection":"docs","dimension":3,"metric":"cosine"})");
    before_model_ = put_vector(db(), "docs", "x", {1, 0, 0});
    put_vector(db(), "docs", "y", {0, 1, 0});
  }

  Executor& executor() { return vectors_.executor; }
  engine::api::Database& db() { return *vectors_.db; }
  void declare_model() {
    run_ok(executor(), R"({"type":"vector_set_embedding_model","collection":"docs","model":"openai:small"})");
  }

  std::shared_ptr<ScriptedEmbeddings> embeddings_ = std::make_shared<ScriptedEmbeddings>();
  testing::VectorTestExecutor vectors_ = open_vector_executor();
  uint64_t before_model_ = 0;
};

TEST_F(VectorEmbeddingTest, TextNeedsARecordedModelAndVectorsDoNot) {
  expect_vector_refusal(executor(), kTextQuery, "failed_precondition.engine.embedding_model_missing",
                        "vector collection `docs` records no embedding model, so text cannot be embedded for it; "
                        "declare one with `vector collection set-embedding-model docs <model>`, or pass a vector "
                        "directly");
  expect_vector_refusal(executor(), R"({"type":"vector_query","collection":"none","k":3,"text":"hello"})",
                        "not_found.engine.vector_collection", "vector collection does not exist");
  EXPECT_TRUE(embeddings_->calls.empty());
  EXPECT_EQ(vector_data(executor(), R"({"type":"vector_query","collection":"docs","k":1,"query":[0,2,0]})")[0]["key"],
            "y");
}

// The text goes as one single input with the role's input type and nothing
// else; only the first item of the answer counts.
TEST_F(VectorEmbeddingTest, SearchesEmbedAsQueriesAndWritesAsDocuments) {
  declare_model();
  auto matches = vector_data(executor(), kTextQuery);
  EXPECT_EQ(matches[0]["key"], "x");
  ASSERT_EQ(embeddings_->calls.size(), 1u);
  const auto& call = embeddings_->calls[0];
  EXPECT_EQ(call.model, "openai:small");
  EXPECT_EQ(test::text_of(call.request), R"({"input":"hello","input_type":"query"})");

  // The same text is sent again: nothing is cached.
  vector_data(executor(), kTextQuery);
  EXPECT_EQ(embeddings_->calls.size(), 2u);

  // The shared rule of the writes embeds as a document, with the latest model.
  const auto docs = test::vector_collection("docs");
  const std::optional<std::string> branch, space, text("stored text");
  ASSERT_OK_AND_ASSIGN(auto vector, resolve_document_vector(executor(), {branch, space, {}, text}, docs));
  EXPECT_EQ(vector, (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(test::text_of(embeddings_->calls.back().request), R"({"input":"stored text","input_type":"document"})");
  // A vector and no text passes through untouched; a text beside a vector is refused.
  ASSERT_OK_AND_ASSIGN(auto given, resolve_document_vector(executor(), {branch, space, {0.5, 2}, std::nullopt}, docs));
  EXPECT_EQ(given, (std::vector<double>{0.5, 2}));
  EXPECT_ERROR_CODE(resolve_document_vector(executor(), {branch, space, {1}, std::optional<std::string>("")}, docs),
                    "invalid_argument.executor.vector_input");
  EXPECT_EQ(embeddings_->calls.size(), 3u);
}

TEST_F(VectorEmbeddingTest, AnswersAndFailuresOfTheServiceAreJudged) {
  declare_model();
  embeddings_->items.clear();
  expect_vector_refusal(executor(), kTextQuery, "inference.provider_malformed_response",
                        "the embedding provider returned no vector for the text");
  // The length is the engine's to judge, against the collection's dimension.
  embeddings_->items = {{1, 0}};
  expect_vector_refusal(executor(), kTextQuery, "invalid_argument.engine.vector_dimension",
                        "vector dimension mismatch: expected 3, got 2");

  embeddings_->failure = error::InferenceErrorReport{
      "inference.missing_api_key", "provider error: OPENAI_API_KEY is not set",
      error::AvailabilityDetails{"small", "openai", "missing_api_key", std::nullopt, std::nullopt, "OPENAI_API_KEY",
                                 std::nullopt, std::nullopt}};
  auto failed = testing::run(executor(), kTextQuery);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "inference.missing_api_key");
  EXPECT_EQ(failed.error().message(), "provider error: OPENAI_API_KEY is not set");
  const auto& details = failed.error().status().details;
  const auto collection =
      std::find_if(details.begin(), details.end(), [](const auto& detail) { return detail.key == "collection"; });
  ASSERT_NE(collection, details.end());
  EXPECT_EQ(collection->value, "docs");
}

// A model declared after the read point does not vouch for the vectors held then.
TEST_F(VectorEmbeddingTest, AQueryAsOfAnEarlierStateUsesTheModelRecordedThen) {
  declare_model();
  const std::string as_of = R"({"type":"vector_query","collection":"docs","k":3,"text":"hello","as_of":)" +
                            std::to_string(before_model_) + "}";
  expect_vector_refusal(executor(), as_of, "failed_precondition.engine.embedding_model_missing",
                        "vector collection `docs` recorded no embedding model as of the requested snapshot, so text "
                        "cannot be searched against it; a model declared since does not vouch for the vectors it held "
                        "then \u2014 pass a vector directly");
  EXPECT_TRUE(embeddings_->calls.empty());
  // As of a point after the declaration the text is embedded, and only the
  // vectors visible then are searched.
  const uint64_t after_model = put_vector(db(), "docs", "z", {0, 0, 1});
  put_vector(db(), "docs", "late", {1, 0, 0});
  auto matches = vector_data(executor(), R"({"type":"vector_query","collection":"docs","k":5,"text":"hello","as_of":)" +
                                             std::to_string(after_model) + "}");
  EXPECT_EQ(matches.size(), 3u);
  EXPECT_EQ(embeddings_->calls.size(), 1u);
}

// Without a test's service the text goes to the executor's own runtime: the
// provider's vector is stored normalised and found again by text, and a
// missing key is refused before anything is sent.
TEST(VectorEmbedding, TextReachesTheExecutorsRuntime) {
  morvex::testing::RuntimeSurroundings env([](const morvex::testing::RecordedRequest& request) {
    if (request.target != "/v1/embeddings") return morvex::testing::json_answer(R"({"error":{"message":"no"}})", 404);
    return morvex::testing::json_answer(R"({"data":[{"index":0,"embedding":[3,4]}]})");
  });
  auto [db, executor] = open_vector_executor();
  run_ok(executor, R"({"type":"vector_create_collection","collection":"docs","dimension":2,"metric":"cosine",)"
                   R"("embedding_model":"openai:text-embedding-3-small"})");
  auto refused = testing::run(executor, kTextQuery);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "inference.missing_api_key");
  EXPECT_EQ(env.server().request_count(), 0u);

  morvex::testing::ScopedEnv key("OPENAI_API_KEY", "sk-openai-vector-test");
  run_ok(executor, R"({"type":"vector_upsert","collection":"docs","key":"k","text":"hello"})");
  auto stored = run_ok(executor, R"({"type":"vector_get","collection":"docs","key":"k"})");
  EXPECT_NE(stored.find("[0.6"), std::string::npos) << stored;
  EXPECT_NE(stored.find(",0.8"), std::string::npos) << stored;
  auto matches = vector_data(executor, kTextQuery);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(env.server().request_count(), 2u);
}

}  // namespace
}  // namespace morvex::executor::executor
