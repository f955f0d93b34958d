/*
 * Checks that KvKey::create refuses only the empty key, with its exact error, and that keys
 * compare byte by byte.
 */
#include "engine/data/kv/kv_key.h"

#include <gtest/gtest.h>

#include "fixtures/result_matchers.h"

namespace morvex::engine::data::kv {
namespace {

TEST(KvKeyTest, EmptyIsRefusedAnyOtherBytesAccepted) {
  auto empty = KvKey::create(std::vector<uint8_t>{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), "invalid_argument.engine.kv_key");
  EXPECT_EQ(empty.error().message(), "KV key must not be empty");
  EXPECT_TRUE(empty.error().details().empty());

  // A zero byte is content, not a terminator, and bytes that are not valid UTF-8 pass too, so keys
  // must never be handled as C strings or text.
  ASSERT_OK_AND_ASSIGN(auto zero, KvKey::create(std::vector<uint8_t>{0x00}));
  EXPECT_EQ(zero.bytes(), std::vector<uint8_t>{0x00});
  ASSERT_OK_AND_ASSIGN(auto invalid_utf8, KvKey::create(std::vector<uint8_t>{0xFF, 0xFE}));
  EXPECT_EQ(invalid_utf8.bytes().size(), 2u);
}

TEST(KvKeyTest, OrdersByBytesShorterPrefixFirst) {
  auto a = KvKey::from_text("a").value();
  auto ab = KvKey::from_text("ab").value();
  auto b = KvKey::from_text("b").value();
  auto high = KvKey::create(std::vector<uint8_t>{0x80}).value();
  EXPECT_LT(a, ab);
  EXPECT_LT(ab, b);
  EXPECT_LT(b, high);  // unsigned byte order
}

}  // namespace
}  // namespace morvex::engine::data::kv
