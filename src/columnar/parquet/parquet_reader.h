// Reading a Parquet file held in memory into record batches of kBatchRows
// rows. Supported: flat columns (required or optional, nulls through
// definition levels) of every physical type, and lists of them (the
// three-level LIST form and the older two-level form, null lists, empty lists
// and null elements through definition and repetition levels); PLAIN, dictionary
// (PLAIN_DICTIONARY, RLE_DICTIONARY), RLE, DELTA_BINARY_PACKED,
// DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT encodings;
// data pages v1 and v2; uncompressed, Snappy, gzip and zstd pages; structs
// of flat members, and lists of such structs. A map reads as a list of its
// key-value entries (List<key_value: Struct<key, value>>), the way Arrow lays
// a map out. Deeper nesting and other encodings or codecs are refused as
// unsupported. An "ARROW:schema" in the metadata
// turns list columns into fixed-size lists and restores timestamp units
// (arrow_type_hints.h).
//
// TIME columns read as times of day, INTERVAL (12 bytes) as intervals, UUID
// (16 bytes) as UUIDs, whose text is the canonical form (uuid_text.h); the
// other codecs (LZO, BROTLI, LZ4, LZ4_RAW) are refused by name. A schema
// that names a top-level column twice is refused: a record batch could keep
// only one of them; so is one naming a member of a struct twice (a struct
// column's, or that of the structs in a list), of which a document could
// keep only one.
//
// The file is outside input: every offset, length and count is checked
// against the file (or the page that holds it) before it is used, and a
// page's declared size is checked against what its codec reports before a
// buffer of that size is made. A page checksum, where the writer stored
// one, is checked before the page is decoded. Column chunks must end before
// the footer: one that reaches into it means bytes are missing. A refusal
// while reading names the column, the row group and the byte of the page.
//
// Layout: "PAR1" | column chunks (page header + page, ...) | footer | footer
// length (u32 LE) | "PAR1".
#pragma once

#include <string_view>

#include "columnar/columnar_error.h"
#include "columnar/record_batch.h"
#include "core/result.h"

namespace morvex::columnar::parquet {

// The schema and batches; the footer's key-value metadata is the schema's.
// Errors say which stage failed: metadata (open), or a page (read).
struct ParquetReadError {
  enum class Stage : uint8_t { open, read } stage;
  ColumnarError error;
};

Result<Table, ParquetReadError> read_parquet(std::string_view file);

}  // namespace morvex::columnar::parquet
