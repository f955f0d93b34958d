/*
 * Pins down the stored form of a vector record: a format version byte followed by JSON text.
 * Encoding is checked byte for byte and decoded back, then decoding is tried on looser spellings
 * of one record and on damaged rows, each with its expected error. The last test covers
 * stored_record_payload, which reduces a stored row to its embedding and metadata. Small helpers
 * convert between JSON text and row bytes, so the cases can be written as readable text.
 */
#include "engine/data/vector/vector_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::vector {
namespace {

constexpr std::string_view kVectorRecordTestLoss = "data_loss.engine.vector_record";

// Puts the version byte in front of the text and copies the rest unchanged, so malformed JSON
// reaches the decoder as written.
std::vector<uint8_t> vector_row_bytes(std::string_view json_text) {
  std::vector<uint8_t> value{0x01};
  value.insert(value.end(), json_text.begin(), json_text.end());
  return value;
}

// The reverse of vector_row_bytes; the value must not be empty.
std::string vector_row_text(const std::vector<uint8_t>& value) { return std::string(value.begin() + 1, value.end()); }

// For valid names only, since the result is unwrapped at once. Invalid names in the damaged rows
// are written directly into the JSON.
VectorCollectionName collection_named(std::string text) { return VectorCollectionName::create(std::move(text)).value(); }
VectorKey key_named(std::string text) { return VectorKey::create(std::move(text)).value(); }

TEST(VectorRecordTest, CanonicalBytesAndRoundTrip) {
  const VectorRecord plain{collection_named("docs"), key_named(""), 0,
                           VectorEmbedding::create({0.1f, -0.0f, 2.0f, 1e-7f, 3.4028235e38f}).value(), std::nullopt};
  ASSERT_OK_AND_ASSIGN(auto bytes, encode_vector_record(plain));
  EXPECT_EQ(bytes[0], 0x01);
  // Floats are written with the few digits that identify them as floats: 0.1f gives 0.1, not its
  // longer double expansion. Whole numbers keep a ".0" and negative zero its sign. A change in any
  // of these spellings changes the stored bytes.
  EXPECT_EQ(vector_row_text(bytes),
            R"({"collection":"docs","key":"","vector_revision":0,"embedding":[0.1,-0.0,2.0,1e-7,3.4028235e+38],)"
            R"("metadata":null})");
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_vector_record(plain.collection, plain.key, bytes));
  EXPECT_EQ(decoded, plain);

  // Takes the awkward values together: a control character, a quote, a backslash and a newline in
  // the names, the largest 64-bit revision, and metadata whose keys are given out of order.
  const VectorRecord rich{collection_named("c\x01"), key_named("k\"\\\n"),
                          UINT64_MAX, VectorEmbedding::create({1.5f}).value(),
                          VectorMetadata::create(nlohmann::json::parse(R"({"z":1,"a":{"y":[true,null],"b":-2}})")).value()};
  ASSERT_OK_AND_ASSIGN(auto rich_bytes, encode_vector_record(rich));
  // The metadata keys come out sorted at both levels, a before z and b before y, whatever order
  // they were given in.
  EXPECT_EQ(vector_row_text(rich_bytes),
            R"({"collection":"c\u0001","key":"k\"\\\n","vector_revision":18446744073709551615,"embedding":[1.5],)"
            R"("metadata":{"a":{"b":-2,"y":[true,null]},"z":1}})");
  ASSERT_OK_AND_ASSIGN(auto rich_decoded, decode_vector_record(rich.collection, rich.key, rich_bytes));
  EXPECT_EQ(rich_decoded, rich);
}

TEST(VectorRecordTest, LenientForms) {
  const auto docs = collection_named("docs");
  const auto k = key_named("k");
  // Three spellings of one record: fields in reverse order with an integer element, an unknown
  // field and outer spaces with metadata left out, and a bare array that lists the five values by
  // position.
  const char* same_record[] = {
      R"({"metadata":null,"embedding":[2],"vector_revision":7,"key":"k","collection":"docs"})",
      R"( {"collection":"docs","extra":{"deep":[1]},"key":"k","vector_revision":7,"embedding":[2.0]} )",
      R"(["docs","k",7,[2],null])",
  };
  for (const char* text : same_record) {
    ASSERT_OK_AND_ASSIGN(auto record, decode_vector_record(docs, k, vector_row_bytes(text)));
    EXPECT_EQ(record.vector_revision, 7u) << text;
    EXPECT_EQ(record.embedding.values(), std::vector<float>{2.0f}) << text;
    EXPECT_FALSE(record.metadata.has_value()) << text;
  }
}

TEST(VectorRecordTest, DamagedRowsAreDataLoss) {
  const auto docs = collection_named("docs");
  const auto k = key_named("k");
  // Pairs a stored value with the error message it must give when read as key "k" of "docs".
  struct DamagedVectorRow {
    std::vector<uint8_t> value;
    std::string message;  // a trailing "*" compares only the prefix
  };
  const std::string decode = "stored vector record cannot be decoded: ";
  // Some rows are wrong in two ways and so fix the order of the checks. The collection "_docs" is
  // invalid and the key "zz" also differs from the row's, yet the invalid name is reported, so
  // names are validated before identity is compared. Metadata may be missing from an object, but
  // an array with four values instead of five fails to decode.
  const DamagedVectorRow rows[] = {
      {{}, "stored vector record has an unknown format version"},
      {{0x02, '{', '}'}, "stored vector record has an unknown format version"},
      {{0x01}, decode + "*"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","key":"k","vector_revision":1,"embedding":[1]})"),
       decode + "duplicate field `key`"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","embedding":[1]})"), decode + "missing field `vector_revision`"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","vector_revision":-1,"embedding":[1]})"), decode + "*"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","vector_revision":1,"embedding":["1"]})"), decode + "*"},
      {vector_row_bytes(R"(["docs","k",1,[1]])"), decode + "*"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","vector_revision":1,"embedding":[1]} x)"), decode + "*"},
      {vector_row_bytes(R"({"collection":"_docs","key":"zz","vector_revision":1,"embedding":[1]})"),
       "stored vector record collection name is invalid"},
      {vector_row_bytes(R"({"collection":"docs","key":"k\u0000","vector_revision":1,"embedding":[1]})"),
       "stored vector record key is invalid"},
      {vector_row_bytes(R"({"collection":"other","key":"k","vector_revision":1,"embedding":[1]})"),
       "stored vector record identity does not match its row key"},
      {vector_row_bytes(R"({"collection":"docs","key":"j","vector_revision":1,"embedding":[1]})"),
       "stored vector record identity does not match its row key"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","vector_revision":1,"embedding":[1e39]})"),
       "stored vector embedding violates engine limits"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","vector_revision":1,"embedding":[]})"),
       "stored vector embedding violates engine limits"},
      {vector_row_bytes(R"({"collection":"docs","key":"k","vector_revision":1,"embedding":[1],"metadata":[1]})"),
       "stored vector metadata violates engine limits"},
  };
  for (const auto& row : rows) {
    auto decoded = decode_vector_record(docs, k, row.value);
    ASSERT_FALSE(decoded.has_value()) << row.message;
    EXPECT_EQ(decoded.error().code(), kVectorRecordTestLoss);
    // The star is cut off before comparing, so only the text in front of it has to match; the rest
    // of such a message is left open.
    if (row.message.ends_with('*')) {
      EXPECT_TRUE(decoded.error().message().starts_with(row.message.substr(0, row.message.size() - 1)))
          << decoded.error().message();
    } else {
      EXPECT_EQ(decoded.error().message(), row.message);
    }
    EXPECT_TRUE(decoded.error().details().empty());
  }
}

TEST(VectorRecordTest, AuthoredPayload) {
  // Returns the payload as text, or the error as text, so an unexpected failure shows its reason
  // in the comparison.
  auto payload_text = [](std::string_view json_text) {
    auto payload = stored_record_payload(vector_row_bytes(json_text));
    return payload ? std::string(payload->begin(), payload->end()) : "error: " + payload.error().to_string();
  };
  const std::string first = payload_text(
      R"({"collection":"docs","key":"k","vector_revision":1,"embedding":[0.1,0.5,-0.25],"metadata":{"b":1,"a":2}})");
  // Collection, key and revision are gone and the metadata keys are sorted. Elements are written
  // as doubles here: 0.1 becomes the nearest float, which as a double reads 0.10000000149011612,
  // while 0.5 and -0.25 are exact.
  EXPECT_EQ(first, R"({"embedding":[0.10000000149011612,0.5,-0.25],"metadata":{"a":2,"b":1}})");
  // Revision 99 instead of 1 and another metadata order give the same bytes, so equal payloads
  // mean equal contents even across revisions.
  EXPECT_EQ(payload_text(R"({"collection":"docs","key":"k","vector_revision":99,"embedding":[0.1,0.5,-0.25],)"
                         R"("metadata":{"a":2,"b":1}})"),
            first);
  // Identity and limits are not the payload's business.
  EXPECT_EQ(payload_text(R"({"collection":"_bad","key":"k","vector_revision":1,"embedding":[]})"),
            R"({"embedding":[],"metadata":null})");
  // The format version is still checked, although names and limits are not.
  auto broken = stored_record_payload(std::vector<uint8_t>{0x02});
  test::expect_error(broken, kVectorRecordTestLoss, "stored vector record has an unknown format version");
}

}  // namespace
}  // namespace morvex::engine::data::vector
