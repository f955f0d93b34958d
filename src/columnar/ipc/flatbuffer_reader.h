// Reading FlatBuffers tables from bytes that come from a file: every
// offset, vtable and length is checked against the buffer before it is
// followed, so a damaged message gives an error, never a read outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "columnar/columnar_error.h"
#include "core/result.h"

namespace morvex::columnar::ipc {

class FlatTable {
 public:
  // The root table of `buffer` (which must outlive the tables read from it).
  static Result<FlatTable, ColumnarError> root(std::string_view buffer);

  // A scalar field of `size` bytes (1, 2, 4 or 8), or `fallback` when absent.
  Result<uint64_t, ColumnarError> scalar(uint16_t id, uint8_t size, uint64_t fallback) const;
  Result<std::optional<FlatTable>, ColumnarError> table(uint16_t id) const;
  Result<std::optional<std::string_view>, ColumnarError> string(uint16_t id) const;
  // A vector of tables; empty when the field is absent.
  Result<std::vector<FlatTable>, ColumnarError> tables(uint16_t id) const;

 private:
  FlatTable(std::string_view buffer, size_t at) : buffer_(buffer), at_(at) {}
  // Where field `id` sits in the buffer, or 0 when the table leaves it out.
  Result<size_t, ColumnarError> field_at(uint16_t id, size_t size) const;
  Result<size_t, ColumnarError> follow(size_t slot) const;

  std::string_view buffer_;
  size_t at_ = 0;
};

}  // namespace morvex::columnar::ipc
