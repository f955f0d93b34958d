// TableObjectByteSource: the byte source through which a lazily opened table
// reader reads one stored table object, one ranged backend read per request.
// The object's length is fixed when the source is made (tables are
// immutable), so every range is checked against it before the backend is
// asked, and every answer is checked against the range asked for.
//
// Shared by a reader, its clones and its cursors and called from any thread;
// it holds no mutable state (the backend and the held handles synchronise
// themselves).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/backend/backend.h"
#include "storage/backend/backend_capability.h"
#include "storage/backend/backend_error.h"
#include "storage/object.h"
#include "storage/service/table_read_handles.h"
#include "storage/table/table_byte_source.h"
#include "storage/table/table_error.h"

namespace morvex::storage::service {

// Why reading or opening a table object failed, naming the object. It is
// also attached, as a lower-layer error, to the table engine's SourceRead
// error of every failed read_at, so that the table object service can hand
// the byte source's own failure back to its caller.
class TableObjectReadError final : public core::LowerLayerError {
 public:
  enum class Kind : uint8_t { UnsupportedCapability, Backend, Source, Table, FactMismatch };

  // Backend when a backend error is given, Source otherwise; `reason` is the
  // static context text.
  TableObjectReadError(ObjectName object, std::string_view reason,
                       std::optional<backend::BackendError> backend_error = std::nullopt)
      : kind_(backend_error ? Kind::Backend : Kind::Source), object_(std::move(object)), reason_(reason),
        backend_error_(std::move(backend_error)) {}

  static TableObjectReadError unsupported_capability(ObjectName object, backend::BackendCapability capability);
  static TableObjectReadError backend(ObjectName object, backend::BackendError source);
  static TableObjectReadError source(ObjectName object, std::string_view reason);
  static TableObjectReadError table(ObjectName object, table::TableRuntimeError source);
  static TableObjectReadError fact_mismatch(ObjectName object, std::string_view field);

  Kind kind() const { return kind_; }
  const ObjectName& object() const { return object_; }
  // Source: the reason; FactMismatch: the field; Backend: the read's context.
  std::string_view reason() const { return reason_; }
  std::string_view field() const { return reason_; }
  const std::optional<backend::BackendError>& backend_error() const { return backend_error_; }
  // UnsupportedCapability.
  backend::BackendCapability capability() const { return capability_; }
  // Table: the reader's error.
  const std::shared_ptr<const table::TableRuntimeError>& table_error() const { return table_error_; }

  // "cannot read immutable table object {}: backend lacks {}",
  // "failed to read immutable table object {}: {}",
  // "immutable table object {} source is invalid: {}",
  // "failed to open immutable table object {}: {}",
  // "immutable table object {} decoded facts mismatch field {}".
  std::string to_string() const override;
  std::string debug_string() const override;

 private:
  TableObjectReadError(Kind kind, ObjectName object, std::string_view text)
      : kind_(kind), object_(std::move(object)), reason_(text) {}

  Kind kind_;
  ObjectName object_;
  std::string_view reason_;
  std::optional<backend::BackendError> backend_error_;
  backend::BackendCapability capability_ = backend::BackendCapability::ReadRange;
  std::shared_ptr<const table::TableRuntimeError> table_error_;
};

std::string_view name(TableObjectReadError::Kind kind);
inline std::string to_string(const TableObjectReadError& e) { return e.to_string(); }
inline std::string debug_string(const TableObjectReadError& e) { return e.debug_string(); }

class TableObjectByteSource final : public table::TableByteSource {
 public:
  // With `handles`, reads go through the object's held handle while the
  // handles live (they go with the service that made them); by name otherwise.
  TableObjectByteSource(std::shared_ptr<const backend::Backend> backend, ObjectName object, uint64_t byte_count,
                        std::weak_ptr<TableReadHandles> handles = {})
      : backend_(std::move(backend)),
        object_(std::move(object)),
        object_hash_(TableReadHandles::name_hash(object_)),
        byte_count_(byte_count),
        handles_(std::move(handles)) {}

  uint64_t byte_count() const override { return byte_count_; }
  Result<format::Bytes, table::TableRuntimeError> read_at(uint64_t offset, uint64_t length) const override;
  Result<backend::BlockBytes, table::TableRuntimeError> read_block_at(uint64_t offset, uint64_t length) const override;
  // The source offers no content digest.
  std::optional<table::TableContentDigest> exact_content_digest() const override { return std::nullopt; }

  const ObjectName& object() const { return object_; }

 private:
  // One read through the held handle when there is one, by name otherwise.
  template <class Buffer>
  Result<Buffer, backend::BackendError> read_held(uint64_t offset, uint64_t length) const;
  // read_at's checks and retry by name, answering in `Buffer` (Bytes or BlockBytes).
  template <class Buffer>
  Result<Buffer, table::TableRuntimeError> read_checked(uint64_t offset, uint64_t length) const;
  table::TableRuntimeError failure(std::string_view reason,
                                   std::optional<backend::BackendError> backend_error = std::nullopt) const;

  std::shared_ptr<const backend::Backend> backend_;
  ObjectName object_;
  size_t object_hash_;  // TableReadHandles::name_hash(object_), taken once: every block read looks it up
  uint64_t byte_count_;
  std::weak_ptr<TableReadHandles> handles_;
};

}  // namespace morvex::storage::service
