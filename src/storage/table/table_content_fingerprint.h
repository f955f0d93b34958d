// TableContentFingerprint: what identifies the content of one table file
// without keeping its bytes. The whole-file CRC is taken as stored in the
// footer; the metadata CRC covers exactly the pieces a lazy open reads, so an
// eager and a lazy reader of the same bytes agree on both; only a reader that
// held the complete bytes can add a SHA-256 of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/table/table_byte_source.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

struct TableContentFingerprint {
  uint64_t byte_count = 0;
  uint32_t table_crc32 = 0;
  uint32_t metadata_crc32 = 0;
  std::optional<TableContentDigest> content_sha256;

  bool operator==(const TableContentFingerprint&) const = default;
};

std::string debug_string(const TableContentFingerprint& fingerprint);

// From the complete encoded table: decodes its footer to find the metadata
// frames and hashes the whole content.
Result<TableContentFingerprint, TableRuntimeError> table_content_fingerprint_from_bytes(format::ByteSpan bytes);

// From a table whose first `tail_offset` bytes (the header `header` among
// them) went into `digest` and were dropped, with `tail` the rest of the file
// from there (it must hold the index and properties frames and the footer):
// what table_content_fingerprint_from_bytes gives for the whole file.
Result<TableContentFingerprint, TableRuntimeError> table_content_fingerprint_from_tail(format::ByteSpan header,
                                                                                       uint64_t tail_offset,
                                                                                       format::ByteSpan tail,
                                                                                       const TableContentDigest& digest);

// From the pieces a lazy open reads; carries no content digest.
Result<TableContentFingerprint, TableRuntimeError> table_content_fingerprint_from_parts(
    uint64_t byte_count, format::ByteSpan header, format::ByteSpan footer, format::ByteSpan index_frame,
    format::ByteSpan properties_frame);

}  // namespace morvex::storage::table
