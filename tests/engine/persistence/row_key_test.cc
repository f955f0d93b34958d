/*
 * Fixes the exact bytes of row keys and the errors for keys that do not decode. User keys are
 * built from a tag, a space and a primitive key, then decoded against the expected space and tag.
 * Range and bucket helpers are checked by comparing their bounds with real keys. Control keys and
 * vector index manifest keys are compared with literal bytes, and manifest keys are also decoded
 * after truncation and random damage. Overlong components end the process instead of returning an
 * error.
 */
#include "engine/persistence/row_key.h"

#include <gtest/gtest.h>

#include <random>

namespace morvex::engine::persistence {
namespace {

using storage::format::as_bytes;

// Taking ints lets numbers and character literals mix in one list without casts; each value is
// narrowed to a byte.
Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// The first argument is taken by value, so calls can be nested and the caller's bytes stay
// unchanged.
Bytes concat(Bytes a, std::string_view text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

// Passed into the decoder and expected back unchanged, since the caller chooses the code and
// message for a refused key.
constexpr std::string_view kKvCode = "data_loss.engine.kv_key";
constexpr std::string_view kKvMessage = "stored KV row key is not valid for the selected product space";

TEST(RowKeyTest, UserKeyFrameBytes) {
  Bytes key = encode_user_key(RowTag::Kv, "default", as_bytes("a"));
  // The frame is 0x01, the tag byte 'k' (0x6B), a two-byte big-endian space length and the space.
  // The primitive key follows with no length of its own: 1 + 1 + 2 + 7 + 1 = 12 bytes.
  EXPECT_EQ(key, concat(concat(bytes_of({0x01, 0x6B, 0x00, 0x07}), "default"), "a"));
  EXPECT_EQ(key.size(), 12u);
  // Capacity equal to size shows that the buffer was sized exactly before filling.
  EXPECT_EQ(key.capacity(), 12u);
  // A scan prefix has an empty primitive key.
  EXPECT_EQ(encode_user_key(RowTag::GraphTypeIndex, "s", {}), bytes_of({0x01, 'T', 0x00, 0x01, 's'}));
}

TEST(RowKeyTest, UserKeyDecodesBackForEveryTag) {
  // A length of 300 is 0x012C, so both length bytes are nonzero and a swapped or dropped one would
  // show.
  const std::string long_space(300, 'x');
  for (RowTag tag : kRowTagsInDeletionOrder) {
    for (std::string_view space : {std::string_view("default"), std::string_view(long_space)}) {
      // 0x00 and 0xFF are ordinary data here; the primitive key is neither escaped nor terminated.
      Bytes primitive = bytes_of({0x00, 0xFF, 0x01});
      Bytes key = encode_user_key(tag, space, primitive);
      auto rest = decode_user_key(space, tag, key, kKvCode, kKvMessage);
      ASSERT_TRUE(rest.has_value());
      EXPECT_EQ(Bytes(rest->begin(), rest->end()), primitive);
      // The result points into key, past the four bytes of marker, tag and length and the space,
      // so key must outlive it.
      EXPECT_EQ(rest->data(), key.data() + 4 + space.size()) << "must view the stored key";
    }
  }
}

TEST(RowKeyTest, UserKeyOfAnotherSpaceTagOrShapeIsRefused) {
  Bytes good = encode_user_key(RowTag::Kv, "default", as_bytes("a"));
  // In the "defaul" case the bytes after the length are identical to those of the good key. The
  // length field alone, 6 against 7, tells the two apart.
  const Bytes refused[] = {
      encode_user_key(RowTag::Kv, "defauls", as_bytes("a")),       // same length, other space
      encode_user_key(RowTag::JsonDocument, "default", as_bytes("a")),  // other tag
      encode_user_key(RowTag::Kv, "default", {}),                  // nothing after the space
      encode_user_key(RowTag::Kv, "defaul", as_bytes("ta")),       // shorter space, same bytes
      bytes_of({0x02, 0x6B, 0x00, 0x07}),
      {},
  };
  for (const Bytes& key : refused) {
    auto decoded = decode_user_key("default", RowTag::Kv, key, kKvCode, kKvMessage);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), kKvCode);
    EXPECT_EQ(decoded.error().message(), kKvMessage);
    EXPECT_TRUE(decoded.error().details().empty());
    EXPECT_TRUE(decoded.error().hints().empty());
    EXPECT_EQ(decoded.error().source(), nullptr);
  }
  // Every cut of a good key is refused, never read past its end.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Bytes prefix(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(decode_user_key("default", RowTag::Kv, prefix, kKvCode, kKvMessage).has_value()) << cut;
  }
}

TEST(RowKeyTest, LengthPrefixedTextCases) {
  constexpr std::string_view kMissing = "missing it";
  auto empty = decode_length_prefixed_text(bytes_of({0x00, 0x00}), kKvCode, kMissing);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->rest.empty());

  // After "hi" the rest is 00 01 x, itself a complete component, so decoding can continue from
  // there.
  Bytes two = bytes_of({0x00, 0x02, 'h', 'i', 0x00, 0x01, 'x'});
  auto first = decode_length_prefixed_text(two, kKvCode, kMissing);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text, "hi");
  EXPECT_EQ(first->rest.size(), 3u);

  struct Refusal {
    Bytes input;
    std::string_view message;
  };
  // The caller's message is used when the length or text is cut short. Text that is fully present
  // but not UTF-8 gets the fixed message instead: 0xC3 opens a two-byte sequence and 0x28 cannot
  // continue it.
  const Refusal refusals[] = {
      {bytes_of({0x00, 0x05, 0x61}), kMissing},
      {bytes_of({0x00}), kMissing},
      {{}, kMissing},
      {bytes_of({0x00, 0x01, 0xFF}), "stored vector row key field is not valid UTF-8"},
      {bytes_of({0x00, 0x02, 0xC3, 0x28}), "stored vector row key field is not valid UTF-8"},
  };
  for (const Refusal& refusal : refusals) {
    auto decoded = decode_length_prefixed_text(refusal.input, kKvCode, kMissing);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), kKvCode);
    EXPECT_EQ(decoded.error().message(), refusal.message);
  }
}

TEST(RowKeyTest, RangeBounds) {
  EXPECT_EQ(next_prefix(bytes_of({0x01, 0x6B, 0x00, 0x01, 0x61})), bytes_of({0x01, 0x6B, 0x00, 0x01, 0x62}));
  // Trailing 0xFF bytes cannot be raised, so they are dropped and the byte before them goes up: 01
  // FF FF becomes 02. With no byte left to raise, as in the next two checks, the result is a
  // single FF.
  EXPECT_EQ(next_prefix(bytes_of({0x01, 0xFF, 0xFF})), bytes_of({0x02}));
  EXPECT_EQ(next_prefix({}), bytes_of({0xFF}));
  EXPECT_EQ(next_prefix(bytes_of({0xFF, 0xFF})), bytes_of({0xFF}));
  // Appending 0x00 gives the smallest key greater than the input, which turns an inclusive lower
  // bound into an exclusive one.
  EXPECT_EQ(exclusive_after_key({}), bytes_of({0x00}));
  EXPECT_EQ(exclusive_after_key(bytes_of({0x01, 0xFF})), bytes_of({0x01, 0xFF, 0x00}));

  // Every key under a prefix sorts inside [prefix, next_prefix); the frame of
  // one space never covers another space's keys.
  std::mt19937_64 rng(7);
  Bytes prefix = encode_user_key(RowTag::Vector, "sp", {});
  Bytes upper = next_prefix(prefix);
  // "sp2" starts with "sp", but its length bytes are 00 03 and not 00 02, so its keys fall outside
  // the range of "sp".
  Bytes other = encode_user_key(RowTag::Vector, "sp2", as_bytes("a"));
  EXPECT_FALSE(other >= prefix && other < upper);
  for (int i = 0; i < 200; ++i) {
    Bytes key = prefix;
    // Adds zero to five random bytes, so the bare prefix is tried as well as longer keys.
    for (size_t n = rng() % 6; n > 0; --n) key.push_back(static_cast<uint8_t>(rng()));
    EXPECT_TRUE(key >= prefix && key < upper);
    Bytes after = exclusive_after_key(key);
    EXPECT_TRUE(after > key);
  }
}

TEST(RowKeyTest, TextBuckets) {
  Bytes p = bytes_of({0x01, 'x'});
  EXPECT_EQ(text_bucket_start(p, 3), bytes_of({0x01, 'x', 0x00, 0x03}));
  // The last argument fills in after a text shorter than the bucket's length: 0x00 for a lower
  // bound, 0xFF for an upper one. "abcd" is already longer than 3 and gets no fill.
  EXPECT_EQ(text_bucket_key(p, 3, "ab", 0x00), bytes_of({0x01, 'x', 0x00, 0x03, 'a', 'b', 0x00}));
  EXPECT_EQ(text_bucket_key(p, 3, "ab", 0xFF), bytes_of({0x01, 'x', 0x00, 0x03, 'a', 'b', 0xFF}));
  EXPECT_EQ(text_bucket_key(p, 3, "abcd", 0x00), bytes_of({0x01, 'x', 0x00, 0x03, 'a', 'b', 'c', 'd'}));
  // A length-3 text written as a component lies within its bucket's bounds.
  Bytes component = p;
  append_length_prefixed(component, "abc", "test");
  EXPECT_GE(component, text_bucket_key(p, 3, "", 0x00));
  EXPECT_LE(component, text_bucket_key(p, 3, "", 0xFF));
}

TEST(RowKeyTest, ControlKeysAreExact) {
  struct Case {
    Bytes key;
    std::string_view text;
  };
  const Case cases[] = {
      {database_identity_key(), "identity"},
      {local_instance_identity_key(), "identity:local-instance"},
      {remote_origin_provenance_key(), "provenance:remote-origin"},
      {storage_registry_key(), "registry:storage-spaces"},
      {migration_registry_key(), "registry:migrations"},
      {capability_registry_key(), "registry:capabilities"},
      {branch_index_key(), "branch:index"},
      {branch_default_key(), "branch:default"},
      {branch_pending_index_key(), "branch:pending-index"},
      {space_index_key(), "space:index"},
  };
  // These fixed names follow the 0x01 marker directly, without a tag or a length.
  for (const Case& c : cases) EXPECT_EQ(c.key, concat(bytes_of({0x01}), c.text)) << c.text;
  EXPECT_EQ(database_identity_key().size(), 9u);
  // One marker byte plus the 24 characters of the name.
  EXPECT_EQ(remote_origin_provenance_key().size(), 25u);


  const Case named[] = {
      {branch_catalog_key("main"), "branch:"},
      {branch_pending_key("main"), "branch:pending:"},
      {space_catalog_key("main"), "space:"},
      {reserved_space_key("main"), "space:reserved:"},
  };
  // Named keys add a length-prefixed component after the fixed text, so "main" is written as 00 04
  // m a i n.
  for (const Case& c : named) {
    Bytes expected = concat(bytes_of({0x01}), c.text);
    expected.push_back(0x00);
    expected.push_back(0x04);
    EXPECT_EQ(c.key, concat(expected, "main")) << c.text;
    EXPECT_EQ(c.key.capacity(), c.key.size());
  }
  // An empty name still writes its two length bytes: 1 + 7 + 2 = 10.
  EXPECT_EQ(branch_catalog_key("").size(), 10u);
  EXPECT_EQ(branch_pending_key("").size(), 18u);
  EXPECT_EQ(space_catalog_key("").size(), 9u);
  EXPECT_EQ(reserved_space_key("").size(), 18u);
  // A branch named "index" is a component, never the fixed index key.
  EXPECT_NE(branch_catalog_key("index"), branch_index_key());
  // The explicit count of 5 is needed because the literal begins with a zero byte, which would
  // otherwise end the view at once. It stands for 00 01 s 00 02, and "cc" completes the second
  // component.
  EXPECT_EQ(vector_index_manifest_key("s", "cc"),
            concat(concat(concat(bytes_of({0x01}), "vector:index-manifest:"), std::string_view("\0\1s\0\2", 5)), "cc"));
  // 1 marker byte, 22 characters of fixed text and two empty components of 2 bytes each.
  EXPECT_EQ(vector_index_manifest_key("", "").size(), 27u);
}

TEST(RowKeyTest, VectorIndexManifestKeyRoundTrips) {
  // The lengths 1000 (0x03E8) and 256 (0x0100) exercise the high length byte, the latter with a
  // zero low byte. The last pair holds a tab and a non-ASCII letter, which must come back
  // unaltered.
  const std::pair<std::string, std::string> names[] = {
      {"default", "docs"}, {"a", "b"}, {std::string(70000 - 69000, 's'), std::string(256, 'c')}, {"sp\tace", "é"}};
  for (const auto& [space, collection] : names) {
    Bytes key = vector_index_manifest_key(space, collection);
    auto decoded = decode_vector_index_manifest_key(key);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->first.as_str(), space);
    EXPECT_EQ(decoded->second.as_str(), collection);
  }
}

TEST(RowKeyTest, VectorIndexManifestKeyRefusals) {
  const Bytes prefix = concat(bytes_of({0x01}), "vector:index-manifest:");
  // Appends raw bytes to a valid prefix, bypassing the encoder so that malformed tails can be
  // written.
  auto with = [&](std::initializer_list<int> tail) {
    Bytes key = prefix;
    for (int v : tail) key.push_back(static_cast<uint8_t>(v));
    return key;
  };
  struct Refusal {
    Bytes key;
    std::string_view message;
  };
  // Each key breaks one rule, so its message identifies the check that refused it. Framing alone
  // is not enough: "_" and the empty name are well framed yet refused as names, although the
  // encoder above accepts an empty name.
  const Refusal refusals[] = {
      {Bytes(prefix.begin(), prefix.end() - 1), "stored vector index manifest key has an invalid prefix"},
      {concat(bytes_of({0x01}), "vector:index-manifesT:"),
       "stored vector index manifest key has an invalid prefix"},
      {prefix, "stored vector index manifest key is missing a product space"},
      {with({0x00, 0x02, 's'}), "stored vector index manifest key is missing a product space"},
      {with({0x00, 0x01, 's'}), "stored vector index manifest key is missing a collection name"},
      {with({0x00, 0x01, 's', 0x00}), "stored vector index manifest key is missing a collection name"},
      {with({0x00, 0x01, 's', 0x00, 0x01, 'c', 0x00}), "stored vector index manifest key has trailing bytes"},
      {with({0x00, 0x01, 0xFF, 0x00, 0x01, 'c'}), "stored vector row key field is not valid UTF-8"},
      {with({0x00, 0x01, 's', 0x00, 0x01, 0x80}), "stored vector row key field is not valid UTF-8"},
      {with({0x00, 0x01, '_', 0x00, 0x01, 'c'}), "stored vector index manifest key contains an invalid product space"},
      {with({0x00, 0x00, 0x00, 0x01, 'c'}), "stored vector index manifest key contains an invalid product space"},
      {with({0x00, 0x01, 's', 0x00, 0x01, '_'}),
       "stored vector index manifest key contains an invalid collection name"},
      {with({0x00, 0x01, 's', 0x00, 0x00}), "stored vector index manifest key contains an invalid collection name"},
  };
  for (const Refusal& refusal : refusals) {
    auto decoded = decode_vector_index_manifest_key(refusal.key);
    ASSERT_FALSE(decoded.has_value()) << refusal.message;
    EXPECT_EQ(decoded.error().code(), "data_loss.engine.vector_index_manifest_key");
    EXPECT_EQ(decoded.error().message(), refusal.message);
    EXPECT_EQ(decoded.error().error_class(), diagnostics::ErrorClass::DataLoss);
    EXPECT_TRUE(decoded.error().details().empty());
    EXPECT_EQ(decoded.error().source(), nullptr);
  }
}

TEST(RowKeyTest, DamagedManifestKeysNeverCrash) {
  // Every proper cut must fail, since the last length then promises more bytes than remain or an
  // earlier part is incomplete.
  Bytes good = vector_index_manifest_key("default", "docs");
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Bytes damaged(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    auto decoded = decode_vector_index_manifest_key(damaged);
    ASSERT_FALSE(decoded.has_value()) << cut;
    EXPECT_EQ(decoded.error().code(), "data_loss.engine.vector_index_manifest_key");
  }
  std::mt19937_64 rng(42);
  for (int i = 0; i < 2000; ++i) {
    Bytes damaged = good;
    // Even rounds overwrite one byte of a good key, which may leave it valid. Odd rounds use 0 to
    // 39 random bytes, which rarely get past the prefix check.
    if (i % 2 == 0) {
      damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    } else {
      damaged.assign(rng() % 40, 0);
      for (auto& b : damaged) b = static_cast<uint8_t>(rng());
    }
    auto decoded = decode_vector_index_manifest_key(damaged);
    if (decoded.has_value()) {
      // Damage can produce another valid key, such as "docs" turned into "dots". Encoding the
      // decoded names must then give the same bytes, so an accepted key has no second spelling.
      EXPECT_EQ(vector_index_manifest_key(decoded->first.as_str(), decoded->second.as_str()), damaged);
    } else {
      EXPECT_EQ(decoded.error().code(), "data_loss.engine.vector_index_manifest_key");
    }
  }
}

}  // namespace
}  // namespace morvex::engine::persistence

namespace morvex::engine::persistence {
namespace {

TEST(RowKeyDeathTest, OverlongComponentIsABrokenInvariantNotAKey) {
  // 65536 is one more than a two-byte length can hold (0xFFFF).
  const std::string overlong(65536, 's');
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the test itself
  // continues to the second call.
  EXPECT_DEATH((void)encode_user_key(RowTag::Kv, overlong, {}), "validated product space length");
  EXPECT_DEATH((void)vector_index_manifest_key("s", overlong), "validated collection name length");
}

}  // namespace
}  // namespace morvex::engine::persistence
