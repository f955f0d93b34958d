#include "core/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "fixtures/result_matchers.h"

namespace morvex::core {
namespace {

TEST(Base64Test, RoundTripsEveryTailLength) {
  std::mt19937_64 rng(7);
  for (size_t length = 0; length < 40; ++length) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    std::string text;
    base64_encode(bytes, text);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    ASSERT_OK_AND_ASSIGN(auto decoded, base64_decode(text));
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(Base64Test, StrictDecodingRefusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QQ== ", "Invalid symbol 32, offset 4."},
      {"-w==", "Invalid symbol 45, offset 0."},
      {"_w==", "Invalid symbol 95, offset 0."},
      {"QQ\n==", "Invalid symbol 10, offset 2."},
      {"Q=Q=", "Invalid symbol 61, offset 1."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ===", "Invalid symbol 61, offset 2."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.message) << c.text;
  }
}

// Strict decoding accepts exactly the texts the encoder writes: whatever a
// decoding accepts must encode back to the very same text. Every byte of
// every short canonical text is replaced in turn by symbols, padding and
// bytes outside the alphabet, so a misplaced "=", a stray byte in any group or
// non-zero unused bits that slipped through would show up as a text that
// decodes but does not come back.
TEST(Base64Test, AcceptsOnlyTextsItWouldWrite) {
  const char replacements[] = {'A', 'B', 'Q', 'g', 'w', '/', '+', '=', '-', '_', ' ', '\0', '\x80', '\xff'};
  size_t accepted = 0;
  size_t refused = 0;
  for (size_t length = 1; length <= 20; ++length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(37 * i + length);
    std::string canonical;
    base64_encode(bytes, canonical);
    for (size_t at = 0; at < canonical.size(); ++at) {
      for (char replacement : replacements) {
        std::string text = canonical;
        text[at] = replacement;
        auto decoded = base64_decode(text);
        if (!decoded) {
          ++refused;
          continue;
        }
        ++accepted;
        std::string again;
        base64_encode(*decoded, again);
        EXPECT_EQ(again, text) << "length " << length << ", byte " << at << " set to " << int(replacement);
      }
    }
  }
  // Both outcomes are exercised.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(Base64Test, EncodesKnownTexts) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
  };
  for (const auto& c : cases) {
    std::string text = "prefix:";
    base64_encode(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), text);
    EXPECT_EQ(text, std::string("prefix:") + c.text);
  }
}

}  // namespace
}  // namespace morvex::core
