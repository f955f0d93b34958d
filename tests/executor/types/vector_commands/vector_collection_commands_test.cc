#include "executor/types/vector_commands/vector_collection_commands.h"

#include <gtest/gtest.h>

#include "executor/types/vector_commands/vector_command_cases.h"

namespace morvex::executor::types::vector_commands {
namespace {

using command::CommandKind;
using test_cases::expect_vector_body;
using test_cases::VectorBadBody;
using vector_input::VectorDistanceMetric;

VectorCreateCollection create_docs(std::optional<std::string> model = std::nullopt) {
  VectorCreateCollection r;
  r.collection = "docs";
  r.dimension = 384;
  r.metric = VectorDistanceMetric::cosine;
  r.embedding_model = std::move(model);
  return r;
}

TEST(VectorCollectionCommands, GoodBodiesReadAndWriteBack) {
  const VectorCreateCollection docs = create_docs();
  for (const char* text : {
           R"({"type":"vector_create_collection","collection":"docs","dimension":384,"metric":"cosine"})",
           R"({"metric":{"cosine":null},"embedding_model":null,"dimension":384,"collection":"docs","type":"vector_create_collection"})",
           R"(["vector_create_collection",null,null,"docs",384,"cosine"])",
           R"(["vector_create_collection",null,null,"docs",384,{"cosine":{}},null])",
       })
    expect_vector_body(text, CommandKind::vector_create_collection, docs);
  VectorCreateCollection full = create_docs("minilm");
  full.branch = "main";
  full.space = "";
  full.dimension = 18446744073709551615ULL;
  full.metric = VectorDistanceMetric::dot_product;
  EXPECT_EQ(expect_vector_body(R"(["vector_create_collection","main","","docs",18446744073709551615,"dot_product","minilm"])",
                               CommandKind::vector_create_collection, full),
            R"({"type":"vector_create_collection","branch":"main","space":"","collection":"docs",)"
            R"("dimension":18446744073709551615,"metric":"dot_product","embedding_model":"minilm"})");
  VectorCreateCollection zero = create_docs();
  zero.collection = "";
  zero.dimension = 0;
  zero.metric = VectorDistanceMetric::euclidean;
  expect_vector_body(R"({"type":"vector_create_collection","collection":"","dimension":0,"metric":"euclidean"})",
                     CommandKind::vector_create_collection, zero);

  VectorDeleteCollection del;
  del.collection = "docs";
  EXPECT_EQ(expect_vector_body(R"({"type":"vector_delete_collection","collection":"docs"})",
                               CommandKind::vector_delete_collection, del),
            R"({"type":"vector_delete_collection","collection":"docs"})");
  expect_vector_body(R"(["vector_delete_collection",null,null,"docs"])", CommandKind::vector_delete_collection, del);
  expect_vector_body(R"(["vector_delete_collection",null,null,"docs",false])", CommandKind::vector_delete_collection,
                     del);
  del.force = true;
  EXPECT_EQ(expect_vector_body(R"(["vector_delete_collection",null,null,"docs",true])",
                               CommandKind::vector_delete_collection, del),
            R"({"type":"vector_delete_collection","collection":"docs","force":true})");

  for (const char* text : {R"({"type":"vector_list_collections"})", R"(["vector_list_collections"])",
                           R"(["vector_list_collections",null,null])"})
    EXPECT_EQ(expect_vector_body(text, CommandKind::vector_list_collections, VectorListCollections{}),
              R"({"type":"vector_list_collections"})");
  VectorListCollections scoped;
  scoped.branch = "main";
  scoped.space = "default";
  expect_vector_body(R"(["vector_list_collections","main","default"])", CommandKind::vector_list_collections, scoped);

  VectorCollectionStats stats;
  stats.collection = "docs";
  expect_vector_body(R"(["vector_collection_stats",null,null,"docs"])", CommandKind::vector_collection_stats, stats);
  expect_vector_body(R"({"type":"vector_collection_stats","\u0063ollection":"docs"})",
                     CommandKind::vector_collection_stats, stats);

  VectorSetEmbeddingModel model;
  model.space = "s";
  model.collection = "docs";
  model.model = "";
  expect_vector_body(R"({"type":"vector_set_embedding_model","space":"s","collection":"docs","model":""})",
                     CommandKind::vector_set_embedding_model, model);
  expect_vector_body(R"(["vector_set_embedding_model",null,"s","docs",""])", CommandKind::vector_set_embedding_model,
                     model);
}

TEST(VectorCollectionCommands, BadBodiesGetTheirExactMessages) {
  const VectorBadBody cases[] = {
      {R"(["vector_list_collections","main","default","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"vector_list_collections","collection":"c"})",
       "unknown field `collection`, expected `branch` or `space`"},
      {R"({"type":"vector_create_collection","collection":"docs","dimension":384})", "missing field `metric`"},
      {R"({"type":"vector_create_collection","collection":"docs"})", "missing field `dimension`"},
      {R"({"type":"vector_create_collection"})", "missing field `collection`"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":1.5,"metric":"cosine"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":384.0,"metric":"cosine"})",
       "invalid type: floating point `384.0`, expected u64"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":3.0})",
       "invalid type: floating point `3.0`, expected u64"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":-1,"metric":"cosine"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":"384","metric":"cosine"})",
       "invalid type: string \"384\", expected u64"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":true})",
       "invalid type: boolean `true`, expected u64"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":3,"metric":"Cosine"})",
       "unknown variant `Cosine`, expected one of `cosine`, `euclidean`, `dot_product`"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":3,"metric":null})",
       "invalid type: null, expected string or map"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":3,"metric":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":3,"metric":{"cosine":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"vector_create_collection","collection":"d","dimension":3,"metric":"cosine","embedding_model":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"vector_create_collection","name":"d"})",
       "unknown field `name`, expected one of `branch`, `space`, `collection`, `dimension`, `metric`, "
       "`embedding_model`"},
      {R"(["vector_create_collection",null,null,"docs",384])",
       "invalid length 4, expected struct variant Command::VectorCreateCollection with 6 elements"},
      {R"(["vector_create_collection",null,null,"docs"])",
       "invalid length 3, expected struct variant Command::VectorCreateCollection with 6 elements"},
      {R"(["vector_create_collection"])",
       "invalid length 2, expected struct variant Command::VectorCreateCollection with 6 elements"},
      {R"(["vector_create_collection",null,null,"d",1,"cosine",null,null])",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"vector_delete_collection","collection":"docs","force":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"vector_delete_collection","collection":"docs","force":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"vector_delete_collection","collection":"docs","force":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["vector_delete_collection",null,null,"docs",null])", "invalid type: null, expected a boolean"},
      {R"(["vector_delete_collection",null,null])",
       "invalid length 2, expected struct variant Command::VectorDeleteCollection with 4 elements"},
      {R"(["vector_delete_collection",null,null,"d",false,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"vector_delete_collection","collection":"d","Force":true})",
       "unknown field `Force`, expected one of `branch`, `space`, `collection`, `force`"},
      {R"({"type":"vector_delete_collection","branch":null,"branch":"main","collection":"d"})",
       "duplicate field `branch`"},
      {R"({"type":"vector_collection_stats","collection":"d","collection":"d"})", "duplicate field `collection`"},
      {R"({"type":"vector_collection_stats","key":1,"collection":5})",
       "unknown field `key`, expected one of `branch`, `space`, `collection`"},
      {R"({"type":"vector_collection_stats","collection":5,"key":1})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"vector_collection_stats","name":"d"})",
       "unknown field `name`, expected one of `branch`, `space`, `collection`"},
      {R"({"type":"vector_collection_stats","Collection":"d"})",
       "unknown field `Collection`, expected one of `branch`, `space`, `collection`"},
      {R"(["vector_collection_stats",null,null])",
       "invalid length 2, expected struct variant Command::VectorCollectionStats with 3 elements"},
      {R"(["vector_collection_stats",null,null,"d",null])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"vector_set_embedding_model","collection":"d","model":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"vector_set_embedding_model","collection":"d"})", "missing field `model`"},
      {R"(["vector_set_embedding_model",null,null,"d"])",
       "invalid length 3, expected struct variant Command::VectorSetEmbeddingModel with 4 elements"},
      {R"({"type":"vector_set_embedding_model","collection":"d","model":"m","x":1})",
       "unknown field `x`, expected one of `branch`, `space`, `collection`, `model`"},
      {R"({"type":"vector_list_collections","space":1})", "invalid type: integer `1`, expected a string"},
  };
  test_cases::expect_vector_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::vector_commands
