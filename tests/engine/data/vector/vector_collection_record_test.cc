/*
 * Pins the stored form of a vector collection's configuration row: one version byte, 0x01,
 * followed by JSON text. The first test encodes configs, checks the exact bytes of one and decodes
 * them back, then feeds hand-written bodies that the decoder must also accept. The second feeds
 * damaged rows and expects one error code for them, with the message telling the causes apart. The
 * collection name passed to the decoder plays the part of the row key, so a row is valid only
 * together with the name it is read under.
 */
#include "engine/data/vector/vector_collection_record.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::vector {
namespace {

// Puts the version byte before the text, so a hand-written body gets past the version check and
// reaches the JSON decoder.
std::vector<uint8_t> collection_row_bytes(std::string_view json_text) {
  std::vector<uint8_t> value{0x01};
  value.insert(value.end(), json_text.begin(), json_text.end());
  return value;
}

TEST(VectorCollectionRecordTest, CanonicalBytesAndRoundTrip) {
  const auto docs = VectorCollectionName::create("docs").value();
  const auto plain = VectorConfig::create(3, VectorDistanceMetric::DotProduct).value();
  ASSERT_OK_AND_ASSIGN(auto bytes, encode_collection_config(docs, plain));
  // Compares the whole row, so member order, the lack of spaces and the explicit null for an
  // absent embedding model are all part of the format.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "\x01" R"({"collection":"docs","dimension":3,"metric":"dot_product","embedding_model":null})");
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_collection_config(docs, bytes));
  EXPECT_EQ(decoded, plain);

  // A carriage return is accepted in a model id and has to survive JSON escaping, unlike the
  // newline refused in the damaged rows below.
  const auto modeled = plain.with_embedding_model(EmbeddingModelId::create("m\r1").value());
  ASSERT_OK_AND_ASSIGN(auto modeled_bytes, encode_collection_config(docs, modeled));
  ASSERT_OK_AND_ASSIGN(auto modeled_decoded, decode_collection_config(docs, modeled_bytes));
  EXPECT_EQ(modeled_decoded, modeled);

  // Accepted variants: the metric as an object with a null value, an unknown member, any member
  // order, a missing embedding_model, and positional arrays of three or four elements. An array of
  // two is refused below.
  for (const char* text : {R"({"metric":{"dot_product":null},"x":[],"dimension":3,"collection":"docs"})",
                           R"(["docs",3,"dot_product"])", R"(["docs",3,"dot_product",null])"}) {
    ASSERT_OK_AND_ASSIGN(auto lenient, decode_collection_config(docs, collection_row_bytes(text)));
    EXPECT_EQ(lenient, plain) << text;
  }
}

TEST(VectorCollectionRecordTest, DamagedRowsAreDataLoss) {
  const auto docs = VectorCollectionName::create("docs").value();
  const std::string decode = "stored vector collection config cannot be decoded: ";
  struct DamagedCollectionRow {
    std::vector<uint8_t> value;
    std::string message;  // a trailing "*" compares only the prefix
  };
  // The rows follow the decoder's stages. An empty row and version 0x02 stop at the version, while
  // a lone 0x01 passes it and fails on the empty body. "a/b" also differs from "docs" but is
  // reported as invalid, so the name's validity is checked before the match. Dimensions 0 and
  // 32769 parse well and fail only at the engine limits.
  const DamagedCollectionRow rows[] = {
      {{}, "stored vector collection config has an unknown format version"},
      {{0x02}, "stored vector collection config has an unknown format version"},
      {{0x01}, decode + "*"},
      {collection_row_bytes(R"({"collection":"docs","dimension":3})"), decode + "missing field `metric`"},
      {collection_row_bytes(R"({"collection":"docs","dimension":3,"metric":"l1"})"), decode + "*"},
      {collection_row_bytes(R"({"collection":"docs","dimension":3,"dimension":3,"metric":"cosine"})"),
       decode + "duplicate field `dimension`"},
      {collection_row_bytes(R"({"collection":"docs","dimension":3,"metric":"cosine","embedding_model":"a\nb"})"),
       decode + "invalid_argument.engine.embedding_model: embedding model contains an unsupported control byte"},
      {collection_row_bytes(R"(["docs",3])"), decode + "*"},
      {collection_row_bytes(R"({"collection":"a/b","dimension":3,"metric":"cosine"})"),
       "stored vector collection name is invalid"},
      {collection_row_bytes(R"({"collection":"other","dimension":3,"metric":"cosine"})"),
       "stored vector collection name does not match its row key"},
      {collection_row_bytes(R"({"collection":"docs","dimension":0,"metric":"cosine"})"),
       "stored vector collection config violates engine limits"},
      {collection_row_bytes(R"({"collection":"docs","dimension":32769,"metric":"cosine"})"),
       "stored vector collection config violates engine limits"},
  };
  for (const auto& row : rows) {
    auto decoded = decode_collection_config(docs, row.value);
    ASSERT_FALSE(decoded.has_value()) << row.message;
    EXPECT_EQ(decoded.error().code(), "data_loss.engine.vector_collection");
    // Messages ending in "*" drop that last character and compare as a prefix, which leaves the
    // JSON parser's own wording open.
    if (row.message.ends_with('*')) {
      EXPECT_TRUE(decoded.error().message().starts_with(row.message.substr(0, row.message.size() - 1)))
          << decoded.error().message();
    } else {
      EXPECT_EQ(decoded.error().message(), row.message);
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::vector
