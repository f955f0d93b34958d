// TableByteSource: the random-access source of one table object's bytes
// through which a lazily opened table reader reads its header, footer,
// metadata frames and data blocks. The reader never trusts a source's answer
// length: it compares every buffer with the length it asked for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.h"
#include "storage/backend/block_bytes.h"
#include "storage/format/byte_codec.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

// A SHA-256 digest of a table's complete bytes.
using TableContentDigest = std::array<uint8_t, 32>;

// Implementations are called from many reader threads at once (the reader,
// its clones and its cursors share one source), so every method is const and
// must be safe to call concurrently.
class TableByteSource {
 public:
  virtual ~TableByteSource() = default;

  // The object's length in bytes.
  virtual uint64_t byte_count() const = 0;
  // The bytes [offset, offset + length); a well-behaved source returns exactly
  // `length` bytes or an error.
  virtual Result<format::Bytes, TableRuntimeError> read_at(uint64_t offset, uint64_t length) const = 0;
  // The same bytes as read_at, in a buffer the block cache can keep: how a
  // data block is read. The default adopts read_at's answer.
  virtual Result<backend::BlockBytes, TableRuntimeError> read_block_at(uint64_t offset, uint64_t length) const {
    auto bytes = read_at(offset, length);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return backend::BlockBytes(std::move(*bytes));
  }
  // A digest of the whole content when the source knows one without reading.
  virtual std::optional<TableContentDigest> exact_content_digest() const = 0;
};

// The handle shared by a lazy reader, its clones and its cursors.
using SharedTableSource = std::shared_ptr<const TableByteSource>;

}  // namespace morvex::storage::table
