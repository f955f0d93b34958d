/*
 * Checks that Hash::parse turns text of the form `<algo>:<hex>` into a value that keeps that text,
 * or into an error that says what was wrong. The refusal table pins both renderings of the error,
 * the message and the debug string, so a change of wording in either shows up here. The other test
 * covers accepted text, equality and use as a key in an unordered set.
 */
#include "hub/protocol/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace morvex::hub::protocol {

TEST(HashTest, ParseReportsTheFirstFailingCheckWithItsMessage) {
  // Exactly 64 valid digits, so the cases built on them fail because of the prefix and not the
  // digest.
  const std::string digits(64, 'a');
  struct Case {
    std::string text;
    std::string message;
    std::string debug;
  };
  // Offsets count bytes from the start of the digest, not of the text: in `blake3:0123456789G...`
  // the `G` is at 10, though it is byte 17 of the whole. The case with a second colon has 20 + 1 +
  // 43 = 64 bytes after the first one, so the split is at the first colon and the second is a bad
  // character at 20.
  const Case cases[] = {
      {"", "hash is empty", "Empty"},
      {"blake3" + digits, "hash missing algorithm prefix; expected `<algo>:<hex>`", "MissingAlgorithm"},
      {":" + digits, "unsupported hash algorithm: `` (V1 only supports `blake3`)",
       "UnsupportedAlgorithm { algorithm: \"\" }"},
      {"BLAKE3:" + digits, "unsupported hash algorithm: `BLAKE3` (V1 only supports `blake3`)",
       "UnsupportedAlgorithm { algorithm: \"BLAKE3\" }"},
      {"sha256:" + digits, "unsupported hash algorithm: `sha256` (V1 only supports `blake3`)",
       "UnsupportedAlgorithm { algorithm: \"sha256\" }"},
      {"blake3:", "hash digest length is 0 hex chars; expected 64", "WrongLength { actual: 0 }"},
      {"blake3:" + std::string(63, '0'), "hash digest length is 63 hex chars; expected 64",
       "WrongLength { actual: 63 }"},
      {"blake3:" + std::string(65, '0'), "hash digest length is 65 hex chars; expected 64",
       "WrongLength { actual: 65 }"},
      {"blake3:" + std::string(64, 'A'), "hash digest contains non-lowercase-hex character at byte offset 0",
       "BadCharacter { offset: 0 }"},
      {"blake3:0123456789G" + std::string(53, '0'),
       "hash digest contains non-lowercase-hex character at byte offset 10", "BadCharacter { offset: 10 }"},
      {"blake3:" + std::string(62, 'f') + "\xc3\xa9", "hash digest contains non-lowercase-hex character at byte offset 62",
       "BadCharacter { offset: 62 }"},
      {"blake3:" + std::string(20, '1') + ":" + std::string(43, '2'),
       "hash digest contains non-lowercase-hex character at byte offset 20", "BadCharacter { offset: 20 }"},
      {"blake3:" + std::string(63, '1') + " ", "hash digest contains non-lowercase-hex character at byte offset 63",
       "BadCharacter { offset: 63 }"},
  };
  for (const Case& c : cases) {
    auto parsed = Hash::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.message) << c.text;
    EXPECT_EQ(parsed.error().debug_string(), c.debug) << c.text;
    EXPECT_EQ(Hash::parse(std::string(c.text)).error(), parsed.error());
  }
}

TEST(HashTest, AValidTextIsKeptAsGivenAndComparesByText) {
  const std::string text = "blake3:" + std::string(32, '0') + std::string(32, 'f');
  auto hash = Hash::parse(text);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->text(), text);
  EXPECT_EQ(hash->to_string(), text);
  EXPECT_EQ(hash->algorithm(), "blake3");
  // Two values parsed separately from equal text must hash and compare alike, or the set would
  // hold two.
  std::unordered_set<Hash> set{*hash, *Hash::parse(std::string(text))};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_NE(*hash, *Hash::parse("blake3:" + std::string(64, '0')));
}

}  // namespace morvex::hub::protocol
