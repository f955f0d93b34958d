#include "storage/format/key_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "fixtures/rows.h"

namespace morvex::storage::format {
namespace {

using test::bytes_of;
using test::pkey;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes branch_bytes(uint8_t fill) { return Bytes(16, fill); }

TEST(KeyCodecTest, EncodesTheDocumentedLayout) {
  // Empty user key: branch, name, 0x00, storage space, 0x00 0x00.
  EXPECT_EQ(encode_physical_key(pkey("", "api", 0x21)),
            concat({branch_bytes(0x11), bytes_of("api"), {0x00, 0x21, 0x00, 0x00}}));
  Bytes user{'a', 0x00, 'b'};
  EXPECT_EQ(encode_physical_key(pkey(user, "api", 0x21)),
            concat({branch_bytes(0x11), bytes_of("api"), {0x00, 0x21, 'a', 0x00, 0x01, 'b', 0x00, 0x00}}));
  EXPECT_EQ(encode_physical_key(pkey(user)).size(), 20 + 7 + 3 + 1u);
}

TEST(KeyCodecTest, EncodersMatchTheLayoutBuiltByteByByteOnRandomKeys) {
  // The layout above, one byte at a time, against the encoders that size the
  // key once and copy runs: zeros at either end, in runs, or none at all, and
  // appends behind bytes already in the buffer.
  const auto by_bytes = [](const PhysicalKey& key, uint64_t version) {
    Bytes out(key.branch_id().bytes().begin(), key.branch_id().bytes().end());
    for (char c : key.space()) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0x00);
    out.push_back(key.storage_space().get());
    for (uint8_t b : key.user_key()) {
      out.push_back(b);
      if (b == 0x00) out.push_back(0x01);
    }
    out.push_back(0x00);
    out.push_back(0x00);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(~version >> shift));
    return out;
  };
  std::mt19937_64 rng(20261217);
  const char* spaces[] = {"a", "default", "api", "a much longer space name than the usual ones"};
  for (int round = 0; round < 3000; ++round) {
    Bytes user(rng() % 70);
    const uint64_t zero_odds = rng() % 5;  // 0: no zeros; otherwise about one byte in zero_odds
    for (uint8_t& b : user) b = zero_odds != 0 && rng() % zero_odds == 0 ? 0 : static_cast<uint8_t>(1 + rng() % 255);
    const uint64_t version = rng() % 3 == 0 ? UINT64_MAX - rng() % 2 : rng();
    const PhysicalKey key = pkey(user, spaces[rng() % std::size(spaces)], static_cast<uint8_t>(1 + rng() % 255),
                                 static_cast<uint8_t>(rng() % 256));
    const Bytes expected = by_bytes(key, version);
    ASSERT_EQ(encode_internal_key(key, core::CommitVersion(version)), expected) << "round " << round;
    const Bytes physical(expected.begin(), expected.end() - kVersionSuffixBytes);
    ASSERT_EQ(encode_physical_key(key), physical) << "round " << round;
    Bytes appended = bytes_of("prefix");
    append_physical_key(key, appended);
    ASSERT_EQ(appended, concat({bytes_of("prefix"), physical})) << "round " << round;
    append_version_suffix(core::CommitVersion(version), appended);
    ASSERT_EQ(appended, concat({bytes_of("prefix"), expected})) << "round " << round;
    ASSERT_EQ(encode_internal_key_after_prefix(encode_physical_key_prefix(key), user, core::CommitVersion(version)),
              expected)
        << "round " << round;
  }
}

// The zero count and the escaping writer work a word at a time; the way they
// worked before (one memchr per zero, runs between zeros copied) is kept here
// as the reference. Bytes that fool a plain has-a-zero test of a word (0x01
// right after a zero, 0x80, 0xFF) sit at every offset of a word, around zeros,
// and in keys dense with zeros as big-endian integers are.
TEST(KeyCodecTest, WordWiseZeroCountAndEscapeEqualTheRunByRunWay) {
  const auto count_by_memchr = [](const Bytes& user) {
    size_t zeros = 0;
    const uint8_t* at = user.data();
    const uint8_t* const end = at + user.size();
    while (at != end) {
      const void* zero = std::memchr(at, 0, static_cast<size_t>(end - at));
      if (zero == nullptr) break;
      ++zeros;
      at = static_cast<const uint8_t*>(zero) + 1;
    }
    return zeros;
  };
  const auto escape_by_runs = [](const Bytes& user) {
    Bytes out;
    const uint8_t* from = user.data();
    const uint8_t* const end = from + user.size();
    while (from != end) {
      const void* zero = std::memchr(from, 0, static_cast<size_t>(end - from));
      const uint8_t* run_end = zero == nullptr ? end : static_cast<const uint8_t*>(zero);
      out.insert(out.end(), from, run_end);
      if (run_end == end) break;
      out.push_back(0x00);
      out.push_back(0x01);
      from = run_end + 1;
    }
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
  };
  std::vector<Bytes> keys;
  const uint8_t fillers[] = {0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
  for (size_t length = 0; length <= 25; ++length) {
    for (const uint8_t filler : fillers) {
      keys.emplace_back(length, filler);
      for (size_t zero = 0; zero < length; ++zero) {
        Bytes one(length, filler);
        one[zero] = 0x00;
        keys.push_back(one);
      }
    }
    keys.emplace_back(length, 0x00);
  }
  for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{0x0100}, uint64_t{0x8000000000000001}, ~uint64_t{0}}) {
    Bytes big_endian = {0x01, 0x10, 0x00, 0x07, 'd', 'e', 'f', 'a', 'u', 'l', 't'};
    for (int shift = 56; shift >= 0; shift -= 8) big_endian.push_back(static_cast<uint8_t>(value >> shift));
    keys.push_back(big_endian);
  }
  std::mt19937_64 rng(20261220);
  for (int round = 0; round < 2000; ++round) {
    Bytes user(rng() % 80);
    const uint64_t zero_odds = 1 + rng() % 4;
    for (uint8_t& b : user) b = rng() % zero_odds == 0 ? 0 : fillers[rng() % std::size(fillers)];
    keys.push_back(user);
  }
  for (const Bytes& user : keys) {
    const size_t zeros = count_by_memchr(user);
    ASSERT_EQ(count_zero_bytes(user), zeros) << ::testing::PrintToString(user);
    const PhysicalKey key = pkey(user, "api", 0x21);
    // The count a key keeps from its making, and the one a decoded key
    // takes from the escapes it undid, are the count itself.
    ASSERT_EQ(key.user_key_zero_bytes(), zeros) << ::testing::PrintToString(user);
    const auto decoded = decode_physical_key(encode_physical_key(key));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->user_key_zero_bytes(), zeros) << ::testing::PrintToString(user);
    ASSERT_EQ(*decoded, key);
    const size_t size = escaped_physical_key_size(key, zeros);
    Bytes written(size + 1, 0xAB);  // one byte past the end, which must stay untouched
    ASSERT_EQ(write_physical_key(key, zeros, written.data()), written.data() + size);
    ASSERT_EQ(written.back(), 0xAB);
    written.pop_back();
    ASSERT_EQ(written, concat({branch_bytes(0x11), bytes_of("api"), {0x00, 0x21}, escape_by_runs(user)}))
        << ::testing::PrintToString(user);
  }
}

// A word holding zeros is written run by run with whole-word stores that
// reach past the run, and byte by byte where the key ends too soon for them.
// Each key is written into a buffer with a guard region behind it: a store
// reaching past the key's end, a run cut one byte short or long, or the
// switch to bytes taken a word too late shows in the bytes or the guard.
TEST(KeyCodecTest, EscapedWordsWriteExactlyTheKeyAndNothingPastIt) {
  const auto escape_bytewise = [](const Bytes& user) {
    Bytes out;
    for (const uint8_t b : user) {
      out.push_back(b);
      if (b == 0x00) out.push_back(0x01);
    }
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
  };
  // The engine's keys: components each behind a 2-byte big-endian length,
  // whose high byte is a zero in nearly every word of the key.
  const auto components = [](std::initializer_list<std::string_view> parts) {
    Bytes out;
    for (const std::string_view part : parts) {
      out.push_back(static_cast<uint8_t>(part.size() >> 8));
      out.push_back(static_cast<uint8_t>(part.size()));
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  std::vector<Bytes> keys = {
      components({"graph", "v1", "knows", "v2"}),
      components({"g", "vertex-000123", "e", "vertex-004567"}),
      components({"", "", "", ""}),
      components({"a much longer graph name than most", "v000000000001", "t", "v000000000002"}),
  };
  // Two zeros at every pair of offsets, the rest one filler, for every length
  // up to four words and a byte: the last word, a word-aligned end and the
  // words just before the byte-wise tail all take their turn.
  for (size_t length = 1; length <= 33; ++length) {
    for (size_t first = 0; first < length; ++first) {
      for (size_t second = first; second < length; ++second) {
        Bytes user(length, first % 2 == 0 ? 0x01 : 0xFF);
        user[first] = 0x00;
        user[second] = 0x00;
        keys.push_back(user);
      }
    }
  }
  std::mt19937_64 rng(20261221);
  for (int round = 0; round < 3000; ++round) {
    Bytes user(rng() % 120);
    const uint64_t zero_odds = 1 + rng() % 12;
    for (uint8_t& b : user) b = rng() % zero_odds == 0 ? 0 : static_cast<uint8_t>(rng() % 256);
    keys.push_back(user);
  }
  constexpr size_t kGuard = 32;
  for (const Bytes& user : keys) {
    const PhysicalKey key = pkey(user, "api", 0x21);
    const size_t zeros = key.user_key_zero_bytes();
    const size_t size = escaped_physical_key_size(key, zeros);
    Bytes written(size + kGuard, 0xAB);
    ASSERT_EQ(write_physical_key(key, zeros, written.data()), written.data() + size)
        << ::testing::PrintToString(user);
    ASSERT_EQ(Bytes(written.begin() + static_cast<ptrdiff_t>(size), written.end()), Bytes(kGuard, 0xAB))
        << ::testing::PrintToString(user);
    written.resize(size);
    ASSERT_EQ(written, concat({branch_bytes(0x11), bytes_of("api"), {0x00, 0x21}, escape_bytewise(user)}))
        << ::testing::PrintToString(user);
  }
}

TEST(KeyCodecTest, VersionSuffixIsComplementedBigEndian) {
  auto key = pkey("k");
  Bytes physical = encode_physical_key(key);
  Bytes v0 = encode_internal_key(key, core::CommitVersion(0));
  Bytes vmax = encode_internal_key(InternalKey{key, core::CommitVersion(UINT64_MAX)});
  Bytes v258 = encode_internal_key(key, core::CommitVersion(0x0102));
  EXPECT_EQ(v0, concat({physical, Bytes(8, 0xFF)}));
  EXPECT_EQ(vmax, concat({physical, Bytes(8, 0x00)}));
  EXPECT_EQ(v258, concat({physical, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFD}}));
  EXPECT_LT(encode_internal_key(key, core::CommitVersion(7)), encode_internal_key(key, core::CommitVersion(3)));
  auto decoded = decode_internal_key(v258).value();
  EXPECT_EQ(decoded.physical_key, key);
  EXPECT_EQ(decoded.commit_version, core::CommitVersion(0x0102));
}

TEST(KeyCodecTest, UserKeyOrderSurvivesEscaping) {
  Bytes a = encode_physical_key(pkey(Bytes{'a'}));
  Bytes a0b = encode_physical_key(pkey(Bytes{'a', 0x00, 'b'}));
  Bytes a1 = encode_physical_key(pkey(Bytes{'a', 0x01}));
  Bytes empty = encode_physical_key(pkey(Bytes{}));
  EXPECT_LT(empty, a);
  EXPECT_LT(a, a0b);
  EXPECT_LT(a0b, a1);
  EXPECT_EQ(decode_physical_key(a0b).value().user_key(), (Bytes{'a', 0x00, 'b'}));
}

// The encoded order must equal the logical order (branch, space, storage
// space, user key, version descending) for arbitrary keys, including zeros
// in user keys and space names that prefix one another.
TEST(KeyCodecTest, RawByteOrderMatchesLogicalOrderOnRandomKeys) {
  std::mt19937_64 rng(20240611);
  const char* spaces[] = {"a", "ab", "default", "api", "timeline", "\xc3\xa9t\xc3\xa9"};
  struct Logical {
    core::BranchId branch;
    std::string space;
    uint8_t storage_space;
    Bytes user;
    uint64_t version;
  };
  std::vector<Logical> keys;
  for (int i = 0; i < 400; ++i) {
    Logical k;
    k.branch = test::branch(static_cast<uint8_t>(rng() % 3));
    k.space = spaces[rng() % std::size(spaces)];
    k.storage_space = static_cast<uint8_t>(1 + rng() % 3);
    size_t len = rng() % 5;
    for (size_t j = 0; j < len; ++j) k.user.push_back(static_cast<uint8_t>(rng() % 4));  // many 0x00 and 0x01
    k.version = rng() % 4 == 0 ? UINT64_MAX - rng() % 3 : rng() % 5;
    keys.push_back(std::move(k));
  }
  auto encode = [](const Logical& k) {
    auto key = PhysicalKey::create(k.branch, SpaceName::owned(k.space), StorageSpaceId(k.storage_space), k.user);
    return encode_internal_key(key.value(), core::CommitVersion(k.version));
  };
  auto logical_less = [](const Logical& a, const Logical& b) {
    return std::forward_as_tuple(a.branch, a.space, a.storage_space, a.user, b.version) <
           std::forward_as_tuple(b.branch, b.space, b.storage_space, b.user, a.version);
  };
  std::vector<Bytes> encoded;
  for (const auto& k : keys) encoded.push_back(encode(k));
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      ASSERT_EQ(logical_less(keys[i], keys[j]), encoded[i] < encoded[j]) << i << " vs " << j;
    }
    const Bytes& enc = encoded[i];
    auto back = decode_internal_key(enc).value();
    EXPECT_EQ(encode_internal_key(back), enc);
    EXPECT_EQ(back.physical_key.user_key(), keys[i].user);
  }
}

TEST(KeyCodecTest, WellKnownSpaceNamesDecodeAsSharedText) {
  auto timeline = decode_physical_key(encode_physical_key(pkey("k", "timeline", 0x01))).value();
  EXPECT_TRUE(timeline.space_name().is_static());
  EXPECT_EQ(timeline.space(), "timeline");
  EXPECT_EQ(timeline.storage_space(), StorageSpaceId::timeline());
  auto custom = decode_physical_key(encode_physical_key(pkey("k", "custom"))).value();
  EXPECT_FALSE(custom.space_name().is_static());
  EXPECT_EQ(custom.space(), "custom");
}

// A move of a static name copies only its view: names of both kinds, one
// past the short-string size too, keep their text and kind through moves
// (into new names and over names of either kind) and copies.
TEST(KeyCodecTest, SpaceNamesKeepTheirTextThroughMovesAndCopies) {
  const std::string long_text(40, 's');
  auto names = [&] {
    return std::vector<SpaceName>{SpaceName::from_static(SpaceName::kApi), SpaceName::owned("custom"),
                                  SpaceName::owned(long_text)};
  };
  const std::vector<SpaceName> expect = names();
  for (size_t i = 0; i < expect.size(); ++i) {
    SCOPED_TRACE(std::string(expect[i].view()));
    std::vector<SpaceName> from = names();
    SpaceName moved(std::move(from[i]));
    EXPECT_EQ(moved.view(), expect[i].view());
    EXPECT_EQ(moved.is_static(), expect[i].is_static());
    // The source gave its characters away, so it holds none of them any
    // more: a static name keeps its shared text, an owned one is left empty.
    EXPECT_EQ(from[i].view(), expect[i].is_static() ? expect[i].view() : std::string_view());
    from[i] = moved;
    EXPECT_EQ(from[i].view(), expect[i].view());
    const SpaceName copied(moved);
    EXPECT_EQ(copied.view(), expect[i].view());
    // A copy owns characters of its own: they are not the original's.
    EXPECT_EQ(copied.is_static(), copied.view().data() == moved.view().data());
    auto& self = moved;
    moved = self;
    EXPECT_EQ(moved.view(), expect[i].view());
    moved = std::move(self);
    EXPECT_EQ(moved.view(), expect[i].view());
    for (size_t j = 0; j < expect.size(); ++j) {
      std::vector<SpaceName> targets = names();
      SpaceName source = copied;
      targets[j] = std::move(source);
      EXPECT_EQ(targets[j].view(), expect[i].view());
      EXPECT_EQ(targets[j].is_static(), expect[i].is_static());
      targets[j] = copied;
      EXPECT_EQ(targets[j].view(), expect[i].view());
    }
  }
}

TEST(KeyCodecTest, DecodeEscapedFollowsTheEscapeRules) {
  auto ok = decode_escaped(Bytes{'a', 0x00, 0x01, 'b', 0x00, 0x00, 'z'}).value();
  EXPECT_EQ(ok.user_key, (Bytes{'a', 0x00, 'b'}));
  EXPECT_EQ(ok.consumed, 6u);
  EXPECT_EQ(decode_escaped(Bytes{0x00, 0x00}).value().consumed, 2u);
  EXPECT_EQ(decode_escaped(Bytes{}).error(), FormatError::missing_terminator("user_key"));
  EXPECT_EQ(decode_escaped(Bytes{'a'}).error(), FormatError::missing_terminator("user_key"));
  EXPECT_EQ(decode_escaped(Bytes{'a', 0x00}).error(), FormatError::missing_terminator("user_key"));
  EXPECT_EQ(decode_escaped(Bytes{0x00, 0x02}).error(), FormatError::invalid_escape("user_key"));
  EXPECT_EQ(decode_escaped(Bytes{0x00, 0xFF}).error(), FormatError::invalid_escape("user_key"));
}

TEST(KeyCodecTest, MalformedKeysReportExactErrors) {
  Bytes head = concat({branch_bytes(0x11), bytes_of("api"), {0x00}});
  Bytes good = encode_physical_key(pkey("k", "api"));
  struct Case {
    const char* name;
    Bytes input;
    bool internal;
    FormatError error;
    std::string message;
  } cases[] = {
      {"short", Bytes(3, 0x11), false, FormatError::insufficient_bytes("physical_key", 16, 3),
       "physical_key needs 16 bytes; found 3"},
      {"branch only", branch_bytes(0x11), false, FormatError::missing_terminator("space"), "space is not terminated"},
      {"no space end", concat({branch_bytes(0x11), bytes_of("api")}), false, FormatError::missing_terminator("space"),
       "space is not terminated"},
      {"bad utf8", concat({branch_bytes(0x11), {0xC3, 0x28, 0x00, 0x20, 0x00, 0x00}}), false,
       FormatError::invalid_utf8("space"), "space is not valid UTF-8"},
      {"no storage space", head, false, FormatError::insufficient_bytes("physical_key", 21, 20),
       "physical_key needs 21 bytes; found 20"},
      {"storage space 0", concat({head, {0x00, 0x00, 0x00}}), false, FormatError::invalid_storage_space_id(0),
       "storage space id 0x00 is invalid"},
      {"empty space", concat({branch_bytes(0x11), {0x00, 0x20, 0x00, 0x00}}), false,
       FormatError::invalid_space("is empty"), "physical key space is empty"},
      {"bad escape", concat({head, {0x20, 'a', 0x00, 0x02, 0x00, 0x00}}), false, FormatError::invalid_escape("user_key"),
       "user_key has invalid escape bytes"},
      {"lone zero", concat({head, {0x20, 'a', 0x00}}), false, FormatError::missing_terminator("user_key"),
       "user_key is not terminated"},
      {"no terminator", concat({head, {0x20, 'a'}}), false, FormatError::missing_terminator("user_key"),
       "user_key is not terminated"},
      {"trailing", concat({good, {0x07}}), false, FormatError::trailing_data("physical_key", 1),
       "physical_key has 1 trailing bytes"},
      {"internal 27", Bytes(27, 0x11), true, FormatError::insufficient_bytes("internal_key", 28, 27),
       "internal_key needs 28 bytes; found 27"},
      // An internal key whose physical part holds a byte past its terminator.
      {"internal trailing", concat({good, {0x01}, Bytes(8, 0)}), true, FormatError::trailing_data("physical_key", 1),
       "physical_key has 1 trailing bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormatError got = c.internal ? decode_internal_key(c.input).error() : decode_physical_key(c.input).error();
    EXPECT_EQ(got, c.error) << got.debug_string();
    EXPECT_EQ(got.to_string(), c.message);
  }
}

// The in-place key check refuses what decoding refuses, with the same error,
// over seeded keys whose user keys run from none to many zero bytes (as keys
// of versions and timestamps do), whole, cut at every length, with bytes
// after them and with every byte set to 0x00, 0x01, 0x02 or 0xff.
TEST(KeyCodecTest, KeyCheckAgreesWithDecodingOnSeededKeys) {
  std::mt19937_64 rng(20261217);
  std::vector<Bytes> keys;
  for (int i = 0; i < 24; ++i) {
    Bytes user(rng() % 40);
    const uint64_t zero_share = rng() % 4;  // none, a quarter, half, three quarters
    for (uint8_t& b : user) b = rng() % 4 < zero_share ? 0 : static_cast<uint8_t>(1 + rng() % 255);
    keys.push_back(encode_physical_key(pkey(user, i % 2 == 0 ? "timeline" : "api", 1 + rng() % 200)));
  }
  size_t checked = 0;
  for (const Bytes& good : keys) {
    std::vector<Bytes> inputs{good, concat({good, {0x00}}), concat({good, {0x00, 0x00}})};
    for (size_t n = 0; n < good.size(); ++n)
      inputs.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    for (size_t at = 0; at < good.size(); ++at) {
      for (uint8_t v : {0x00, 0x01, 0x02, 0xff}) {
        inputs.push_back(good);
        inputs.back()[at] = v;
      }
    }
    for (const Bytes& input : inputs) {
      SCOPED_TRACE(::testing::PrintToString(input));
      auto check = check_physical_key(input);
      auto decoded = decode_physical_key(input);
      ASSERT_EQ(check.has_value(), decoded.has_value());
      if (!decoded.has_value()) {
        EXPECT_EQ(check.error(), decoded.error()) << check.error().debug_string();
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000u);
}

TEST(KeyCodecTest, RandomBytesNeverCrashAndOnlyCanonicalKeysDecode) {
  std::mt19937_64 rng(7);
  Bytes base = encode_internal_key(pkey(Bytes{'x', 0x00, 'y'}, "timeline", 0x01), core::CommitVersion(5));
  int decoded = 0;
  for (int i = 0; i < 5000; ++i) {
    Bytes input = base;
    // Mutate a few bytes, truncate or extend: mostly near-valid inputs.
    int edits = 1 + rng() % 3;
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng() % 3); break;
        case 1: if (!input.empty()) input.resize(rng() % input.size()); break;
        case 2: input.insert(input.begin() + rng() % (input.size() + 1), static_cast<uint8_t>(rng())); break;
      }
    }
    auto result = decode_internal_key(input);
    if (result) {
      ++decoded;
      EXPECT_EQ(encode_internal_key(*result), input);
    }
  }
  EXPECT_GT(decoded, 0);
}

TEST(StorageSpaceIdTest, RangesAndDebugForm) {
  EXPECT_FALSE(StorageSpaceId(0).is_valid());
  EXPECT_TRUE(StorageSpaceId(0x1F).is_storage_reserved());
  EXPECT_FALSE(StorageSpaceId(0x20).is_storage_reserved());
  EXPECT_EQ(debug_string(StorageSpaceId(32)), "StorageSpaceId(32)");
}

TEST(PhysicalKeyTest, SpaceNameIsChecked) {
  auto empty = PhysicalKey::create(test::branch(1), SpaceName::owned(""), StorageSpaceId(0x20), {});
  EXPECT_EQ(empty.error(), FormatError::invalid_space("is empty"));
  EXPECT_EQ(empty.error().to_string(), "physical key space is empty");
  auto nul = PhysicalKey::create(test::branch(1), SpaceName::owned(std::string("a\0b", 3)), StorageSpaceId(0x20), {});
  EXPECT_EQ(nul.error().to_string(), "physical key space contains NUL");
  // Storage space and user key are not validated here.
  EXPECT_TRUE(PhysicalKey::create(test::branch(1), SpaceName::owned("s"), StorageSpaceId(0), {0, 0}));
  EXPECT_EQ(pkey("k", "default"), pkey("k", "default"));
  EXPECT_NE(pkey("k", "default"), pkey("k", "api"));
  EXPECT_NE(pkey("k", "default", 0x20), pkey("k", "default", 0x21));
}

TEST(RowOrderTest, SortIsStableByInternalKey) {
  using test::row;
  std::vector<StorageRow> rows = {row(pkey("b"), 1, "first"), row(pkey("a"), 1), row(pkey("b"), 1, "second"),
                                  row(pkey("b"), 9), row(pkey(""), 3)};
  sort_rows_in_table_order(rows);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].physical_key.user_key(), Bytes{});
  EXPECT_EQ(rows[1].physical_key.user_key(), bytes_of("a"));
  EXPECT_EQ(rows[2].commit_version, core::CommitVersion(9));
  EXPECT_EQ(rows[3].value, bytes_of("first"));
  EXPECT_EQ(rows[4].value, bytes_of("second"));
}

}  // namespace
}  // namespace morvex::storage::format
