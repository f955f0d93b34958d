/*
 * Pins the naming rules for vector collections, vector keys and embedding models, and the errors
 * given when one is broken. Three table tests share one case type: each text goes to a create
 * function, and the result must be accepted or carry the given code and message. The last test
 * goes through the JSON readers, which fold code and message into one text.
 */
#include "engine/data/vector/vector_names.h"

#include <gtest/gtest.h>

#include "core/json/json_parser.h"

namespace morvex::engine::data::vector {
namespace {

// The text is a std::string with its own length, so cases can repeat a character many times or
// hold a 0x00. The message is read only when code is set.
struct Case {
  std::string text;
  std::string_view code;  // empty: accepted
  std::string_view message;
};

TEST(VectorNamesTest, CollectionNameRules) {
  constexpr std::string_view kCode = "invalid_argument.engine.vector_collection";
  // 256 bytes pass and 257 do not. _x/y breaks two rules, the reserved prefix and the slash, and
  // the reserved error is expected, so that rule has to win.
  const Case cases[] = {
      {"docs", {}, {}},
      {std::string(256, 'c'), {}, {}},
      {"a\tb\n", {}, {}},
      {"", kCode, "vector collection name must not be empty"},
      {std::string(257, 'c'), kCode, "vector collection name is too long"},
      {std::string("a\0", 2), kCode, "vector collection name contains an unsupported control byte"},
      {"_x/y", "invalid_argument.engine.vector_collection_reserved",
       "vector collection name is reserved for engine internals"},
      {"a/b", kCode, "vector collection name must not contain `/`"},
  };
  for (const Case& c : cases) {
    auto name = VectorCollectionName::create(c.text);
    if (c.code.empty()) {
      ASSERT_TRUE(name.has_value()) << name.error().to_string();
      EXPECT_EQ(name->as_str(), c.text);
    } else {
      ASSERT_FALSE(name.has_value()) << c.text;
      EXPECT_EQ(name.error().code(), c.code);
      EXPECT_EQ(name.error().message(), c.message);
    }
  }
}

TEST(VectorNamesTest, VectorKeyRules) {
  constexpr std::string_view kCode = "invalid_argument.engine.vector_key";
  // Keys are looser than collection names: an empty key, a leading underscore and a slash all
  // pass, and the length limit is 1024.
  const Case cases[] = {
      {"", {}, {}},
      {"_/x", {}, {}},
      {std::string(1024, 'k'), {}, {}},
      {std::string(1025, 'k'), kCode, "vector key is too long"},
      {std::string("\0", 1), kCode, "vector key contains an unsupported control byte"},
  };
  for (const Case& c : cases) {
    auto key = VectorKey::create(c.text);
    if (c.code.empty()) {
      ASSERT_TRUE(key.has_value()) << key.error().to_string();
    } else {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().code(), c.code);
      EXPECT_EQ(key.error().message(), c.message);
    }
  }
}

TEST(VectorNamesTest, EmbeddingModelIdRules) {
  constexpr std::string_view kCode = "invalid_argument.engine.embedding_model";
  // A newline is refused here though a collection name may hold one; tab and carriage return pass.
  const Case cases[] = {
      {std::string(256, 'm'), {}, {}},
      {"model\r\t", {}, {}},
      {"", kCode, "embedding model must not be empty"},
      {std::string(257, 'm'), kCode, "embedding model is too long"},
      {"a\nb", kCode, "embedding model contains an unsupported control byte"},
      {std::string("a\0", 2), kCode, "embedding model contains an unsupported control byte"},
  };
  for (const Case& c : cases) {
    auto model = EmbeddingModelId::create(c.text);
    if (c.code.empty()) {
      ASSERT_TRUE(model.has_value()) << model.error().to_string();
      EXPECT_EQ(model->as_str(), c.text);
    } else {
      ASSERT_FALSE(model.has_value());
      EXPECT_EQ(model.error().code(), c.code);
      EXPECT_EQ(model.error().message(), c.message);
    }
  }
}

TEST(VectorNamesTest, JsonReadersReportTheRefusalsDisplayForm) {
  auto read_collection = [](std::string_view text) {
    return read_vector_collection_name(core::json::parse_content(text).value());
  };
  ASSERT_EQ(read_collection(R"("docs")").value().as_str(), "docs");
  EXPECT_EQ(read_collection(R"("_docs")").error().message(),
            "invalid_argument.engine.vector_collection_reserved: vector collection name is reserved for engine internals");
  EXPECT_FALSE(read_collection("7").has_value());
  // In the raw string \n is a backslash and an n; the JSON parser turns it into the newline that
  // the rule refuses.
  auto model = read_embedding_model_id(core::json::parse_content(R"("a\nb")").value());
  EXPECT_EQ(model.error().message(),
            "invalid_argument.engine.embedding_model: embedding model contains an unsupported control byte");
}

}  // namespace
}  // namespace morvex::engine::data::vector
