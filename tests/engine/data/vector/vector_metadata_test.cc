/*
 * Pins the limits of vector metadata and of patches to it: what counts as an object, how large its
 * compact text may be and which field names a patch may carry. Both tests feed JSON to a create
 * function and check either the accepted value or the exact error code and message. A shared
 * helper builds objects of a chosen encoded size, which puts the size cases right at and one byte
 * past kMaxVectorMetadataBytes.
 */
#include "engine/data/vector/vector_metadata.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_writer.h"
#include "fixtures/engine_values.h"

namespace morvex::engine::data::vector {
namespace {

// An object whose compact text is exactly `bytes` long: {"s":"xxxx"}.
nlohmann::json metadata_of_encoded_size(size_t bytes) {
  // The frame {"s":""} takes 8 characters and x needs no escaping, so 20 bytes means 12 x's. A
  // size below 8 would wrap around.
  return nlohmann::json{{"s", std::string(bytes - 8, 'x')}};
}

TEST(VectorMetadataTest, ObjectAndEncodedSizeLimit) {
  // Checks the helper first: if its size were off, the two limit checks below would not sit on the
  // boundary.
  ASSERT_EQ(core::json::to_compact_text(metadata_of_encoded_size(kMaxVectorMetadataBytes)).size(),
            kMaxVectorMetadataBytes);
  ASSERT_TRUE(VectorMetadata::create(metadata_of_encoded_size(kMaxVectorMetadataBytes)).has_value());
  test::expect_error(VectorMetadata::create(metadata_of_encoded_size(kMaxVectorMetadataBytes + 1)),
                     "invalid_argument.engine.vector_metadata_too_large",
                     "vector metadata exceeds the maximum encoded size");
  for (const char* text : {"[]", "null", "1", R"("x")"}) {
    test::expect_error(VectorMetadata::create(nlohmann::json::parse(text)), "invalid_argument.engine.vector_metadata",
                       "vector metadata must be a JSON object");
  }
  // Keys come out sorted at both depths, whatever order the text had.
  auto metadata = VectorMetadata::create(nlohmann::json::parse(R"({"b":1,"a":{"d":2,"c":3}})")).value();
  EXPECT_EQ(core::json::to_compact_text(metadata.value()), R"({"a":{"c":3,"d":2},"b":1})");
}

TEST(VectorMetadataTest, PatchAndFieldRules) {
  constexpr std::string_view kPatch = "invalid_argument.engine.vector_metadata_patch";
  constexpr std::string_view kField = "invalid_argument.engine.vector_metadata_field";
  struct PatchCase {
    nlohmann::json value;
    std::string_view code;  // empty: accepted
    std::string_view message;
  };
  // Field names are accepted at 1024 bytes and refused at 1025. The name with a 0x00 needs an
  // explicit length, or it would end at a. The oversized value has the valid field s, so only the
  // size rule can refuse it.
  const PatchCase cases[] = {
      {nlohmann::json::parse(R"({"a":1,"b_c":[1]})"), {}, {}},
      {nlohmann::json{{std::string(1024, 'f'), 1}}, {}, {}},
      {nlohmann::json::parse("[1]"), kPatch, "vector metadata patch must be a JSON object"},
      {nlohmann::json::object(), kPatch, "vector metadata patch must contain at least one field"},
      {nlohmann::json::parse(R"({"a.b":1})"), kField, "vector metadata field must be a top-level field name"},
      {nlohmann::json::parse(R"({"a/b":1})"), kField, "vector metadata field must be a top-level field name"},
      {nlohmann::json::parse(R"({"":1})"), kField, "vector metadata field must not be empty"},
      {nlohmann::json{{std::string(1025, 'f'), 1}}, kField, "vector metadata field is too long"},
      {nlohmann::json{{std::string("a\0", 2), 1}}, kField, "vector metadata field contains an unsupported control byte"},
      {metadata_of_encoded_size(kMaxVectorMetadataBytes + 1), "invalid_argument.engine.vector_metadata_too_large",
       "vector metadata exceeds the maximum encoded size"},
  };
  for (const auto& c : cases) {
    auto patch = VectorMetadataPatch::create(c.value);
    if (c.code.empty()) {
      ASSERT_TRUE(patch.has_value()) << patch.error().to_string();
      EXPECT_EQ(patch->members(), c.value);
    } else {
      test::expect_error(patch, c.code, c.message);
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::vector
