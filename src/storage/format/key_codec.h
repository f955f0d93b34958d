// The key codec: encoded physical and internal keys, whose raw byte order is
// the order of every table, memtable, cursor and sort in the engine.
//
// Encoded physical key, no gaps:
//   branch_id      16 bytes
//   space          n bytes, UTF-8, no 0x00
//   space end      0x00
//   storage_space  1 byte
//   user_key       escaped: 0x00 -> 0x00 0x01, any other byte as itself
//   key end        0x00 0x00
// Length 20 + n + len(user_key) + count of 0x00 in user_key.
//
// Encoded internal key: encoded physical key, then 8 bytes holding
// ~commit_version big-endian, so newer versions sort first.
//
// Order: branch id, then space name (the 0x00 end makes a name sort before
// every longer name it begins), then storage space, then user key with a
// proper prefix first (0x00 0x00 sorts below 0x00 0x01 and below any other
// byte), then commit version descending.
#pragma once

#include <cstddef>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format {

inline constexpr size_t kMinPhysicalKeyBytes = 20;
inline constexpr size_t kVersionSuffixBytes = 8;
inline constexpr size_t kMinInternalKeyBytes = kMinPhysicalKeyBytes + kVersionSuffixBytes;

// Length of the physical key encoding without the escape bytes of user-key
// zeros: the exact length when the user key holds no 0x00.
size_t unescaped_physical_key_size(const PhysicalKey& key);
// Zero bytes of a user key: each is escaped to two bytes in every encoded key.
size_t count_zero_bytes(ByteSpan user_key);

// The encoded length of `key`, whose user key holds `zeros` zero bytes
// (count_zero_bytes).
size_t escaped_physical_key_size(const PhysicalKey& key, size_t zeros);
// Writes `key`, whose user key holds `zeros` zero bytes, into exactly
// escaped_physical_key_size(key, zeros) bytes at `at`; returns their end.
// For encoders that size a whole record first and fill it with plain stores.
uint8_t* write_physical_key(const PhysicalKey& key, size_t zeros, uint8_t* at);

void append_physical_key(const PhysicalKey& key, Bytes& out);
// Appends ~version as 8 big-endian bytes.
void append_version_suffix(core::CommitVersion version, Bytes& out);
// Writes ~version as 8 big-endian bytes at `at`.
void write_version_suffix(core::CommitVersion version, uint8_t* at);
core::CommitVersion read_version_suffix(const uint8_t* suffix);

Bytes encode_physical_key(const PhysicalKey& key);
Bytes encode_internal_key(const InternalKey& key);
Bytes encode_internal_key(const PhysicalKey& key, core::CommitVersion version);

// The encoded bytes before the user key (branch, space, storage space), for a
// caller encoding many keys that share them.
Bytes encode_physical_key_prefix(const PhysicalKey& key);
// The internal key of `prefix` (from encode_physical_key_prefix), `user_key`
// and `version`: the same bytes as encode_internal_key. The user key is
// escaped byte by byte, which beats searching for each zero on short keys
// dense with zeros, such as big-endian integers.
Bytes encode_internal_key_after_prefix(ByteSpan prefix, ByteSpan user_key, core::CommitVersion version);

// The bytes must be exactly one encoded physical key.
Result<PhysicalKey, FormatError> decode_physical_key(ByteSpan bytes);
// Refuses exactly what decode_physical_key refuses, with the same error, but
// builds nothing: for checks that read many stored keys and keep none.
Result<void, FormatError> check_physical_key(ByteSpan bytes);
// The bytes must be exactly one encoded internal key.
Result<InternalKey, FormatError> decode_internal_key(ByteSpan bytes);

struct EscapedUserKey {
  Bytes user_key;
  size_t consumed = 0;  // terminator included
};
// Reads an escaped user key and its 0x00 0x00 terminator from the start.
Result<EscapedUserKey, FormatError> decode_escaped(ByteSpan bytes);

}  // namespace morvex::storage::format
