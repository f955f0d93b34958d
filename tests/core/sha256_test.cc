#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "fixtures/result_matchers.h"

namespace morvex::core {
namespace {

std::string digest_text(const Sha256Digest& digest) { return hex_bytes(digest); }

TEST(Sha256Test, OneShotMatchesTheStandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    ASSERT_OK_AND_ASSIGN(const Sha256Digest digest, sha256(c.input));
    EXPECT_EQ(digest_text(digest), c.digest) << c.input;
  }
}

TEST(Sha256Test, IncrementalEqualsOneShotWhateverTheSplit) {
  std::string text(1000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  ASSERT_OK_AND_ASSIGN(const Sha256Digest whole, sha256(text));
  for (size_t split : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{999}, size_t{1000}}) {
    ASSERT_OK_AND_ASSIGN(Sha256Hasher hasher, Sha256Hasher::create());
    ASSERT_OK(hasher.update(std::string_view(text).substr(0, split)));
    ASSERT_OK(hasher.update(std::string_view(text).substr(split)));
    ASSERT_OK_AND_ASSIGN(const Sha256Digest parts, hasher.finish());
    EXPECT_EQ(parts, whole) << split;
  }
}

TEST(Sha256Test, ASpentHasherReportsAnErrorInsteadOfDigestingAgain) {
  ASSERT_OK_AND_ASSIGN(Sha256Hasher hasher, Sha256Hasher::create());
  ASSERT_OK(hasher.update("abc"));
  ASSERT_OK(hasher.finish());
  auto again = hasher.finish();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "sha-256 used after finish");
  auto update = hasher.update("x");
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error(), Sha256Error("used after finish"));
}

}  // namespace
}  // namespace morvex::core
