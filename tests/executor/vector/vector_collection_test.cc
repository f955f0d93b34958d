// The vector collection handlers end to end through Executor::execute: the
// summaries they answer, what the engine refuses and in which order the
// handlers report a command's problems.
#include <gtest/gtest.h>

#include <string>

#include "executor/vector/vector_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::expect_vector_refusal;
using testing::open_vector_executor;
using testing::put_vector;
using testing::run;
using testing::run_ok;
using testing::vector_data;

// The steps share one database and build on each other: `docs` and `alpha` are created, listed,
// filled and deleted in turn, so moving a step changes what later steps expect. Most answers are
// compared as whole JSON texts, which fixes the order of members and which ones are absent as well
// as their values.
TEST(VectorCollectionHandlers, CreateListStatsAndDeleteAnswerTheEngineSummaries) {
  auto [db, executor] = open_vector_executor();
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_create_collection","collection":"docs","dimension":3,)"
                             R"("metric":"cosine","embedding_model":"m1"})"),
            R"({"type":"vector_collection_list","data":{"items":[{"name":"docs","dimension":3,"metric":"cosine",)"
            R"("count":0,"embedding_model":"m1"}],"has_more":false,"cursor":null}})");
  // A second create is refused even though dimension and metric equal those of the first, so
  // create cannot be repeated as a harmless no-op.
  expect_vector_refusal(executor,
                        R"({"type":"vector_create_collection","collection":"docs","dimension":3,"metric":"cosine"})",
                        "already_exists.engine.vector_collection", "vector collection already exists");
  // `alpha` is created after `docs` on purpose: a listing in order of creation would put it
  // second, while the order by name expected below puts it first.
  run_ok(executor, R"({"type":"vector_create_collection","collection":"alpha","dimension":2,"metric":"dot_product"})");

  // Sorted by name; a summary without a model has no embedding_model member.
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_list_collections"})"),
            R"({"type":"vector_collection_list","data":{"items":[{"name":"alpha","dimension":2,)"
            R"("metric":"dot_product","count":0},{"name":"docs","dimension":3,"metric":"cosine","count":0,)"
            R"("embedding_model":"m1"}],"has_more":false,"cursor":null}})");

  // The count is of live vectors only.
  put_vector(*db, "docs", "a", {1, 0, 0});
  put_vector(*db, "docs", "b", {0, 1, 0});
  put_vector(*db, "docs", "c", {0, 0, 1});
  // Three puts and one delete leave `a` and `c`, hence the 2 below; a count that still included
  // `b` would give 3.
  testing::delete_vector(*db, "docs", "b");
  // Stats answer in the same form as a listing, with the one collection as `items[0]`.
  EXPECT_EQ(vector_data(executor, R"({"type":"vector_collection_stats","collection":"docs"})")["items"][0]["count"], 2);

  // Deleting a collection that never existed is answered with false and is no error, unlike asking
  // for its stats further down.
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_delete_collection","collection":"never"})"),
            R"({"type":"bool","data":false})");
  // `alpha` never received a vector, so it can go without `force`.
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_delete_collection","collection":"alpha"})"),
            R"({"type":"bool","data":true})");
  // Two live vectors remain in `docs`, so the plain delete is refused. The refusal must leave the
  // collection in place, because the forced delete after it has to answer true.
  expect_vector_refusal(executor, R"({"type":"vector_delete_collection","collection":"docs"})",
                        "failed_precondition.engine.vector_collection_not_empty",
                        "vector collection `docs` contains visible data; retry with force=true to delete it");
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_delete_collection","collection":"docs","force":true})"),
            R"({"type":"bool","data":true})");
  // `run` hands back the failure itself, so that the details and hints can be checked as empty
  // besides the code and the message.
  auto gone = run(executor, R"({"type":"vector_collection_stats","collection":"docs"})");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "not_found.engine.vector_collection");
  EXPECT_EQ(gone.error().message(), "vector collection does not exist");
  EXPECT_TRUE(gone.error().status().details.empty());
  EXPECT_TRUE(gone.error().status().hints.empty());
  // With both collections gone, `items` is an empty array, not null or a missing member.
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_list_collections"})"),
            R"({"type":"vector_collection_list","data":{"items":[],"has_more":false,"cursor":null}})");
  // A deleted name can come back with another shape.
  run_ok(executor, R"({"type":"vector_create_collection","collection":"docs","dimension":32768,"metric":"euclidean"})");
}

// All 150 collections arrive in one answer with `has_more` false, so a caller needs no cursor. A
// page limit below 150 in the handler would break this test.
TEST(VectorCollectionHandlers, ListingIsOnePageWhateverItsLength) {
  auto [db, executor] = open_vector_executor();
  for (int i = 0; i < 150; ++i) {
    // Counting from 1000 gives every name four digits, so the order by name equals the order of
    // creation. With plain numbers from 0 to 149, `c10` would sort before `c2` and the last item
    // would be `c99`. The raw string stops inside the collection name, and the final piece closes
    // the quote and the object.
    run_ok(executor, R"({"type":"vector_create_collection","dimension":1,"metric":"cosine","collection":"c)" +
                         std::to_string(1000 + i) + "\"}");
  }
  auto listed = vector_data(executor, R"({"type":"vector_list_collections"})");
  // This has to be an ASSERT, since the checks below index up to item 149.
  ASSERT_EQ(listed["items"].size(), 150u);
  EXPECT_EQ(listed["items"][0]["name"], "c1000");
  EXPECT_EQ(listed["items"][149]["name"], "c1149");
  EXPECT_EQ(listed["has_more"], false);
}

// The model may go from absent to `m1` once. After that the same name is accepted without effect
// and another name is refused, whether the first one came from the set command or from the create.
TEST(VectorCollectionHandlers, AnEmbeddingModelIsRecordedOnceAndNeverReplaced) {
  auto [db, executor] = open_vector_executor();
  run_ok(executor, R"({"type":"vector_create_collection","collection":"docs","dimension":2,"metric":"cosine"})");
  const auto docs = test::vector_collection("docs");
  auto set = vector_data(executor, R"({"type":"vector_set_embedding_model","collection":"docs","model":"m1"})");
  EXPECT_EQ(set["items"][0]["embedding_model"], "m1");
  // The version is read through the engine's own service, because the collection summaries
  // answered by the commands do not carry it.
  ASSERT_OK_AND_ASSIGN(auto recorded, test::vector_service_of(*db).collections().collection_info(docs));
  // The same model again writes nothing: the configuration row keeps its commit.
  run_ok(executor, R"({"type":"vector_set_embedding_model","collection":"docs","model":"m1"})");
  ASSERT_OK_AND_ASSIGN(auto again, test::vector_service_of(*db).collections().collection_info(docs));
  EXPECT_EQ(again->version, recorded->version);
  expect_vector_refusal(executor, R"({"type":"vector_set_embedding_model","collection":"docs","model":"m2"})",
                        "failed_precondition.engine.embedding_model_mismatch",
                        "vector collection `docs` stores vectors from `m1`; `m2` would mix two models in one "
                        "collection, whose distances are not comparable");
  // `made` gets its model at creation, so the refusal of `m3` shows that such a model is as fixed
  // as one declared later.
  run_ok(executor, R"({"type":"vector_create_collection","collection":"made","dimension":2,"metric":"cosine",)"
                   R"("embedding_model":"m1"})");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"vector_set_embedding_model","collection":"made","model":"m3"})"),
                    "failed_precondition.engine.embedding_model_mismatch");
  // Setting a model does not create a missing collection.
  expect_vector_refusal(executor, R"({"type":"vector_set_embedding_model","collection":"none","model":"m1"})",
                        "not_found.engine.vector_collection", "vector collection does not exist");
}

// The first problem in the handler's order is the one reported.
TEST(VectorCollectionHandlers, ReportTheFirstProblemInTheirOrder) {
  // One executor serves every case because none of the commands may succeed. A create that slipped
  // through would show up in the listing after the loop.
  auto [db, executor] = open_vector_executor();
  // Where a command has two problems, the expected code shows which check comes first. Create with
  // `_x` and dimension 0 reports the name, and with dimension 0 and an empty model it reports the
  // dimension, so the order is name, dimension, model. Setting a model judges the name before the
  // model, and the model before the branch.
  struct Refusal {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      {R"({"type":"vector_create_collection","collection":"_x","dimension":0,"metric":"cosine"})",
       "invalid_argument.engine.vector_collection_reserved", "vector collection name is reserved for engine internals"},
      {R"({"type":"vector_create_collection","collection":"a/b","dimension":1,"metric":"cosine"})",
       "invalid_argument.engine.vector_collection", "vector collection name must not contain `/`"},
      {R"({"type":"vector_create_collection","collection":"","dimension":1,"metric":"cosine"})",
       "invalid_argument.engine.vector_collection", "vector collection name must not be empty"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":0,"metric":"cosine","embedding_model":""})",
       "invalid_argument.engine.vector_dimension", "vector collection dimension is outside the supported range"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":32769,"metric":"cosine"})",
       "invalid_argument.engine.vector_dimension", "vector collection dimension is outside the supported range"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":1,"metric":"cosine","embedding_model":""})",
       "invalid_argument.engine.embedding_model", "embedding model must not be empty"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":1,"metric":"cosine","branch":"nope"})",
       "not_found.engine.branch", "branch `nope` does not exist"},
      {R"({"type":"vector_set_embedding_model","collection":"_d","model":""})",
       "invalid_argument.engine.vector_collection_reserved", "vector collection name is reserved for engine internals"},
      {R"({"type":"vector_set_embedding_model","collection":"d","model":"a\nb","branch":"nope"})",
       "invalid_argument.engine.embedding_model", "embedding model contains an unsupported control byte"},
      {R"({"type":"vector_delete_collection","collection":"d","branch":"nope"})", "not_found.engine.branch",
       "branch `nope` does not exist"},
      {R"({"type":"vector_collection_stats","collection":"/"})", "invalid_argument.engine.vector_collection",
       "vector collection name must not contain `/`"},
  };
  for (const auto& c : cases) expect_vector_refusal(executor, c.text, c.code, c.message);
  // Listing takes no collection name, so here it is the space that gets refused; a leading
  // underscore is reserved there just as it is for collections.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"vector_list_collections","space":"_bad"})"),
                    "invalid_argument.engine.product_space_reserved");
  // A refused create wrote nothing; the bounds themselves are accepted.
  EXPECT_EQ(vector_data(executor, R"({"type":"vector_list_collections"})")["items"].size(), 0u);
  // Dimension 1 is the lower bound and 32768, used at the end of the first test, the upper one.
  // Their neighbours 0 and 32769 are refused in the table above.
  run_ok(executor, R"({"type":"vector_create_collection","collection":"one","dimension":1,"metric":"cosine"})");
  // The command reader, not the handler, wants the metric.
  auto no_metric =
      command::Command::deserialize(R"({"type":"vector_create_collection","collection":"d","dimension":1})");
  // The text fails while it is being read, so there is no command to execute. Only a fragment of
  // the message is searched for, which leaves the rest of its wording free.
  ASSERT_FALSE(no_metric.has_value());
  EXPECT_NE(no_metric.error().message().find("missing field `metric`"), std::string::npos);
}

}  // namespace
}  // namespace morvex::executor::executor
