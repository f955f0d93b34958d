// TableObjectByteSource: the byte source through which a lazily opened table
// reader reads one stored table object, one ranged backend read per request.
// The object's length is fixed when the source is made (tables are
// immutable), so every range is checked against it before the backend is
// asked, and every answer is checked against the range asked for.
//
// Shared by a reader, its clones and its cursors and called from any thread;
// it holds no mutable state (the backend synchronises itself).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/backend/backend.h"
#include "storage/backend/backend_error.h"
#include "storage/object.h"
#include "storage/table/table_byte_source.h"

namespace morvex::storage::service {

// Why a read of a table object failed, naming the object; attached as the
// source of the table engine's SourceRead error.
class TableObjectReadError {
 public:
  TableObjectReadError(ObjectName object, std::string_view reason,
                       std::optional<backend::BackendError> backend_error = std::nullopt)
      : object_(std::move(object)), reason_(reason), backend_error_(std::move(backend_error)) {}

  const ObjectName& object() const { return object_; }
  std::string_view reason() const { return reason_; }
  const std::optional<backend::BackendError>& backend_error() const { return backend_error_; }

  // "<reason> for table object <name>", then ": <backend message>" when a backend error is carried.
  std::string to_string() const;
  std::string debug_string() const;

 private:
  ObjectName object_;
  std::string_view reason_;
  std::optional<backend::BackendError> backend_error_;
};

class TableObjectByteSource final : public table::TableByteSource {
 public:
  TableObjectByteSource(std::shared_ptr<const backend::Backend> backend, ObjectName object, uint64_t byte_count)
      : backend_(std::move(backend)), object_(std::move(object)), byte_count_(byte_count) {}

  uint64_t byte_count() const override { return byte_count_; }
  Result<format::Bytes, table::TableRuntimeError> read_at(uint64_t offset, uint64_t length) const override;
  // The source offers no content digest.
  std::optional<table::TableContentDigest> exact_content_digest() const override { return std::nullopt; }

  const ObjectName& object() const { return object_; }

 private:
  table::TableRuntimeError failure(std::string_view reason,
                                   std::optional<backend::BackendError> backend_error = std::nullopt) const;

  std::shared_ptr<const backend::Backend> backend_;
  ObjectName object_;
  uint64_t byte_count_;
};

}  // namespace morvex::storage::service
