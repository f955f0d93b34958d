// Writer, reader and publish of the database manifest.
#include "storage/service/database_manifest.h"

#include "storage/format/crc32.h"
#include "storage/format/manifest_codec_id.h"
#include "storage/service/object_publisher.h"

namespace morvex::storage::service {

using format::Bytes;
using format::ByteSpan;
using format::FormatError;

namespace {

// Turns a database manifest into its byte image and back, and publishes it as one whole object.
// Publishing runs validate, encode, decode of the fresh image, the durable publish and a check of
// the reported outcome, in that order, so a failure in the first three leaves storage untouched.
// The validator and the reader each enforce the nonzero active segment and the paired snapshot
// fields, so neither side relies on the other. Zero is the on-disk mark for an absent optional
// field.
constexpr std::string_view kMagic = "MVXM";
constexpr uint32_t kVersion = 1;
constexpr std::string_view kFormat = kDatabaseManifestFormat;

// Keeps a present 0 visible as Some(0) beside None, a difference the byte image cannot carry.
std::string optional_text(const std::optional<uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string debug_string(const DatabaseManifest& m) {
  std::string id;
  for (size_t i = 0; i < m.database_id.size(); ++i) id += (i ? ", " : "") + std::to_string(m.database_id[i]);
  return "DatabaseManifest { database_id: [" + id + "], codec_id: " + backend::debug_quote(m.codec_id) +
         ", active_wal_segment: " + std::to_string(m.active_wal_segment) +
         ", snapshot_watermark: " + optional_text(m.snapshot_watermark) +
         ", snapshot_id: " + optional_text(m.snapshot_id) +
         ", flushed_through_commit_id: " + optional_text(m.flushed_through_commit_id) + " }";
}

// Returns the first broken rule, codec id first. The flushed-through commit is not checked here: a
// present 0 passes and is encoded as absent.
Result<void, FormatError> validate_database_manifest(const DatabaseManifest& m) {
  MORVEX_TRY(format::manifest::validate_codec_id(m.codec_id));
  if (m.active_wal_segment == 0) return std::unexpected(FormatError::invalid_value("active_wal_segment"));
  // Zero means absent in the image, so a present 0 would vanish on the next read; the snapshot id
  // is refused for the same reason.
  if (m.snapshot_watermark && *m.snapshot_watermark == 0) {
    return std::unexpected(FormatError::invalid_value("snapshot_watermark"));
  }
  if (m.snapshot_id && *m.snapshot_id == 0) return std::unexpected(FormatError::invalid_value("snapshot_id"));
  // Both or neither: a watermark of 90 without a snapshot id stops here, before any bytes exist.
  if (m.snapshot_watermark.has_value() != m.snapshot_id.has_value()) {
    return std::unexpected(FormatError::invalid_value("snapshot_recovery_pair"));
  }
  return {};
}

// Writes the fields strictly in grammar order, because decode_image finds them by offset alone.
// Validation comes first, so a refused manifest yields an error and no partial image.
Result<Bytes, FormatError> encode_database_manifest(const DatabaseManifest& m) {
  MORVEX_TRY(validate_database_manifest(m));
  Bytes out;
  out.reserve(kDatabaseManifestFixedBytes + m.codec_id.size());
  format::ByteWriter w(out);
  w.bytes(kMagic);
  w.u32(kVersion);
  w.bytes(ByteSpan(m.database_id));
  w.u32(static_cast<uint32_t>(m.codec_id.size()));
  w.bytes(m.codec_id);
  w.u64(m.active_wal_segment);
  w.u64(m.snapshot_watermark.value_or(0));
  w.u64(m.snapshot_id.value_or(0));
  // A present 0 cannot be carried: it is written, and read back, as absent.
  w.u64(m.flushed_through_commit_id.value_or(0));
  // Computed over everything written so far, so it has to stay the last field; anything appended
  // after it would be outside the checksum and shift the position the reader takes it from.
  w.u32(format::crc32(out));
  return out;
}

namespace {

// Checks go from outside in: size, magic, version, checksum, then the fields. The order decides
// which error a damaged image reports, and each load relies on a length check made before it.
Result<DatabaseManifest, FormatError> decode_image(ByteSpan bytes) {
  const uint64_t total = bytes.size();
  // Guarantees that the fixed-offset loads up to byte 27 and the trailing checksum lie inside the
  // buffer.
  if (total < kDatabaseManifestFixedBytes) {
    return std::unexpected(FormatError::insufficient_bytes(kFormat, kDatabaseManifestFixedBytes, total));
  }
  if (format::as_text(bytes.first(4)) != kMagic) return std::unexpected(FormatError::invalid_magic(kFormat));
  const uint32_t version = format::load_u32_le(bytes.data() + 4);
  // The version is judged before the checksum, so an image of another version is reported as such
  // even if its checksum does not match.
  if (version == 0 || version == 2) return std::unexpected(FormatError::pre_v1_format(kFormat, version));
  if (version != kVersion) return std::unexpected(FormatError::future_format(kFormat, version, kVersion));
  // The checksum is located from the end of the object, not from n, so it can be verified before
  // the codec length is believed. For a 69-byte object, body is 65.
  const uint64_t body = total - 4;
  const uint32_t stored_crc = format::load_u32_le(bytes.data() + body);
  const uint32_t computed_crc = format::crc32(bytes.first(body));
  if (stored_crc != computed_crc) {
    return std::unexpected(FormatError::checksum_mismatch(kFormat, stored_crc, computed_crc));
  }
  const uint64_t n = format::load_u32_le(bytes.data() + 24);
  if (n > format::manifest::kMaxCodecIdBytes) return std::unexpected(FormatError::invalid_length("codec_id"));
  if (28 + n > body) return std::unexpected(FormatError::insufficient_bytes(kFormat, 28 + n, body));
  const ByteSpan codec = bytes.subspan(28, n);
  if (!format::is_valid_utf8(codec)) return std::unexpected(FormatError::invalid_utf8("codec_id"));
  MORVEX_TRY(format::manifest::validate_codec_id(format::as_text(codec)));
  // The ends of the four u64 fields, tested in turn so that the error names the first one that
  // does not fit. With n = 5 they are 41, 49, 57 and 65; a body of 62 passes three and fails at
  // 65.
  for (const uint64_t end : {36 + n, 44 + n, 52 + n, 60 + n}) {
    if (end > body) return std::unexpected(FormatError::insufficient_bytes(kFormat, end, body));
  }
  // With the loop above this forces body to equal 60 + n exactly. For n = 5, a body of 68 reports
  // 3 trailing bytes.
  if (body > 60 + n) return std::unexpected(FormatError::trailing_data(kFormat, body - (60 + n)));
  const uint8_t* fields = bytes.data() + 28 + n;
  const uint64_t active = format::load_u64_le(fields);
  const uint64_t watermark = format::load_u64_le(fields + 8);
  const uint64_t snapshot = format::load_u64_le(fields + 16);
  const uint64_t flushed = format::load_u64_le(fields + 24);
  if (active == 0) return std::unexpected(FormatError::invalid_value("active_wal_segment"));
  // Exactly one zero means half a recovery pair; two zeros mean no snapshot.
  if ((watermark == 0) != (snapshot == 0)) return std::unexpected(FormatError::invalid_value("snapshot_recovery_pair"));

  DatabaseManifest m;
  std::copy(bytes.begin() + 8, bytes.begin() + 24, m.database_id.begin());
  m.codec_id = std::string(format::as_text(codec));
  m.active_wal_segment = active;
  if (watermark != 0) m.snapshot_watermark = watermark;
  if (snapshot != 0) m.snapshot_id = snapshot;
  if (flushed != 0) m.flushed_through_commit_id = flushed;
  return m;
}

}  // namespace

// Wraps whatever format error decode_image gives with the role and object name, so callers see one
// error type.
Result<DatabaseManifest, ManifestServiceError> decode_database_manifest(const ObjectName& name, ByteSpan bytes) {
  auto decoded = decode_image(bytes);
  if (!decoded) return std::unexpected(ManifestServiceError::decode(ManifestRole::Database, name, decoded.error()));
  return std::move(*decoded);
}

// Each stage maps its failure to its own error: Encode, Decode, Publish, or the outcome check.
// Create-only refuses to overwrite an existing object, while replace swaps the whole manifest
// without comparing it with the stored one.
Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> publish_database_manifest(
    const backend::BackendHandle& backend, const ObjectName& name, const DatabaseManifest& manifest,
    bool create_only) {
  constexpr ManifestRole kRole = ManifestRole::Database;
  auto image = encode_database_manifest(manifest);
  if (!image) return std::unexpected(ManifestServiceError::encode(kRole, name, image.error()));
  // Nothing unreadable is ever published: the image must read back first.
  MORVEX_ASSIGN_OR_RETURN(DatabaseManifest decoded, decode_database_manifest(name, *image));
  const auto mode = create_only ? backend::PublishMode::CreateOnly : backend::PublishMode::Replace;
  auto outcome = ObjectPublisher::publish_durable(backend, name, *image, mode);
  if (!outcome) return std::unexpected(ManifestServiceError::publish(kRole, std::move(outcome).error()));
  // Runs after the publish, so an error from here does not mean that the stored manifest is
  // unchanged.
  MORVEX_TRY(validate_manifest_publish_outcome(kRole, name, image->size(), *outcome));
  // Hands back the decoded image, not the argument, so the caller sees what a reader would: a
  // flushed-through commit given as 0 comes back absent.
  return ManifestWrite<DatabaseManifest>{std::move(decoded), std::move(*outcome)};
}

}  // namespace morvex::storage::service
