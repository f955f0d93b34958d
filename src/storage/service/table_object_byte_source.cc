// Ranged reads of one stored table object for a lazy table reader.
#include "storage/service/table_object_byte_source.h"

#include <limits>
#include <type_traits>

#include "core/enum_names.h"

namespace morvex::storage::service {

// Answers ranged reads of one stored table object and builds the errors that describe a failed
// one. Both public reads run the same template and differ only in the buffer type they return: the
// range is checked against the fixed byte count, a held handle is tried, and a failed or wrongly
// sized answer is retried once by name. What still fails is wrapped twice, as a
// TableObjectReadError inside the table engine's own source-read error.
constexpr core::EnumName<TableObjectReadError::Kind> kTableObjectReadErrorKindNames[] = {
    {TableObjectReadError::Kind::UnsupportedCapability, "UnsupportedCapability"},
    {TableObjectReadError::Kind::Backend, "Backend"},
    {TableObjectReadError::Kind::Source, "Source"},
    {TableObjectReadError::Kind::Table, "Table"},
    {TableObjectReadError::Kind::FactMismatch, "FactMismatch"},
};
std::string_view name(TableObjectReadError::Kind kind) {
  return core::enum_name(kTableObjectReadErrorKindNames, kind, "Unknown");
}

TableObjectReadError TableObjectReadError::unsupported_capability(ObjectName object,
                                                                  backend::BackendCapability capability) {
  // This constructor takes no capability, so the field still holds its ReadRange default until the
  // next line sets the real one.
  TableObjectReadError e(Kind::UnsupportedCapability, std::move(object), {});
  e.capability_ = capability;
  return e;
}

TableObjectReadError TableObjectReadError::backend(ObjectName object, backend::BackendError source) {
  // Goes through the public constructor, which picks Kind::Backend because an error is passed.
  return TableObjectReadError(std::move(object), "backend table object read failed", std::move(source));
}

TableObjectReadError TableObjectReadError::source(ObjectName object, std::string_view reason) {
  return TableObjectReadError(Kind::Source, std::move(object), reason);
}

TableObjectReadError TableObjectReadError::table(ObjectName object, table::TableRuntimeError source) {
  TableObjectReadError e(Kind::Table, std::move(object), {});
  // Held by shared pointer to const, so copies of this error share one table error.
  e.table_error_ = std::make_shared<const table::TableRuntimeError>(std::move(source));
  return e;
}

TableObjectReadError TableObjectReadError::fact_mismatch(ObjectName object, std::string_view field) {
  return TableObjectReadError(Kind::FactMismatch, std::move(object), field);
}

std::string TableObjectReadError::to_string() const {
  const std::string& object = object_.text();
  switch (kind_) {
    case Kind::UnsupportedCapability:
      return "cannot read immutable table object " + object + ": backend lacks " + backend::to_string(capability_);
    case Kind::Backend:
      return "failed to read immutable table object " + object + ": " +
             (backend_error_ ? backend_error_->to_string() : std::string());
    case Kind::Source: return "immutable table object " + object + " source is invalid: " + std::string(reason_);
    case Kind::Table:
      return "failed to open immutable table object " + object + ": " +
             (table_error_ ? table_error_->to_string() : std::string());
    case Kind::FactMismatch:
      return "immutable table object " + object + " decoded facts mismatch field " + std::string(reason_);
  }
  // Reached only if the kind holds a value outside the enumerators.
  return "immutable table object read error";
}

std::string TableObjectReadError::debug_string() const {
  std::string out = "TableObjectReadError::" + std::string(name(kind_)) + " { object: " +
                    backend::debug_quote(object_.text());
  if (!reason_.empty()) out += ", reason: " + backend::debug_quote(reason_);
  if (kind_ == Kind::UnsupportedCapability) out += ", capability: " + backend::debug_string(capability_);
  if (backend_error_) out += ", source: " + backend_error_->debug_string();
  if (table_error_) out += ", source: " + table_error_->debug_string();
  return out + " }";
}

// Builds the error for a failed read. Without a backend error the inner error gets Kind::Source,
// as for a short read; with one it gets Kind::Backend. The inner error keeps `reason` as a view,
// so the text must outlive it; the calls here pass string literals.
table::TableRuntimeError TableObjectByteSource::failure(std::string_view reason,
                                                        std::optional<backend::BackendError> backend_error) const {
  // Attached as itself, so the table object service can recognise it.
  return table::TableRuntimeError::source_read(
      reason, std::make_shared<const TableObjectReadError>(object_, reason, std::move(backend_error)));
}

namespace {

// A read by name, answered in `Buffer`.
template <class Buffer>
Result<Buffer, backend::BackendError> read_by_name(const backend::Backend& backend, const ObjectName& object,
                                                   uint64_t offset, uint64_t length) {
  // Chosen at compile time, because the two backend calls answer in different buffer types and
  // each instantiation may contain only the matching one.
  if constexpr (std::is_same_v<Buffer, format::Bytes>) {
    return backend.read_range(object, offset, length);
  } else {
    return backend.read_range_block(object, offset, length);
  }
}

}  // namespace

template <class Buffer>
Result<Buffer, backend::BackendError> TableObjectByteSource::read_held(uint64_t offset, uint64_t length) const {
  // The lock keeps the handles alive until this read returns. It yields null when none were given
  // or their owner is gone, and the read then goes by name.
  auto handles = handles_.lock();
  if (!handles) return read_by_name<Buffer>(*backend_, object_, offset, length);
  // The open runs the checks of a read by name (present, a regular file);
  // later reads through the descriptor skip them: the object is immutable and
  // the descriptor reads its bytes even after the name is gone.
  auto handle = handles->acquire(object_, object_hash_);
  if (!handle) return std::unexpected(std::move(handle).error());
  // The acquire can succeed without giving a handle; that is no error, and the read goes by name.
  if (!*handle) return read_by_name<Buffer>(*backend_, object_, offset, length);
  if constexpr (std::is_same_v<Buffer, format::Bytes>) {
    return (*handle)->read_range(offset, length);
  } else {
    return (*handle)->read_block(offset, length);
  }
}

template <class Buffer>
Result<Buffer, table::TableRuntimeError> TableObjectByteSource::read_checked(uint64_t offset, uint64_t length) const {
  // An empty range never reaches the backend. Its offset may equal the byte count: with 100 bytes,
  // offset 100 gives an empty buffer and offset 101 fails.
  if (length == 0) {
    if (offset > byte_count_) return std::unexpected(failure("range exceeds table object byte count"));
    return Buffer{};
  }
  // Tested by subtraction because the sum could wrap: offset 2^64-1 with length 2 would add up to
  // 1 and pass the next check.
  if (offset > std::numeric_limits<uint64_t>::max() - length) return std::unexpected(failure("range end overflows"));
  if (offset + length > byte_count_) return std::unexpected(failure("range exceeds table object byte count"));
  auto bytes = read_held<Buffer>(offset, length);
  // A wrong size counts as a failure as well. The retry also runs when the first read already went
  // by name, so a persistent failure costs two backend reads.
  if (!bytes || bytes->size() != length) {
    // Whatever went wrong through a held handle is answered as a read by name
    // answers it; the next read opens the object again.
    if (auto handles = handles_.lock()) handles->release(object_);
    bytes = read_by_name<Buffer>(*backend_, object_, offset, length);
  }
  // From here on only the outcome of the last read counts. The error is tested first, since the
  // size may be read only when there is a buffer.
  if (!bytes) return std::unexpected(failure("backend table object range read failed", std::move(bytes).error()));
  if (bytes->size() < length) return std::unexpected(failure("short table object range read"));
  if (bytes->size() > length) return std::unexpected(failure("long table object range read"));
  return std::move(*bytes);
}

Result<format::Bytes, table::TableRuntimeError> TableObjectByteSource::read_at(uint64_t offset, uint64_t length) const {
  return read_checked<format::Bytes>(offset, length);
}

Result<backend::BlockBytes, table::TableRuntimeError> TableObjectByteSource::read_block_at(uint64_t offset,
                                                                                           uint64_t length) const {
  return read_checked<backend::BlockBytes>(offset, length);
}

}  // namespace morvex::storage::service
