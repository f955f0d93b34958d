// Ranged reads of one stored table object for a lazy table reader.
#include "storage/service/table_object_byte_source.h"

#include <limits>

namespace morvex::storage::service {

std::string TableObjectReadError::to_string() const {
  std::string out = std::string(reason_) + " for table object " + object_.text();
  if (backend_error_) out += ": " + backend_error_->to_string();
  return out;
}

std::string TableObjectReadError::debug_string() const {
  std::string out = "TableObjectReadError { object: \"" + object_.text() + "\", reason: \"" + std::string(reason_) + "\"";
  if (backend_error_) out += ", backend_error: " + backend_error_->debug_string();
  return out + " }";
}

table::TableRuntimeError TableObjectByteSource::failure(std::string_view reason,
                                                        std::optional<backend::BackendError> backend_error) const {
  return table::TableRuntimeError::source_read(
      reason, table::attach_lower_error(TableObjectReadError(object_, reason, std::move(backend_error))));
}

Result<format::Bytes, table::TableRuntimeError> TableObjectByteSource::read_at(uint64_t offset, uint64_t length) const {
  if (length == 0) {
    if (offset > byte_count_) return std::unexpected(failure("range exceeds table object byte count"));
    return format::Bytes{};
  }
  if (offset > std::numeric_limits<uint64_t>::max() - length) return std::unexpected(failure("range end overflows"));
  if (offset + length > byte_count_) return std::unexpected(failure("range exceeds table object byte count"));
  auto bytes = backend_->read_range(object_, offset, length);
  if (!bytes) return std::unexpected(failure("backend table object range read failed", std::move(bytes).error()));
  if (bytes->size() < length) return std::unexpected(failure("short table object range read"));
  if (bytes->size() > length) return std::unexpected(failure("long table object range read"));
  return std::move(*bytes);
}

}  // namespace morvex::storage::service
