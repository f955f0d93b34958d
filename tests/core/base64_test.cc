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

}  // namespace
}  // namespace morvex::core
