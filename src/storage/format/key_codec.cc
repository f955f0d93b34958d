#include "storage/format/key_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace morvex::storage::format {

namespace {
constexpr std::string_view kPhysicalKey = "physical_key";
constexpr std::string_view kInternalKey = "internal_key";
constexpr size_t kBranchIdBytes = 16;
}  // namespace

size_t unescaped_physical_key_size(const PhysicalKey& key) {
  return kMinPhysicalKeyBytes + key.space().size() + key.user_key().size();
}

// Eight bytes at a time, each zero byte flagged exactly: adding 0x7F to the
// low seven bits of a byte carries into its top bit unless they are all
// clear, and or-ing in the byte itself leaves the top bit clear only for a
// zero. A memchr call per zero cost more than the whole count on the keys
// dense with zeros that every commit writes (big-endian sequence numbers
// and versions), and it is no slower on keys without any.
size_t count_zero_bytes(ByteSpan user_key) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint8_t* at = user_key.data();
  size_t left = user_key.size();
  size_t zeros = 0;
  for (; left >= 8; at += 8, left -= 8) {
    const uint64_t word = load_u64_le(at);
    // One flag per zero byte, moved to the byte's low bit and summed by one
    // multiply (std::popcount is a library call on the baseline x86-64).
    const uint64_t flags = ~(((word & kLow7) + kLow7) | word | kLow7) >> 7;
    zeros += static_cast<size_t>((flags * 0x0101010101010101ULL) >> 56);
  }
  for (; left != 0; ++at, --left) zeros += *at == 0 ? 1 : 0;
  return zeros;
}

size_t escaped_physical_key_size(const PhysicalKey& key, size_t zeros) {
  return unescaped_physical_key_size(key) + zeros;
}

namespace {

// The bytes before the user key: branch, space, its end mark, storage space.
uint8_t* write_prefix(const PhysicalKey& key, uint8_t* at) {
  const auto& branch = key.branch_id().bytes();
  std::memcpy(at, branch.data(), branch.size());
  at += branch.size();
  const std::string_view space = key.space();
  if (!space.empty()) std::memcpy(at, space.data(), space.size());
  at += space.size();
  *at++ = 0x00;
  *at++ = key.storage_space().get();
  return at;
}

size_t prefix_size(const PhysicalKey& key) { return kMinPhysicalKeyBytes - 2 + key.space().size(); }

}  // namespace

namespace {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// The top bit of each zero byte of `word`, and no other bit: adding 0x7F to a
// byte's low seven bits carries into its top bit unless they are all clear,
// and or-ing in the byte itself leaves the top bit clear only for a zero. (The
// borrow test `(w - 0x01..) & ~w & 0x80..` also flags a 0x01 above a zero.)
uint64_t zero_byte_flags(uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

// The zeros flagged in `flags` (zero_byte_flags of one word).
size_t flagged_zeros(uint64_t flags) { return static_cast<size_t>(((flags >> 7) * 0x0101010101010101ULL) >> 56); }

// Bytes the word-wise escape below may write past the end of the escaped
// word: its last word store starts at that end at the latest (after a zero
// in the word's last byte).
constexpr size_t kEscapeStoreReach = 8;

// Escapes the 8 bytes of `word` (its first byte lowest) holding `zeros` zeros,
// flagged in `flags` (nonzero), to `at`, and returns the end of their 8 +
// zeros bytes. Each run up to and through a zero is one word store, then its
// 0x01: a word store reaches past the run, up to kEscapeStoreReach bytes past
// the escaped word, which the caller's later bytes overwrite, so those must
// be writable.
uint8_t* escape_word_with_zeros(uint64_t word, uint64_t flags, size_t zeros, uint8_t* at) {
  uint8_t* const end = at + 8 + zeros;
  for (;;) {
    store_u64_le(at, word);
    const unsigned run = static_cast<unsigned>(std::countr_zero(flags)) / 8 + 1;  // through the zero
    at[run] = 0x01;
    at += run + 1;
    if (run == 8) break;
    word >>= run * 8;
    flags >>= run * 8;
    if (flags == 0) {
      store_u64_le(at, word);
      break;
    }
  }
  return end;
}

}  // namespace

// Every key of every commit passes here: one sizing and plain copies instead
// of growing a vector byte by byte.
uint8_t* write_physical_key(const PhysicalKey& key, size_t zeros, uint8_t* at) {
  at = write_prefix(key, at);
  const auto& user = key.user_key();
  // The sizing has counted the zeros already; most keys have none and are
  // copied whole.
  if (zeros == 0) {
    if (!user.empty()) std::memcpy(at, user.data(), user.size());
    at += user.size();
    *at++ = 0x00;
    *at++ = 0x00;
    return at;
  }
  // Words without a zero are copied whole. A word holding zeros is escaped
  // run by run while the key's own bytes leave room for the word stores that
  // reach past it (the engine's keys hold a zero in nearly every word: the
  // high byte of each component's 2-byte length), and byte by byte near the
  // end of the key, where they would not.
  const uint8_t* from = user.data();
  size_t left = user.size();
  uint8_t* const key_end = at + user.size() + zeros + 2;
  for (; left >= 8; from += 8, left -= 8) {
    const uint64_t word = load_u64_le(from);
    const uint64_t flags = zero_byte_flags(word);
    if (flags == 0) {
      std::memcpy(at, from, 8);
      at += 8;
      continue;
    }
    if (const size_t word_zeros = flagged_zeros(flags);
        static_cast<size_t>(key_end - at) >= 8 + word_zeros + kEscapeStoreReach) {
      at = escape_word_with_zeros(word, flags, word_zeros, at);
      continue;
    }
    for (int i = 0; i < 8; ++i) {
      *at++ = from[i];
      if (from[i] == 0) *at++ = 0x01;
    }
  }
  for (; left != 0; ++from, --left) {
    *at++ = *from;
    if (*from == 0) *at++ = 0x01;
  }
  *at++ = 0x00;
  *at++ = 0x00;
  return at;
}

// One store of the byte-swapped complement: g++ 12 keeps a byte loop a loop,
// and every memtable row and every point read writes a suffix.
void write_version_suffix(core::CommitVersion version, uint8_t* at) {
  uint64_t v = ~version.get();
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(at, &v, sizeof v);
}

void append_physical_key(const PhysicalKey& key, Bytes& out) {
  const size_t start = out.size();
  const size_t zeros = key.user_key_zero_bytes();
  out.resize(start + escaped_physical_key_size(key, zeros));
  write_physical_key(key, zeros, out.data() + start);
}

void append_version_suffix(core::CommitVersion version, Bytes& out) {
  const size_t start = out.size();
  out.resize(start + kVersionSuffixBytes);
  write_version_suffix(version, out.data() + start);
}

core::CommitVersion read_version_suffix(const uint8_t* suffix) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | suffix[i];
  return core::CommitVersion(~v);
}

Bytes encode_physical_key(const PhysicalKey& key) {
  Bytes out;
  out.reserve(unescaped_physical_key_size(key));
  append_physical_key(key, out);
  return out;
}

Bytes encode_internal_key(const PhysicalKey& key, core::CommitVersion version) {
  const size_t zeros = key.user_key_zero_bytes();
  const size_t physical = escaped_physical_key_size(key, zeros);
  Bytes out(physical + kVersionSuffixBytes);
  write_physical_key(key, zeros, out.data());
  write_version_suffix(version, out.data() + physical);
  return out;
}

Bytes encode_internal_key(const InternalKey& key) {
  return encode_internal_key(key.physical_key, key.commit_version);
}

Bytes encode_physical_key_prefix(const PhysicalKey& key) {
  Bytes out(prefix_size(key));
  write_prefix(key, out.data());
  return out;
}

Bytes encode_internal_key_after_prefix(ByteSpan prefix, ByteSpan user_key, core::CommitVersion version) {
  size_t zeros = 0;
  for (const uint8_t b : user_key) zeros += b == 0 ? 1 : 0;
  Bytes out(prefix.size() + user_key.size() + zeros + 2 + kVersionSuffixBytes);
  uint8_t* at = std::copy(prefix.begin(), prefix.end(), out.data());
  for (const uint8_t b : user_key) {
    *at++ = b;
    if (b == 0) *at++ = 0x01;
  }
  *at++ = 0x00;
  *at++ = 0x00;
  write_version_suffix(version, at);
  return out;
}

Result<EscapedUserKey, FormatError> decode_escaped(ByteSpan bytes) {
  EscapedUserKey out;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    // Copy the run of ordinary bytes up to the next 0x00.
    const uint8_t* start = bytes.data() + i;
    const void* zero = std::memchr(start, 0, n - i);
    size_t run = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : n - i;
    out.user_key.insert(out.user_key.end(), start, start + run);
    i += run;
    if (i == n) break;
    if (i + 1 == n) return std::unexpected(FormatError::missing_terminator("user_key"));
    uint8_t next = bytes[i + 1];
    if (next == 0x00) {
      out.consumed = i + 2;
      return out;
    }
    if (next != 0x01) return std::unexpected(FormatError::invalid_escape("user_key"));
    out.user_key.push_back(0x00);
    i += 2;
  }
  return std::unexpected(FormatError::missing_terminator("user_key"));
}

Result<PhysicalKey, FormatError> decode_physical_key(ByteSpan bytes) {
  const size_t n = bytes.size();
  if (n < kBranchIdBytes) return std::unexpected(FormatError::insufficient_bytes(kPhysicalKey, kBranchIdBytes, n));
  core::BranchId::Bytes branch{};
  std::memcpy(branch.data(), bytes.data(), kBranchIdBytes);

  const uint8_t* space_begin = bytes.data() + kBranchIdBytes;
  const void* end = std::memchr(space_begin, 0, n - kBranchIdBytes);
  if (end == nullptr) return std::unexpected(FormatError::missing_terminator("space"));
  size_t space_len = static_cast<size_t>(static_cast<const uint8_t*>(end) - space_begin);
  ByteSpan space_bytes(space_begin, space_len);
  if (!is_valid_utf8(space_bytes)) return std::unexpected(FormatError::invalid_utf8("space"));

  size_t storage_space_at = kBranchIdBytes + space_len + 1;
  if (storage_space_at >= n)
    return std::unexpected(FormatError::insufficient_bytes(kPhysicalKey, storage_space_at + 1, n));
  uint8_t storage_space = bytes[storage_space_at];
  if (storage_space == StorageSpaceId::kInvalid)
    return std::unexpected(FormatError::invalid_storage_space_id(storage_space));

  MORVEX_ASSIGN_OR_RETURN(EscapedUserKey user, decode_escaped(bytes.subspan(storage_space_at + 1)));
  // The name is valid UTF-8 ended by the first 0x00, so it holds none; only
  // an empty one is refused, as the factory refuses it.
  if (space_len == 0) return std::unexpected(FormatError::invalid_space("is empty"));
  // Each zero of the user key took one escape byte more than the key holds.
  const size_t zeros = user.consumed - 2 - user.user_key.size();
  PhysicalKey key(core::BranchId(branch), SpaceName::intern(as_text(space_bytes)), StorageSpaceId(storage_space),
                  std::move(user.user_key), zeros);
  size_t used = storage_space_at + 1 + user.consumed;
  if (used != n) return std::unexpected(FormatError::trailing_data(kPhysicalKey, n - used));
  return key;
}

namespace {

// Where the first zero byte at or after `from` lies, or the size when none
// does; a word at a time. The escaped user keys of versions and timestamps
// are mostly zero bytes, and a memchr call for each cost more than the walk.
size_t next_zero_byte(ByteSpan bytes, size_t from) {
  const size_t n = bytes.size();
  if (from >= n) return n;
  size_t i = from;
  for (; n - i >= 8; i += 8) {
    const uint64_t word = load_u64_le(bytes.data() + i);
    // The lowest flag marks the first zero byte exactly (no borrow reaches below it).
    const uint64_t zeros = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
    if (zeros != 0) return i + static_cast<size_t>(std::countr_zero(zeros)) / 8;
  }
  for (; i < n; ++i) {
    if (bytes[i] == 0) return i;
  }
  return n;
}

}  // namespace

Result<void, FormatError> check_physical_key(ByteSpan bytes) {
  const size_t n = bytes.size();
  if (n < kBranchIdBytes) return std::unexpected(FormatError::insufficient_bytes(kPhysicalKey, kBranchIdBytes, n));
  const uint8_t* space_begin = bytes.data() + kBranchIdBytes;
  const void* end = std::memchr(space_begin, 0, n - kBranchIdBytes);
  if (end == nullptr) return std::unexpected(FormatError::missing_terminator("space"));
  const size_t space_len = static_cast<size_t>(static_cast<const uint8_t*>(end) - space_begin);
  if (!is_valid_utf8(ByteSpan(space_begin, space_len))) return std::unexpected(FormatError::invalid_utf8("space"));
  const size_t storage_space_at = kBranchIdBytes + space_len + 1;
  if (storage_space_at >= n)
    return std::unexpected(FormatError::insufficient_bytes(kPhysicalKey, storage_space_at + 1, n));
  if (bytes[storage_space_at] == StorageSpaceId::kInvalid)
    return std::unexpected(FormatError::invalid_storage_space_id(bytes[storage_space_at]));
  // The escaped user key, walked as decode_escaped walks it.
  size_t i = storage_space_at + 1;
  size_t used = 0;
  while (used == 0) {
    i = next_zero_byte(bytes, i);
    if (i == n) return std::unexpected(FormatError::missing_terminator("user_key"));
    if (i + 1 == n) return std::unexpected(FormatError::missing_terminator("user_key"));
    if (bytes[i + 1] == 0x00) {
      used = i + 2;
    } else if (bytes[i + 1] != 0x01) {
      return std::unexpected(FormatError::invalid_escape("user_key"));
    }
    i += 2;
  }
  if (space_len == 0) return std::unexpected(FormatError::invalid_space("is empty"));
  if (used != n) return std::unexpected(FormatError::trailing_data(kPhysicalKey, n - used));
  return {};
}

Result<InternalKey, FormatError> decode_internal_key(ByteSpan bytes) {
  const size_t n = bytes.size();
  if (n < kMinInternalKeyBytes)
    return std::unexpected(FormatError::insufficient_bytes(kInternalKey, kMinInternalKeyBytes, n));
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, decode_physical_key(bytes.first(n - kVersionSuffixBytes)));
  return InternalKey{std::move(key), read_version_suffix(bytes.data() + n - kVersionSuffixBytes)};
}

}  // namespace morvex::storage::format
