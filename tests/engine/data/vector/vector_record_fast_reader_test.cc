// The quick road into stored vector rows: it takes what our writer writes,
// converts every number exactly as the full reader does, and declines
// everything else so that the full reader decides (and words the errors).
#include "engine/data/vector/vector_record_fast_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "engine/data/vector/vector_record.h"
#include <nlohmann/json.hpp>
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::vector {
namespace vector_record_fast_reader_test {

// Drops the leading format version byte and leaves the JSON text. The value must hold at least
// that one byte.
std::string row_text(const std::vector<uint8_t>& value) { return std::string(value.begin() + 1, value.end()); }

// Encodes 200 random records and expects the fast reader to accept every one of them, with the
// full decoder giving back the same record from the same bytes.
TEST(VectorRecordFastReaderTest, ReadsWhatTheWriterWrites) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> bits;
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 1 to 37 and start over: round 36 gives 37 values and round 37 gives one. An
    // embedding is never empty here.
    std::vector<float> values(1 + round % 37);
    for (float& value : values) {
      // Every finite bit pattern is fair game: subnormals, -0.0, extremes.
      do value = std::bit_cast<float>(bits(rng)); while (!std::isfinite(value));
    }
    // Odd rounds carry metadata and even rounds none, so both forms of the row's last field are
    // read.
    const VectorRecord record{VectorCollectionName::create("docs").value(),
                              VectorKey::create("key-" + std::to_string(round)).value(), uint64_t(round) * 977,
                              VectorEmbedding::create(values).value(),
                              round % 2 ? std::optional(VectorMetadata::create(nlohmann::json{{"n", round}}).value())
                                        : std::nullopt};
    ASSERT_OK_AND_ASSIGN(auto bytes, encode_vector_record(record));
    // The row's metadata text is a view into the text read: it lives here.
    const std::string text = row_text(bytes);
    auto fast = read_canonical_vector_row(text, "docs", record.key.as_str());
    ASSERT_TRUE(fast.has_value()) << text;
    EXPECT_EQ(fast->vector_revision, record.vector_revision);
    ASSERT_EQ(fast->embedding.size(), values.size());
    // Compares bytes instead of using ==, which would take -0.0 and 0.0 for equal and hide a lost
    // sign.
    EXPECT_EQ(std::memcmp(fast->embedding.data(), values.data(), values.size() * sizeof(float)), 0);
    // The fast reader hands metadata over as unparsed text. Round 3 gives {"n":3}, and a record
    // without metadata gives the literal null, not an empty text.
    EXPECT_EQ(fast->metadata_text, round % 2 ? R"({"n":)" + std::to_string(round) + "}" : "null");
    ASSERT_OK_AND_ASSIGN(auto decoded, decode_vector_record(record.collection, record.key, bytes));
    EXPECT_EQ(decoded, record);
  }
}

// 16777217 lies halfway between the floats 16777216 and 16777218 and rounds to the even one,
// 16777216. The long decimal lies just above the midpoint between 1 and the next float: going
// through double first lands exactly on that midpoint and then rounds down to 1, where a direct
// conversion to float would round up. "-0" is an integer, so its sign is lost and positive zero is
// expected.
TEST(VectorRecordFastReaderTest, ConvertsNumbersAsTheFullReader) {
  // Integers go straight to float, other numbers through double, so a
  // decimal just above a float midpoint rounds as the full reader rounds it.
  const struct {
    // Spliced into the row exactly as spelled, because the spelling decides whether the number is
    // read as an integer or as a decimal.
    const char* element;
    float expected;
  } cases[] = {{"16777217", 16777216.0f},
               {"-16777217", -16777216.0f},
               {"-0", 0.0f},
               {"1E2", 100.0f},
               {"0.1", 0.1f},
               {"1.00000005960464477550", static_cast<float>(1.00000005960464477550)},
               {"3.4028235e38", 3.4028235e38f}};
  for (const auto& one : cases) {
    // Apart from the element, the row keeps the writer's layout: fixed field order and no spaces.
    // Anything else would be declined before the number mattered.
    const std::string text = std::string(R"({"collection":"c","key":"k","vector_revision":1,"embedding":[)") +
                             one.element + R"(],"metadata":null})";
    auto fast = read_canonical_vector_row(text, "c", "k");
    ASSERT_TRUE(fast.has_value()) << one.element;
    // Compares bit patterns, so that "-0" giving -0.0 would fail although the two zeros are equal
    // as floats.
    EXPECT_EQ(std::bit_cast<uint32_t>(fast->embedding.at(0)), std::bit_cast<uint32_t>(one.expected)) << one.element;
  }
}

TEST(VectorRecordFastReaderTest, DeclinesAnythingElse) {
  const std::string good = R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.5,2.0],"metadata":null})";
  // Shows first that the common layout is accepted, so a refusal below comes from what that row
  // changes.
  ASSERT_TRUE(read_canonical_vector_row(good, "c", "k").has_value());
  // The rows vary outer spaces, field order, names, the revision, number spelling, metadata, and
  // the end of the object. 18446744073709551616 is one more than a 64-bit unsigned revision can
  // hold, and 1e999 is too large even for a double. The twenty-digit element would fit a float,
  // but it is an integer beyond 64 bits.
  const char* declined[] = {
      R"( {"collection":"c","key":"k","vector_revision":1,"embedding":[1.5],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.5],"metadata":null} )",
      R"({"key":"k","collection":"c","vector_revision":1,"embedding":[1.5],"metadata":null})",
      R"({"collection":"d","key":"k","vector_revision":1,"embedding":[1.5],"metadata":null})",
      R"({"collection":"c","key":"k2","vector_revision":1,"embedding":[1.5],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":01,"embedding":[1.5],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":-1,"embedding":[1.5],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1.0,"embedding":[1.5],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":18446744073709551616,"embedding":[1.5],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[.5],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[+1],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1e999],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[99999999999999999999],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[NaN],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1,],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1 ],"metadata":null})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.5],"metadata":[1]})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.5],"metadata":null,"x":1})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.5]})",
      R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.5],"metadata":null)",
  };
  // Declining is no verdict on the row. The full decoder accepts some of these forms, such as
  // reordered fields or outer spaces.
  for (const char* text : declined) EXPECT_FALSE(read_canonical_vector_row(text, "c", "k").has_value()) << text;
  // A name that needs escapes is the full reader's.
  EXPECT_FALSE(read_canonical_vector_row(R"({"collection":"c","key":"a"b",)", "c", "a\"b").has_value());
}

// These rows keep the writer's layout but hold bad contents. They go through decode_vector_record,
// whose code and message must be those of the full reader whichever path the row took first.
TEST(VectorRecordFastReaderTest, DamagedCanonicalRowsKeepTheFullReadersErrors) {
  const auto collection = VectorCollectionName::create("c").value();
  const auto key = VectorKey::create("k").value();
  // 1e39 is a valid double but lies above the largest float, about 3.4e38, so it is reported as a
  // broken limit and not as a decoding failure. An empty embedding gets the same message.
  const struct {
    const char* text;
    // Null where the message ends in parser detail; then only its fixed beginning is compared.
    const char* message;
  } cases[] = {
      {R"({"collection":"c","key":"k","vector_revision":1,"embedding":[],"metadata":null})",
       "stored vector embedding violates engine limits"},
      {R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1e39],"metadata":null})",
       "stored vector embedding violates engine limits"},
      {R"({"collection":"c","key":"k","vector_revision":1,"embedding":[1.5],"metadata":{"a":}})",
       nullptr},
  };
  for (const auto& one : cases) {
    // The cases hold bare JSON, so the format version byte has to go in front, or decoding would
    // stop at the version check.
    std::vector<uint8_t> bytes{kVectorRowFormatVersion};
    bytes.insert(bytes.end(), one.text, one.text + std::strlen(one.text));
    auto decoded = decode_vector_record(collection, key, bytes);
    ASSERT_FALSE(decoded.has_value()) << one.text;
    EXPECT_EQ(decoded.error().code(), "data_loss.engine.vector_record") << one.text;
    if (one.message) {
      EXPECT_EQ(decoded.error().message(), one.message) << one.text;
    } else {
      EXPECT_TRUE(decoded.error().message().starts_with("stored vector record cannot be decoded: ")) << one.text;
    }
  }
}

}  // namespace vector_record_fast_reader_test
}  // namespace morvex::engine::data::vector
