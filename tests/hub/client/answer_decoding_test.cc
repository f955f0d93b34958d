/*
 * Feeds raw byte vectors to the two decoding functions and checks the result or the error's kind,
 * text and excerpt. Nothing is sent over a network: the bodies are built in the tests, and the
 * expected hashes are computed from those same bodies.
 */
#include "hub/client/answer_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/protocol/blake3_hasher.h"
#include "hub/protocol/info_response.h"

namespace morvex::hub::client {
namespace answer_decoding_test {

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A well-formed manifest in its array form.
std::string manifest_text() {
  // Fields have no names here, so their order is their meaning; the blank before the closing
  // delimiter belongs to the text and is hashed with it.
  return R"([1, "blake3", "2024-05-01T10:00:00Z", [">=1.0", 1, []], "main", [["main", "c1"]], 10, 1,
            [["blake3:)" + std::string(64, 'a') + R"(", "data/a.bin", 10]]] )";
}

}  // namespace answer_decoding_test

TEST(AnswerDecodingTest, BodiesThatAreNoRecordAreDeserializeWithAnExcerpt) {
  const auto empty = decode_answer<protocol::InfoResponse>({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ClientError::Kind::deserialize);
  EXPECT_EQ(empty.error().body_excerpt(), "");
  EXPECT_TRUE(empty.error().to_string().starts_with("response body didn't deserialize: ")) << empty.error().to_string();

  // Valid JSON of 309 bytes, so it fails for its content, not its syntax; the excerpt keeps the
  // first 200, the 7 of the opening plus 193 y's, then an ellipsis.
  const std::string long_body = "{\"x\": \"" + std::string(300, 'y') + "\"}";
  const auto long_error = decode_answer<protocol::InfoResponse>(answer_decoding_test::bytes_of(long_body));
  ASSERT_FALSE(long_error.has_value());
  EXPECT_EQ(long_error.error().body_excerpt(), long_body.substr(0, 200) + "\u2026");
  // The excerpt is carried, never shown.
  EXPECT_EQ(long_error.error().to_string().find("yyyy"), std::string::npos);
}

TEST(AnswerDecodingTest, ManifestBytesMustHashToTheRequestedHash) {
  const std::string text = answer_decoding_test::manifest_text();
  const protocol::Hash hash = protocol::hash_bytes(std::string_view(text));

  auto fetched = verify_manifest(hash, answer_decoding_test::bytes_of(text));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().to_string();
  // The bytes come back as received, trailing blank included, so they still hash to the requested
  // hash.
  EXPECT_EQ(fetched->bytes, answer_decoding_test::bytes_of(text));
  EXPECT_EQ(fetched->manifest.engine_compatibility.required_engine_version, ">=1.0");

  // One byte more (white space the reader would accept) is still refused.
  const std::string padded = text + " ";
  auto mismatch = verify_manifest(hash, answer_decoding_test::bytes_of(padded));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), ClientError::Kind::integrity_mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "integrity mismatch on `" + hash.text() + "`: server bytes hash to `" +
                                              protocol::hash_bytes(std::string_view(padded)).text() + "`");

  // Bytes that hash right but are no manifest fail in the reader.
  const std::string garbage = "not a manifest";
  // Hashing the garbage itself gets it past the hash check; at 14 bytes its excerpt is whole, with
  // no ellipsis.
  auto unread = verify_manifest(protocol::hash_bytes(std::string_view(garbage)), answer_decoding_test::bytes_of(garbage));
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().kind(), ClientError::Kind::deserialize);
  EXPECT_EQ(unread.error().body_excerpt(), garbage);
}

}  // namespace morvex::hub::client
