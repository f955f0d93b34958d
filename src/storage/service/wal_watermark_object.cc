// The watermark read at open and the bytes published at rotation and close.
#include "storage/service/wal_watermark_object.h"

#include "core/result.h"
#include "storage/format/wal_watermark.h"
#include "storage/layout.h"
#include "storage/service/service_warning.h"

namespace morvex::storage::service {

// The caller gets the same empty optional for a missing object and for an undecodable one; only
// the emitted warning tells the two apart.
Result<std::optional<uint64_t>, WalServiceError> read_wal_watermark(const backend::Backend& backend) {
  auto name = ObjectLayout::wal_watermark();
  if (!name.has_value()) return std::unexpected(WalServiceError::layout(std::move(name).error()));
  auto bytes = backend.read_object(*name);
  if (!bytes.has_value()) {
    // NotFound alone counts as absence. Any other read failure leaves open whether a watermark
    // exists, so it goes back as an error instead of passing for none.
    if (bytes.error().kind() == backend::BackendErrorKind::NotFound) return std::nullopt;
    return std::unexpected(WalServiceError::backend(WalOperation::Open, *name, std::move(bytes).error()));
  }
  auto decoded = format::wal_watermark::decode_wal_watermark(*bytes);
  if (!decoded.has_value()) {
    // The decoder's reason survives only in this warning, because the return value drops it.
    emit_warning(ServiceWarning{std::string(kUnreadableWatermarkWarning),
                                {{"object", name->text()}, {"source", decoded.error().to_string()}}});
    return std::nullopt;
  }
  return decoded->get();
}

Bytes wal_watermark_bytes(uint64_t highest_commit_version) {
  Bytes out;
  const auto encoded = format::wal_watermark::encode_wal_watermark_into(core::CommitVersion(highest_commit_version), out);
  // The return type carries no error, so an encoding failure can surface only here; callers must
  // rule out zero beforehand.
  MORVEX_CHECK(encoded.has_value(), "WAL watermark of a nonzero commit version must encode");
  return out;
}

}  // namespace morvex::storage::service
