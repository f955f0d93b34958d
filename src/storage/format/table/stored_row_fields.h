// StoredRowFields: the parts of a row that a table stores besides its key,
// viewed where the caller holds them (an owned row, an entry lent out of
// another table, or a row made in place), so the encoder and the check that
// a table holds known rows take any of these without building a row.
#pragma once

#include <cstdint>

#include "storage/format/byte_codec.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

struct StoredRowFields {
  ByteSpan value;
  uint64_t commit_version = 0;
  uint64_t timestamp = 0;
  uint64_t expiry = 0;
  bool is_tombstone = false;

  static StoredRowFields of(const StorageRow& row) {
    return {row.value, row.commit_version.get(), row.timestamp.get(), row.expiry.get(), row.is_tombstone};
  }
};

}  // namespace morvex::storage::format::table
