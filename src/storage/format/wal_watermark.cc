/*
 * Writes and reads the small object that holds one commit version. Both directions refuse version
 * 0, and the checksum is written last and tested before the value is used.
 */
#include "storage/format/wal_watermark.h"

#include <algorithm>

#include "storage/format/crc32.h"

namespace morvex::storage::format::wal_watermark {

namespace {
constexpr std::string_view kFormat = "wal_watermark";
constexpr std::string_view kHighestField = "highest_commit_version";
// The checksum covers the 16 bytes before it and, with its own 4, ends the object at 20.
constexpr size_t kChecksumOffset = 16;
}  // namespace

Result<void, FormatError> encode_wal_watermark_into(core::CommitVersion highest_commit_version, Bytes& out) {
  // Refused before `out` is touched, so the caller's buffer keeps its old contents on this error.
  if (highest_commit_version.get() == 0) return std::unexpected(FormatError::invalid_value(kHighestField));
  // Fixed-size object: sized once, then every field is written in place.
  out.assign(kBytes, 0);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  ByteWriter w(out);
  w.patch_u32(4, kVersion);
  w.patch_u64(8, highest_commit_version.get());
  w.patch_u32(kChecksumOffset, crc32(ByteSpan(out).first(kChecksumOffset)));
  return {};
}

Result<core::CommitVersion, FormatError> decode_wal_watermark(ByteSpan bytes) {
  // A longer object is refused too: the watermark has exactly one size.
  if (bytes.size() != kBytes) return std::unexpected(FormatError::insufficient_bytes(kFormat, kBytes, bytes.size()));
  ByteReader r(bytes, kFormat);
  MORVEX_TRY(r.magic(kMagic));
  // The empty list means no version is reported as an older format.
  MORVEX_TRY(r.version(kVersion, {}));
  uint32_t stored = load_u32_le(bytes.data() + kChecksumOffset);
  uint32_t computed = crc32(bytes.first(kChecksumOffset));
  if (stored != computed) return std::unexpected(FormatError::checksum_mismatch(kFormat, stored, computed));
  uint64_t highest = load_u64_le(bytes.data() + 8);
  // A matching checksum only shows that the bytes are as written, so zero is still refused here.
  if (highest == 0) return std::unexpected(FormatError::invalid_value(kHighestField));
  return core::CommitVersion(highest);
}

}  // namespace morvex::storage::format::wal_watermark
